// SPDX-License-Identifier: MIT
// DictionaryLayering.cpp -- moving the entries held in one store into the other, when a
// compiled file of the other store's form is read over them, and the test whether they can
// all be moved.
#include <memory>
#include <string_view>
#include <unordered_set>

#include "Dictionary.h"
#include "DictionaryEntry.h"
#include "FastArray.h"
#include "LexvanaVersion.h"

namespace quarbit_private {

namespace {

std::string_view KeyView(const HashItem* item) {
    const ByteRunKey* key = static_cast<const ByteRunKey*>(item);
    return std::string_view(reinterpret_cast<const char*>(key->GetData()), key->GetLength());
}

}  // namespace

void Dictionary::ClearTable() noexcept {
    ReleaseTableLinks();
    fTableIndexStale = true;
    // Entries whose values are out stay with those values.
    fTable.Clear();
    fTable.iterRestart = true;
    fTable.iterBucket = 0;
    fTable.iterItem = nullptr;
}

bool Dictionary::TableFitsFastArray(std::vector<const DictionaryEntry*>* carried) const {
    std::vector<const DictionaryEntry*> winners;
    std::unordered_set<std::string_view> seen;
    for (size_t bucket = 0; bucket < kBucketCount; ++bucket) {
        seen.clear();
        for (const HashItem* item = fTable.buckets[bucket]; item; item = item->next) {
            // Find searches a key's own bucket and returns the first equal entry there; any
            // other entry (a later one of the same key, or one filed under a bucket its key
            // does not hash to) is reachable by iteration only.
            if (item->Hash(kBucketCount) != bucket) continue;
            const auto* entry = static_cast<const DictionaryEntry*>(item);
            if (!seen.insert(KeyView(item)).second) continue;
            // The fast array's lengths are 16-bit, and an empty key there marks a deleted
            // entry: such an entry would not answer as it does here.
            if (entry->GetLength() == 0 || entry->GetLength() > kMaxEntryBytes ||
                entry->GetValue().GetLength() * 2 > kMaxEntryBytes)
                return false;
            winners.push_back(entry);
        }
    }
    if (carried) carried->swap(winners);
    return true;
}

RefCountPtr<FastArray> Dictionary::CarriedFastArray(
    const std::vector<const DictionaryEntry*>& carried) const {
    RefCountPtr<FastArray> store(FastArray::Make());
    store->ReserveAdds(carried.size());
    for (const DictionaryEntry* entry : carried) {
        const UnicodeRun& value = entry->GetValue();
        store->Add(entry->GetData(), static_cast<unsigned>(entry->GetLength()),
                   reinterpret_cast<const unsigned char*>(value.GetData()),
                   static_cast<unsigned>(value.GetLength() * 2), nullptr, 0);
    }
    return store;
}

void Dictionary::UseFastArray(FastArray* store) noexcept {
    // The read has ended the iteration under way; the new store's cursor names no id either.
    store->EndIteration();
    store->AddReference();
    // Values handed out of the old store keep it alive as long as they are out.
    fFastArray->RemoveReference();
    fFastArray = store;
}

bool Dictionary::FastArrayFitsTable() const {
    // Only a value stored without a key cannot be an entry of the table.
    const unsigned ids = fFastArray->NumIds();
    std::vector<unsigned char> key(kMaxEntryBytes + 1);
    for (unsigned id = 0; id < ids; ++id) {
        unsigned short length = 0;
        if (fFastArray->ValidId(id) &&
            !fFastArray->GetData(id, key.data(), static_cast<unsigned>(key.size()), &length))
            return false;
    }
    return true;
}

void Dictionary::PrepareCarryIntoTable(CarriedEntries& carried) const {
    carried.clear();
    carried.resize(kBucketCount);
    const unsigned ids = fFastArray->NumIds();
    std::vector<bool> listed(ids);
    std::vector<unsigned char> key(kMaxEntryBytes + 1);
    // Makes the entry of a valid id, owned before the list may grow, so that an entry is
    // not lost when growing fails. Deleted entries (key length 0) are no keys and stay
    // behind.
    auto carry = [&](uint32_t id, size_t bucket) {
        unsigned short length = 0;
        if (!fFastArray->GetData(id, key.data(), static_cast<unsigned>(key.size()), &length))
            return;
        const UnicodeRun value = fFastArray->GetValue(id);
        ByteRunKey probe(key.data(), length, false);
        std::unique_ptr<DictionaryEntry> entry(new DictionaryEntry(
            probe, reinterpret_cast<const unsigned char*>(value.GetData()), value.GetLength() * 2));
        carried[bucket].push_back(std::move(entry));
    };
    // Every valid id listed in a bucket goes into the same bucket, in list order: Find then
    // returns what FindId returned for every key the file does not hold.
    for (unsigned bucket = 0; bucket < kBucketCount; ++bucket) {
        for (uint32_t id : fFastArray->BucketIds(bucket)) {
            if (id < ids) listed[id] = true;
            if (fFastArray->ValidId(id)) carry(id, bucket);
        }
    }
    // A keyed entry that no bucket lists is found by no lookup, yet iterated and counted: it
    // goes into a bucket its key does not hash to, where Find never returns it either.
    for (unsigned id = 0; id < ids; ++id) {
        if (listed[id] || !fFastArray->ValidId(id)) continue;
        unsigned short length = 0;
        if (!fFastArray->GetData(id, key.data(), static_cast<unsigned>(key.size()), &length))
            continue;
        carry(id, (HashFunc(key.data(), length) + 1) % kBucketCount);
    }
}

void Dictionary::CommitCarryIntoTable(CarriedEntries& carried) noexcept {
    // Behind what the table holds, in the order prepared.
    for (unsigned bucket = 0; bucket < kBucketCount && bucket < carried.size(); ++bucket) {
        if (carried[bucket].empty()) continue;
        HashItem** tail = &fTable.buckets[bucket];
        while (*tail) tail = &(*tail)->next;
        for (std::unique_ptr<DictionaryEntry>& entry : carried[bucket]) {
            *tail = entry.release();
            tail = &(*tail)->next;
        }
    }
    fTableIndexStale = true;
    fTable.RebuildIndex();
}

}  // namespace quarbit_private
