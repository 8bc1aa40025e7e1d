// SPDX-License-Identifier: MIT
// writer_fastarray.cpp -- the compiled fast-array form 2.x: the common header (with a
// byte-order byte from minor 1 on), the header text, and one block whose keyed entries are
// listed under the bucket HashFunc gives their keys, with the optional accelerator texts.
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "HashTable.h"
#include "LexvanaVersion.h"
#include "dictwriter.h"
#include "writer_util.h"

namespace dictwriter {

namespace {

// Writes a fast-array dictionary file as a series of parallel lists. The overloads for owned
// entries turn their input into views and end in the EntryView overload, which works in two
// stages. The first checks limits, adds up section sizes and groups keys by bucket; the second
// sends the sections to a Sink in file order. Entries are identified by their position in the
// input, so every pass must visit them in the same order, and the sizes announced early must equal
// the bytes written later.
constexpr uint32_t kMaxLength = 65535;  // lengths are 16-bit in the block

bool HostIsBigEndian() { return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__; }

// Narrows a 64-bit total or throws, with `what` naming the section in the message.
uint32_t Checked32(uint64_t v, const char* what) {
    if (v > UINT32_MAX)
        throw std::runtime_error(std::string("dictwriter: ") + what +
                                 " does not fit the fast-array form (over 4 GiB)");
    return static_cast<uint32_t>(v);
}

// Takes bytes, not units: a value of 32767 units is 65534 bytes and passes, while 32768 units make
// 65536 and throw. The message quotes at most 64 bytes of the key.
void CheckLength(uint64_t bytes, const char* what, std::string_view key) {
    if (bytes > kMaxLength)
        throw std::runtime_error(std::string("dictwriter: ") + what + " of key \"" +
                                 std::string(key.substr(0, 64)) + "\" is longer than 65535 bytes");
}

}  // namespace

void writeCompiled2x(std::ostream& out, const std::vector<Entry>& entries,
                     const FastArrayOptions& options) {
    writeCompiled2x(out, viewsOf(entries), options);
}

void writeCompiled2x(std::ostream& out, std::initializer_list<Entry> entries,
                     const FastArrayOptions& options) {
    // The temporary vector lives until the call returns, so the views made from it stay valid.
    writeCompiled2x(out, std::vector<Entry>(entries), options);
}

void writeCompiled2x(std::ostream& stream, const std::vector<EntryView>& entries,
                     const FastArrayOptions& options) {
    if (options.minor < 0 || options.minor > 127)
        throw std::runtime_error("dictwriter: fast-array minor version must be 0 to 127");
    if (entries.size() > static_cast<size_t>(INT_MAX))
        throw std::runtime_error("dictwriter: too many entries for one fast-array block");
    // Minor 0 has no byte to record the order, so options.bigEndian is ignored there.
    const bool big = options.minor >= 1 ? options.bigEndian : HostIsBigEndian();
    const bool keys = options.withKeys;
    const uint32_t n = static_cast<uint32_t>(entries.size());

    // Summed in 64 bits so that a total over 4 GiB reaches Checked32 instead of wrapping.
    uint64_t keyBytes = 0, valueBytes = 0, accelBytes = 0;
    uint32_t live = 0, accels = 0;
    for (const EntryView& e : entries) {
        // Key lengths are checked even for a key-less block, which does not store them.
        CheckLength(e.key.size(), "key", e.key);
        CheckLength(2 * uint64_t(e.value.size()), "value", e.key);
        CheckLength(2 * uint64_t(e.accel.size()), "accelerator text", e.key);
        keyBytes += keys ? e.key.size() : 0;
        valueBytes += 2 * uint64_t(e.value.size());
        accelBytes += 2 * uint64_t(e.accel.size());
        // In a keyed block an entry without key bytes is a deleted one: not live, not listed.
        if (!keys || !e.key.empty()) ++live;
        if (!e.accel.empty()) ++accels;
    }
    // Once these totals fit 32 bits, the running offsets written below cannot wrap.
    const uint32_t kds = Checked32(keyBytes, "key data");
    const uint32_t vds = Checked32(valueBytes, "value data");
    const uint32_t ads = Checked32(accelBytes, "accelerator data");
    const uint32_t textLength = Checked32(options.headerText.size(), "header text");

    // Bucket records, ascending bucket number, entries in the order given.
    detail::BucketOrder byBucket;
    // Stays 0 for a key-less block, whose bucket lists are left out altogether.
    uint32_t records = 0;
    if (keys) {
        byBucket = detail::groupByBucket(entries, true);
        for (size_t b = 0; b < detail::kBucketCount; ++b)
            if (byBucket.begin(b) != byBucket.end(b)) ++records;
    }

    detail::Sink file(stream);
    file.bytes(detail::kMagic, detail::kMagicLength);
    file.u8(2);
    file.u8(static_cast<uint8_t>(options.minor));
    file.u8(0);  // encoding: not used by the fast-array form
    if (options.minor >= 1) file.u8(options.bigEndian ? 1 : 0);
    file.number(textLength, big);
    file.bytes(options.headerText.data(), textLength);

    file.number(options.baseId, big);
    file.u8(keys ? 'Y' : 'N');
    file.number(n, big);
    file.number(live, big);
    file.number(records, big);
    if (keys) file.number(kds, big);
    file.number(vds, big);
    if (keys) {
        // Offsets count from the start of the key data: keys "ab", "c" and "def" give 0, 2, 3, and
        // the lengths 2, 1, 3 follow as a separate list.
        uint32_t offset = 0;
        for (const EntryView& e : entries) {
            file.number(offset, big);
            offset += static_cast<uint32_t>(e.key.size());
        }
        for (const EntryView& e : entries) file.number(static_cast<uint16_t>(e.key.size()), big);
    }
    // Value offsets and lengths are in bytes: values of 3 and 2 units give offsets 0 and 6,
    // lengths 6 and 4.
    uint32_t offset = 0;
    for (const EntryView& e : entries) {
        file.number(offset, big);
        offset += static_cast<uint32_t>(2 * e.value.size());
    }
    for (const EntryView& e : entries) file.number(static_cast<uint16_t>(2 * e.value.size()), big);
    if (keys) {
        for (const EntryView& e : entries) file.bytes(e.key);
    }
    for (const EntryView& e : entries) file.units(e.value, big);
    if (keys) {
        // Three lists describe the buckets: numbers, entry counts, then entry indexes joined in
        // bucket order. With entries 0 and 2 in bucket 5 and entry 1 in bucket 9 they are 5, 9;
        // then 2, 1; then 0, 2, 1. Both loops need the same non-empty test, or numbers and counts
        // would no longer pair up.
        for (size_t bucket = 0; bucket < detail::kBucketCount; ++bucket)
            if (byBucket.begin(bucket) != byBucket.end(bucket))
                file.number(static_cast<uint16_t>(bucket), big);
        for (size_t bucket = 0; bucket < detail::kBucketCount; ++bucket)
            if (byBucket.begin(bucket) != byBucket.end(bucket))
                file.number(byBucket.end(bucket) - byBucket.begin(bucket), big);
        for (uint32_t j : byBucket.order) file.number(j, big);
    }

    // Written even when it is 0, and then nothing follows it.
    file.number(accels, big);
    if (accels > 0) {
        file.number(ads, big);
        // Only entries with an accelerator text appear, so their indexes come first. If entries 1
        // and 3 have texts of 2 and 1 units, the lists are indexes 1, 3, offsets 0, 4 and lengths
        // 4, 2, then the texts.
        for (uint32_t j = 0; j < n; ++j)
            if (!entries[j].accel.empty()) file.number(j, big);
        uint32_t accelOffset = 0;
        for (const EntryView& e : entries) {
            if (e.accel.empty()) continue;
            file.number(accelOffset, big);
            accelOffset += static_cast<uint32_t>(2 * e.accel.size());
        }
        for (const EntryView& e : entries)
            if (!e.accel.empty()) file.number(static_cast<uint16_t>(2 * e.accel.size()), big);
        for (const EntryView& e : entries)
            if (!e.accel.empty()) file.units(e.accel, big);
    }
    file.finish();
}

}  // namespace dictwriter
