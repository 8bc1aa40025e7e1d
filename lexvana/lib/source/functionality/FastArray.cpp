// SPDX-License-Identifier: MIT
// FastArray.cpp -- the fast-array store: blocks made by Add, locating ids, lookups through
// the exact key index beside the 1021 bucket lists, replacement of values, and key iteration.
// The block reader is FastArrayBlockReader.cpp, the filing and merging of a block read
// FastArrayMerge.cpp.
#include "FastArray.h"

#include <algorithm>
#include <cstring>

#include "LexvanaVersion.h"

namespace quarbit_private {

namespace {

// Largest key or value area of a block made by Add: ten entries of the longest kind.
constexpr uint64_t kMaxArea = 10 * uint64_t(kMaxEntryBytes);

// Stands for the bytes of an area that exists but holds none.
const unsigned char kEmptyArea[1] = {0};

}  // namespace

// ---------------------------------------------------------------------------------------
// cFarray

void cFarray::Reset() { *this = cFarray(); }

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
    // Each array is checked on its own: a failure between the two reserves leaves one of
    // them larger, and the next call still makes room in the other.
    auto grow = [](auto& array) {
        if (array.size() < array.capacity()) return;
        // Geometric growth: a text dictionary of a million entries opens ten thousand blocks.
        array.reserve(std::max<size_t>(array.capacity() + 10, array.capacity() * 3 / 2));
    };
    grow(blockBases);
    grow(blocks);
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

void FastArray::ReserveAdds(size_t more) {
    index.Reserve(more);
    const size_t wanted = blocks.size() + more / kBlockEntries + 1;
    if (wanted > blockBases.capacity()) blockBases.reserve(wanted);
    if (wanted > blocks.capacity()) blocks.reserve(wanted);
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
