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

constexpr uint32_t kMaxLength = 65535;  // lengths are 16-bit in the block

// Collects the file in memory in the chosen byte order; written with one call at the end.
class BlockBytes {
public:
    explicit BlockBytes(bool bigEndian) : big_(bigEndian) {}

    void u8(uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
    void u16(uint16_t v) { number(v, 2); }
    void u32(uint32_t v) { number(v, 4); }
    void raw(const void* p, size_t n) { bytes_.append(static_cast<const char*>(p), n); }
    void units(const std::u16string& text) {
        for (char16_t c : text) u16(static_cast<uint16_t>(c));
    }
    const std::string& str() const { return bytes_; }
    void reserve(size_t n) { bytes_.reserve(n); }

private:
    void number(uint32_t v, int size) {
        for (int i = 0; i < size; ++i) {
            const int shift = big_ ? 8 * (size - 1 - i) : 8 * i;
            bytes_.push_back(static_cast<char>((v >> shift) & 0xFF));
        }
    }

    bool big_;
    std::string bytes_;
};

bool HostIsBigEndian() { return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__; }

uint32_t Checked32(uint64_t v, const char* what) {
    if (v > UINT32_MAX)
        throw std::runtime_error(std::string("dictwriter: ") + what +
                                 " does not fit the fast-array form (over 4 GiB)");
    return static_cast<uint32_t>(v);
}

void CheckLength(uint64_t bytes, const char* what, const std::string& key) {
    if (bytes > kMaxLength)
        throw std::runtime_error(std::string("dictwriter: ") + what + " of key \"" +
                                 key.substr(0, 64) + "\" is longer than 65535 bytes");
}

}  // namespace

void writeCompiled2x(std::ostream& out, const std::vector<Entry>& entries,
                     const FastArrayOptions& options) {
    if (options.minor < 0 || options.minor > 127)
        throw std::runtime_error("dictwriter: fast-array minor version must be 0 to 127");
    if (entries.size() > static_cast<size_t>(INT_MAX))
        throw std::runtime_error("dictwriter: too many entries for one fast-array block");
    const bool big = options.minor >= 1 ? options.bigEndian : HostIsBigEndian();
    const bool keys = options.withKeys;
    const uint32_t n = static_cast<uint32_t>(entries.size());

    uint64_t keyBytes = 0, valueBytes = 0, accelBytes = 0;
    uint32_t live = 0, accels = 0;
    for (const Entry& e : entries) {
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
    const uint32_t kds = Checked32(keyBytes, "key data");
    const uint32_t vds = Checked32(valueBytes, "value data");
    const uint32_t ads = Checked32(accelBytes, "accelerator data");
    const uint32_t textLength = Checked32(options.headerText.size(), "header text");

    BlockBytes file(big);
    file.reserve(64 + textLength + 16 * size_t(n) + kds + vds + ads + 10 * size_t(accels));
    file.raw(detail::kMagic, detail::kMagicLength);
    file.u8(2);
    file.u8(static_cast<uint8_t>(options.minor));
    file.u8(0);  // encoding: not used by the fast-array form
    if (options.minor >= 1) file.u8(options.bigEndian ? 1 : 0);
    file.u32(textLength);
    file.raw(options.headerText.data(), textLength);

    // Bucket records, ascending bucket number, entries in the order given.
    std::vector<std::vector<uint32_t>> byBucket(keys ? detail::kBucketCount : 0);
    uint32_t records = 0;
    if (keys) {
        for (uint32_t j = 0; j < n; ++j) {
            const std::string& key = entries[j].key;
            if (key.empty()) continue;
            const unsigned long bucket =
                HashFunc(reinterpret_cast<const unsigned char*>(key.data()), key.size());
            if (byBucket[bucket].empty()) ++records;
            byBucket[bucket].push_back(j);
        }
    }

    file.u32(options.baseId);
    file.u8(keys ? 'Y' : 'N');
    file.u32(n);
    file.u32(live);
    file.u32(records);
    if (keys) file.u32(kds);
    file.u32(vds);
    if (keys) {
        uint32_t offset = 0;
        for (const Entry& e : entries) {
            file.u32(offset);
            offset += static_cast<uint32_t>(e.key.size());
        }
        for (const Entry& e : entries) file.u16(static_cast<uint16_t>(e.key.size()));
    }
    uint32_t offset = 0;
    for (const Entry& e : entries) {
        file.u32(offset);
        offset += static_cast<uint32_t>(2 * e.value.size());
    }
    for (const Entry& e : entries) file.u16(static_cast<uint16_t>(2 * e.value.size()));
    if (keys) {
        for (const Entry& e : entries) file.raw(e.key.data(), e.key.size());
    }
    for (const Entry& e : entries) file.units(e.value);
    if (keys) {
        for (uint32_t bucket = 0; bucket < byBucket.size(); ++bucket)
            if (!byBucket[bucket].empty()) file.u16(static_cast<uint16_t>(bucket));
        for (const auto& ids : byBucket)
            if (!ids.empty()) file.u32(static_cast<uint32_t>(ids.size()));
        for (const auto& ids : byBucket)
            for (uint32_t j : ids) file.u32(j);
    }

    file.u32(accels);
    if (accels > 0) {
        file.u32(ads);
        for (uint32_t j = 0; j < n; ++j)
            if (!entries[j].accel.empty()) file.u32(j);
        uint32_t accelOffset = 0;
        for (const Entry& e : entries) {
            if (e.accel.empty()) continue;
            file.u32(accelOffset);
            accelOffset += static_cast<uint32_t>(2 * e.accel.size());
        }
        for (const Entry& e : entries)
            if (!e.accel.empty()) file.u16(static_cast<uint16_t>(2 * e.accel.size()));
        for (const Entry& e : entries)
            if (!e.accel.empty()) file.units(e.accel);
    }

    detail::put(out, file.str().data(), file.str().size());
}

}  // namespace dictwriter
