/* SPDX-License-Identifier: MIT */
// writer_inplace.h -- the body of the compiled form 3.0's writer (dictwriter.h includes it):
// the header with its check value, the exact key index (linear probing over a power-of-two
// slot table, at most half full, under a seed the writer picks deterministically), and the
// records in the order of the entries. A template, so that any kind of entry with a
// byte-string key and a UTF-16 value (owned strings, views of a loaded store) is written
// by the same code.
#ifndef DICTWRITER_WRITER_INPLACE_H
#define DICTWRITER_WRITER_INPLACE_H

#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "InPlaceFormat.h"
#include "platform.h"
#include "writer_util.h"

namespace dictwriter {
namespace inplace_writer {

namespace ip = quarbit_private::inplace;

inline constexpr uint32_t kFree = 0xFFFFFFFFu;

struct Placement {
    uint64_t seed = 0;
    std::vector<uint64_t> hashes;  // of each entry's key under the seed
    std::vector<uint8_t> placed;   // 1 for each entry that has a slot (0: a later duplicate)
    std::vector<uint32_t> slots;   // entry index, or kFree
    uint32_t longestRun = 0;       // slots the longest probe of a present key looks at
    bool ok = false;
};

// Runs body(begin, end) over [0, n) in contiguous parts, on up to `threads` threads when n is
// large (each part on a thread of its own, this thread taking the first); body must not
// throw. A part no thread can be started for runs on this thread.
template <typename F>
inline void InParts(size_t n, unsigned threads, const F& body) {
    constexpr size_t kPerThread = size_t(1) << 15;
    const size_t parts = std::min<size_t>({size_t(threads), size_t(8), n / kPerThread});
    if (parts <= 1) {
        body(size_t(0), n);
        return;
    }
    std::vector<std::thread> running;
    running.reserve(parts - 1);
    for (size_t t = 1; t < parts; ++t) {
        const size_t begin = n * t / parts, end = n * (t + 1) / parts;
        try {
            running.emplace_back([&body, begin, end] { body(begin, end); });
        } catch (...) {
            body(begin, end);
        }
    }
    body(size_t(0), n / parts);
    for (std::thread& thread : running) thread.join();
}

// Places every entry (the first of duplicate keys only) by linear probing; gives up as soon
// as a probe would pass `limit` slots. The hashes, which depend on the key alone, are made
// first, on several threads for many entries; the probes then run in the entries' order,
// each slot fetched a few entries ahead.
template <typename E>
inline void Place(const std::vector<E>& entries, uint64_t seed, uint32_t slotCount, uint32_t limit,
                  Placement& placement, unsigned threads) {
    placement.seed = seed;
    placement.hashes.resize(entries.size());
    placement.placed.assign(entries.size(), 0);
    placement.slots.assign(slotCount, kFree);
    placement.longestRun = 1;
    placement.ok = false;
    const uint32_t mask = slotCount - 1;
    InParts(entries.size(), threads, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const auto& key = entries[i].key;
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(key.data());
            placement.hashes[i] = ip::InPlaceHash(bytes, key.size(), seed);
        }
    });
    constexpr uint32_t kAhead = 16;
    for (uint32_t i = 0; i < entries.size(); ++i) {
        if (i + kAhead < entries.size())
            __builtin_prefetch(
                &placement.slots[static_cast<uint32_t>(placement.hashes[i + kAhead]) & mask]);
        const auto& key = entries[i].key;
        const uint64_t hash = placement.hashes[i];
        uint32_t slot = static_cast<uint32_t>(hash) & mask;
        uint32_t run = 1;
        for (;; slot = (slot + 1) & mask, ++run) {
            if (run > limit) return;
            const uint32_t held = placement.slots[slot];
            if (held == kFree) {
                placement.slots[slot] = i;
                placement.placed[i] = 1;
                placement.longestRun = std::max(placement.longestRun, run);
                break;
            }
            // A later duplicate: the first one stays.
            if (placement.hashes[held] == hash && entries[held].key == key) break;
        }
    }
    placement.ok = true;
}

inline uint32_t Checked32(uint64_t v, const char* what) {
    if (v > UINT32_MAX)
        throw std::runtime_error(std::string("dictwriter: ") + what +
                                 " does not fit the 3.0 form (over 4 Gi)");
    return static_cast<uint32_t>(v);
}

// The writer for any kind of entry with a byte-string key and a UTF-16 value; the work that
// is the same for every entry alone (hashes, UTF-8 lengths) goes on up to `threads` threads.
template <typename E>
inline void WriteInPlace(std::ostream& out, const std::vector<E>& entries, unsigned threads) {
    // At most half of the slots are used, so that a miss usually ends at the first slot.
    uint64_t slotCount = 1;
    while (slotCount < 2 * uint64_t(entries.size())) slotCount *= 2;
    if (slotCount > (uint64_t(1) << 31))
        throw std::runtime_error("dictwriter: too many entries for the 3.0 form");
    const uint32_t slots = static_cast<uint32_t>(slotCount);

    Placement placement;
    for (unsigned attempt = 0; attempt < ip::kSeedsTried && !placement.ok; ++attempt)
        Place(entries, ip::kFirstSeed + attempt, slots, ip::kMaxProbeLimit, placement, threads);
    if (!placement.ok)
        throw std::runtime_error(
            "dictwriter: the keys crowd one place of the 3.0 index under every seed tried "
            "(keys made to collide)");

    // The UTF-8 form of each value is what the library's hand-out gives for it (an unpaired
    // surrogate becomes "?").
    auto utf8Length = [](const E& e) {
        return oobe_platform::utf8EncodedLength(reinterpret_cast<const uint16_t*>(e.value.data()),
                                                e.value.size());
    };
    // Records go in the order of the entries, which the writer then reads front to back; the
    // slots, in a table of their own, take their places.
    std::vector<uint64_t> utf8Full(entries.size(), 0);
    InParts(entries.size(), threads, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            if (placement.placed[i]) utf8Full[i] = utf8Length(entries[i]);
    });
    std::vector<uint32_t> utf8Lengths(entries.size(), 0);
    const uint64_t recordsStart = ip::kHeaderBytes + uint64_t(slots) * ip::kSlotBytes;
    uint64_t size = recordsStart;
    uint32_t count = 0;
    std::vector<uint32_t> offsets8(entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!placement.placed[i]) continue;
        const E& e = entries[i];
        Checked32(e.key.size(), "a key");
        Checked32(e.value.size(), "a value");
        const uint64_t utf8 = utf8Full[i];
        utf8Lengths[i] = Checked32(utf8, "a value in UTF-8");
        offsets8[i] = Checked32(size / ip::kRecordAlign, "the file (over 32 GiB)");
        size += ip::RecordBytes(e.key.size(), utf8);
        ++count;
    }
    // The UTF-16 values follow the records, in the same order.
    std::vector<uint32_t> values8(entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!placement.placed[i] || entries[i].value.empty()) continue;
        values8[i] = Checked32(size / ip::kRecordAlign, "the file (over 32 GiB)");
        size += ip::ValueBytes(entries[i].value.size());
    }
    Checked32(size / ip::kRecordAlign, "the file (over 32 GiB)");

    unsigned char header[ip::kHeaderBytes] = {};
    std::memcpy(header, detail::kMagic, detail::kMagicLength);
    header[ip::kAtMajor] = ip::kMajor;
    header[ip::kAtMinor] = ip::kMinor;
    header[ip::kAtEncoding] = 0;
    ip::Store32(header + ip::kAtHeaderSize, ip::kHeaderBytes);
    ip::Store32(header + ip::kAtEntryCount, count);
    ip::Store64(header + ip::kAtFileSize, size);
    ip::Store64(header + ip::kAtSeed, placement.seed);
    ip::Store32(header + ip::kAtSlotCount, slots);
    ip::Store32(header + ip::kAtProbeLimit, placement.longestRun);
    ip::Store32(header + ip::kAtReserved, 0);
    ip::Store32(header + ip::kAtHeaderCheck, ip::HeaderCheck(header));
    detail::put(out, header, sizeof header);

    // The slot table, then the records, each written through one buffer of a few MiB.
    std::vector<unsigned char> chunk;
    constexpr size_t kChunk = size_t(4) << 20;
    chunk.reserve(kChunk + 64);
    auto flush = [&](bool always) {
        if (chunk.size() >= kChunk || (always && !chunk.empty())) {
            detail::put(out, chunk.data(), chunk.size());
            chunk.clear();
        }
    };
    for (uint32_t slot = 0; slot < slots; ++slot) {
        unsigned char word[ip::kSlotBytes] = {};
        const uint32_t i = placement.slots[slot];
        if (i != kFree) {
            ip::Store32(word, static_cast<uint32_t>(placement.hashes[i] >> 32));
            ip::Store32(word + 4, offsets8[i]);
        }
        chunk.insert(chunk.end(), word, word + sizeof word);
        flush(false);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!placement.placed[i]) continue;
        const E& e = entries[i];
        const uint16_t* units = reinterpret_cast<const uint16_t*>(e.value.data());
        const size_t utf8 = utf8Lengths[i];
        const size_t start = chunk.size();
        chunk.resize(start + static_cast<size_t>(ip::RecordBytes(e.key.size(), utf8)), 0);
        unsigned char* record = chunk.data() + start;
        ip::Store32(record, static_cast<uint32_t>(e.key.size()));
        ip::Store32(record + 4, static_cast<uint32_t>(utf8));
        ip::Store32(record + 8, static_cast<uint32_t>(e.value.size()));
        ip::Store32(record + 12, values8[i]);
        unsigned char* at = record + ip::kRecordHeadBytes;
        if (!e.key.empty()) std::memcpy(at, e.key.data(), e.key.size());
        at += e.key.size();
        if (utf8 != 0 && oobe_platform::utf8Encode(units, e.value.size(), at, utf8) != utf8)
            throw std::logic_error("dictwriter: the UTF-8 form of a value changed its length");
        flush(false);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!placement.placed[i] || entries[i].value.empty()) continue;
        const E& e = entries[i];
        const size_t start = chunk.size();
        chunk.resize(start + static_cast<size_t>(ip::ValueBytes(e.value.size())), 0);
        unsigned char* at = chunk.data() + start;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        std::memcpy(at, e.value.data(), e.value.size() * 2);
#else
        for (char16_t unit : e.value) {
            *at++ = static_cast<unsigned char>(unit & 0xFF);
            *at++ = static_cast<unsigned char>(unit >> 8);
        }
#endif
        flush(false);
    }
    flush(true);
}

}  // namespace inplace_writer
}  // namespace dictwriter

namespace dictwriter {
template <typename E>
void writeCompiled30(std::ostream& out, const std::vector<E>& entries, unsigned threads) {
    inplace_writer::WriteInPlace(out, entries, threads);
}
}  // namespace dictwriter

#endif  // DICTWRITER_WRITER_INPLACE_H
