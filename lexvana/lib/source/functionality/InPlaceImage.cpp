// SPDX-License-Identifier: MIT
// InPlaceImage.cpp -- the compiled 3.0 form used in place: the header check at opening, the
// bounded probe of the key index, record checks, and values that share the image.
#include "InPlaceImage.h"

#include <algorithm>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Dictionary.h"
#include "LexvanaVersion.h"
#include "platform.h"

namespace quarbit_private {

using namespace inplace;

bool InPlaceImage::NamesThisForm(const unsigned char* bytes, size_t count) {
    return count > kAtMinor && std::memcmp(bytes, lbfidstr, kMagicLength) == 0 &&
           bytes[kAtMajor] == kMajor;
}

bool InPlaceImage::HeaderAccepted(const unsigned char* bytes, uint64_t size) {
    if (bytes == nullptr || size < kHeaderBytes) return false;
    if (!NamesThisForm(bytes, kHeaderBytes) || bytes[kAtMinor] != kMinor || bytes[kAtEncoding] != 0)
        return false;
    if (Load32(bytes + kAtHeaderCheck) != HeaderCheck(bytes)) return false;
    if (Load32(bytes + kAtHeaderSize) != kHeaderBytes || Load32(bytes + kAtReserved) != 0)
        return false;
    if (Load64(bytes + kAtFileSize) != size) return false;
    const uint32_t slots = Load32(bytes + kAtSlotCount);
    const uint32_t probes = Load32(bytes + kAtProbeLimit);
    if (slots == 0 || (slots & (slots - 1)) != 0) return false;
    if (probes == 0 || probes > slots || probes > kMaxProbeLimit) return false;
    if (Load32(bytes + kAtEntryCount) > slots) return false;
    // The slot table lies inside the file (64-bit sums: no overflow).
    return kHeaderBytes + uint64_t(slots) * kSlotBytes <= size;
}

InPlaceImage::InPlaceImage(const unsigned char* bytes, uint64_t size)
    : fBytes(bytes),
      fSize(size),
      fSeed(Load64(bytes + kAtSeed)),
      fSlotCount(Load32(bytes + kAtSlotCount)),
      fMask(fSlotCount - 1),
      fProbeLimit(Load32(bytes + kAtProbeLimit)),
      fRecordsStart(kHeaderBytes + uint64_t(fSlotCount) * kSlotBytes) {
    // Values go out from many threads at once; their shares are counted apart.
    EnableStripedShares();
    // Large tables' marks stay zero pages until hits mark slots in them: 2^21 slots (10^6
    // keys) take 256 KiB at most, and only the pages that lookups reach. Small ones come
    // from the heap, which costs no call to the system.
    const size_t words = static_cast<size_t>((uint64_t(fSlotCount) + 63) / 64);
    if (words * 8 < kMarksInPages) {
        fUsableMarkWords.reset(new (std::nothrow) uint64_t[words]());
        fUsableMarks = fUsableMarkWords.get();
        return;
    }
    auto pages = std::make_unique<oobe_platform::ZeroedPages>();
    if (pages->map(words * 8)) {
        fUsableMarks = static_cast<uint64_t*>(pages->data());
        fUsableMarkPages = std::move(pages);
    }
}

InPlaceImage::~InPlaceImage() = default;

InPlaceImage* InPlaceImage::FromMapping(std::unique_ptr<oobe_platform::FileMapping> mapping) {
    if (!mapping || !HeaderAccepted(mapping->data(), mapping->size())) return nullptr;
    InPlaceImage* image = new InPlaceImage(mapping->data(), mapping->size());
    image->fMapping = std::move(mapping);
    return image;
}

InPlaceImage* InPlaceImage::FromBytes(std::unique_ptr<uint64_t[]> words, uint64_t size) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(words.get());
    if (!HeaderAccepted(bytes, size)) return nullptr;
    InPlaceImage* image = new InPlaceImage(bytes, size);
    image->fWords = std::move(words);
    return image;
}

bool InPlaceImage::RecordAt(uint32_t offset8, Entry& entry) const {
    const uint64_t at = uint64_t(offset8) * kRecordAlign;
    if (at < fRecordsStart || at > fSize || fSize - at < kRecordHeadBytes) return false;
    const unsigned char* record = fBytes + at;
    const uint32_t keyLength = Load32(record);
    const uint32_t utf8Length = Load32(record + 4);
    const uint32_t units = Load32(record + 8);
    // Each length is below 2^32, so no sum below can overflow 64 bits.
    if (kRecordHeadBytes + uint64_t(keyLength) + utf8Length > fSize - at) return false;
    const uint64_t unitsAt = uint64_t(Load32(record + 12)) * kRecordAlign;
    if (units != 0 &&
        (unitsAt < fRecordsStart || unitsAt > fSize || fSize - unitsAt < 2 * uint64_t(units)))
        return false;
    entry.key = record + kRecordHeadBytes;
    entry.keyLength = keyLength;
    entry.utf8 = entry.key + keyLength;
    entry.utf8Length = utf8Length;
    entry.units = units != 0 ? fBytes + unitsAt : nullptr;
    entry.unitCount = units;
    return true;
}

uint32_t InPlaceImage::FindSlot(const unsigned char* key, size_t length, Entry& entry) const {
    const uint64_t hash = InPlaceHash(key, length, fSeed);
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    uint32_t slot = static_cast<uint32_t>(hash) & fMask;
    const unsigned char* slots = fBytes + kHeaderBytes;
    uint32_t probe = 0;
#if defined(__SSE2__)
    // Eight slots (64 bytes) at a time while they lie before the table's end: the slots
    // whose tag matches and the free ones as bit masks (bit 2j for slot j of the eight), so
    // that a run of a few slots costs no branch per slot. The records are then checked in
    // slot order up to the first free slot, as one slot at a time would.
    if (fSlotCount >= 8) {
        // The key's own slot first, on its own: most hits end there, and its record is
        // fetched without waiting for the masks.
        unsigned seen = 0;
        const uint64_t word = Load64(slots + uint64_t(slot) * kSlotBytes);
        if (static_cast<uint32_t>(word) == tag && (word >> 32) != 0) {
            const uint32_t offset8 = static_cast<uint32_t>(word >> 32);
            __builtin_prefetch(fBytes + uint64_t(offset8) * kRecordAlign + 64);
            if (RecordAt(offset8, entry) && entry.keyLength == length &&
                (length == 0 || std::memcmp(entry.key, key, length) == 0))
                return slot;
            seen = 1;
        }
        const __m128i tags = _mm_set1_epi32(static_cast<int>(tag));
        const __m128i zero = _mm_setzero_si128();
        while (probe < fProbeLimit && slot <= fSlotCount - 8) {
            const unsigned char* at = slots + uint64_t(slot) * kSlotBytes;
            unsigned matching = 0, free = 0;
            for (unsigned i = 0; i < 4; ++i) {
                const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i));
                // Lanes 0 and 2 are tags, 1 and 3 record offsets.
                const unsigned same =
                    unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(two, tags))));
                const unsigned none =
                    unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(two, zero))));
                matching |= (same & 0x5u) << (4 * i);
                free |= ((none >> 1) & 0x5u) << (4 * i);
            }
            const uint32_t window = std::min<uint32_t>(8, fProbeLimit - probe);
            const unsigned inWindow = (1u << (2 * window)) - 1;
            free &= inWindow;
            // The slots before the first free one (all of the window when none is free).
            const unsigned before = free ? (free & (0u - free)) - 1 : inWindow;
            for (unsigned candidates = matching & before & ~seen; candidates != 0;
                 candidates &= candidates - 1) {
                const uint32_t found = slot + static_cast<uint32_t>(__builtin_ctz(candidates)) / 2;
                const uint32_t offset8 = Load32(slots + uint64_t(found) * kSlotBytes + 4);
                __builtin_prefetch(fBytes + uint64_t(offset8) * kRecordAlign + 64);
                if (!RecordAt(offset8, entry)) continue;
                if (entry.keyLength == length &&
                    (length == 0 || std::memcmp(entry.key, key, length) == 0))
                    return found;
            }
            if (free) return kNoSlot;
            seen = 0;
            probe += window;
            slot = (slot + window) & fMask;
        }
        // Near the table's end, one slot at a time (past the key's own slot when it was
        // checked above and nothing after it was).
        if (seen && probe == 0) {
            ++probe;
            slot = (slot + 1) & fMask;
        }
    }
#endif
    for (; probe < fProbeLimit; ++probe, slot = (slot + 1) & fMask) {
        const uint64_t word = Load64(slots + uint64_t(slot) * kSlotBytes);
        const uint32_t offset8 = static_cast<uint32_t>(word >> 32);
        if (offset8 == 0) return kNoSlot;
        if (static_cast<uint32_t>(word) != tag) continue;
        // The key's end and the UTF-8 value usually lie on the record's next cache line:
        // fetching it now overlaps its miss with the first line's (prefetches never fault).
        __builtin_prefetch(fBytes + uint64_t(offset8) * kRecordAlign + 64);
        if (!RecordAt(offset8, entry)) continue;
        if (entry.keyLength == length && (length == 0 || std::memcmp(entry.key, key, length) == 0))
            return slot;
    }
    return kNoSlot;
}

// Flattened: the probe and the record checks inline, one call a hit.
[[gnu::flatten]] bool InPlaceImage::FindForHandOut(const unsigned char* key, size_t length,
                                                   Entry& entry, bool& utf8Usable) const {
    const uint32_t slot = FindSlot(key, length, entry);
    if (slot == kNoSlot) return false;
    utf8Usable = false;
    if (entry.unitCount == 0) return true;
    // Relaxed: a mark says only that the bytes (which never change) were found usable.
    uint64_t* const word = fUsableMarks ? fUsableMarks + slot / 64 : nullptr;
    const uint64_t bit = uint64_t(1) << (slot % 64);
    if (word && (__atomic_load_n(word, __ATOMIC_RELAXED) & bit) != 0) {
        utf8Usable = true;
        return true;
    }
    utf8Usable = Utf8Usable(entry);
    if (utf8Usable && word) __atomic_fetch_or(word, bit, __ATOMIC_RELAXED);
    return true;
}

bool InPlaceImage::ListedAt(uint32_t slot, Entry& entry) const {
    if (slot >= fSlotCount) return false;
    const uint64_t word = Load64(fBytes + kHeaderBytes + uint64_t(slot) * kSlotBytes);
    const uint32_t offset8 = static_cast<uint32_t>(word >> 32);
    if (offset8 == 0 || !RecordAt(offset8, entry)) return false;
    Entry found;
    return FindSlot(entry.key, entry.keyLength, found) == slot;
}

namespace {

// True when the n bytes at p are valid UTF-8 (no overlong form, encoded surrogate, value
// above U+10FFFF or cut sequence) that decodes to `units` UTF-16 units. Inline and short:
// every hit of a value outside ASCII runs it.
bool Utf8DecodesTo(const unsigned char* p, size_t n, size_t units) {
    size_t i = 0, count = 0;
    while (i < n) {
        for (; i + 8 <= n; i += 8, count += 8) {
            const uint64_t high = Load64(p + i) & 0x8080808080808080ull;
            if (high) {
                // Straight to the first byte outside ASCII (the lowest set bit: bytes are
                // read little-endian).
                const size_t ascii = static_cast<size_t>(__builtin_ctzll(high)) / 8;
                i += ascii;
                count += ascii;
                break;
            }
        }
        if (i >= n) break;
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            ++count;
            continue;
        }
        auto continues = [&](size_t at) { return (p[at] & 0xC0) == 0x80; };
        if (c < 0xC2) return false;
        if (c < 0xE0) {
            if (i + 1 >= n || !continues(i + 1)) return false;
            i += 2;
            ++count;
        } else if (c < 0xF0) {
            if (i + 2 >= n || !continues(i + 1) || !continues(i + 2)) return false;
            if ((c == 0xE0 && p[i + 1] < 0xA0) || (c == 0xED && p[i + 1] >= 0xA0)) return false;
            i += 3;
            ++count;
        } else if (c < 0xF5) {
            if (i + 3 >= n || !continues(i + 1) || !continues(i + 2) || !continues(i + 3))
                return false;
            if ((c == 0xF0 && p[i + 1] < 0x90) || (c == 0xF4 && p[i + 1] >= 0x90)) return false;
            i += 4;
            count += 2;
        } else {
            return false;
        }
    }
    return count == units;
}

}  // namespace

bool InPlaceImage::Utf8Usable(const Entry& entry) {
    const unsigned char* p = entry.utf8;
    const size_t n = entry.utf8Length;
    if (n == entry.unitCount) {
        // As many bytes as units: ASCII, or not UTF-8 of this text at all.
        uint64_t high = 0;
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            high |= word;
        }
        for (; i < n; ++i) high |= p[i];
        return (high & 0x8080808080808080ull) == 0;
    }
    return n > entry.unitCount && Utf8DecodesTo(p, n, entry.unitCount);
}

UnicodeRun InPlaceImage::Value(const Entry& entry) const {
    if (entry.unitCount == 0) return UnicodeRun();
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // The units are little-endian in the file: a big-endian host hands out a swapped copy.
    std::unique_ptr<unsigned short[]> swapped(new unsigned short[entry.unitCount]);
    for (uint32_t i = 0; i < entry.unitCount; ++i)
        swapped[i] =
            static_cast<unsigned short>(entry.units[2 * i] | (entry.units[2 * i + 1] << 8));
    return UnicodeRun(swapped.get(), entry.unitCount);
#else
    return UnicodeRun(this, entry.units, size_t(entry.unitCount) * 2);
#endif
}

}  // namespace quarbit_private
