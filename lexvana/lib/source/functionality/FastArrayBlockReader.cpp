// SPDX-License-Identifier: MIT
// FastArrayBlockReader.cpp -- the reader of one compiled fast-array block: every count,
// offset, length, local index and bucket number is checked against the bytes the stream
// still holds before it is used, and the block is filed into the store only when it is sound.
#include <algorithm>
#include <climits>
#include <cstring>

#include "FastArray.h"
#include "LexvanaVersion.h"
#include "StreamSeek.h"

namespace quarbit_private {

namespace {

// Reads of unknown-size streams go in steps of this many bytes, so that a count from the
// file can never make the reader allocate much more than the stream really delivered.
constexpr size_t kReadStep = size_t(1) << 20;
// A block holds at most this many entries and accelerator texts: the accelerator search
// takes int positions, and ids must stay below kNoId.
constexpr uint32_t kMaxBlockCount = INT_MAX;

uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
uint16_t Swap16(uint16_t v) { return __builtin_bswap16(v); }

void SwapArray(uint32_t* p, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) p[i] = Swap32(p[i]);
}
void SwapArray(uint16_t* p, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) p[i] = Swap16(p[i]);
}
// Swaps an area of UTF-16 units; an odd last byte stays as it is.
void SwapUnits(unsigned char* p, uint64_t bytes) {
    for (uint64_t i = 0; i + 1 < bytes; i += 2) std::swap(p[i], p[i + 1]);
}

// Reads the fields of one block. When the stream can seek, it knows how many bytes remain
// and refuses any read (and so any allocation) larger than that; otherwise it reads in
// bounded steps. Every read is all or nothing.
class BlockInput {
public:
    BlockInput(std::istream& in, bool swap) : in_(in), swap_(swap) {
        std::streampos here = in.tellg();
        if (!in || here == std::streampos(-1)) {
            in.clear(in.rdstate() & ~std::ios::failbit);
            return;
        }
        in.seekg(0, std::ios::end);
        std::streampos end = in.tellg();
        if (in && end != std::streampos(-1) && end >= here) {
            remaining_ = static_cast<uint64_t>(end - here);
            known_ = true;
        }
        if (!SeekBack(in, here)) known_ = false;
    }

    // False when the stream certainly holds fewer than `bytes` more bytes.
    bool mayHold(uint64_t bytes) const { return !known_ || bytes <= remaining_; }

    bool readU32(uint32_t& v) {
        if (!raw(&v, 4)) return false;
        if (swap_) v = Swap32(v);
        return true;
    }
    bool readByte(unsigned char& v) { return raw(&v, 1); }

    // Reads `count` elements into a new array (null for a count of 0), swapping numbers.
    template <class T>
    bool readArray(std::unique_ptr<T[]>& out, uint64_t count) {
        if (!readRaw(out, count)) return false;
        if (swap_ && sizeof(T) > 1) SwapArray(out.get(), count);
        return true;
    }
    // Reads an area of UTF-16 units, swapping units.
    bool readUnits(ByteBuffer& out, uint64_t bytes) {
        if (!readRaw(out, bytes)) return false;
        if (swap_) SwapUnits(out.get(), bytes);
        return true;
    }
    // Reads bytes that are never swapped.
    bool readBytes(ByteBuffer& out, uint64_t bytes) { return readRaw(out, bytes); }

private:
    bool raw(void* dst, uint64_t bytes) {
        if (!mayHold(bytes)) return false;
        in_.read(static_cast<char*>(dst), static_cast<std::streamsize>(bytes));
        if (!in_ || static_cast<uint64_t>(in_.gcount()) != bytes) return false;
        if (known_) remaining_ -= bytes;
        return true;
    }

    template <class T>
    bool readRaw(std::unique_ptr<T[]>& out, uint64_t count) {
        out.reset();
        if (count == 0) return true;
        const uint64_t bytes = count * sizeof(T);
        if (!mayHold(bytes)) return false;
        if (known_) {
            std::unique_ptr<T[]> buf(new T[count]);
            if (!raw(buf.get(), bytes)) return false;
            out = std::move(buf);
            return true;
        }
        std::vector<unsigned char> staged;
        while (staged.size() < bytes) {
            size_t step = static_cast<size_t>(std::min<uint64_t>(bytes - staged.size(), kReadStep));
            size_t at = staged.size();
            staged.resize(at + step);
            if (!raw(staged.data() + at, step)) return false;
        }
        std::unique_ptr<T[]> buf(new T[count]);
        std::memcpy(buf.get(), staged.data(), bytes);
        out = std::move(buf);
        return true;
    }

    std::istream& in_;
    bool swap_;
    bool known_ = false;
    uint64_t remaining_ = 0;
};

// Offsets plus lengths inside an area of `size` bytes. Also tells whether any two entries
// with bytes may overlap (offsets not strictly laid out one after the other).
template <class OffsetAt, class LengthAt>
bool SpansInsideOf(uint64_t count, uint64_t size, bool& mayShare, OffsetAt offsetAt,
                   LengthAt lengthAt) {
    mayShare = false;
    uint64_t previousEnd = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t offset = offsetAt(i);
        const uint64_t length = lengthAt(i);
        if (offset + length > size) return false;
        if (length == 0) continue;
        if (offset < previousEnd) mayShare = true;
        previousEnd = offset + length;
    }
    return true;
}
bool SpansInside(const uint32_t* offsets, const uint16_t* lengths, uint64_t count, uint64_t size,
                 bool& mayShare) {
    return SpansInsideOf(
        count, size, mayShare, [offsets](uint64_t i) { return offsets[i]; },
        [lengths](uint64_t i) { return lengths[i]; });
}
bool SpansInside(const cFarray::EntrySpan* spans, uint32_t cFarray::EntrySpan::*offset,
                 uint16_t cFarray::EntrySpan::*length, uint64_t count, uint64_t size,
                 bool& mayShare) {
    return SpansInsideOf(
        count, size, mayShare, [=](uint64_t i) { return spans[i].*offset; },
        [=](uint64_t i) { return spans[i].*length; });
}

}  // namespace

int cFarray::Read(std::istream& in, char, const FastArray& store, bool swap, FileLists& lists) {
    Reset();
    lists = FileLists();
    BlockInput input(in, swap);

    uint32_t fileBase = 0;
    if (!input.readU32(fileBase)) return kBlockDamaged;
    const uint32_t storeIds = store.NumIds();
    if (fileBase != 0 && storeIds != 0 && fileBase != storeIds) return kBlockBaseRefused;
    const bool merged = fileBase == 0 && storeIds != 0;

    unsigned char flag = 0;
    uint32_t n = 0, live = 0, b = 0, kds = 0, vds = 0;
    if (!input.readByte(flag)) return kBlockDamaged;
    const bool keys = flag != kKeyFlagNoKeys;
    if (!input.readU32(n) || !input.readU32(live) || !input.readU32(b)) return kBlockDamaged;
    if (keys && !input.readU32(kds)) return kBlockDamaged;
    if (!input.readU32(vds)) return kBlockDamaged;

    // Counts that no sound block has, and a size check of everything up to the accelerator
    // count before the first allocation.
    if (n > kMaxBlockCount || live > n || uint64_t(storeIds) + n >= kNoId) return kBlockDamaged;
    uint64_t need = 6 * uint64_t(n) + vds + 4;
    if (keys) need += 6 * uint64_t(n) + kds + 6 * uint64_t(b);
    if (!input.mayHold(need)) return kBlockDamaged;
    if (keys && b > kBucketCount) return kBlockDamaged;  // more records than buckets

    hasKeys = keys;
    // Fields 8 to 11, each read whole and gathered into the entry records. The records are
    // made only once the first array has arrived: on a stream of unknown size the id count
    // is not backed by any bytes before that.
    std::unique_ptr<uint32_t[]> offsets;
    std::unique_ptr<uint16_t[]> lengths;
    auto makeSpans = [this, n]() {
        if (n > 0) spans.reset(new EntrySpan[n]());
    };
    if (keys) {
        if (!input.readArray(offsets, n)) return kBlockDamaged;
        makeSpans();
        for (uint32_t j = 0; j < n; ++j) spans[j].keyOffset = offsets[j];
        offsets.reset();
        if (!input.readArray(lengths, n)) return kBlockDamaged;
        for (uint32_t j = 0; j < n; ++j) spans[j].keyLength = lengths[j];
        lengths.reset();
    }
    if (!input.readArray(offsets, n)) return kBlockDamaged;
    if (!keys) makeSpans();
    for (uint32_t j = 0; j < n; ++j) spans[j].valueOffset = offsets[j];
    offsets.reset();
    if (!input.readArray(lengths, n)) return kBlockDamaged;
    for (uint32_t j = 0; j < n; ++j) spans[j].valueLength = lengths[j];
    lengths.reset();
    if (keys && !input.readBytes(keyData, kds)) return kBlockDamaged;
    if (!input.readUnits(valueData, vds)) return kBlockDamaged;
    bool keysShare = false;
    if (keys &&
        !SpansInside(spans.get(), &EntrySpan::keyOffset, &EntrySpan::keyLength, n, kds, keysShare))
        return kBlockDamaged;
    if (!SpansInside(spans.get(), &EntrySpan::valueOffset, &EntrySpan::valueLength, n, vds,
                     valuesMayShare))
        return kBlockDamaged;

    std::unique_ptr<uint32_t[]> bucketIdCounts;
    std::unique_ptr<uint32_t[]> bucketIds;
    uint64_t listed = 0;
    if (keys) {
        if (!input.readArray(bucketNumbers, b) || !input.readArray(bucketIdCounts, b))
            return kBlockDamaged;
        bool seenBucket[kBucketCount] = {};
        for (uint32_t r = 0; r < b; ++r) {
            const uint16_t bucket = bucketNumbers[r];
            if (bucket >= kBucketCount || seenBucket[bucket]) return kBlockDamaged;
            seenBucket[bucket] = true;
            listed += bucketIdCounts[r];
        }
        // Each entry is listed at most once, so a sound block lists at most n ids.
        if (listed > n || !input.mayHold(4 * listed + 4)) return kBlockDamaged;
        if (!input.readArray(bucketIds, listed)) return kBlockDamaged;
        std::vector<bool> seenEntry(n);
        for (uint64_t i = 0; i < listed; ++i) {
            const uint32_t local = bucketIds[i];
            if (local >= n || seenEntry[local]) return kBlockDamaged;
            seenEntry[local] = true;
        }
    }

    uint32_t a = 0;
    if (!input.readU32(a)) return kBlockDamaged;
    if (a > 0) {
        uint32_t ads = 0;
        if (a > kMaxBlockCount || !input.readU32(ads)) return kBlockDamaged;
        if (!input.mayHold(10 * uint64_t(a) + ads)) return kBlockDamaged;
        if (!input.readArray(accelIds, a) || !input.readArray(accelOffsets, a) ||
            !input.readArray(accelLengths, a) || !input.readUnits(accelData, ads))
            return kBlockDamaged;
        for (uint32_t k = 0; k < a; ++k) {
            if (accelIds[k] >= n) return kBlockDamaged;
        }
        if (!SpansInside(accelOffsets.get(), accelLengths.get(), a, ads, accelsMayShare))
            return kBlockDamaged;
        accelDataSize = ads;
    }

    numIds = n;
    numLive = live;
    numBuckets = b;
    numAccels = a;
    baseId = storeIds;
    keyDataSize = kds;
    valueDataSize = vds;
    slotCount = n;
    accelSlots = a;
    fromFile = true;
    (void)keysShare;  // keys are never written over

    lists.merged = merged;
    lists.idCounts = std::move(bucketIdCounts);
    lists.localIds = std::move(bucketIds);
    lists.listed = listed;
    return kBlockOk;
}

int FastArray::Read(std::istream& in, char encoding, quarbit::EndianT order) {
    // The block is read and checked on its own, then everything its filing needs is made;
    // the store changes only in commitFiling, which cannot fail.
    cFarray block;
    cFarray::FileLists lists;
    const int result = block.Read(in, encoding, *this, quarbit::setEndian(order), lists);
    if (result == kBlockBaseRefused) return kReadOk;
    Filing filing;
    if (result == kBlockDamaged || prepareFiling(block, lists, filing) == kBlockDamaged) {
        faulted = true;
        return kReadDamaged;
    }
    commitFiling(std::move(block), lists, filing);
    return kReadOk;
}

}  // namespace quarbit_private
