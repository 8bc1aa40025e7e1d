// The item protocol's defaults, byte-string keys, the dictionary byte hash and the chained
// hash table of 1021 buckets that the hash-table dictionary store is built on.
#include "HashTable.h"

#include <cstring>

#include "LexvanaVersion.h"

namespace {

// Samples at most 9 bytes (every length/5-th one) so that long keys hash as fast as short
// ones; the compiled formats store its results, so it must stay exactly as it is.
unsigned long HashBytes(const unsigned char* bytes, unsigned long length, unsigned long n) {
    if (n == 0 || bytes == nullptr) return 0;
    unsigned long step = length / 5;
    if (step == 0) step = 1;
    uint64_t h = 0;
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
    const ByteRunKey* key = dynamic_cast<const ByteRunKey*>(&other);
    if (key == nullptr || key->length != length) return false;
    return length == 0 || std::memcmp(key->data, data, length) == 0;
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

}  // namespace quarbit_private
