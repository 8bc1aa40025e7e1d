// SPDX-License-Identifier: MIT
// FastArrayMerge.cpp -- filing a block that has been read into the store: the merge step
// (an entry whose key is already present gives its value to the earlier entry), and the
// listing of the block's remaining ids in the bucket lists and the key index.
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "FastArray.h"
#include "LexvanaVersion.h"

namespace quarbit_private {

namespace {

// Longest key that the merge step can compare (it copies keys into a 1024-byte buffer, so
// keys of 1024 bytes or more never match and are added as new entries).
constexpr unsigned kMergeKeyBuffer = 1024;

}  // namespace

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

}  // namespace quarbit_private
