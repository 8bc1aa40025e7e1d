// SPDX-License-Identifier: MIT
// DictionaryTableLinks.cpp -- the chain bookkeeping of the hash-table store during a text
// load: every entry numbered with its neighbours, so that a line replaces the entry of its
// key without searching or walking its bucket.
#include <algorithm>
#include <memory>

#include "Dictionary.h"
#include "DictionaryEntry.h"
#include "LexvanaVersion.h"

namespace quarbit_private {

void Dictionary::BuildTableLinks() {
    ReleaseTableLinks();
    TableLinks& links = fLinks;
    try {
        size_t count = 0;
        for (HashItem* head : fTable.buckets)
            for (HashItem* item = head; item; item = item->next) ++count;
        if (count >= TableLinks::kNone) throw std::bad_alloc();
        links.items.reserve(count);
        links.before.reserve(count);
        links.after.reserve(count);
        links.heads.assign(kBucketCount, TableLinks::kNone);
        for (size_t bucket = 0; bucket < kBucketCount; ++bucket) {
            uint32_t previous = TableLinks::kNone;
            for (HashItem* item = fTable.buckets[bucket]; item; item = item->next) {
                const uint32_t number = static_cast<uint32_t>(links.items.size());
                links.items.push_back(item);
                links.before.push_back(previous);
                links.after.push_back(TableLinks::kNone);
                if (previous == TableLinks::kNone)
                    links.heads[bucket] = number;
                else
                    links.after[previous] = number;
                previous = number;
                // Find searches a key's own bucket only and returns the first equal entry
                // there; an entry filed under another bucket is never the one it returns.
                if (links.emptyKey == TableLinks::kNone && bucket == 0 &&
                    static_cast<const ByteRunKey*>(item)->GetLength() == 0)
                    links.emptyKey = number;
                // The index slot of the entry Find returns carries its number.
                if (item->Hash(kBucketCount) == bucket) fTable.NumberSlotOf(item, number);
            }
        }
    } catch (...) {
        ReleaseTableLinks();
        throw;
    }
    fTableIndexStale = false;
}

uint32_t Dictionary::LinkedEntryOf(const unsigned char* key, size_t length, size_t bucket,
                                   uint64_t hash, KeyIndex::Slot*& slot) {
    TableLinks& links = fLinks;
    slot = nullptr;
    if (length == 0) return links.emptyKey;
    if (fTable.IsIndexed()) {
        slot = fTable.FindSlot(key, length, hash);
        return slot ? slot->id : TableLinks::kNone;
    }
    for (uint32_t n = links.heads[bucket]; n != TableLinks::kNone; n = links.after[n]) {
        const auto* other = static_cast<const ByteRunKey*>(links.items[n]);
        if (other->SameKey(key, length)) return n;
    }
    return TableLinks::kNone;
}

void Dictionary::ReleaseTableLinks() noexcept {
    std::vector<HashItem*>().swap(fLinks.items);
    std::vector<uint32_t>().swap(fLinks.before);
    std::vector<uint32_t>().swap(fLinks.after);
    std::vector<uint32_t>().swap(fLinks.heads);
    fLinks.emptyKey = TableLinks::kNone;
    fTableIndexStale = true;
}

void Dictionary::StoreTableEntry(std::unique_ptr<DictionaryEntry> entry, uint64_t hash) {
    if (fTableIndexStale) BuildTableLinks();
    TableLinks& links = fLinks;
    HashItem* item = entry.get();
    const unsigned char* keyBytes = entry->GetData();
    const size_t keyLength = entry->GetLength();
    const size_t bucket = item->Hash(kBucketCount);

    // Everything that can run out of memory happens before the chain changes.
    const size_t number = links.items.size();
    if (number >= TableLinks::kNone - 1) throw std::bad_alloc();
    if (links.items.capacity() == number) {
        const size_t more = std::max<size_t>(number, 16);
        links.items.reserve(number + more);
        links.before.reserve(number + more);
        links.after.reserve(number + more);
    }
    fTable.ReserveIndex(1);

    KeyIndex::Slot* slot;
    const uint32_t old = LinkedEntryOf(keyBytes, keyLength, bucket, hash, slot);

    // The new entry heads its chain: it is the one Find returns for its key.
    const uint32_t self = static_cast<uint32_t>(number);
    const uint32_t head = links.heads[bucket];
    links.items.push_back(item);
    links.before.push_back(TableLinks::kNone);
    links.after.push_back(head);
    if (head != TableLinks::kNone) links.before[head] = self;
    links.heads[bucket] = self;
    item->next = fTable.buckets[bucket];
    fTable.buckets[bucket] = entry.release();

    HashItem* unlinked = nullptr;  // the replaced entry, out of its chain
    if (old != TableLinks::kNone) {
        unlinked = links.items[old];
        const uint32_t before = links.before[old];
        const uint32_t after = links.after[old];
        if (before == TableLinks::kNone) {
            fTable.buckets[bucket] = unlinked->next;
            links.heads[bucket] = after;
        } else {
            links.items[before]->next = unlinked->next;
            links.after[before] = after;
        }
        if (after != TableLinks::kNone) links.before[after] = before;
        links.items[old] = nullptr;
    }
    // The new entry heads its bucket: the index points at it. The index compares with the
    // old entry's key, so the old entry goes only after its slot has moved to the new one.
    if (keyLength == 0) {
        links.emptyKey = self;
        fTable.SetEmptyKeyItem(item);
    } else if (slot) {
        fTable.PointSlotAt(slot, item, self);
    } else {
        fTable.IndexNewHead(item, self, hash);
    }
    fTable.Discard(unlinked);
}
}  // namespace quarbit_private
