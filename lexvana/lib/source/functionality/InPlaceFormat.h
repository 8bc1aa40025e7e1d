/* SPDX-License-Identifier: MIT */
// InPlaceFormat.h -- the layout of the compiled form 3.0, which is used where it lies (a
// mapped file or the bytes of one read) instead of being turned into a store first.
//
// Shared by the reader (InPlaceImage) and the writer (tools/dictwriter): the header fields,
// the index slots, the entry records and the index hash. Every number is little-endian and
// every field sits at an offset that is a multiple of its size. The README's format section
// describes the same layout for people who write other tools.
//
//   header (64 bytes)
//     0  magic "Lexvana Binary Format" (21 bytes)
//    21  major version 3           22  minor version 0          23  0 (no encoding byte)
//    24  u32 header size (64)      28  u32 entry count
//    32  u64 file size in bytes    40  u64 index seed
//    48  u32 slot count (a power of two)
//    52  u32 probe limit (slots a lookup looks at, at most; 1 to the slot count and 128)
//    56  u32 0 (reserved)          60  u32 header check: InPlaceHash(bytes 0..59, 0), low half
//   slots (slot count x 8 bytes), from offset 64
//     u32 tag (high half of the key's hash), u32 record offset / 8 (0: the slot is free)
//   records, from offset 64 + 8 x slot count, each at a multiple of 8 and padded to one
//     u32 key bytes  u32 UTF-8 bytes  u32 UTF-16 units  u32 offset of the UTF-16 value / 8
//     key bytes, the value in UTF-8
//   the values in UTF-16 (little-endian), after the records, each at a multiple of 8
//
// A hit reads a slot and its record: the key and the UTF-8 value lie side by side, and the
// UTF-16 values, which the UTF-8 hand-out never reads, lie apart, so that the records of
// many keys share the caches and pages.
//
// A key with hash h lives in the first slot of slot h mod slot count, h+1, h+2, ... (the
// count wrapping) whose tag is h >> 32 and whose record holds the key; a free slot or the
// probe limit ends the search.
#ifndef QUARBIT_INPLACEFORMAT_H
#define QUARBIT_INPLACEFORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quarbit_private {
namespace inplace {

constexpr unsigned char kMajor = 3;
constexpr unsigned char kMinor = 0;
constexpr size_t kHeaderBytes = 64;
constexpr size_t kSlotBytes = 8;
constexpr size_t kRecordHeadBytes = 16;
constexpr size_t kRecordAlign = 8;

// Header field offsets.
constexpr size_t kAtMajor = 21;
constexpr size_t kAtMinor = 22;
constexpr size_t kAtEncoding = 23;
constexpr size_t kAtHeaderSize = 24;
constexpr size_t kAtEntryCount = 28;
constexpr size_t kAtFileSize = 32;
constexpr size_t kAtSeed = 40;
constexpr size_t kAtSlotCount = 48;
constexpr size_t kAtProbeLimit = 52;
constexpr size_t kAtReserved = 56;
constexpr size_t kAtHeaderCheck = 60;

// The seed the writer tries first; it takes the next one up when a key set would make a
// probe run longer than kMaxProbeLimit (keys crafted against one seed do not collide under
// the next), and gives up after kSeedsTried. Readers refuse a larger probe limit, so that a
// walk over all slots costs at most kMaxProbeLimit probes a slot whatever the file claims.
constexpr uint64_t kFirstSeed = 0x4C5856335F494458ull;  // "LXV3_IDX"
constexpr uint32_t kMaxProbeLimit = 128;
constexpr unsigned kSeedsTried = 16;

inline uint32_t Load32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

inline uint64_t Load64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline void Store32(unsigned char* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    std::memcpy(p, &v, 4);
}

inline void Store64(unsigned char* p, uint64_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    std::memcpy(p, &v, 8);
}

// The index hash: 16 bytes at a time folded through a 64 x 64 -> 128-bit product, the last
// 0 to 16 bytes zero-padded, then a final mix so that both halves (slot and tag) depend on
// every byte. Part of the format: the writer and every reader must compute it alike.
namespace hash_detail {
constexpr uint64_t kK0 = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kK1 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kK2 = 0x165667B19E3779F9ull;
inline uint64_t Fold(uint64_t a, uint64_t b) {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
}
inline uint64_t Rotate(uint64_t v) { return (v << 32) | (v >> 32); }
// The `count` (0 to 8) bytes at p as a little-endian number.
inline uint64_t LoadPart(const unsigned char* p, size_t count) {
    if (count >= 8) return Load64(p);
    if (count >= 4) {
        // Two overlapping 4-byte reads cover 4 to 7 bytes without a loop.
        const uint64_t lo = Load32(p), hi = Load32(p + count - 4);
        return lo | (hi << (8 * (count - 4)));
    }
    if (count == 0) return 0;
    // 1 to 3 bytes: the first, the middle and the last (some of them the same byte) in
    // their places, without a loop.
    const size_t middle = count / 2, last = count - 1;
    return uint64_t(p[0]) | (uint64_t(p[middle]) << (8 * middle)) |
           (uint64_t(p[last]) << (8 * last));
}
}  // namespace hash_detail

inline uint64_t InPlaceHash(const unsigned char* p, size_t count, uint64_t seed) {
    using namespace hash_detail;
    uint64_t h = seed ^ (static_cast<uint64_t>(count) * kK0);
    size_t left = count;
    // Both factors take the running state, so no fixed word zeroes a product under every
    // seed (a zero product forgets what came before).
    while (left > 16) {
        h = Fold(Load64(p) ^ kK1 ^ h, Load64(p + 8) ^ kK2 ^ Rotate(h));
        p += 16;
        left -= 16;
    }
    uint64_t a, b = 0;
    if (left > 8) {
        a = Load64(p);
        b = LoadPart(p + 8, left - 8);
    } else {
        a = LoadPart(p, left);
    }
    h = Fold(a ^ kK1 ^ h, b ^ kK2 ^ Rotate(h));
    h ^= h >> 29;
    h *= kK1;
    h ^= h >> 32;
    return h;
}

// The header check of the 60 bytes before it.
inline uint32_t HeaderCheck(const unsigned char* header) {
    return static_cast<uint32_t>(InPlaceHash(header, kAtHeaderCheck, 0));
}

inline uint64_t Aligned(uint64_t n) { return (n + kRecordAlign - 1) & ~uint64_t(kRecordAlign - 1); }
// Bytes a record takes, padding included.
inline uint64_t RecordBytes(uint64_t keyBytes, uint64_t utf8Bytes) {
    return Aligned(kRecordHeadBytes + keyBytes + utf8Bytes);
}
// Bytes a UTF-16 value takes, padding included.
inline uint64_t ValueBytes(uint64_t units) { return Aligned(2 * units); }

}  // namespace inplace
}  // namespace quarbit_private

#endif  // QUARBIT_INPLACEFORMAT_H
