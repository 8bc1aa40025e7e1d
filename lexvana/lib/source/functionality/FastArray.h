/* SPDX-License-Identifier: MIT */
// FastArray.h -- the id-based store of a string dictionary: entries kept in blocks of
// parallel arrays over a few large byte areas, a 1021-bucket id index, and the reader of the
// compiled fast-array block.
//
// Every entry has an id (32-bit unsigned); ids run from 0 without gaps across the blocks in
// block order. buckets[HashFunc(key)] lists the ids whose keys hash there, in insertion
// order; a lookup returns the first id of that list whose key equals the probe. Beside the
// bucket lists the store keeps an exact in-memory index (KeyIndex: key -> that first id,
// with the places of its key and value) so that lookups cost one hash probe whatever the
// size; it never changes which id a lookup finds. A miss reads only a compact array of one
// byte per index place; a hit reads the index slot and the key bytes.
//
// Values are handed out without copying: a run over the stored bytes that holds a share of
// the store, so the bytes outlive the dictionary for as long as any value is out. While
// values are out, a replaced value is never written over and its buffer is kept (the
// sharing rules are stated once, in RefCount.h).
//
// The store is filled by Read (one compiled block after the header that the private
// Dictionary reads) and by Add (entries of a text dictionary, in blocks of kBlockEntries).
// A later block either appends its entries (base id = current id count) or merges them
// (base id 0): a key already present gets the new value in its old entry, and the new
// entry is deleted (its id stays, invalid).
//
// Lookups (FindId, Find, GetValue, ValidId, GetData, FindStringId) are const and may run on
// many threads at once; iteration moves one cursor and is one thread at a time; Read, Add
// and the update calls change the store and need it to themselves. Shares of the store
// taken by handed-out values are counted per thread (striped), so threads hitting the same
// values never fight over one counter. Allocation failure propagates as std::bad_alloc.
#ifndef QUARBIT_FASTARRAY_H
#define QUARBIT_FASTARRAY_H

#include <atomic>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <vector>

#include "HashTable.h"
#include "KeyIndex.h"
#include "RefCount.h"
#include "UnicodeRun.h"
#include "quarbit_types.h"

namespace quarbit_private {

class FastArray;

// Entries in a block made by Add.
constexpr unsigned kBlockEntries = 100;
// The "no id" result of FindId and of a refused Add.
constexpr unsigned kNoId = 0xFFFFFFFFu;
// Longest key, value or accelerator text an entry can hold (lengths are 16-bit).
constexpr unsigned kMaxEntryBytes = 65535;
// Key flag bytes of the block file form; any byte but "N" means the block has keys.
constexpr unsigned char kKeyFlagKeys = 0x59;    // "Y"
constexpr unsigned char kKeyFlagNoKeys = 0x4E;  // "N"

// Results of FastArray::Read.
constexpr int kReadOk = 0;        // block read (appended, merged, or dropped as empty)
constexpr int kReadDamaged = -1;  // block truncated or inconsistent: dropped whole
// Results of cFarray::Read.
constexpr int kBlockOk = 0;
constexpr int kBlockBaseRefused = -1;  // base id neither 0 nor the store's id count
constexpr int kBlockDamaged = -2;      // truncated or inconsistent

// An owned byte buffer; the added keys, values and accelerator texts of single entries.
using ByteBuffer = std::unique_ptr<unsigned char[]>;

// A new buffer holding a copy of `length` bytes (never of size 0).
inline ByteBuffer CopyBytes(const unsigned char* bytes, unsigned length) {
    ByteBuffer copy(new unsigned char[length ? length : 1]);
    if (length) std::memcpy(copy.get(), bytes, length);
    return copy;
}
// `count` value-initialised elements (null buffers, zero lengths).
template <class T>
std::unique_ptr<T[]> MakeSlots(uint32_t count) {
    return std::unique_ptr<T[]>(new T[count]());
}

// One block of entries. All arrays and buffers are owned by the block; every one of them
// may be null. A block has key lengths when it has spans and keys, value lengths when it has
// spans, and offsets when it was read from a file. Entry j of the block has id baseId + j. The
// bytes of an entry's key, value or accelerator text are its added buffer when that slot exists and
// is non-null (keys: and the key length is not 0), else the block's area at the entry's offset; the
// length always comes from the lengths array. Blocks are made and changed only by their FastArray;
// the fields are public so that the store's tests can look at them.
class cFarray {
public:
    cFarray() = default;
    cFarray(cFarray&&) = default;
    cFarray& operator=(cFarray&&) = default;
    cFarray(const cFarray&) = delete;
    cFarray& operator=(const cFarray&) = delete;

    // The bucket records of a block read from a file, which FastArray files into its
    // buckets once the block is known to be sound.
    struct FileLists {
        bool merged = false;                   // base id 0 over a store that is not empty
        std::unique_ptr<uint32_t[]> idCounts;  // per bucket record (numBuckets)
        std::unique_ptr<uint32_t[]> localIds;  // all records' local indices, in order
        uint64_t listed = 0;                   // entries of localIds
    };
    // Reads one block in the file form into this (reset) block, for filing into `store`
    // afterwards: the block is numbered after the store's ids and is to be merged into
    // earlier entries when its base id is 0 and the store is not empty. Every count, offset,
    // length, local index and bucket number is checked against the bytes the stream still
    // holds and against the block's own areas before anything is allocated or indexed with
    // it. The store is only looked at. Returns 0, kBlockBaseRefused (nothing read after the
    // base id) or kBlockDamaged. `encoding` is not used; `swap` asks for byte swapping.
    int Read(std::istream& in, char encoding, const FastArray& store, bool swap, FileLists& lists);

    // Appends one entry (copies of the bytes) to this block made by Add; the arrays are made
    // with kBlockEntries slots on first use. The key and value go into the block's areas
    // while those have room (see MakeAreas), else into added buffers of their own. The caller
    // guarantees numIds < kBlockEntries and lengths of at most kMaxEntryBytes. An
    // accelerator text is stored when accel is not null and accelLength is not 0. Returns
    // the block's new numIds.
    unsigned Add(const unsigned char* key, unsigned keyLength, const unsigned char* value,
                 unsigned valueLength, const unsigned char* accel, unsigned accelLength);
    // Gives a new block made by Add a key area and a value area of these many bytes, which
    // its entries then fill one after the other (keyDataSize and valueDataSize bytes used),
    // so that an entry costs no allocation of its own. Areas never move: the index and
    // handed-out values show their bytes.
    void MakeAreas(uint32_t keyBytes, uint32_t valueBytes);

    // Frees every array, area and added buffer and resets the block to its empty state.
    void Reset();

    uint32_t numIds = 0;         // entries in the block (n)
    uint32_t numLive = 0;        // entries that count as keys of the store
    uint32_t numBuckets = 0;     // bucket records in the block's file form
    uint32_t numAccels = 0;      // accelerator texts (a)
    uint32_t baseId = 0;         // id of entry 0
    uint32_t keyDataSize = 0;    // bytes in keyData
    uint32_t valueDataSize = 0;  // bytes in valueData
    uint32_t accelDataSize = 0;  // bytes in accelData
    bool hasKeys = true;         // the block stores keys
    // The block was read from a file: its key (with keys), value and accelerator (a > 0)
    // areas exist even when they hold 0 bytes. Blocks made by Add have no accelerator area,
    // and key and value areas only when MakeAreas gave them some.
    bool fromFile = false;
    // Some entries' values (accelerator texts) may share area bytes: a replacement is then
    // never written over the area, so that it cannot change another entry.
    bool valuesMayShare = false;
    bool accelsMayShare = false;

    uint32_t keyAreaCapacity = 0;    // bytes of keyData (blocks made by Add)
    uint32_t valueAreaCapacity = 0;  // bytes of valueData (blocks made by Add)
    uint32_t slotCount = 0;          // places in the per-entry arrays (n, or kBlockEntries)
    uint32_t accelSlots = 0;         // places in the per-accelerator arrays

    // Per entry (slotCount records, or null): the key and value offsets and lengths of the
    // file form's four parallel arrays, kept together so that a lookup reads one record.
    struct EntrySpan {
        uint32_t keyOffset;    // in keyData (blocks read from a file)
        uint32_t valueOffset;  // in valueData (blocks read from a file)
        uint16_t keyLength;    // 0 marks a deleted entry (blocks with keys)
        uint16_t valueLength;
    };
    std::unique_ptr<EntrySpan[]> spans;
    std::unique_ptr<uint32_t[]> accelOffsets;
    std::unique_ptr<uint16_t[]> accelLengths;
    std::unique_ptr<uint32_t[]> accelIds;  // local index of each accelerator's entry, ascending
    ByteBuffer keyData;                    // keys, without terminators
    ByteBuffer valueData;                  // values, UTF-16 in host order
    ByteBuffer accelData;                  // accelerator texts, UTF-16 in host order
    // Added buffers: entries of blocks made by Add that did not fit the areas, and values
    // that replaced longer ones. slotCount slots, or null.
    std::unique_ptr<ByteBuffer[]> addedKeys;
    std::unique_ptr<ByteBuffer[]> addedValues;
    std::unique_ptr<ByteBuffer[]> addedAccels;  // accelSlots slots, or null
    std::unique_ptr<uint16_t[]> bucketNumbers;  // numBuckets, kept from reading
};

// The store. Made by Make with reference count 0; the holder calls AddReference and gives
// it back with RemoveReference (never delete it directly).
class FastArray : public RefCountObj {
public:
    // A new, empty store (no blocks, no ids).
    static FastArray* Make();
    ~FastArray() override;
    FastArray(const FastArray&) = delete;
    FastArray& operator=(const FastArray&) = delete;

    // Reads one compiled block, in byte order `order`, from a stream standing right after
    // the header text. The block is stored whole or not at all: it is read and checked
    // first, then everything its filing needs is made (merged values, bucket and index
    // room), and only then is the store changed, by steps that cannot fail. When a block is
    // stored, the open add block is closed, so that later Adds start a new block and ids
    // stay in step with blocks. Results:
    //  - kReadOk (0): the block was appended or merged; or its base id was refused (neither
    //    0 nor the store's id count: nothing read beyond it, store unchanged); or its live
    //    count was 0 after merging, so it was dropped (its merges into earlier entries stay).
    //    None of these makes the dictionary invalid.
    //  - kReadDamaged (-1): the stream ended inside the block, or the block is inconsistent
    //    (a live count above the id count, or below the number of entries a merge folds
    //    away; an offset plus a length outside its area; a local index not below the id
    //    count, or listed twice; a bucket number of 1021 or more, or repeated in the block;
    //    an accelerator id not below the id count; more ids than 32 bits can number). The
    //    block is dropped whole, the store is exactly as before, Faulted() becomes true, and
    //    the caller must mark the dictionary invalid.
    // Out of memory throws std::bad_alloc with the store exactly as before. No block makes
    // the reader allocate much more than the bytes the stream holds. The encoding byte is
    // not used.
    int Read(std::istream& in, char encoding, quarbit::EndianT order);

    // Id of the key: the first id of buckets[HashFunc(key)], in list order, whose stored key
    // has this length and these bytes; kNoId when none. Entries of key-less blocks are never
    // found. An empty key finds the first listed entry with an empty key.
    unsigned FindId(const unsigned char* key, unsigned long length) const;
    // The value of a valid id (its stored bytes, shared with the store); the shared empty
    // run otherwise.
    UnicodeRun GetValue(unsigned id) const;
    // FindId and GetValue in one probe of the index: true and `value` set (stored bytes,
    // shared with the store, no copy) when the key is found.
    bool Find(const unsigned char* key, unsigned long length, UnicodeRun& value) const;
    // Copies the key of a valid id into out (capacity bytes, NUL included) and its length to
    // *outLength (when not null); true on success. False with out untouched for an id that
    // is not valid; false with out[0] = 0 (unless capacity is 0, when nothing is written)
    // for a key-less entry or a key that does not fit (key length + 1 > capacity).
    bool GetData(unsigned id, unsigned char* out, unsigned capacity,
                 unsigned short* outLength) const;
    // A new NUL-terminated copy of the key of an id below the id count, valid or not (a
    // deleted entry gives ""); null for an entry of a key-less block or an unknown id. The
    // caller frees it with delete[].
    char* FindStringId(unsigned id) const;
    // id < NumIds() and validId(id).
    bool ValidId(unsigned id) const;
    // The entry is not deleted: true for every entry of a key-less block, else true when its
    // key length is not 0. False for an id that no block holds.
    bool validId(unsigned id) const;

    // Key iteration over ids 0 .. NumIds()-1: the first call of a pass stands on id 0
    // (without a validity test), each later call on the next valid id; false after the
    // last, which rearms the cursor for a new pass. One cursor shared by all users.
    bool HasMoreItem() const;
    // The id at the iteration cursor.
    unsigned NextItem() const { return iterId; }
    // A whole pass in one call, for a tool that lists every entry at once: while no pass is
    // under way, calls visit(key, keyLength, value, valueLength) for each entry that a pass
    // gives a key, in id order, with the store's own bytes of its key and value (value null
    // when stored nowhere, lengths in bytes), and returns true with the cursor at rest; false
    // and nothing called while a pass is under way. No key is copied and no share taken: the
    // caller keeps the bytes alive with Share(). One thread at a time, as the iteration.
    template <class Visit>
    bool ForEachKeyed(Visit&& visit) const;
    // A share of the store that shows no bytes: it keeps the store, and so the stored keys
    // and the values handed out, alive and unchanged while it is held.
    UnicodeRun Share() const { return UnicodeRun(this, nullptr, 0); }
    // Ends the pass under way: the next HasMoreItem starts a new pass, and until then the
    // cursor names no id (NextItem is kNoId).
    void EndIteration() const {
        iterRestart = true;
        iterId = kNoId;
    }

    // Adds an entry, or replaces the value (and an existing accelerator text) of the entry
    // its key already finds. Returns the entry's id. A key, value or accelerator text longer
    // than kMaxEntryBytes is refused: nothing is stored, the result is kNoId and Faulted()
    // becomes true (the caller marks the dictionary invalid). An empty key is stored and
    // counted but its id is invalid at once (key length 0 marks deletion).
    unsigned Add(const unsigned char* key, unsigned keyLength, const unsigned char* value,
                 unsigned valueLength, const unsigned char* accel, unsigned accelLength);

    // Starts fetching the index memory that an Add or lookup of a key will touch; `keyHash`
    // is KeyIndex::Hash of the key.
    void PrefetchKey(uint64_t keyHash) const { index.Prefetch(keyHash); }
    // Add without an accelerator text, for a key whose KeyIndex::Hash the caller has at
    // hand (ignored for an empty key).
    unsigned AddHashed(const unsigned char* key, unsigned keyLength, const unsigned char* value,
                       unsigned valueLength, uint64_t keyHash);
    // Room for about `more` further Adds of new keys: the index and the block array grow
    // once instead of step by step. Only a hint (fewer or more Adds may follow); throws
    // std::bad_alloc, leaving the store as it was.
    void ReserveAdds(size_t more);

    // Replaces the value of a valid id: in place when it is not longer than the current one,
    // else in a new added buffer. False when the id is not valid or the value is stored
    // nowhere.
    bool updateVals(const unsigned char* value, unsigned length, unsigned id);
    // The same for the accelerator text of an id that has one; false when it has none.
    bool updateAccels(const unsigned char* text, unsigned length, unsigned id);
    // Merge step of a block read: among the first `count` ids of `ids`, the first valid one
    // whose key (shorter than 1024 bytes) equals the given key gets the given value through
    // updateVals, whose result is returned; false when none matches.
    bool updateStrValsIfKeyExists(unsigned local, unsigned count, const unsigned* ids,
                                  const unsigned char* key, unsigned short keyLength,
                                  const unsigned char* value, unsigned short valueLength);
    // Position of `local` in accelIds[0 .. count-1] (ascending) by binary search, or -1 (also
    // for a null array or a count of 0).
    static int getAccelIndex(int count, int local, const unsigned* accelIds);

    // Makes sure there is room for one more block in both the block array and the array of
    // their base ids (grows them geometrically); std::bad_alloc leaves both usable.
    void readSetup();
    // Frees block `index`'s storage and resets it (the block stays in the array).
    void freeRead(int index);

    // Number of ids (the sum of the blocks' numIds).
    unsigned NumIds() const { return numIds; }
    // Number of live entries (the sum of the blocks' numLive): the dictionary's key count.
    unsigned NumKeys() const { return numKeys; }
    // True once a block was dropped as damaged or an Add was refused; never cleared.
    bool Faulted() const { return faulted; }

    // Inspection, for tests and tools.
    unsigned NumBlocks() const { return static_cast<unsigned>(blocks.size()); }
    const cFarray& Block(unsigned index) const { return blocks[index]; }
    int AddBlock() const { return addBlock; }
    // The ids listed for one bucket (0 .. 1020), in list order.
    const std::vector<uint32_t>& BucketIds(unsigned bucket) const { return buckets[bucket]; }

private:
    friend class cFarray;
    FastArray();

    // Where an id lives.
    struct Location {
        const cFarray* block;
        uint32_t local;
    };
    // Locates an id in the blocks in use (binary search over the blocks' base ids, with a
    // one-block cache for runs of nearby ids). False when no block holds it.
    bool locate(unsigned id, Location& where) const;
    bool locateMutable(unsigned id, cFarray*& block, uint32_t& local);
    // The stored key bytes of an entry, or null when it is stored nowhere.
    static const unsigned char* keyBytes(const cFarray& block, uint32_t local);
    static const unsigned char* valueBytes(const cFarray& block, uint32_t local);
    // Filing a sound, fully read block in two steps. prepareFiling decides the merges on
    // the store as it is and makes everything the filing needs (the merged values' new
    // buffers, room in the buckets, the index, the block arrays and the retired values); it
    // changes nothing, may throw std::bad_alloc, and returns kBlockDamaged when merging
    // would make the block's live count negative. commitFiling then changes the store with
    // steps that cannot fail: merged values replaced, the block's live ids listed and
    // indexed, the block added (or dropped when no entry of it is left live).
    // What commitFiling does, made ready by prepareFiling.
    struct Filing {
        // For each listed position of the block: the earlier id its entry folds into, or kNoId
        // when it is listed as an id of its own.
        std::vector<uint32_t> target;
        // One per earlier id that takes a merged value: the value of the last entry of the
        // block that folds into it (earlier ones would be written over by it).
        struct Replacement {
            uint32_t id;
            size_t block;  // index of the block the earlier id lives in (the array may grow)
            uint32_t local;
            const unsigned char* value;  // the merged entry's bytes, in the block being filed
            uint16_t length;
            ByteBuffer copy;  // the new buffer, or null when the value goes over the old bytes
        };
        std::vector<Replacement> replacements;
        // Added-value slots for the blocks whose values move into added buffers without having
        // any yet.
        std::vector<std::pair<size_t, std::unique_ptr<ByteBuffer[]>>> slotArrays;
        // The index entries of the ids the block lists (room for all of them).
        std::vector<KeyIndex::Slot> slots;
        uint32_t liveAfter = 0;  // the block's live count once its merged entries are folded
    };
    int prepareFiling(const cFarray& block, const cFarray::FileLists& lists, Filing& filing);
    void commitFiling(cFarray&& block, const cFarray::FileLists& lists, Filing& filing) noexcept;
    // Appends an id to a bucket list and, when the key really hashes there (`ownBucket`),
    // to the index, which shows the entry's stored key and value.
    void listId(unsigned long bucket, uint32_t id, bool ownBucket, const cFarray& block,
                uint32_t local, uint64_t keyHash);
    unsigned AddEntry(const unsigned char* key, unsigned keyLength, const unsigned char* value,
                      unsigned valueLength, const unsigned char* accel, unsigned accelLength,
                      uint64_t keyHash);

    // The first of `count` ids whose key (shorter than 1024 bytes, entry valid) equals the
    // given one; kNoId when none. The comparison rule of the merge step.
    unsigned firstMatchAmong(unsigned count, const unsigned* ids, const unsigned char* key,
                             unsigned long keyLength) const;
    // The earlier entry a merged entry of a record for `bucket` folds into, or kNoId;
    // `oldCount` ids of the bucket were listed before the block. `earlier` caches the
    // bucket's earlier keys for one record (filled on first need).
    struct EarlierKeys;
    unsigned mergeTarget(unsigned long bucket, size_t oldCount, const unsigned char* key,
                         unsigned long length, EarlierKeys& earlier) const;
    // Room for `more` ids in a bucket list (amortised growth).
    void reserveBucket(unsigned long bucket, size_t more);

    // Refreshes the index slot of a valid id after its value changed.
    void reindexValue(unsigned id);
    // Gives up an added value buffer: freed, or kept until the store goes when values may
    // have been handed out of it.
    void retire(ByteBuffer&& buffer);
    // The run a lookup hands out for stored value bytes: a share of this store over them
    // (no copy), or a copy where they are not 2-byte aligned (an odd offset in a file).
    UnicodeRun handOut(const unsigned char* bytes, size_t length) const;

    int32_t addBlock = -1;  // block receiving Add's entries; -1 when none is open
    uint32_t numIds = 0;
    uint32_t numKeys = 0;
    std::vector<uint32_t> buckets[kBucketCount];  // ids per bucket, insertion order
    std::vector<cFarray> blocks;                  // the blocks in use
    std::vector<uint32_t> blockBases;             // blocks[i].baseId, ascending
    // Locate cache: a hint only, so lookups on several threads may each move it.
    mutable std::atomic<uint32_t> lastBlock{0};
    mutable bool iterRestart = true;
    mutable uint32_t iterId = 0;
    bool faulted = false;
    // The first id listed in bucket 0 with an empty key: what FindId of the empty key finds
    // (the key of a listed entry never changes). kNoId when there is none.
    uint32_t firstEmptyKey = kNoId;
    // The exact key index: for each key filed under its own bucket, the first id listed
    // there (what the bucket walk would find), with the places of its key and value.
    KeyIndex index;
    // Value buffers replaced while values of the store were out: they stay until the store
    // goes, as the values handed out of them do.
    std::vector<ByteBuffer> retired;
    // Key and value bytes of the entries Add put into blocks so far, which size the areas
    // of the next add block.
    uint64_t addedEntries = 0;
    uint64_t addedKeyBytes = 0;
    uint64_t addedValueBytes = 0;
};

template <class Visit>
bool FastArray::ForEachKeyed(Visit&& visit) const {
    if (!iterRestart) return false;
    for (uint32_t id = 0; id < numIds; ++id) {
        // What validId, GetData and GetValue ask of the id, in one look at its block.
        Location at;
        if (!locate(id, at)) continue;
        const cFarray& block = *at.block;
        if (!block.hasKeys || !block.spans) continue;
        const cFarray::EntrySpan& span = block.spans[at.local];
        if (span.keyLength == 0) continue;
        const unsigned char* key = keyBytes(block, at.local);
        if (key == nullptr) continue;
        visit(key, unsigned(span.keyLength), valueBytes(block, at.local),
              unsigned(span.valueLength));
    }
    return true;
}

}  // namespace quarbit_private

#endif  // QUARBIT_FASTARRAY_H
