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

void Dictionary::ClearTable() {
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

void Dictionary::CarryTableIntoFastArray(const std::vector<const DictionaryEntry*>& carried) {
    try {
        for (const DictionaryEntry* entry : carried) {
            const UnicodeRun& value = entry->GetValue();
            fFastArray->Add(entry->GetData(), static_cast<unsigned>(entry->GetLength()),
                            reinterpret_cast<const unsigned char*>(value.GetData()),
                            static_cast<unsigned>(value.GetLength() * 2), nullptr, 0);
        }
    } catch (...) {
        // Out of memory: the table stays as it was, the fast array empty.
        FastArray* fresh = FastArray::Make();
        fresh->AddReference();
        fFastArray->RemoveReference();
        fFastArray = fresh;
        throw;
    }
    ClearTable();
}

bool Dictionary::FastArrayFitsTable() const {
    const unsigned ids = fFastArray->NumIds();
    unsigned long valid = 0, listedValid = 0;
    for (unsigned id = 0; id < ids; ++id)
        if (fFastArray->ValidId(id)) ++valid;
    for (unsigned bucket = 0; bucket < kBucketCount; ++bucket)
        for (uint32_t id : fFastArray->BucketIds(bucket))
            if (fFastArray->ValidId(id)) ++listedValid;
    return valid == listedValid;
}

void Dictionary::CarryFastArrayIntoTable() {
    // Everything is made before the table changes, so running out of memory changes nothing.
    std::vector<std::vector<std::unique_ptr<DictionaryEntry>>> carried(kBucketCount);
    std::vector<unsigned char> key(kMaxEntryBytes + 1);
    for (unsigned bucket = 0; bucket < kBucketCount; ++bucket) {
        for (uint32_t id : fFastArray->BucketIds(bucket)) {
            // A listed id that is not valid holds an empty key, which FindId still finds (with
            // an empty value).
            unsigned short length = 0;
            if (fFastArray->ValidId(id) &&
                !fFastArray->GetData(id, key.data(), static_cast<unsigned>(key.size()), &length))
                continue;
            const UnicodeRun value = fFastArray->GetValue(id);
            ByteRunKey probe(key.data(), length, false);
            // Owned before the list may grow, so an entry is not lost when growing fails.
            std::unique_ptr<DictionaryEntry> entry(
                new DictionaryEntry(probe, reinterpret_cast<const unsigned char*>(value.GetData()),
                                    value.GetLength() * 2));
            carried[bucket].push_back(std::move(entry));
        }
    }
    FastArray* fresh = FastArray::Make();
    fresh->AddReference();
    // Behind the file's entries, in the fast array's list order: Find then returns what
    // FindId returned for every key the file does not hold.
    for (unsigned bucket = 0; bucket < kBucketCount; ++bucket) {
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
    // Values handed out of the old store keep it alive as long as they are out.
    fFastArray->RemoveReference();
    fFastArray = fresh;
}
}  // namespace quarbit_private
