// SPDX-License-Identifier: MIT
// The dictionary byte hash, byte-string keys and the chained 1021-bucket table.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "HashTable.h"

using namespace quarbit_private;

namespace {

// The pointer aims into s, so it is good only while that string lives unchanged; a key that
// borrows it must not outlast the string.
const unsigned char* Bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// A key with a tag, to tell equal keys apart; counts its destructions.
class TaggedKey : public ByteRunKey {
public:
    // Passing true makes the base take its own copy of the bytes, so key may be a temporary built
    // from a literal or from std::to_string.
    TaggedKey(const std::string& key, int tag, int* deaths = nullptr)
        : ByteRunKey(Bytes(key), key.size(), true), tag(tag), deaths(deaths) {}
    // Runs when the table deletes the item through its base type, which is how the destructor test
    // counts deletions.
    ~TaggedKey() override {
        if (deaths) ++*deaths;
    }
    int tag;
    // Not owned and may be null; a counter given here must outlive the key, and so the table that
    // holds it.
    int* deaths;
};

// A probe that hashes to a chosen bucket, for placing items exactly.
class BucketKey : public ByteRunKey {
public:
    BucketKey(const std::string& key, unsigned long bucket, int tag = 0)
        : ByteRunKey(Bytes(key), key.size(), true), bucket(bucket), tag(tag) {}
    // Ignores the bucket count passed in, so it can return a value beyond the bucket array; the
    // last test relies on that.
    unsigned long Hash(unsigned long) const override { return bucket; }
    unsigned long bucket;
    int tag;
};

// The cast is unchecked, so the item must be a TaggedKey. Null gives -1, which no tag in these
// tests uses.
int TagOf(const HashItem* item) { return item ? static_cast<const TaggedKey*>(item)->tag : -1; }

}  // namespace

TEST(HashFunc, MatchesTheCompiledFormats) {
    struct Case {
        const char* key;
        unsigned long bucket;
    };
    // Each step is h = (h * 32 + byte) mod 1021. For "abc": 97, then 3202 mod 1021 = 139, then
    // 4547 mod 1021 = 463. At 13 bytes only the even positions are sampled, so X for K at position
    // 12 adds 88 - 75 = 13 to 344 and gives 357.
    const Case cases[] = {{"", 0},
                          {"a", 97},
                          {"abc", 463},
                          {"Cancel", 673},
                          {"ButtonLabelOK", 344},
                          {"ButtonLabelXK", 344},  // differs only at unsampled position 11
                          {"ButtonLabelOX", 357}};
    for (const Case& c : cases) {
        std::string k = c.key;
        EXPECT_EQ(HashFunc(Bytes(k), k.size()), c.bucket) << k;
        ByteRunKey key(Bytes(k), k.size(), false);
        EXPECT_EQ(key.Hash(kBucketCount), c.bucket) << k;
    }
}

TEST(HashFunc, BytesAreUnsignedAndStayInRange) {
    const unsigned char high[] = {0xFF, 0x80, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // One byte 0xFF is 255, not -1.
    EXPECT_EQ(HashFunc(high, 1), 255u);
    // (255 * 32 + 128) mod 1021
    EXPECT_EQ(HashFunc(high, 2), (255u * 32 + 128) % 1021);
    for (unsigned long n = 0; n <= sizeof high; ++n) EXPECT_LT(HashFunc(high, n), 1021u);
    ByteRunKey key(high, sizeof high, false);
    // A value equal to its own remainder by 7 lies in 0 to 6.
    EXPECT_EQ(key.Hash(7), key.Hash(7) % 7);
    EXPECT_EQ(key.Hash(0), 0u);  // no bucket count: no division by zero
}

// The bucket hash taken step by step, as the compiled formats define it.
static unsigned long SampledHash(const unsigned char* bytes, size_t length, unsigned long n) {
    // Lengths below 10 use every byte. Longer keys are sampled: 13 bytes give step 2 and seven
    // samples, 300 bytes give step 60 and five. The floor of 1 keeps the loop moving for keys
    // shorter than 5.
    const size_t step = length / 5 ? length / 5 : 1;
    // 64 bits are needed because h can reach n - 1 before it is multiplied by 32: with n =
    // 4294967291 the product already passes 32 bits.
    uint64_t h = 0;
    for (size_t i = 0; i < length; i += step) h = (h * 32 + bytes[i]) % n;
    return static_cast<unsigned long>(h);
}

TEST(HashFunc, EveryLengthAndBucketCountGivesTheStepByStepResult) {
    // The fixed seed gives the same bytes on every run, so a failing length can be reproduced.
    std::mt19937 rng(5);
    std::vector<unsigned char> high(300, 0xFF), mixed(300);
    for (unsigned char& b : mixed) b = static_cast<unsigned char>(rng());
    // All-0xFF bytes push each sum to its largest and would expose signed bytes; the random ones
    // make a wrong sampling position show.
    for (const std::vector<unsigned char>* bytes : {&high, &mixed}) {
        for (size_t length = 0; length <= bytes->size(); ++length) {
            ASSERT_EQ(HashFunc(bytes->data(), length), SampledHash(bytes->data(), length, 1021))
                << length;
            ByteRunKey key(bytes->data(), length, false);
            for (unsigned long n : {1ul, 7ul, 1021ul, 65521ul, 4294967291ul, 1ul << 40})
                ASSERT_EQ(key.Hash(n), SampledHash(bytes->data(), length, n)) << length << " " << n;
        }
    }
}

TEST(ByteRunKey, OwningBorrowingAndEmptyKeys) {
    std::string text = "menu";
    ByteRunKey owning(Bytes(text), text.size(), true);
    ByteRunKey borrowing(Bytes(text), text.size(), false);
    EXPECT_TRUE(owning.ownsData);
    EXPECT_NE(owning.data, Bytes(text));
    EXPECT_FALSE(borrowing.ownsData);
    EXPECT_EQ(borrowing.data, Bytes(text));
    EXPECT_TRUE(owning == borrowing);

    ByteRunKey copy(borrowing);  // copies always own
    EXPECT_TRUE(copy.ownsData);
    EXPECT_NE(copy.data, Bytes(text));
    // Writes in place without moving the string's buffer, so the borrowing key now reads "Menu"
    // while the two owning keys still hold "menu".
    text[0] = 'M';
    EXPECT_TRUE(copy == owning);
    EXPECT_FALSE(borrowing == owning);

    // A zero length stores a null pointer even when a real pointer and ownership are asked for, so
    // both empties compare equal.
    ByteRunKey empty1(Bytes(text), 0, true), empty2(nullptr, 0, false);
    EXPECT_EQ(empty1.data, nullptr);
    EXPECT_TRUE(empty1 == empty2);
    EXPECT_FALSE(empty1 == owning);
    EXPECT_EQ(empty1.Hash(kBucketCount), 0u);
}

TEST(ByteRunKey, EqualityNeedsSameLengthAndBytes) {
    std::string a = "ButtonLabelOK", b = "ButtonLabelXK", c = "ButtonLabelO";
    ByteRunKey ka(Bytes(a), a.size(), false), kb(Bytes(b), b.size(), false),
        kc(Bytes(c), c.size(), false);
    // The equal hashes come first to show that the inequality below rests on the bytes, not on the
    // bucket.
    EXPECT_EQ(ka.Hash(kBucketCount), kb.Hash(kBucketCount));
    EXPECT_FALSE(ka == kb);
    // kc is a prefix of ka; checking both orders catches a comparison that stops at the shorter
    // length.
    EXPECT_FALSE(ka == kc);
    EXPECT_FALSE(kc == ka);
}

TEST(ByteRunKey, SerializesRawAndAsTextPrefix) {
    std::string k = "k\xE9y";
    ByteRunKey key(Bytes(k), k.size(), true);
    std::ostringstream raw;
    EXPECT_EQ(key.Serialize(raw, true, nullptr), 3u);
    EXPECT_EQ(raw.str(), k);

    std::ostringstream text;
    // The text form returns 0 although it writes ten bytes; only the raw form reports its byte
    // count.
    EXPECT_EQ(key.Serialize(text, false, nullptr), 0u);
    // Every key byte widens to one 16-bit unit in the machine's byte order, between an opening
    // quote and an equals sign, with no closing quote.
    const uint16_t expected[] = {u'"', u'k', 0x00E9, u'y', u'='};
    ASSERT_EQ(text.str().size(), sizeof expected);
    EXPECT_EQ(std::memcmp(text.str().data(), expected, sizeof expected), 0);

    // An empty key writes nothing at all in text form, not even the quote and equals sign.
    ByteRunKey empty(nullptr, 0, true);
    std::ostringstream none;
    EXPECT_EQ(empty.Serialize(none, false, nullptr), 0u);
    EXPECT_EQ(empty.Serialize(none, true, nullptr), 0u);
    EXPECT_TRUE(none.str().empty());
    // The item protocol's defaults forward to Serialize.
    std::ostringstream viaKey, viaValue;
    EXPECT_EQ(key.SerializeKey(viaKey, true, nullptr), 3u);
    EXPECT_EQ(key.SerializeValue(viaValue, true, nullptr, quarbit::kBigEndian), 3u);
    EXPECT_EQ(viaKey.str(), k);
    EXPECT_EQ(viaValue.str(), k);
}

TEST(HashTable, DuplicatesShadowUntilRemoved) {
    HashTableGeneric table;
    table.Insert(new TaggedKey("Cancel", 1));
    table.Insert(new TaggedKey("Cancel", 2));
    std::string k = "Cancel";
    ByteRunKey probe(Bytes(k), k.size(), false);
    EXPECT_EQ(TagOf(table.Find(probe)), 2);
    EXPECT_EQ(table.NumItems(), 2);

    // Remove unlinks the newest match and hands it to the caller, who must delete it; the older
    // duplicate then becomes visible again.
    HashItem* removed = table.Remove(probe);
    EXPECT_EQ(TagOf(removed), 2);
    EXPECT_EQ(removed->next, nullptr);
    delete removed;
    EXPECT_EQ(TagOf(table.Find(probe)), 1);
    EXPECT_EQ(table.NumItems(), 1);
}

TEST(HashTable, RemovalAtHeadAndMidChainKeepsTheRest) {
    HashTableGeneric table;
    // All in bucket 344: inserted 1, 2, 3, 4, so the chain reads 4 3 2 1.
    const char* keys[] = {"ButtonLabelOK", "ButtonLabelXK", "ButtonLabelAK", "ButtonLabelZK"};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(HashFunc(Bytes(keys[i]), 13), 344u) << keys[i];
        table.Insert(new TaggedKey(keys[i], i + 1));
    }
    // Reads the bucket's links directly, so order and broken links show, which Find alone would
    // not reveal.
    auto chain = [&table]() {
        std::vector<int> tags;
        for (HashItem* x = table.buckets[344]; x; x = x->next) tags.push_back(TagOf(x));
        return tags;
    };
    EXPECT_EQ(chain(), (std::vector<int>{4, 3, 2, 1}));

    std::string mid = keys[1];
    ByteRunKey probeMid(Bytes(mid), mid.size(), false);
    // Find also records where it stopped: the bucket, and the item before the match, here tag 3
    // ahead of tag 2.
    HashItem* x = table.Find(probeMid);
    EXPECT_EQ(table.findBucket, 344u);
    EXPECT_EQ(TagOf(table.findPrevious), 3);
    HashItem* removed = table.Remove(probeMid);
    EXPECT_EQ(removed, x);
    EXPECT_EQ(removed->next, nullptr);
    delete removed;
    EXPECT_EQ(chain(), (std::vector<int>{4, 3, 1}));

    std::string head = keys[3];
    ByteRunKey probeHead(Bytes(head), head.size(), false);
    table.Find(probeHead);
    // A match at the head has no predecessor, so removing it must change the bucket's own pointer.
    EXPECT_EQ(table.findPrevious, nullptr);
    removed = table.Remove(probeHead);
    EXPECT_EQ(TagOf(removed), 4);
    EXPECT_EQ(removed->next, nullptr);
    delete removed;
    EXPECT_EQ(chain(), (std::vector<int>{3, 1}));

    EXPECT_EQ(table.Remove(probeHead), nullptr);
    EXPECT_EQ(table.Find(probeHead), nullptr);
    EXPECT_EQ(TagOf(table.findPrevious), 1);  // walked the whole chain
}

TEST(HashTable, DestructorDeletesEveryItem) {
    // Declared outside the inner scope because the items still write to it while the table is
    // being destroyed.
    int deaths = 0;
    {
        HashTableGeneric table;
        // Fifty items share twenty keys, so shadowed duplicates must be deleted too, not just
        // those Find can reach.
        for (int i = 0; i < 50; ++i)
            table.Insert(new TaggedKey(std::to_string(i % 20), i, &deaths));
        EXPECT_EQ(table.NumItems(), 50);
    }
    EXPECT_EQ(deaths, 50);
}

TEST(HashTable, EmptyTableIteratesNothing) {
    HashTableGeneric table;
    EXPECT_FALSE(table.HasMoreItem());
    // The second call starts a fresh pass after the first one ended, and it must end just the
    // same.
    EXPECT_FALSE(table.HasMoreItem());
    EXPECT_EQ(table.NumItems(), 0);
}

TEST(HashTable, IteratesBucketsInOrderThenRearms) {
    HashTableGeneric table;
    // Bucket 1020 gets a, bucket 5 gets x then y (chain y, x).
    table.Insert(new BucketKey("a", 1020, 3));
    table.Insert(new BucketKey("x", 5, 1));
    table.Insert(new BucketKey("y", 5, 2));
    // CurrentItem is read only after HasMoreItem has returned true, since that call is what moves
    // to the next item.
    auto tag = [&table]() { return static_cast<const BucketKey*>(table.CurrentItem())->tag; };

    std::vector<int> seen;
    while (table.HasMoreItem()) seen.push_back(tag());
    // Bucket order decides, not insertion order: tag 3 went in first but comes last.
    EXPECT_EQ(seen, (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(table.iterRestart, true);

    ASSERT_TRUE(table.HasMoreItem());  // a new pass starts with the bucket-5 head
    EXPECT_EQ(tag(), 2);
    EXPECT_EQ(table.iterBucket, 5);
    ASSERT_TRUE(table.HasMoreItem());  // an abandoned pass continues
    EXPECT_EQ(tag(), 1);
    ASSERT_TRUE(table.HasMoreItem());
    EXPECT_EQ(tag(), 3);
    EXPECT_EQ(table.iterBucket, 1020);
    EXPECT_FALSE(table.HasMoreItem());
}

TEST(HashTable, ForeignHashIsKeptInsideTheBucketArray) {
    HashTableGeneric table;
    table.Insert(new BucketKey("far", 5000, 9));  // 5000 mod 1021 = 916
    BucketKey probe("far", 5000);
    EXPECT_NE(table.Find(probe), nullptr);
    // The table reduces the key's hash again, so the bucket is 5000 - 4 * 1021 = 916 for Insert
    // and Find alike.
    EXPECT_EQ(table.findBucket, 5000u % kBucketCount);
}
