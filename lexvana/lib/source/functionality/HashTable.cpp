// SPDX-License-Identifier: MIT
// The item protocol's defaults, byte-string keys, the dictionary byte hash and the chained
// hash table of 1021 buckets that the hash-table dictionary store is built on.
#include "HashTable.h"

#include <cstring>

#include "DictionaryEntry.h"
#include "LexvanaVersion.h"

namespace {

// Samples at most 9 bytes (every length/5-th one) so that long keys hash as fast as short
// ones; the compiled formats store its results, so it must stay exactly as it is.
unsigned long HashBytes(const unsigned char* bytes, unsigned long length, unsigned long n) {
    if (n == 0 || bytes == nullptr) return 0;
    unsigned long step = length / 5;
    if (step == 0) step = 1;
    uint64_t h = 0;
    if (n <= 0xFFFFFFFFu) {
        // Reducing once at the end gives what reducing after every step gives (both are the
        // same polynomial modulo n); a reduction is needed on the way only if h could
        // overflow, which the at most nine samples of a key never let happen.
        for (unsigned long i = 0; i < length; i += step) {
            h = h * 32 + bytes[i];
            if (h >= (uint64_t(1) << 56)) h %= n;
        }
        return static_cast<unsigned long>(h % n);
    }
    for (unsigned long i = 0; i < length; i += step) h = (h * 32 + bytes[i]) % n;
    return static_cast<unsigned long>(h);
}

}  // namespace

unsigned long HashFunc(const unsigned char* bytes, unsigned long length) {
    return HashBytes(bytes, length, quarbit_private::kBucketCount);
}

namespace quarbit_private {

unsigned HashItem::SerializeKey(std::ostream& out, bool binary,
                                const quarbit::EncodingInfo* info) const {
    return Serialize(out, binary, info);
}

unsigned HashItem::SerializeValue(std::ostream& out, bool binary, const quarbit::EncodingInfo* info,
                                  quarbit::EndianT) const {
    return Serialize(out, binary, info);
}

namespace {

// An owned copy of `length` bytes, or null for none.
const unsigned char* CopyBytes(const unsigned char* bytes, size_t length) {
    if (length == 0) return nullptr;
    unsigned char* copy = new unsigned char[length];
    std::memcpy(copy, bytes, length);
    return copy;
}

}  // namespace

ByteRunKey::ByteRunKey(const unsigned char* bytes, unsigned long len, bool copy)
    : data(nullptr), length(bytes ? len : 0), ownsData(copy) {
    if (length == 0) return;
    data = copy ? CopyBytes(bytes, length) : bytes;
}

ByteRunKey::ByteRunKey(const ByteRunKey& other)
    : HashItem(other),
      data(CopyBytes(other.data, other.length)),
      length(other.length),
      ownsData(true) {}

ByteRunKey& ByteRunKey::operator=(const ByteRunKey& other) {
    if (this == &other) return *this;
    const unsigned char* copy = CopyBytes(other.data, other.length);  // may throw: no change
    if (ownsData) delete[] data;
    data = copy;
    length = other.length;
    ownsData = true;
    return *this;
}

ByteRunKey::~ByteRunKey() {
    if (ownsData && data != nullptr) delete[] data;
}

unsigned ByteRunKey::Serialize(std::ostream& out, bool binary, const quarbit::EncodingInfo*) const {
    if (data == nullptr) return 0;
    if (binary) {
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
        return static_cast<uint32_t>(length);
    }
    auto put = [&out](uint16_t unit) {
        out.write(reinterpret_cast<const char*>(&unit), sizeof unit);
    };
    put(u'"');
    for (size_t i = 0; i < length; ++i) put(data[i]);
    put(u'=');
    return 0;
}

unsigned long ByteRunKey::Hash(unsigned long bucketCount) const {
    return HashBytes(data, length, bucketCount);
}

bool ByteRunKey::operator==(const HashItem& other) const {
    // Every item of a dictionary table is a key; anything else simply never matches.
    const ByteRunKey* key = other.AsByteRunKey();
    return key != nullptr && SameKey(key->data, key->length);
}

HashTableGeneric::HashTableGeneric()
    : buckets{},
      findBucket(0),
      findPrevious(nullptr),
      iterRestart(true),
      iterBucket(0),
      iterItem(nullptr) {}

HashTableGeneric::~HashTableGeneric() {
    for (HashItem*& head : buckets) {
        HashItem* item = head;
        while (item != nullptr) {
            HashItem* next = item->next;
            delete item;
            item = next;
        }
        head = nullptr;
    }
}

// Hash results are reduced once more so that an item class with a careless Hash can never
// index outside the bucket array.
void HashTableGeneric::Insert(HashItem* item) {
    if (item == nullptr) return;
    unsigned long b = item->Hash(kBucketCount) % kBucketCount;
    item->next = buckets[b];
    buckets[b] = item;
}

HashItem* HashTableGeneric::Find(const HashItem& probe) const {
    unsigned long b = probe.Hash(kBucketCount) % kBucketCount;
    findBucket = b;
    findPrevious = nullptr;
    for (HashItem* x = buckets[b]; x != nullptr; x = x->next) {
        if (*x == probe) return x;
        findPrevious = x;
    }
    return nullptr;
}

HashItem* HashTableGeneric::Remove(const HashItem& probe) {
    HashItem* x = Find(probe);
    if (x == nullptr) return nullptr;
    if (findPrevious == nullptr)
        buckets[findBucket] = x->next;
    else
        findPrevious->next = x->next;
    x->next = nullptr;
    return x;
}

int32_t HashTableGeneric::NumItems() const {
    int32_t n = 0;
    for (HashItem* head : buckets)
        for (HashItem* x = head; x != nullptr; x = x->next) ++n;
    return n;
}

bool HashTableGeneric::HasMoreItem() const {
    constexpr int32_t kLast = static_cast<int32_t>(kBucketCount) - 1;
    if (iterRestart) {
        iterItem = nullptr;
        for (iterBucket = 0; iterBucket <= kLast; ++iterBucket) {
            if (buckets[iterBucket] != nullptr) {
                iterItem = buckets[iterBucket];
                break;
            }
        }
        if (iterBucket > kLast) iterBucket = kLast;
        iterRestart = false;
    } else {
        iterItem = iterItem != nullptr ? iterItem->next : nullptr;
        while (iterItem == nullptr && iterBucket < kLast) {
            ++iterBucket;
            iterItem = buckets[iterBucket];
        }
    }
    if (iterItem != nullptr) return true;
    iterRestart = true;
    return false;
}

// ---------------------------------------------------------------------------------------
// The hash-table store of the dictionaries: chains plus the exact key index

namespace {

void DeleteChain(HashItem* item) {
    while (item != nullptr) {
        HashItem* next = item->next;
        delete item;
        item = next;
    }
}

}  // namespace

TableValueKeeper::~TableValueKeeper() { DeleteChain(kept); }

void TableValueKeeper::Keep(HashItem* chain) {
    if (chain == nullptr) return;
    // Kept items form one chain of their own; linking allocates nothing, so keeping never
    // fails.
    HashItem* tail = chain;
    while (tail->next != nullptr) tail = tail->next;
    tail->next = kept;
    kept = chain;
}

HashTable<ByteRunKey, DictionaryEntry>::HashTable() : keeper(new TableValueKeeper()) {
    keeper->AddReference();
}

HashTable<ByteRunKey, DictionaryEntry>::~HashTable() {
    // Values handed out of the table show the entries' bytes: while any is out, the entries
    // go to the keeper (which the last value frees) instead of being deleted here.
    if (keeper->HasShares()) {
        for (HashItem*& head : buckets) {
            keeper->Keep(head);
            head = nullptr;
        }
    }
    // Once the keeper is let go, the last value out (on any thread) may delete the kept
    // entries: the slabs must no longer be this table's by then.
    slabs.LetGo();
    keeper->RemoveReference();
}

KeyIndex::Slot HashTable<ByteRunKey, DictionaryEntry>::SlotFor(const HashItem* item) const {
    const DictionaryEntry* entry = static_cast<const DictionaryEntry*>(item);
    const ByteRun& value = entry->GetValue().GetByteRun();
    return KeyIndex::Slot{entry->GetData(),
                          value.GetData(),
                          static_cast<uint32_t>(entry->GetLength()),
                          static_cast<uint32_t>(value.GetLength()),
                          0,
                          0};
}

void HashTable<ByteRunKey, DictionaryEntry>::RebuildIndex() noexcept {
    index.Clear();
    waitingCount = 0;
    emptyKeyItem = nullptr;
    emptyKeyRecord = 0;
    indexed = false;
    try {
        size_t count = 0;
        for (HashItem* head : buckets)
            for (HashItem* x = head; x != nullptr; x = x->next) ++count;
        index.Reserve(count);
        std::vector<KeyIndex::Slot> slots;
        slots.reserve(count);
        for (size_t bucket = 0; bucket < kBucketCount; ++bucket) {
            for (HashItem* x = buckets[bucket]; x != nullptr; x = x->next) {
                const ByteRunKey* key = x->AsByteRunKey();
                if (key == nullptr || key->Hash(kBucketCount) != bucket) continue;
                if (key->GetLength() == 0) {
                    if (emptyKeyItem == nullptr) emptyKeyItem = x;
                    continue;
                }
                // Chain order: the first equal entry of a chain is the one Find returns,
                // and InsertAll keeps the first slot of each key.
                slots.push_back(SlotFor(x));
            }
        }
        index.InsertAll(slots);
        indexed = true;
    } catch (...) {
        index.Clear();
        // Search walks the chains; emptyKeyItem is not used then.
    }
}

DictionaryEntry* HashTable<ByteRunKey, DictionaryEntry>::MakeEntry(const unsigned char* key,
                                                                   size_t keyLength,
                                                                   const unsigned char* bytes,
                                                                   unsigned long byteCount) {
    return DictionaryEntry::Make(slabs, key, keyLength, bytes, byteCount);
}

void HashTable<ByteRunKey, DictionaryEntry>::DropIndex() noexcept {
    index.Clear();
    indexed = false;
    waitingCount = 0;
}

void HashTable<ByteRunKey, DictionaryEntry>::BeginReadRecord() noexcept {
    if (++readRecord != 0) return;
    // The numbers have gone round once: the index is made anew at the end of the read
    // (every slot then has id 0), and the numbering starts over.
    readRecord = 1;
    emptyKeyRecord = 0;
    DropIndex();
}

void HashTable<ByteRunKey, DictionaryEntry>::ReserveReadEntries(size_t more) noexcept {
    if (!indexed) return;
    try {
        index.Reserve(waitingCount + more);
    } catch (...) {
        DropIndex();
    }
}

void HashTable<ByteRunKey, DictionaryEntry>::IndexReadEntry(const HashItem* item,
                                                            size_t bucket) noexcept {
    if (!indexed) return;
    const ByteRunKey* key = item->AsByteRunKey();
    // Find searches a key's own bucket only: an entry filed under another one never answers.
    if (key == nullptr || key->Hash(kBucketCount) != bucket) return;
    if (key->GetLength() == 0) {
        if (emptyKeyRecord != readRecord) {
            emptyKeyItem = item;
            emptyKeyRecord = readRecord;
        }
        return;
    }
    try {
        index.Reserve(waitingCount + 1);
    } catch (...) {
        DropIndex();
        return;
    }
    const uint64_t hash = KeyIndex::Hash(key->GetData(), key->GetLength());
    index.Prefetch(hash);
    waiting[waitingCount++] = WaitingEntry{item, hash, readRecord};
    if (waitingCount == kWaitingGroup) FlushReadEntries();
}

void HashTable<ByteRunKey, DictionaryEntry>::FlushReadEntries() noexcept {
    // In link order: the first entry of a key within a record keeps its slot, an entry of a
    // later record takes the slot over (its record stands ahead in the chain).
    for (size_t i = 0; i < waitingCount; ++i) {
        const WaitingEntry& w = waiting[i];
        const ByteRunKey* key = w.entry->AsByteRunKey();
        KeyIndex::Slot* slot = const_cast<KeyIndex::Slot*>(
            index.Find(key->GetData(), key->GetLength(), w.hash));
        KeyIndex::Slot made = SlotFor(w.entry);
        made.id = w.record;
        if (slot == nullptr) {
            index.Insert(made, w.hash);  // room was reserved when the entry came
        } else if (slot->id != w.record) {
            made.tag = slot->tag;
            *slot = made;
        }
    }
    waitingCount = 0;
}

void HashTable<ByteRunKey, DictionaryEntry>::FinishRead(bool rebuild) noexcept {
    if (indexed) FlushReadEntries();
    if (rebuild || !indexed) RebuildIndex();
}

void HashTable<ByteRunKey, DictionaryEntry>::ReindexKey(const ByteRunKey& key) {
    const size_t bucket = key.Hash(kBucketCount);
    const HashItem* first = nullptr;
    for (HashItem* x = buckets[bucket]; x != nullptr; x = x->next) {
        const ByteRunKey* other = x->AsByteRunKey();
        if (other && other->SameKey(key.GetData(), key.GetLength())) {
            first = x;
            break;
        }
    }
    if (key.GetLength() == 0) {
        emptyKeyItem = first;
        emptyKeyRecord = 0;
        return;
    }
    if (!indexed) return;
    KeyIndex::Slot* slot = index.FindMutable(key.GetData(), key.GetLength());
    if (first == nullptr) {
        if (slot) index.Erase(key.GetData(), key.GetLength());
        return;
    }
    if (slot) {
        const uint32_t tag = slot->tag;
        *slot = SlotFor(first);
        slot->tag = tag;
        return;
    }
    index.Insert(SlotFor(first));  // room was reserved by the caller
}

void HashTable<ByteRunKey, DictionaryEntry>::IndexHead(HashItem* item) {
    // The item heads its own bucket: the walk of ReindexKey stops at once.
    if (const ByteRunKey* key = item ? item->AsByteRunKey() : nullptr) ReindexKey(*key);
}

void HashTable<ByteRunKey, DictionaryEntry>::PointSlotAt(KeyIndex::Slot* slot,
                                                         const HashItem* item, uint32_t id) {
    idsNumberEntries = true;
    const uint32_t tag = slot->tag;
    *slot = SlotFor(item);
    slot->tag = tag;
    slot->id = id;
}

void HashTable<ByteRunKey, DictionaryEntry>::IndexNewHead(const HashItem* item, uint32_t id,
                                                          uint64_t hash) {
    idsNumberEntries = true;
    if (!indexed) return;
    KeyIndex::Slot slot = SlotFor(item);
    slot.id = id;
    index.Insert(slot, hash);
}

void HashTable<ByteRunKey, DictionaryEntry>::NumberSlotOf(const HashItem* item, uint32_t id) {
    idsNumberEntries = true;
    if (!indexed) return;
    const ByteRunKey* key = item->AsByteRunKey();
    if (key == nullptr || key->GetLength() == 0) return;
    KeyIndex::Slot* slot = index.FindMutable(key->GetData(), key->GetLength());
    // The slot shows the bytes of the entry it stands for.
    if (slot && slot->key == key->GetData()) slot->id = id;
}

void HashTable<ByteRunKey, DictionaryEntry>::Insert(HashItem* item) {
    if (item == nullptr) return;
    if (indexed) index.Reserve(1);
    HashTableGeneric::Insert(item);
    IndexHead(item);
}

HashItem* HashTable<ByteRunKey, DictionaryEntry>::Remove(const HashItem& probe) {
    HashItem* x = HashTableGeneric::Remove(probe);
    if (x == nullptr) return nullptr;
    // x was the entry the index pointed at; re-point it at the next equal one. The key
    // bytes are x's own, which stays alive until the caller deletes it.
    if (const ByteRunKey* key = x->AsByteRunKey()) ReindexKey(*key);
    return x;
}

void HashTable<ByteRunKey, DictionaryEntry>::Discard(HashItem* item) {
    if (item == nullptr) return;
    item->next = nullptr;
    if (keeper->HasShares()) {
        keeper->Keep(item);
    } else {
        delete item;
    }
}

void HashTable<ByteRunKey, DictionaryEntry>::Clear() noexcept {
    const bool keep = keeper->HasShares();
    for (HashItem*& head : buckets) {
        if (keep)
            keeper->Keep(head);
        else
            DeleteChain(head);
        head = nullptr;
    }
    index.Clear();
    waitingCount = 0;
    emptyKeyItem = nullptr;
    emptyKeyRecord = 0;
    indexed = true;
}

const DictionaryEntry* HashTable<ByteRunKey, DictionaryEntry>::WalkChain(
    const unsigned char* key, size_t length) const {
    // The chain walk of Find, without its find state.
    const size_t bucket = HashFunc(key, length);
    for (HashItem* x = buckets[bucket]; x != nullptr; x = x->next) {
        const ByteRunKey* other = x->AsByteRunKey();
        if (other && other->SameKey(key, length)) return static_cast<const DictionaryEntry*>(x);
    }
    return nullptr;
}

UnicodeRun HashTable<ByteRunKey, DictionaryEntry>::HandOut(const DictionaryEntry* entry) const {
    const UnicodeRun& value = entry->GetValue();
    if (!entry->BorrowsValue()) return value;
    const ByteRun& bytes = value.GetByteRun();
    return UnicodeRun(keeper, bytes.GetData(), bytes.GetLength());
}

bool HashTable<ByteRunKey, DictionaryEntry>::Search(const unsigned char* key, size_t length,
                                                    UnicodeRun& value) const {
    if (length != 0 && key == nullptr) return false;
    if (length == 0 || !indexed) {
        const DictionaryEntry* entry = !indexed ? WalkChain(key, length)
                                                : static_cast<const DictionaryEntry*>(emptyKeyItem);
        if (entry == nullptr) return false;
        value = HandOut(entry);
        return true;
    }
    const KeyIndex::Slot* slot = index.Find(key, length);
    if (slot == nullptr) return false;
    // The entry's value bytes, under a share of the keeper (counted per thread): no copy, no
    // count that all threads hitting this entry would meet on.
    if (slot->value == nullptr || slot->valueLength == 0)
        value = UnicodeRun();
    else
        value = UnicodeRun(keeper, slot->value, slot->valueLength);
    return true;
}

}  // namespace quarbit_private
