// SPDX-License-Identifier: MIT
// FastArrayMerge.cpp -- filing a block that has been read into the store: the merge step
// (an entry whose key is already present gives its value to the earlier entry), and the
// listing of the block's remaining ids in the bucket lists and the key index.
#include <algorithm>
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

int FastArray::prepareFiling(const cFarray& block, const cFarray::FileLists& lists,
                             Filing& filing) {
    const bool listing = block.hasKeys && block.numBuckets != 0;
    const uint32_t records = listing ? block.numBuckets : 0;
    const uint64_t listed = listing ? lists.listed : 0;
    const uint32_t* idCounts = lists.idCounts.get();
    const uint32_t* localIds = lists.localIds.get();
    filing.liveAfter = block.numLive;

    if (listing && lists.merged) {
        // 1. Merge targets, decided on the store as it is.
        filing.target.assign(listed, kNoId);
        uint64_t pos = 0;
        uint64_t folded = 0;
        for (uint32_t r = 0; r < records; ++r) {
            const unsigned long bucket = block.bucketNumbers[r];
            const size_t old = buckets[bucket].size();
            EarlierKeys earlier;
            for (uint32_t i = 0; i < idCounts[r]; ++i, ++pos) {
                const uint32_t j = localIds[pos];
                filing.target[pos] =
                    mergeTarget(bucket, old, keyBytes(block, j), block.spans[j].keyLength, earlier);
                if (filing.target[pos] != kNoId) ++folded;
            }
        }
        // More entries folded away than the block says are live: its counts are wrong.
        if (folded > block.numLive) return kBlockDamaged;

        // 2. The new values of the earlier ids, the last merged entry of each winning. An
        // earlier id whose value is stored nowhere takes none, and its merged entries are
        // listed as ids of their own.
        std::unordered_map<uint32_t, size_t> replacementOf;
        const bool shares = HasShares();
        size_t retirements = 0;
        for (pos = 0; pos < listed; ++pos) {
            const uint32_t id = filing.target[pos];
            if (id == kNoId) continue;
            const uint32_t j = localIds[pos];
            const auto known = replacementOf.find(id);
            if (known != replacementOf.end()) {
                Filing::Replacement& r = filing.replacements[known->second];
                r.value = valueBytes(block, j);
                r.length = block.spans[j].valueLength;
                continue;
            }
            cFarray* at = nullptr;
            uint32_t local = 0;
            if (!validId(id) || !locateMutable(id, at, local) || !at->spans ||
                valueBytes(*at, local) == nullptr)
                continue;
            replacementOf.emplace(id, filing.replacements.size());
            filing.replacements.push_back({id, static_cast<size_t>(at - blocks.data()), local,
                                           valueBytes(block, j), block.spans[j].valueLength,
                                           ByteBuffer()});
        }
        for (pos = 0; pos < listed; ++pos) {
            const uint32_t id = filing.target[pos];
            if (id == kNoId) continue;
            if (replacementOf.count(id) == 0) {
                filing.target[pos] = kNoId;
            } else {
                --filing.liveAfter;
            }
        }
        for (Filing::Replacement& r : filing.replacements) {
            const cFarray& at = blocks[r.block];
            const bool inAdded = at.addedValues && at.addedValues[r.local];
            // A shorter value goes over the old bytes, unless those are area bytes that
            // another entry may share, or values handed out of the store may show them (a
            // value, once handed out, never changes).
            if (r.length <= at.spans[r.local].valueLength && (inAdded || !at.valuesMayShare) &&
                !shares)
                continue;
            r.copy = CopyBytes(r.value, r.length);
            if (inAdded && shares) ++retirements;
            if (!at.addedValues &&
                std::none_of(filing.slotArrays.begin(), filing.slotArrays.end(),
                             [&](const auto& made) { return made.first == r.block; }))
                filing.slotArrays.emplace_back(r.block, MakeSlots<ByteBuffer>(at.slotCount));
        }
        retired.reserve(retired.size() + retirements);
    }

    // 3. Room for everything the commit lists and adds.
    if (filing.liveAfter != 0) {
        for (uint32_t r = 0; r < records; ++r) reserveBucket(block.bucketNumbers[r], idCounts[r]);
        index.Reserve(static_cast<size_t>(listed));
        filing.slots.reserve(static_cast<size_t>(listed));
        readSetup();
    }
    return kBlockOk;
}

void FastArray::commitFiling(cFarray&& block, const cFarray::FileLists& lists,
                             Filing& filing) noexcept {
    // 1. The earlier ids take their merged values.
    for (Filing::Replacement& r : filing.replacements) {
        cFarray& at = blocks[r.block];
        cFarray::EntrySpan& span = at.spans[r.local];
        if (!r.copy) {
            if (r.length)
                std::memmove(const_cast<unsigned char*>(valueBytes(at, r.local)), r.value,
                             r.length);
        } else {
            if (!at.addedValues) {
                for (auto& made : filing.slotArrays)
                    if (made.first == r.block) at.addedValues = std::move(made.second);
            }
            ByteBuffer old = std::move(at.addedValues[r.local]);
            at.addedValues[r.local] = std::move(r.copy);
            if (at.fromFile) span.valueOffset = 0;
            retire(std::move(old));
        }
        span.valueLength = r.length;
        reindexValue(r.id);
    }
    // 2. The folded entries are deleted; a block with no live entry left is dropped (its
    // ids never come to exist).
    const bool listing = block.hasKeys && block.numBuckets != 0;
    const uint32_t records = listing ? block.numBuckets : 0;
    const uint32_t* idCounts = lists.idCounts.get();
    const uint32_t* localIds = lists.localIds.get();
    if (!filing.target.empty()) {
        for (uint64_t pos = 0; pos < lists.listed; ++pos) {
            if (filing.target[pos] == kNoId) continue;
            const uint32_t j = localIds[pos];
            block.spans[j].keyLength = 0;
            block.spans[j].valueLength = 0;
        }
    }
    block.numLive = filing.liveAfter;
    if (block.numLive == 0) return;

    // 3. The remaining entries are listed, and indexed together (KeyIndex::InsertAll), in
    // list order for each key.
    uint64_t pos = 0;
    for (uint32_t r = 0; r < records; ++r) {
        const unsigned long bucket = block.bucketNumbers[r];
        std::vector<uint32_t>& list = buckets[bucket];
        for (uint32_t i = 0; i < idCounts[r]; ++i, ++pos) {
            if (!filing.target.empty() && filing.target[pos] != kNoId) continue;
            const uint32_t j = localIds[pos];
            const uint32_t id = block.baseId + j;
            list.push_back(id);
            const unsigned long length = block.spans[j].keyLength;
            if (length == 0 && bucket == 0 && firstEmptyKey == kNoId) firstEmptyKey = id;
            const unsigned char* key = keyBytes(block, j);
            // Only an entry filed under its key's own bucket can ever be found.
            if (length == 0 || HashFunc(key, length) != bucket) continue;
            filing.slots.push_back({key, valueBytes(block, j), static_cast<uint32_t>(length),
                                    block.spans[j].valueLength, id, 0});
        }
    }
    index.InsertAll(filing.slots);

    // 4. The block joins the store (its arrays move with it; the index shows their bytes).
    // Later Adds open a new block after it, so that ids and blocks stay in step.
    const uint32_t base = block.baseId;
    numIds += block.numIds;
    numKeys += block.numLive;
    blocks.push_back(std::move(block));
    blockBases.push_back(base);
    addBlock = -1;
    lastBlock.store(0, std::memory_order_relaxed);
}

}  // namespace quarbit_private
