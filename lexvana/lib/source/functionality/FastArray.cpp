// SPDX-License-Identifier: MIT
// FastArray.cpp -- the fast-array store: the block reader (every count and offset checked
// before use, the block filed only when it is sound), Add, lookups through the exact key
// index beside the 1021 bucket lists, merging, replacement of values, and key iteration.
#include "FastArray.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "LexvanaVersion.h"
#include "StreamSeek.h"

namespace quarbit_private {

namespace {

// Longest key that the merge step can compare (it copies keys into a 1024-byte buffer, so
// keys of 1024 bytes or more never match and are added as new entries).
constexpr unsigned kMergeKeyBuffer = 1024;
// Reads of unknown-size streams go in steps of this many bytes, so that a count from the
// file can never make the reader allocate much more than the stream really delivered.
constexpr size_t kReadStep = size_t(1) << 20;
// A block holds at most this many entries and accelerator texts: the accelerator search
// takes int positions, and ids must stay below kNoId.
constexpr uint32_t kMaxBlockCount = INT_MAX;

// Largest key or value area of a block made by Add: ten entries of the longest kind.
constexpr uint64_t kMaxArea = 10 * uint64_t(kMaxEntryBytes);

// Stands for the bytes of an area that exists but holds none.
const unsigned char kEmptyArea[1] = {0};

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

ByteBuffer CopyBytes(const unsigned char* bytes, unsigned length) {
    ByteBuffer copy(new unsigned char[length ? length : 1]);
    if (length) std::memcpy(copy.get(), bytes, length);
    return copy;
}

template <class T>
std::unique_ptr<T[]> MakeSlots(uint32_t count) {
    return std::unique_ptr<T[]>(new T[count]());
}

}  // namespace

// ---------------------------------------------------------------------------------------
// cFarray

void cFarray::Reset() { *this = cFarray(); }

int cFarray::Read(std::istream& in, char, FastArray* store) {
    Reset();
    BlockInput input(in, store->swapBytes);

    uint32_t fileBase = 0;
    if (!input.readU32(fileBase)) return kBlockDamaged;
    const uint32_t storeIds = store->numIds;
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
    if (keys) {
        if (!input.readArray(bucketNumbers, b) || !input.readArray(bucketIdCounts, b))
            return kBlockDamaged;
        bool seenBucket[kBucketCount] = {};
        uint64_t listed = 0;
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

    return store->fileBlock(store->NumBlocks() - 1, merged, bucketIdCounts.get(), bucketIds.get());
}

unsigned cFarray::Add(const unsigned char* key, unsigned keyLength, const unsigned char* value,
                      unsigned valueLength, const unsigned char* accel, unsigned accelLength) {
    const uint32_t j = numIds;
    const bool withAccel = accel != nullptr && accelLength != 0;
    // Values start at even offsets, so that they can be handed out as units in place.
    const uint32_t valueAt = valueDataSize + (valueDataSize & 1);
    const bool keyInArea = keyData && keyAreaCapacity - keyDataSize >= keyLength;
    const bool valueInArea =
        valueData && valueAt <= valueAreaCapacity && valueAreaCapacity - valueAt >= valueLength;
    // Everything that can fail is made before the block changes.
    ByteBuffer keyCopy = keyInArea ? ByteBuffer() : CopyBytes(key, keyLength);
    ByteBuffer valueCopy = valueInArea ? ByteBuffer() : CopyBytes(value, valueLength);
    ByteBuffer accelCopy = withAccel ? CopyBytes(accel, accelLength) : ByteBuffer();
    if (!spans) {
        spans = MakeSlots<EntrySpan>(kBlockEntries);
        slotCount = kBlockEntries;
    }
    // A replacement may have made the value slots already (updateVals); they hold values
    // and are kept.
    if ((keyCopy || valueCopy) && (!addedKeys || !addedValues)) {
        auto keys = addedKeys ? nullptr : MakeSlots<ByteBuffer>(slotCount);
        auto values = addedValues ? nullptr : MakeSlots<ByteBuffer>(slotCount);
        if (keys) addedKeys = std::move(keys);
        if (values) addedValues = std::move(values);
    }
    if (withAccel && !addedAccels) {
        addedAccels = MakeSlots<ByteBuffer>(kBlockEntries);
        accelLengths = MakeSlots<uint16_t>(kBlockEntries);
        accelIds = MakeSlots<uint32_t>(kBlockEntries);
        accelSlots = kBlockEntries;
    }
    if (keyInArea) {
        spans[j].keyOffset = keyDataSize;
        if (keyLength) std::memcpy(keyData.get() + keyDataSize, key, keyLength);
        keyDataSize += keyLength;
    } else {
        addedKeys[j] = std::move(keyCopy);
    }
    if (valueInArea) {
        spans[j].valueOffset = valueAt;
        if (valueLength) std::memcpy(valueData.get() + valueAt, value, valueLength);
        valueDataSize = valueAt + valueLength;
    } else {
        addedValues[j] = std::move(valueCopy);
    }
    spans[j].keyLength = static_cast<uint16_t>(keyLength);
    spans[j].valueLength = static_cast<uint16_t>(valueLength);
    if (withAccel) {
        const uint32_t k = numAccels;
        addedAccels[k] = std::move(accelCopy);
        accelLengths[k] = static_cast<uint16_t>(accelLength);
        accelIds[k] = j;
        ++numAccels;
    }
    ++numLive;
    ++numIds;
    return numIds;
}

void cFarray::MakeAreas(uint32_t keyBytes, uint32_t valueBytes) {
    // Never empty, so that an entry in an area always has a place, even with no bytes.
    ByteBuffer keys(new unsigned char[keyBytes ? keyBytes : 1]);
    valueData.reset(new unsigned char[valueBytes ? valueBytes : 1]);
    keyData = std::move(keys);
    keyAreaCapacity = keyBytes ? keyBytes : 1;
    valueAreaCapacity = valueBytes ? valueBytes : 1;
    keyDataSize = 0;
    valueDataSize = 0;
}

// ---------------------------------------------------------------------------------------
// FastArray: making, locating, bytes of an entry

FastArray::FastArray() {
    // Every hit hands out a share of the store: count them per thread.
    EnableStripedShares();
}
FastArray::~FastArray() = default;

FastArray* FastArray::Make() { return new FastArray(); }

void FastArray::readSetup() {
    if (blocks.size() < blocks.capacity()) return;
    // Geometric growth: a text dictionary of a million entries opens ten thousand blocks.
    const size_t capacity = std::max<size_t>(blocks.capacity() + 10, blocks.capacity() * 3 / 2);
    blocks.reserve(capacity);
    blockBases.reserve(capacity);
}

void FastArray::freeRead(int index) {
    if (index < 0 || static_cast<size_t>(index) >= blocks.size()) return;
    blocks[index].Reset();
}

bool FastArray::locate(unsigned id, Location& where) const {
    const size_t count = blocks.size();
    if (count == 0) return false;
    uint32_t b = lastBlock.load(std::memory_order_relaxed);
    if (b >= count || id < blockBases[b] || id - blockBases[b] >= blocks[b].numIds) {
        auto it = std::upper_bound(blockBases.begin(), blockBases.end(), id);
        if (it == blockBases.begin()) return false;
        b = static_cast<uint32_t>(it - blockBases.begin() - 1);
        if (id - blockBases[b] >= blocks[b].numIds) return false;
        lastBlock.store(b, std::memory_order_relaxed);
    }
    where.block = &blocks[b];
    where.local = id - blockBases[b];
    return true;
}

bool FastArray::locateMutable(unsigned id, cFarray*& block, uint32_t& local) {
    Location where;
    if (!locate(id, where)) return false;
    block = const_cast<cFarray*>(where.block);
    local = where.local;
    return true;
}

const unsigned char* FastArray::keyBytes(const cFarray& block, uint32_t local) {
    if (!block.spans) return nullptr;
    if (block.addedKeys && block.addedKeys[local] && block.spans[local].keyLength)
        return block.addedKeys[local].get();
    if (block.fromFile && block.hasKeys)
        return block.keyData ? block.keyData.get() + block.spans[local].keyOffset : kEmptyArea;
    // A block made by Add: the entry's key is in its area unless it has an added buffer.
    if (block.keyData && block.spans[local].keyLength)
        return block.keyData.get() + block.spans[local].keyOffset;
    return nullptr;
}

const unsigned char* FastArray::valueBytes(const cFarray& block, uint32_t local) {
    if (block.addedValues && block.addedValues[local]) return block.addedValues[local].get();
    if (block.fromFile && block.spans)
        return block.valueData ? block.valueData.get() + block.spans[local].valueOffset
                               : kEmptyArea;
    if (block.valueData && block.spans)
        return block.valueData.get() + block.spans[local].valueOffset;
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Lookups

UnicodeRun FastArray::handOut(const unsigned char* bytes, size_t length) const {
    if (bytes == nullptr || length == 0) return UnicodeRun();
    if (reinterpret_cast<uintptr_t>(bytes) % alignof(unsigned short) != 0)
        return UnicodeRun(bytes, static_cast<unsigned long>(length));
    return UnicodeRun(this, bytes, length);
}

bool FastArray::Find(const unsigned char* key, unsigned long length, UnicodeRun& value) const {
    if (length == 0) {
        if (firstEmptyKey == kNoId) return false;
        value = GetValue(firstEmptyKey);
        return true;
    }
    if (key == nullptr) return false;
    const KeyIndex::Slot* slot = index.Find(key, length);
    if (slot == nullptr) return false;
    // The slot's value place is kept current by every change of the value (reindexValue).
    value = handOut(slot->value, slot->valueLength);
    return true;
}

void FastArray::reindexValue(unsigned id) {
    Location at;
    if (!locate(id, at) || !at.block->spans) return;
    const unsigned length = at.block->spans[at.local].keyLength;
    const unsigned char* key = keyBytes(*at.block, at.local);
    if (length == 0 || key == nullptr) return;
    KeyIndex::Slot* slot = index.FindMutable(key, length);
    if (slot == nullptr || slot->id != id) return;
    slot->value = valueBytes(*at.block, at.local);
    slot->valueLength = at.block->spans[at.local].valueLength;
}

void FastArray::retire(ByteBuffer&& buffer) {
    if (!buffer) return;
    if (HasShares()) {
        retired.push_back(std::move(buffer));
    } else {
        buffer.reset();
    }
}

void FastArray::reserveBucket(unsigned long bucket, size_t more) {
    std::vector<uint32_t>& ids = buckets[bucket];
    if (ids.size() + more <= ids.capacity()) return;
    ids.reserve(std::max(ids.size() + more, ids.capacity() + ids.capacity() / 2));
}

void FastArray::listId(unsigned long bucket, uint32_t id, bool ownBucket, const cFarray& block,
                       uint32_t local, uint64_t keyHash) {
    // The caller reserved room in the bucket and the index: nothing here allocates.
    buckets[bucket].push_back(id);
    const unsigned long length = block.spans[local].keyLength;
    if (length == 0 && bucket == 0 && firstEmptyKey == kNoId) firstEmptyKey = id;
    // Only an entry filed under its key's own bucket can ever be found by a lookup; the
    // index holds the first such id of each key.
    if (length == 0 || !ownBucket) return;
    // The slot shows the store's own copies of the key and the value.
    const unsigned char* stored = keyBytes(block, local);
    if (stored == nullptr) return;
    index.Insert({stored, valueBytes(block, local), static_cast<uint32_t>(length),
                  block.spans[local].valueLength, id, 0},
                 keyHash);
}

unsigned FastArray::FindId(const unsigned char* key, unsigned long length) const {
    if (length == 0) return firstEmptyKey;
    if (key == nullptr) return kNoId;
    const KeyIndex::Slot* slot = index.Find(key, length);
    return slot ? slot->id : kNoId;
}

bool FastArray::validId(unsigned id) const {
    if (id >= numIds) return false;
    Location at;
    if (!locate(id, at)) return false;
    if (!at.block->hasKeys) return true;
    return at.block->spans && at.block->spans[at.local].keyLength != 0;
}

bool FastArray::ValidId(unsigned id) const { return id < numIds && validId(id); }

UnicodeRun FastArray::GetValue(unsigned id) const {
    if (id >= numIds || !validId(id)) return UnicodeRun();
    Location at;
    if (!locate(id, at) || !at.block->spans) return UnicodeRun();
    const unsigned char* bytes = valueBytes(*at.block, at.local);
    if (!bytes) return UnicodeRun();
    return handOut(bytes, at.block->spans[at.local].valueLength);
}

bool FastArray::GetData(unsigned id, unsigned char* out, unsigned capacity,
                        unsigned short* outLength) const {
    if (id >= numIds || !validId(id)) return false;
    if (out == nullptr) return false;
    Location at;
    const unsigned char* stored = nullptr;
    if (locate(id, at) && at.block->hasKeys && at.block->spans)
        stored = keyBytes(*at.block, at.local);
    if (stored == nullptr) {
        if (capacity) out[0] = 0;
        return false;
    }
    const unsigned length = at.block->spans[at.local].keyLength;
    if (length + 1 > capacity) {
        if (capacity) out[0] = 0;
        return false;
    }
    std::memcpy(out, stored, length);
    out[length] = 0;
    if (outLength) *outLength = static_cast<unsigned short>(length);
    return true;
}

char* FastArray::FindStringId(unsigned id) const {
    Location at;
    if (id >= numIds || !locate(id, at) || !at.block->hasKeys || !at.block->spans) return nullptr;
    const unsigned length = at.block->spans[at.local].keyLength;
    const unsigned char* stored = keyBytes(*at.block, at.local);
    if (stored == nullptr && length != 0) return nullptr;
    char* copy = new char[length + 1];
    if (length) std::memcpy(copy, stored, length);
    copy[length] = 0;
    return copy;
}

bool FastArray::HasMoreItem() const {
    if (iterRestart) {
        iterRestart = false;
        iterId = 0;
    } else if (iterId < numIds) {
        ++iterId;
        while (iterId < numIds && !validId(iterId)) ++iterId;
    }
    if (iterId < numIds) return true;
    iterRestart = true;
    return false;
}

// ---------------------------------------------------------------------------------------
// Changing entries

bool FastArray::updateVals(const unsigned char* value, unsigned length, unsigned id) {
    if (length > kMaxEntryBytes || (value == nullptr && length != 0)) return false;
    if (id >= numIds || !validId(id)) return false;
    cFarray* block;
    uint32_t j;
    if (!locateMutable(id, block, j) || !block->spans) return false;
    const unsigned char* current = valueBytes(*block, j);
    if (current == nullptr) return false;
    const bool inAdded = block->addedValues && block->addedValues[j];
    // A shorter value goes over the old bytes, unless those are area bytes that another
    // entry may share, or values handed out of the store may show them (a value, once
    // handed out, never changes).
    cFarray::EntrySpan& span = block->spans[j];
    if (length <= span.valueLength && (inAdded || !block->valuesMayShare) && !HasShares()) {
        if (length) std::memmove(const_cast<unsigned char*>(current), value, length);
        span.valueLength = static_cast<uint16_t>(length);
        reindexValue(id);
        return true;
    }
    ByteBuffer copy = CopyBytes(value, length);
    if (!block->addedValues) block->addedValues = MakeSlots<ByteBuffer>(block->slotCount);
    if (HasShares()) retired.reserve(retired.size() + 1);  // retiring cannot fail after the swap
    ByteBuffer old = std::move(block->addedValues[j]);
    block->addedValues[j] = std::move(copy);
    span.valueLength = static_cast<uint16_t>(length);
    if (block->fromFile) span.valueOffset = 0;
    retire(std::move(old));
    reindexValue(id);
    return true;
}

bool FastArray::updateAccels(const unsigned char* text, unsigned length, unsigned id) {
    if (length > kMaxEntryBytes || (text == nullptr && length != 0)) return false;
    if (id >= numIds || !validId(id)) return false;
    cFarray* block;
    uint32_t j;
    if (!locateMutable(id, block, j)) return false;
    if (block->numAccels == 0 || !block->accelIds || !block->accelLengths) return false;
    const int k = getAccelIndex(static_cast<int>(block->numAccels), static_cast<int>(j),
                                block->accelIds.get());
    if (k < 0) return false;
    const bool inAdded = block->addedAccels && block->addedAccels[k];
    unsigned char* current = nullptr;
    if (inAdded) {
        current = block->addedAccels[k].get();
    } else if (block->fromFile && block->accelOffsets) {
        current = block->accelData ? block->accelData.get() + block->accelOffsets[k]
                                   : const_cast<unsigned char*>(kEmptyArea);
    }
    if (current == nullptr) return false;
    if (length <= block->accelLengths[k] && (inAdded || !block->accelsMayShare)) {
        if (length) std::memmove(current, text, length);
        block->accelLengths[k] = static_cast<uint16_t>(length);
        return true;
    }
    ByteBuffer copy = CopyBytes(text, length);
    if (!block->addedAccels) block->addedAccels = MakeSlots<ByteBuffer>(block->accelSlots);
    block->addedAccels[k] = std::move(copy);
    block->accelLengths[k] = static_cast<uint16_t>(length);
    if (block->accelOffsets) block->accelOffsets[k] = 0;
    return true;
}

int FastArray::getAccelIndex(int count, int local, const unsigned* accelIds) {
    if (accelIds == nullptr || count <= 0) return -1;
    int lo = 0;
    int hi = count - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        if (static_cast<unsigned>(local) < accelIds[mid]) {
            hi = mid - 1;
        } else if (static_cast<unsigned>(local) > accelIds[mid]) {
            lo = mid + 1;
        } else {
            return mid;
        }
    }
    return -1;
}

unsigned FastArray::firstMatchAmong(unsigned count, const unsigned* ids, const unsigned char* key,
                                    unsigned long keyLength) const {
    unsigned char buffer[kMergeKeyBuffer];
    for (unsigned i = 0; i < count; ++i) {
        unsigned short length = 0;
        if (!GetData(ids[i], buffer, sizeof buffer, &length)) continue;
        if (length == keyLength && std::memcmp(buffer, key, keyLength) == 0) return ids[i];
    }
    return kNoId;
}

bool FastArray::updateStrValsIfKeyExists(unsigned, unsigned count, const unsigned* ids,
                                         const unsigned char* key, unsigned short keyLength,
                                         const unsigned char* value, unsigned short valueLength) {
    const unsigned target = firstMatchAmong(count, ids, key, keyLength);
    if (target == kNoId) return false;
    return updateVals(value, valueLength, target);
}

// The keys of a bucket's first ids that the merge step can match (valid, shorter than the
// merge buffer), each with the first of those ids that has it.
struct FastArray::EarlierKeys {
    bool made = false;
    std::unordered_map<std::string_view, uint32_t> first;
};

unsigned FastArray::mergeTarget(unsigned long bucket, size_t oldCount, const unsigned char* key,
                                unsigned long length, EarlierKeys& earlier) const {
    // Only valid entries with keys shorter than the merge buffer can match; a valid entry
    // has a key of at least one byte.
    if (length == 0 || length >= kMergeKeyBuffer || key == nullptr) return kNoId;
    if (HashFunc(key, length) == bucket) {
        // Every listed id of this key under its own bucket is older than the block being
        // filed, and the index holds the first of them: the one the walk would reach.
        const KeyIndex::Slot* slot = index.Find(key, length);
        return slot ? slot->id : kNoId;
    }
    // A record filed under another bucket: the first of its earlier ids with this key, as
    // the merge rule's walk finds it. The walk is done once per record, not once per entry,
    // so that no pair of files makes merging quadratic.
    if (!earlier.made) {
        earlier.made = true;
        unsigned char buffer[kMergeKeyBuffer];
        for (size_t i = 0; i < oldCount; ++i) {
            const uint32_t id = buckets[bucket][i];
            unsigned short stored = 0;
            Location at;
            if (!GetData(id, buffer, sizeof buffer, &stored) || !locate(id, at)) continue;
            const char* bytes = reinterpret_cast<const char*>(keyBytes(*at.block, at.local));
            earlier.first.emplace(std::string_view(bytes, stored), id);
        }
    }
    const auto found =
        earlier.first.find(std::string_view(reinterpret_cast<const char*>(key), length));
    return found == earlier.first.end() ? kNoId : found->second;
}

int FastArray::fileBlock(unsigned blockIndex, bool merged, const uint32_t* bucketIdCounts,
                         const uint32_t* bucketIds) {
    cFarray& block = blocks[blockIndex];
    if (!block.hasKeys || block.numBuckets == 0) return kBlockOk;
    const uint32_t records = block.numBuckets;
    uint64_t listed = 0;
    for (uint32_t r = 0; r < records; ++r) listed += bucketIdCounts[r];

    // 1. Merge targets, decided on the store as it was before this block.
    std::vector<uint32_t> target;
    if (merged) {
        target.assign(listed, kNoId);
        uint64_t pos = 0;
        uint64_t folded = 0;
        for (uint32_t r = 0; r < records; ++r) {
            const unsigned long bucket = block.bucketNumbers[r];
            const size_t old = buckets[bucket].size();
            EarlierKeys earlier;
            for (uint32_t i = 0; i < bucketIdCounts[r]; ++i, ++pos) {
                const uint32_t j = bucketIds[pos];
                target[pos] =
                    mergeTarget(bucket, old, keyBytes(block, j), block.spans[j].keyLength, earlier);
                if (target[pos] != kNoId) ++folded;
            }
        }
        // More entries folded away than the block says are live: its counts are wrong.
        if (folded > block.numLive) return kBlockDamaged;
    }

    // Room for every id this block may list, so that listing cannot fail half-way.
    for (uint32_t r = 0; r < records; ++r) reserveBucket(block.bucketNumbers[r], bucketIdCounts[r]);
    index.Reserve(static_cast<size_t>(listed));

    // 2. Fold merged entries into the earlier ones: the old id gets the new value, the new
    // entry is deleted.
    if (merged) {
        uint64_t pos = 0;
        for (uint32_t r = 0; r < records; ++r) {
            for (uint32_t i = 0; i < bucketIdCounts[r]; ++i, ++pos) {
                if (target[pos] == kNoId) continue;
                const uint32_t j = bucketIds[pos];
                if (!updateVals(valueBytes(block, j), block.spans[j].valueLength, target[pos])) {
                    target[pos] = kNoId;
                    continue;
                }
                block.spans[j].keyLength = 0;
                block.spans[j].valueLength = 0;
                --block.numLive;
            }
        }
    }

    // 3. List the remaining entries, unless the block is about to be dropped for having no
    // live entry left (its ids then never come to exist). The index entries are collected
    // and inserted together (KeyIndex::InsertAll), in list order for each key.
    if (block.numLive == 0) return kBlockOk;
    std::vector<KeyIndex::Slot> slots;
    slots.reserve(static_cast<size_t>(listed));
    std::vector<size_t> oldSizes(records);
    const uint32_t oldFirstEmptyKey = firstEmptyKey;
    for (uint32_t r = 0; r < records; ++r) oldSizes[r] = buckets[block.bucketNumbers[r]].size();
    uint64_t pos = 0;
    for (uint32_t r = 0; r < records; ++r) {
        const unsigned long bucket = block.bucketNumbers[r];
        std::vector<uint32_t>& list = buckets[bucket];
        for (uint32_t i = 0; i < bucketIdCounts[r]; ++i, ++pos) {
            if (merged && target[pos] != kNoId) continue;
            const uint32_t j = bucketIds[pos];
            const uint32_t id = block.baseId + j;
            list.push_back(id);
            const unsigned long length = block.spans[j].keyLength;
            if (length == 0 && bucket == 0 && firstEmptyKey == kNoId) firstEmptyKey = id;
            const unsigned char* key = keyBytes(block, j);
            // Only an entry filed under its key's own bucket can ever be found.
            if (length == 0 || HashFunc(key, length) != bucket) continue;
            slots.push_back({key, valueBytes(block, j), static_cast<uint32_t>(length),
                             block.spans[j].valueLength, id, 0});
        }
    }
    try {
        index.InsertAll(slots);
    } catch (...) {
        // Out of memory before the first index insert: take the ids back out of the bucket
        // lists, so that the dropped block leaves no trace.
        for (uint32_t r = 0; r < records; ++r) buckets[block.bucketNumbers[r]].resize(oldSizes[r]);
        firstEmptyKey = oldFirstEmptyKey;
        throw;
    }
    return kBlockOk;
}

int FastArray::Read(std::istream& in, char encoding, quarbit::EndianT order) {
    // Close an open add block: later Adds start a new block after this one, so ids and
    // blocks stay in step.
    addBlock = -1;
    readSetup();
    swapBytes = quarbit::setEndian(order);
    blocks.emplace_back();
    blockBases.push_back(numIds);
    const unsigned index = NumBlocks() - 1;

    auto drop = [this, index]() {
        freeRead(static_cast<int>(index));
        blocks.pop_back();
        blockBases.pop_back();
        lastBlock.store(0, std::memory_order_relaxed);
    };

    int result;
    try {
        result = blocks[index].Read(in, encoding, this);
    } catch (...) {
        drop();
        throw;
    }
    if (result == kBlockDamaged) {
        faulted = true;
        drop();
        return kReadDamaged;
    }
    if (result == kBlockBaseRefused || blocks[index].numLive == 0) {
        drop();
        return kReadOk;
    }
    numIds += blocks[index].numIds;
    numKeys += blocks[index].numLive;
    return kReadOk;
}

void FastArray::ReserveAdds(size_t more) {
    index.Reserve(more);
    const size_t wanted = blocks.size() + more / kBlockEntries + 1;
    if (wanted > blocks.capacity()) {
        // The bases first: readSetup trusts the blocks' capacity for both.
        blockBases.reserve(wanted);
        blocks.reserve(wanted);
    }
}

unsigned FastArray::Add(const unsigned char* key, unsigned keyLength, const unsigned char* value,
                        unsigned valueLength, const unsigned char* accel, unsigned accelLength) {
    const uint64_t keyHash = keyLength != 0 && key != nullptr ? KeyIndex::Hash(key, keyLength) : 0;
    return AddEntry(key, keyLength, value, valueLength, accel, accelLength, keyHash);
}

unsigned FastArray::AddHashed(const unsigned char* key, unsigned keyLength,
                              const unsigned char* value, unsigned valueLength, uint64_t keyHash) {
    return AddEntry(key, keyLength, value, valueLength, nullptr, 0, keyHash);
}

unsigned FastArray::AddEntry(const unsigned char* key, unsigned keyLength,
                             const unsigned char* value, unsigned valueLength,
                             const unsigned char* accel, unsigned accelLength, uint64_t keyHash) {
    const bool withAccel = accel != nullptr && accelLength != 0;
    if (keyLength > kMaxEntryBytes || valueLength > kMaxEntryBytes ||
        (withAccel && accelLength > kMaxEntryBytes) || (key == nullptr && keyLength != 0) ||
        (value == nullptr && valueLength != 0)) {
        faulted = true;
        return kNoId;
    }

    unsigned id = firstEmptyKey;
    if (keyLength != 0) {
        const KeyIndex::Slot* slot = index.Find(key, keyLength, keyHash);
        id = slot ? slot->id : kNoId;
    }
    if (id != kNoId) {
        updateVals(value, valueLength, id);
        if (!withAccel) return id;
        cFarray* block;
        uint32_t j;
        if (!locateMutable(id, block, j)) return id;
        if (block->numAccels != 0) {
            updateAccels(accel, accelLength, id);
            return id;
        }
        // The entry's block has no accelerator text yet: this one becomes its first.
        ByteBuffer copy = CopyBytes(accel, accelLength);
        if (!block->addedAccels || !block->accelLengths || !block->accelIds) {
            auto slots = MakeSlots<ByteBuffer>(kBlockEntries);
            auto lengths = MakeSlots<uint16_t>(kBlockEntries);
            auto ids = MakeSlots<uint32_t>(kBlockEntries);
            block->addedAccels = std::move(slots);
            block->accelLengths = std::move(lengths);
            block->accelIds = std::move(ids);
            block->accelSlots = kBlockEntries;
        }
        block->addedAccels[0] = std::move(copy);
        block->accelLengths[0] = static_cast<uint16_t>(accelLength);
        block->accelIds[0] = j;
        block->numAccels = 1;
        return id;
    }

    if (numIds >= kNoId - 1) {  // the id space is used up
        faulted = true;
        return kNoId;
    }
    const unsigned long bucket = HashFunc(key, keyLength);
    reserveBucket(bucket, 1);
    index.Reserve(1);
    if (addBlock == -1) {
        // The areas of a new block hold what its entries will likely take: as many bytes a
        // entry as the entries added so far took (this entry's own for the first block),
        // with an eighth to spare; an entry that does not fit gets buffers of its own.
        const uint64_t entries = addedEntries ? addedEntries : 1;
        const uint64_t keyBytes = addedEntries ? addedKeyBytes : keyLength;
        const uint64_t valueBytes = addedEntries ? addedValueBytes : valueLength;
        auto areaFor = [entries](uint64_t bytes) {
            const uint64_t perBlock = (bytes * kBlockEntries + entries - 1) / entries;
            return static_cast<uint32_t>(
                std::min<uint64_t>(perBlock + perBlock / 8 + 16, kMaxArea));
        };
        cFarray fresh;
        fresh.MakeAreas(areaFor(keyBytes), areaFor(valueBytes));
        fresh.baseId = numIds;
        readSetup();
        blocks.push_back(std::move(fresh));
        blockBases.push_back(numIds);
        addBlock = static_cast<int32_t>(blocks.size() - 1);
    }
    cFarray& block = blocks[addBlock];
    const unsigned n = block.Add(key, keyLength, value, valueLength, accel, accelLength);
    const unsigned result = numIds;
    listId(bucket, result, true, block, n - 1, keyHash);
    ++addedEntries;
    addedKeyBytes += keyLength;
    addedValueBytes += valueLength;
    if (n == kBlockEntries) addBlock = -1;
    ++numKeys;
    ++numIds;
    return result;
}

}  // namespace quarbit_private
