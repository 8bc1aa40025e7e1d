// SPDX-License-Identifier: MIT
// KeyIndex.cpp -- the seeded index hash and the changes of the exact key index.
#include "KeyIndex.h"

#include <sys/mman.h>

#include <chrono>
#include <new>
#include <random>
#include <type_traits>

#include "LexvanaVersion.h"

namespace quarbit_private {

namespace {

uint64_t Mix64(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// A secret of the process that the index hash starts from and mixes into every word, so
// that no file can be made whose keys crowd one place of the index (with a fixed hash, keys
// can be computed backwards from any hash wanted, and a 600 KB file took seconds to load).
uint64_t MakeIndexSeed() {
    uint64_t seed =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device device;
        seed ^= (uint64_t(device()) << 32) ^ device();
    } catch (...) {
        // No random source: the clock and an address still differ between runs.
    }
    return Mix64(seed ^ reinterpret_cast<uintptr_t>(&seed));
}

// Made on first use (under the language's thread-safe guard), so that a store used during
// another unit's static initialisation never sees the seed change under its index.
uint64_t IndexSeed() {
    static const uint64_t seed = MakeIndexSeed();
    return seed;
}

}  // namespace

namespace {

// The two halves of a full 64 x 64 bit product, folded: every bit of each input reaches
// every bit of the result.
inline uint64_t Fold(uint64_t a, uint64_t b) {
    const __uint128_t product = static_cast<__uint128_t>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

inline uint64_t Load64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline uint64_t Load32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

struct Secrets {
    uint64_t start, a, b, c, d;
};
const Secrets& IndexSecrets() {
    static const Secrets secrets = [] {
        const uint64_t seed = IndexSeed();
        return Secrets{
            seed, Mix64(seed ^ 0xa0761d6478bd642fULL) | 1, Mix64(seed ^ 0xe7037ed1a0b428dbULL) | 1,
            Mix64(seed ^ 0x8ebc6af09c88c6e3ULL) | 1, Mix64(seed ^ 0x589965cc75374cc3ULL) | 1};
    }();
    return secrets;
}

}  // namespace

uint64_t KeyIndex::Hash(const unsigned char* p, size_t n) {
    // Words of the key, each first combined with a secret of the process, go through wide
    // multiplies, so that nobody who does not know the secrets can choose keys that meet
    // (the keys are compared whole anyway; this keeps them spread). The words are read with
    // fixed-size loads that may overlap (never a byte-by-byte tail), and the multiplies of
    // one key are kept independent where they can be: keys of up to 32 bytes, the common
    // ones, take two multiplies in a row.
    const Secrets& s = IndexSecrets();
    const uint64_t h = s.start ^ (uint64_t(n) * 0x9e3779b97f4a7c15ULL);
    if (n <= 16) {
        uint64_t a = 0, b = 0;
        if (n >= 8) {
            a = Load64(p);
            b = Load64(p + n - 8);
        } else if (n >= 4) {
            a = Load32(p);
            b = Load32(p + n - 4);
        } else if (n > 0) {
            a = (uint64_t(p[0]) << 16) | (uint64_t(p[n >> 1]) << 8) | p[n - 1];
        }
        return Fold(Fold(a ^ s.a, b ^ h) ^ s.b, uint64_t(n) ^ s.c);
    }
    const unsigned char* const end = p + n;
    if (n <= 32) {
        const uint64_t x = Fold(Load64(p) ^ s.a, Load64(p + 8) ^ h);
        const uint64_t y = Fold(Load64(end - 16) ^ s.b, Load64(end - 8) ^ h);
        return Fold(x ^ s.c, y ^ s.d);
    }
    // Two chains of 16 bytes each per 32-byte step, then the last 32 bytes (which may
    // overlap the step before).
    uint64_t x = h, y = h ^ s.d;
    for (size_t left = n; left > 32; left -= 32, p += 32) {
        x = Fold(Load64(p) ^ s.a, Load64(p + 8) ^ x);
        y = Fold(Load64(p + 16) ^ s.b, Load64(p + 24) ^ y);
    }
    x = Fold(Load64(end - 32) ^ s.c, Load64(end - 24) ^ x);
    y = Fold(Load64(end - 16) ^ s.d, Load64(end - 8) ^ y);
    return Fold(x ^ s.a, y ^ s.b);
}

void KeyIndex::Place(const Slot& slot) {
    const size_t mask = capacity_ - 1;
    size_t i = slot.tag & mask;
    while (marks_[i] != 0) i = (i + 1) & mask;
    marks_[i] = Mark(slot.tag);
    slots_[i] = slot;
    ++used_;
}

namespace {

// Arrays from this size on are placed on huge pages where the system grants them.
constexpr size_t kHugePage = size_t(2) << 20;

}  // namespace

void KeyIndex::ArrayFree::operator()(void* p) const noexcept {
    ::operator delete(p, std::align_val_t(alignment));
}

template <class T>
std::unique_ptr<T[], KeyIndex::ArrayFree> KeyIndex::MakeArray(size_t count) {
    static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                  "index arrays hold plain data");
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    size_t bytes = count * sizeof(T);
    ArrayFree free;
    if (bytes >= kHugePage) {
        free.alignment = kHugePage;
        bytes = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    }
    void* p = ::operator new(bytes, std::align_val_t(free.alignment));
    // Only advice: without huge pages the index works the same, only slower.
    if (free.alignment == kHugePage) madvise(p, bytes, MADV_HUGEPAGE);
    return std::unique_ptr<T[], ArrayFree>(static_cast<T*>(p), free);
}

void KeyIndex::Resize(size_t capacity) {
    // Both arrays are made (all places free; a slot is read only where its place is marked)
    // before anything changes, so that running out of memory leaves the index as it was.
    std::unique_ptr<uint8_t[], ArrayFree> marks = MakeArray<uint8_t>(capacity);
    std::memset(marks.get(), 0, capacity);
    std::unique_ptr<Slot[], ArrayFree> slots = MakeArray<Slot>(capacity);
    marks.swap(marks_);
    slots.swap(slots_);
    const size_t oldCapacity = capacity_;
    capacity_ = capacity;
    used_ = 0;
    for (size_t i = 0; i < oldCapacity; ++i) {
        if (marks[i] != 0) Place(slots[i]);
    }
}

void KeyIndex::Reserve(size_t more) {
    if ((used_ + more) * 2 <= capacity_) return;
    size_t capacity = capacity_ ? capacity_ : 1024;
    while ((used_ + more) * 2 > capacity) capacity *= 2;
    Resize(capacity);
}

bool KeyIndex::Insert(Slot slot) {
    if (slot.keyLength == 0 || slot.key == nullptr) return false;
    slot.tag = Tag(Hash(slot.key, slot.keyLength));
    return InsertTagged(slot);
}

bool KeyIndex::Insert(Slot slot, uint64_t hash) {
    if (slot.keyLength == 0 || slot.key == nullptr) return false;
    slot.tag = Tag(hash);
    return InsertTagged(slot);
}

bool KeyIndex::InsertTagged(const Slot& slot) {
    const size_t mask = capacity_ - 1;
    const uint8_t mark = Mark(slot.tag);
    for (size_t i = slot.tag & mask;; i = (i + 1) & mask) {
        const uint8_t there = marks_[i];
        if (there == 0) {
            marks_[i] = mark;
            slots_[i] = slot;
            ++used_;
            return true;
        }
        const Slot& other = slots_[i];
        if (there == mark && other.tag == slot.tag && other.keyLength == slot.keyLength &&
            std::memcmp(other.key, slot.key, slot.keyLength) == 0)
            return false;  // indexed under an earlier entry
    }
}

void KeyIndex::InsertAll(std::vector<Slot>& slots) noexcept {
    constexpr size_t kDirect = 1 << 14;
    if (slots.size() < kDirect || capacity_ < kDirect) {
        for (const Slot& slot : slots) Insert(slot);
        return;
    }
    try {
        InsertOrdered(slots);
    } catch (const std::bad_alloc&) {
        // No memory for the scratch, before the first insert: the same keys one by one.
        for (const Slot& slot : slots) Insert(slot);
    }
}

void KeyIndex::InsertOrdered(std::vector<Slot>& slots) {
    for (Slot& slot : slots)
        if (slot.keyLength != 0 && slot.key != nullptr)
            slot.tag = Tag(Hash(slot.key, slot.keyLength));
    const size_t mask = capacity_ - 1;
    int bits = 0;
    while ((size_t(1) << bits) < capacity_) ++bits;
    const int shift = bits - 11;  // 2048 regions
    std::vector<size_t> start((size_t(1) << 11) + 1, 0);
    for (const Slot& slot : slots) ++start[(slot.tag & mask) >> shift];
    size_t sum = 0;
    for (size_t& s : start) {
        const size_t count = s;
        s = sum;
        sum += count;
    }
    std::vector<Slot> ordered(slots.size());  // the last allocation before the inserts
    for (const Slot& slot : slots) ordered[start[(slot.tag & mask) >> shift]++] = slot;
    for (const Slot& slot : ordered)
        if (slot.keyLength != 0 && slot.key != nullptr) InsertTagged(slot);
}

bool KeyIndex::Erase(const unsigned char* key, size_t length) {
    const Slot* found = Find(key, length);
    if (found == nullptr) return false;
    const size_t mask = capacity_ - 1;
    size_t hole = static_cast<size_t>(found - slots_.get());
    marks_[hole] = 0;
    --used_;
    // Backward shift: a later key of the same run moves into the hole when the hole lies on
    // its probe path, so that every key stays reachable from its home place.
    for (size_t j = (hole + 1) & mask; marks_[j] != 0; j = (j + 1) & mask) {
        const size_t home = slots_[j].tag & mask;
        // The hole lies in [home, j) cyclically: the key at j may move there.
        const bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
        if (!movable) continue;
        marks_[hole] = marks_[j];
        slots_[hole] = slots_[j];
        marks_[j] = 0;
        hole = j;
    }
    return true;
}

void KeyIndex::ClearIds() {
    for (size_t i = 0; i < capacity_; ++i)
        if (marks_[i] != 0) slots_[i].id = 0;
}

void KeyIndex::Clear() {
    marks_.reset();
    slots_.reset();
    capacity_ = 0;
    used_ = 0;
}

}  // namespace quarbit_private
