/* SPDX-License-Identifier: MIT */
// KeyIndex.h -- the exact in-memory key index of the dictionary stores.
//
// Both stores file their entries under the 1021 buckets of the compiled formats' byte hash,
// which samples at most 9 bytes: keys that share a long prefix crowd into a few buckets, and
// keys can be made that all share one. Lookups therefore do not walk the buckets; they ask
// this index, which maps a key's full bytes to the entry the bucket walk would have found.
//
// The index is open addressing with linear probing, at most half full. Each place has a
// one-byte mark (0: free) in a compact array that a miss alone reads, and a slot that a hit
// reads; the slot carries what a lookup needs (the key's place and length for the full
// compare, the value's place and length, the store's id), so that a hit touches the mark,
// the slot and the key bytes, nothing else. The hash is seeded with a secret of the process,
// so no file can be made whose keys crowd one place; keys are always compared whole.
//
// Lookups are const and write nothing: any number of threads may look up at once, as long
// as no thread changes the index meanwhile. Changing it is one thread at a time.
#ifndef QUARBIT_KEYINDEX_H
#define QUARBIT_KEYINDEX_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace quarbit_private {

class KeyIndex {
public:
    // One indexed key. `key` and `value` point into the store, which keeps those bytes
    // where they are while the key is indexed (or updates the slot when they move).
    struct Slot {
        const unsigned char* key;  // the stored key bytes (never null: empty keys are not indexed)
        const unsigned char* value;  // the stored value bytes, or null
        uint32_t keyLength;
        uint32_t valueLength;  // in bytes
        uint32_t id;           // the store's own number for the entry
        uint32_t tag;          // upper half of the key's hash (set by the index)
    };

    KeyIndex() = default;
    KeyIndex(const KeyIndex&) = delete;
    KeyIndex& operator=(const KeyIndex&) = delete;

    // The index hash of a key (seeded per process; not part of any file format).
    static uint64_t Hash(const unsigned char* key, size_t length);

    // The slot of a key, or null. `hash` is Hash(key, length).
    const Slot* Find(const unsigned char* key, size_t length, uint64_t hash) const {
        if (capacity_ == 0 || length == 0) return nullptr;
        const size_t mask = capacity_ - 1;
        const uint32_t tag = Tag(hash);
        const uint8_t mark = Mark(tag);
        size_t i = tag & mask;
        // A hit needs the slot as well as the mark: fetch both at once.
        __builtin_prefetch(&slots_[i]);
        for (;; i = (i + 1) & mask) {
            const uint8_t there = marks_[i];
            if (there == 0) return nullptr;
            if (there != mark) continue;
            const Slot& slot = slots_[i];
            if (slot.tag != tag || slot.keyLength != length) continue;
            // A hit hands the value out next: fetch its bytes while the key is compared.
            if (slot.value) __builtin_prefetch(slot.value);
            if (std::memcmp(slot.key, key, length) == 0) return &slot;
        }
    }
    const Slot* Find(const unsigned char* key, size_t length) const {
        return Find(key, length, Hash(key, length));
    }
    Slot* FindMutable(const unsigned char* key, size_t length) {
        return const_cast<Slot*>(Find(key, length));
    }

    // Starts fetching the places where a key of this hash is looked up and inserted, so
    // that a caller with several keys at hand has their memory trips overlap. `hash` is
    // Hash(key, length). Changes nothing.
    void Prefetch(uint64_t hash) const {
        if (capacity_ == 0) return;
        const size_t i = Tag(hash) & (capacity_ - 1);
        __builtin_prefetch(&marks_[i]);
        __builtin_prefetch(&slots_[i]);
    }

    // Room for `more` further keys; the only operation that allocates (std::bad_alloc leaves
    // the index as it was). Insert and InsertAll never allocate beyond what it reserved.
    void Reserve(size_t more);
    // Adds the key of `slot` (its tag is set here) unless it is indexed already; true when
    // added. Room must be reserved. A key of length 0 is never indexed.
    bool Insert(Slot slot);
    // Insert of a key whose Hash the caller has at hand.
    bool Insert(Slot slot, uint64_t hash);
    // Insert for many slots, in order (so the first slot of a key wins). Large sets are
    // first ordered, stably, by their place in the table, so that the inserts walk it region
    // by region instead of missing the cache on every key; without memory for that scratch
    // they are inserted as they come. Room must be reserved; never fails.
    void InsertAll(std::vector<Slot>& slots) noexcept;
    // Removes a key; true when it was indexed. Never allocates.
    bool Erase(const unsigned char* key, size_t length);
    // Sets the id of every slot to 0.
    void ClearIds();
    // Forgets every key and gives the memory back.
    void Clear();

    size_t Size() const { return used_; }
    size_t Capacity() const { return capacity_; }

private:
    static uint32_t Tag(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }
    // The mark of an occupied place: the tag's top byte, never 0. A place comes from the
    // tag's low bits, so the mark tells apart keys that meet there.
    static uint8_t Mark(uint32_t tag) {
        const uint8_t mark = static_cast<uint8_t>(tag >> 24);
        return mark ? mark : 1;
    }
    void InsertOrdered(std::vector<Slot>& slots);  // InsertAll through the ordering scratch
    void Place(const Slot& slot);  // into the first free place of its probe sequence
    bool InsertTagged(const Slot& slot);
    void Resize(size_t capacity);

    // The arrays' memory. Large arrays are aligned to, and asked to be backed by, huge
    // pages: a large index is probed at random places, and with small pages nearly every
    // probe of it (and every fetch ahead) first walks the page tables.
    struct ArrayFree {
        ArrayFree() noexcept : alignment(alignof(std::max_align_t)) {}
        void operator()(void* p) const noexcept;
        size_t alignment;
    };
    template <class T>
    static std::unique_ptr<T[], ArrayFree> MakeArray(size_t count);

    std::unique_ptr<uint8_t[], ArrayFree> marks_;  // capacity_ marks, 0 where free
    std::unique_ptr<Slot[], ArrayFree> slots_;     // capacity_ slots, set where marked
    size_t capacity_ = 0;                          // 0, or a power of two
    size_t used_ = 0;
};

}  // namespace quarbit_private

#endif  // QUARBIT_KEYINDEX_H
