/* SPDX-License-Identifier: MIT */
// HashTable.h -- the item protocol, byte-string keys and the 1021-bucket chained hash table
// of the string dictionaries, and the byte hash that the compiled forms rely on.
//
// The bucket count and the hash are part of the compiled dictionary formats: a file stores
// for every entry the bucket its key hashes to, so both must never change.
#ifndef QUARBIT_HASHTABLE_H
#define QUARBIT_HASHTABLE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <vector>

#include "KeyIndex.h"
#include "RefCount.h"
#include "UnicodeRun.h"
#include "quarbit_types.h"

namespace quarbit_private {

// Bucket count of every HashTableGeneric, modulus of HashFunc and size of the fast array's
// bucket table. A prime; fixed by the compiled formats.
constexpr unsigned long kBucketCount = 1021;

class ByteRunKey;

// Base class of everything a HashTableGeneric holds. The table links its items through
// `next`; an item belongs to one table at a time.
class HashItem {
public:
    HashItem() : next(nullptr) {}
    // A copy is not linked anywhere.
    HashItem(const HashItem&) : next(nullptr) {}
    HashItem& operator=(const HashItem&) { return *this; }

    // Writes the item; `binary` chooses the raw form over the text form. Returns what the
    // item's class documents (a byte count for most forms).
    virtual unsigned Serialize(std::ostream& out, bool binary,
                               const quarbit::EncodingInfo* info) const = 0;
    // Writes the key part; by default the whole item (Serialize).
    virtual unsigned SerializeKey(std::ostream& out, bool binary,
                                  const quarbit::EncodingInfo* info) const;
    // Writes the value part; by default the whole item (Serialize), the byte order dropped.
    virtual unsigned SerializeValue(std::ostream& out, bool binary,
                                    const quarbit::EncodingInfo* info,
                                    quarbit::EndianT order) const;
    virtual ~HashItem() {}
    // Bucket of the item in a table of `bucketCount` buckets: 0 .. bucketCount-1.
    virtual unsigned long Hash(unsigned long bucketCount) const = 0;
    virtual bool operator==(const HashItem& other) const = 0;
    // The item as a byte-string key, or null when it is none: lets key comparisons tell
    // keys apart without a dynamic_cast (one virtual call, no type search).
    virtual const ByteRunKey* AsByteRunKey() const { return nullptr; }

    // Next item in the same bucket chain; null when not linked. Maintained by the table
    // (and by the compiled-form readers, which link whole records at once).
    HashItem* next;
};

// A key made of bytes. An owning key (copy true) holds its own copy of the bytes; a
// borrowing key (copy false) points at the caller's bytes, which must outlive it (lookups
// build such probe keys on the caller's text). A key of length 0 has null data.
class ByteRunKey : public HashItem {
public:
    // Throws std::bad_alloc and leaves nothing allocated when the copy cannot be made.
    // Null bytes are taken as an empty key.
    ByteRunKey(const unsigned char* bytes, unsigned long length, bool copy);
    // Always makes an owned copy of the other key's bytes.
    ByteRunKey(const ByteRunKey& other);
    ByteRunKey& operator=(const ByteRunKey& other);
    ~ByteRunKey() override;

    // Raw form (binary true): the key bytes, result the byte count. Text form: the UTF-16
    // host-order units '"', each key byte widened to one unit, '=', result 0. An empty key
    // writes nothing in either form and returns 0. The encoding is not used.
    unsigned Serialize(std::ostream& out, bool binary,
                       const quarbit::EncodingInfo* info) const override;
    // The byte hash of the key (see HashFunc) modulo bucketCount; 0 when bucketCount is 0.
    unsigned long Hash(unsigned long bucketCount) const override;
    // Equal when `other` is a ByteRunKey of the same length and bytes; two empty keys are
    // equal. An item that is no ByteRunKey is never equal.
    bool operator==(const HashItem& other) const override;
    const ByteRunKey* AsByteRunKey() const override { return this; }
    // The same key bytes.
    bool SameKey(const unsigned char* bytes, size_t count) const {
        return count == length && (count == 0 || std::memcmp(data, bytes, count) == 0);
    }

    const unsigned char* GetData() const { return data; }
    size_t GetLength() const { return length; }

    // Read-only for users of the key; kept public for the readers of the compiled forms.
    const unsigned char* data;  // key bytes; null when length is 0
    size_t length;              // key length in bytes
    bool ownsData;              // the key allocated data and frees it
};

// The chained hash table: kBucketCount buckets, no growth, no rehashing. It owns every
// item linked into it and deletes the remaining ones when destroyed. Find and HasMoreItem
// are const but move the find state and the iteration cursor, so a table is used by one
// thread at a time.
class HashTableGeneric {
public:
    HashTableGeneric();
    ~HashTableGeneric();
    HashTableGeneric(const HashTableGeneric&) = delete;
    HashTableGeneric& operator=(const HashTableGeneric&) = delete;

    // Links the item at the head of its bucket and takes ownership. No duplicate check:
    // the newest of several equal items is the one Find returns. Null is ignored.
    void Insert(HashItem* item);
    // The first item of the probe's bucket equal to the probe, or null. Sets findBucket and
    // findPrevious.
    HashItem* Find(const HashItem& probe) const;
    // Unlinks what Find(probe) returns and hands it back (next set to null); the caller
    // deletes it. Null when absent.
    HashItem* Remove(const HashItem& probe);
    // Items on all chains (walks every chain).
    int32_t NumItems() const;
    // One step of the cursor over all items, bucket 0 to 1020 and chain order within a
    // bucket: true when it now stands on an item (CurrentItem), false after the last one,
    // which also rearms the cursor for a new pass. An abandoned pass is continued by the
    // next call. Changing the table during a pass is not supported.
    bool HasMoreItem() const;
    // The item at the iteration cursor (after HasMoreItem returned true).
    HashItem* CurrentItem() const { return iterItem; }

    HashItem* buckets[kBucketCount];  // chain heads
    mutable size_t findBucket;        // bucket computed by the last Find
    mutable HashItem* findPrevious;   // item before the last Find result; null for a head
    mutable bool iterRestart;         // the next HasMoreItem starts a new pass
    mutable int32_t iterBucket;       // bucket of the iteration cursor
    mutable HashItem* iterItem;       // item at the iteration cursor
};

// The table under the item types of a dictionary; the primary template adds nothing.
template <class K, class T>
class HashTable : public HashTableGeneric {
public:
    HashTable() = default;
};

class DictionaryEntry;

// Blocks for the entries a store makes by the million, carved from larger slabs: one
// allocation per slab instead of one per entry, and the entries of a load lie side by side.
// Every block knows its slab, and a slab is freed when it is no longer being filled and its
// last entry has gone, so entries may leave in any order (a replaced text entry, one kept
// while a value handed out shows it, the whole store) and a store that is loaded again and
// again does not grow. The slab counts are plain: the entries of one store are made and
// deleted by one thread at a time (the store's, or the last holder of its kept entries after
// the store itself has gone).
class EntrySlabs {
public:
    EntrySlabs() = default;
    // Lets go of the slab being filled (freed now when no entry lives in it); blocks are
    // carved from new slabs afterwards. A store calls it before its entries may go on
    // another thread.
    void LetGo() noexcept;
    ~EntrySlabs() { LetGo(); }
    EntrySlabs(const EntrySlabs&) = delete;
    EntrySlabs& operator=(const EntrySlabs&) = delete;

    // A block of `bytes` for an entry (what DictionaryEntry::operator delete gives back),
    // aligned as entries need; throws std::bad_alloc.
    void* Allocate(size_t bytes);

    struct Slab;
    // Every entry block starts with this header; the entry follows it.
    struct BlockHeader {
        Slab* slab;  // null: a block of its own from the global operator new
    };

private:
    Slab* filling = nullptr;
    unsigned char* next = nullptr;
    unsigned char* end = nullptr;
    size_t slabBytes = 0;  // size of the next slab (they grow with the store)
};

// Keeps the values of a hash-table store alive for the values handed out of it: every hit
// holds a share of the keeper (counted per thread), and entries that leave the table while
// shares are out (a replaced text entry, the whole table when the dictionary goes) are kept
// here until the last share goes. The sharing rules are stated in RefCount.h.
class TableValueKeeper : public RefCountObj {
public:
    TableValueKeeper() { EnableStripedShares(); }
    ~TableValueKeeper() override;
    // Takes ownership of a chain of items (linked through next; one item alone is a chain).
    void Keep(HashItem* chain);

private:
    HashItem* kept = nullptr;  // one chain of everything kept
};

// The entries of a compiled 1.0 or 1.5 table, read whole and waiting to be linked: what the
// table's Commit stores once the stream has delivered every one of them. Records stand in
// file order, each with its bucket and its entries, chained in file order through their own
// next links (so staging an entry allocates nothing beyond the entry). Until committed the
// entries are owned here and deleted with it, so a read that fails or runs out of memory
// leaves the table untouched.
struct StagedTable {
    struct Record {
        HashItem* first;
        HashItem* last;
        uint16_t bucket;
    };
    std::vector<Record> records;
    size_t entries = 0;

    StagedTable() = default;
    ~StagedTable();
    StagedTable(const StagedTable&) = delete;
    StagedTable& operator=(const StagedTable&) = delete;
    // Starts the next record (room for it must have been reserved: records.reserve).
    void BeginRecord(uint16_t bucket) noexcept { records.push_back({nullptr, nullptr, bucket}); }
    // Takes an entry into the current record, behind the ones taken before.
    void Take(HashItem* entry) noexcept {
        entry->next = nullptr;
        Record& record = records.back();
        if (record.last)
            record.last->next = entry;
        else
            record.first = entry;
        record.last = entry;
        ++entries;
    }
};

// The hash-table store of a dictionary, with the readers of the compiled 1.0 and 1.5 forms.
// The readers link DictionaryEntry items; each returns 0 on success and -1 as soon as the
// stream fails or its data is refused.
//
// Beside the chains the store keeps an exact key index (KeyIndex): for every key, the entry
// that Find would return (the first equal entry of the key's own bucket, in chain order),
// with the places of its key and value. Search answers from it in one probe, writes nothing,
// and hands the value out without copying under a share of the keeper; any number of
// threads may search at once while nothing changes the table. Everything that links or
// unlinks entries keeps the index in step: Insert, Remove, the compiled readers (which index
// each entry as they link it, see IndexReadEntry), and the text load (IndexHead, Discard).
template <>
class HashTable<ByteRunKey, DictionaryEntry> : public HashTableGeneric {
public:
    HashTable();
    ~HashTable();

    // Reads a compiled table of version major.minor: 1.5 through read_ver15, 1.0 through
    // read_ver10; other versions read nothing (result 1). A table is stored whole or not at
    // all: Stage reads every entry into `staged` without touching the table (0, or -1 as
    // soon as the stream fails or its data is refused; std::bad_alloc when memory runs
    // out), and Commit then links and indexes them with steps that cannot fail. Read and
    // the read_ver functions do both.
    int Read(std::istream& in, char major, char minor, char encoding);
    int read_ver10(std::istream& in, char encoding);
    int read_ver15(std::istream& in, char encoding);
    int Stage(std::istream& in, char major, char minor, char encoding, StagedTable& staged);
    void Commit(StagedTable& staged) noexcept;

    // The value of the entry Find would return for the key; false when there is none.
    bool Search(const unsigned char* key, size_t length, UnicodeRun& value) const;
    // The value of an entry of this table as it may be handed out: one that shows its
    // entry's own bytes (DictionaryEntry::Make) comes under a share of the keeper, which
    // keeps the entry while the value is out; any other is the entry's value itself.
    UnicodeRun HandOut(const DictionaryEntry* entry) const;

    // A new entry (DictionaryEntry::Make) in the table's own slabs; not linked yet. Throws
    // std::bad_alloc.
    DictionaryEntry* MakeEntry(const unsigned char* key, size_t keyLength,
                               const unsigned char* bytes, unsigned long byteCount);

    // Insert and Remove of the chained table, keeping the index in step.
    void Insert(HashItem* item);
    HashItem* Remove(const HashItem& probe);

    // For code that links entries itself: room in the index for `more` keys (may throw;
    // call before linking), the item just linked at the head of its bucket becoming the one
    // its key finds, and an item unlinked by its caller given up (deleted, or kept while
    // values handed out may show it).
    void ReserveIndex(size_t more) { index.Reserve(more); }
    // Starts fetching the index memory of a key of this index hash (KeyIndex::Hash).
    void PrefetchIndex(uint64_t hash) const { index.Prefetch(hash); }
    void IndexHead(HashItem* item);
    void Discard(HashItem* item);

    // For a text load that keeps its own numbering of the linked entries: the index slot
    // of a key (null when the key is not indexed, or there is no index: IsIndexed), whose id
    // the load may use for its number of the entry; the slot re-pointed at an entry just
    // linked at the head of its bucket, or a slot made for it (room reserved); the id of
    // the slot of an entry the index points at (nothing when it points elsewhere); and the
    // empty key's entry.
    bool IsIndexed() const { return indexed; }
    KeyIndex::Slot* FindSlot(const unsigned char* key, size_t length, uint64_t hash) {
        return indexed ? const_cast<KeyIndex::Slot*>(index.Find(key, length, hash)) : nullptr;
    }
    void PointSlotAt(KeyIndex::Slot* slot, const HashItem* item, uint32_t id);
    void IndexNewHead(const HashItem* item, uint32_t id, uint64_t hash);
    void NumberSlotOf(const HashItem* item, uint32_t id);
    void SetEmptyKeyItem(const HashItem* item) {
        emptyKeyItem = item;
        emptyKeyRecord = 0;
    }
    // Unlinks every entry and gives them up (Discard), leaving the table and its index
    // empty.
    void Clear() noexcept;
    // Makes the index anew from the chains. Never throws: without memory for the index,
    // Search walks the chains instead (still writing nothing).
    void RebuildIndex() noexcept;

    // For the compiled readers, which link whole records at the head of a bucket: a record
    // starts (its entries answer before every entry linked earlier, and among themselves
    // the first of a key answers), room for `more` entries to come (a hint), and an entry
    // of the record just linked into `bucket`. Entries wait in a small group while their
    // index memory is fetched; FinishRead indexes what waits (and makes the index anew
    // when it could not be kept in step). None of them throws: without memory the index is
    // made anew at the end instead.
    void BeginReadRecord() noexcept;
    void ReserveReadEntries(size_t more) noexcept;
    void IndexReadEntry(const HashItem* entry, size_t bucket) noexcept;
    void FinishRead(bool rebuild) noexcept;

private:
    int stage_ver10(std::istream& in, char encoding, StagedTable& staged);
    int stage_ver15(std::istream& in, char encoding, StagedTable& staged);
    // Re-points the key of `key` at the first equal entry of its own bucket (or drops it).
    void ReindexKey(const ByteRunKey& key);
    KeyIndex::Slot SlotFor(const HashItem* item) const;
    const DictionaryEntry* WalkChain(const unsigned char* key, size_t length) const;

    void FlushReadEntries() noexcept;
    void DropIndex() noexcept;

    EntrySlabs slabs;  // the blocks of the entries that loads make
    KeyIndex index;
    bool indexed = true;  // false: the index could not be made, Search walks the chains
    // The compiled readers' records are numbered (never 0); a slot's id holds the number of
    // the record that indexed it (0 when anything else did), so that within one record the
    // first entry of a key stays, and a later record's entry replaces an earlier one.
    uint32_t readRecord = 0;
    uint32_t emptyKeyRecord = 0;    // the record that set emptyKeyItem, or 0
    bool idsNumberEntries = false;  // a text load's numbers stand in the slots' ids
    struct WaitingEntry {
        const HashItem* entry;
        uint64_t hash;
        uint32_t record;
    };
    static constexpr size_t kWaitingGroup = 16;
    WaitingEntry waiting[kWaitingGroup];
    size_t waitingCount = 0;
    // The first entry of bucket 0 with the empty key (the index holds no empty key).
    const HashItem* emptyKeyItem = nullptr;
    TableValueKeeper* keeper;  // one reference held
};

}  // namespace quarbit_private

// The dictionary byte hash with the bucket count 1021: with step = length / 5 (1 when that
// is 0), h = (h * 32 + byte) mod 1021 over the bytes at 0, step, 2*step, ... Result in
// 0 .. 1020; 0 for an empty string. Used by the fast-array store.
unsigned long HashFunc(const unsigned char* bytes, unsigned long length);

#endif  // QUARBIT_HASHTABLE_H
