// SPDX-License-Identifier: MIT
// Further tests of the fast-array store: blocks read from streams that cannot tell their
// size (pipes), where every count from the file must be backed by bytes really delivered
// before it sizes an allocation; merging of records filed under a bucket their keys do not
// hash to; and the empty key, which lookups find as the first listed entry without key bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <istream>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "FastArray.h"
#include "HashTable.h"
#include "RefCount.h"

using namespace quarbit_private;

namespace {

// A stream that cannot seek, as a pipe: the reader cannot know how many bytes remain.
class PipeBuf : public std::streambuf {
public:
    explicit PipeBuf(std::string bytes) : bytes_(std::move(bytes)) {
        setg(&bytes_[0], &bytes_[0], &bytes_[0] + bytes_.size());
    }

private:
    std::string bytes_;
};

void PutU32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
void PutU16(std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }

const unsigned char* U(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
std::string Value(const RefCountPtr<FastArray>& store, unsigned id) {
    UnicodeRun run = store->GetValue(id);
    std::string text;
    for (unsigned long i = 0; i < run.GetLength(); ++i) text += static_cast<char>(run.GetData()[i]);
    return text;
}

// A keyed block in its little-endian file form, with the bucket records given as they are
// (bucket number, local indices in list order) and ASCII values; no accelerator texts.
std::string KeyedBlock(uint32_t base,
                       const std::vector<std::pair<std::string, std::string>>& entries,
                       const std::vector<std::pair<uint16_t, std::vector<uint32_t>>>& records,
                       uint32_t live) {
    std::string keys, values, s;
    for (const auto& e : entries) {
        keys += e.first;
        for (char c : e.second) values += std::string{c, 0};
    }
    PutU32(s, base);
    s += 'Y';
    PutU32(s, entries.size());
    PutU32(s, live);
    PutU32(s, records.size());
    PutU32(s, keys.size());
    PutU32(s, values.size());
    uint32_t offset = 0;
    for (const auto& e : entries) PutU32(s, offset), offset += e.first.size();
    for (const auto& e : entries) PutU16(s, e.first.size());
    offset = 0;
    for (const auto& e : entries) PutU32(s, offset), offset += 2 * e.second.size();
    for (const auto& e : entries) PutU16(s, 2 * e.second.size());
    s += keys + values;
    for (const auto& r : records) PutU16(s, r.first);
    for (const auto& r : records) PutU32(s, r.second.size());
    for (const auto& r : records)
        for (uint32_t j : r.second) PutU32(s, j);
    PutU32(s, 0);  // accelerator count
    return s;
}

int Read(const RefCountPtr<FastArray>& store, const std::string& block) {
    std::istringstream in(block);
    return store->Read(in, 0, quarbit::kLittleEndian);
}

}  // namespace

TEST(FastArrayReview, HugeIdCountPipeBlockWithoutArraysIsDroppedWithoutAllocating) {
    // The header of a block claims 2^31 - 1 entries; the stream ends right after it. The
    // per-entry records must not be made before the file's arrays are there.
    for (bool withKeys : {true, false}) {
        std::string block;
        PutU32(block, 0);                // base id
        block += withKeys ? 'Y' : 'N';   // key flag
        PutU32(block, 0x7FFFFFFF);       // id count
        PutU32(block, 1);                // live count
        PutU32(block, 1);                // bucket records
        if (withKeys) PutU32(block, 0);  // key data size
        PutU32(block, 0);                // value data size
        RefCountPtr<FastArray> store(FastArray::Make());
        PipeBuf buf(block);
        std::istream in(&buf);
        int result = 0;
        EXPECT_NO_THROW(result = store->Read(in, 0, quarbit::kLittleEndian)) << withKeys;
        EXPECT_EQ(result, kReadDamaged);
        EXPECT_TRUE(store->Faulted());
        EXPECT_EQ(store->NumIds(), 0u);
        EXPECT_EQ(store->NumBlocks(), 0u);
    }
}

TEST(FastArrayReview, RecordsFiledUnderAnotherBucketMergeIntoFirstListedEarlierId) {
    // Bucket 5 is no key's own bucket here; its list order (2, 1, 0, 3) is not id order.
    const std::string longKey(1024, 'K');
    for (const char* key : {"/x", "/y", "/z"}) ASSERT_NE(HashFunc(U(key), 2), 5u);
    RefCountPtr<FastArray> store(FastArray::Make());
    ASSERT_EQ(Read(store, KeyedBlock(0, {{"/x", "x0"}, {"/y", "y1"}, {"/x", "x2"}, {longKey, "l3"}},
                                     {{5, {2, 1, 0, 3}}}, 4)),
              kReadOk);
    ASSERT_EQ(Read(store, KeyedBlock(0, {{"/x", "X"}, {"/y", "Y"}, {"/z", "Z"}, {longKey, "L"}},
                                     {{5, {0, 1, 2, 3}}}, 4)),
              kReadOk);
    EXPECT_EQ(Value(store, 2), "X");  // the first id of "/x" in bucket 5's list
    EXPECT_EQ(Value(store, 0), "x0");
    EXPECT_EQ(Value(store, 1), "Y");
    EXPECT_EQ(Value(store, 3), "l3");  // keys of 1024 bytes never match
    EXPECT_EQ(store->NumIds(), 8u);
    EXPECT_EQ(store->NumKeys(), 6u);
    EXPECT_FALSE(store->ValidId(4));
    EXPECT_FALSE(store->ValidId(5));
    EXPECT_EQ(Value(store, 6), "Z");
    EXPECT_EQ(Value(store, 7), "L");
    EXPECT_EQ(store->BucketIds(5), (std::vector<uint32_t>{2, 1, 0, 3, 6, 7}));
    EXPECT_EQ(store->FindId(U(std::string("/x")), 2), kNoId);  // filed where lookups never look
}

TEST(FastArrayReview, EmptyKeyFindsTheFirstEntryListedInBucketZeroWithoutKeyBytes) {
    // Keys that share bucket 0 with the empty key.
    std::vector<std::string> zeroKeys;
    for (unsigned i = 0; zeroKeys.size() < 3; ++i) {
        const std::string key = "/e" + std::to_string(i);
        if (HashFunc(U(key), key.size()) == 0) zeroKeys.push_back(key);
    }
    const std::string v = std::string("v\0", 2);
    {
        RefCountPtr<FastArray> store(FastArray::Make());
        EXPECT_EQ(store->FindId(U(std::string()), 0), kNoId);
        for (const std::string& key : zeroKeys) store->Add(U(key), key.size(), U(v), 2, nullptr, 0);
        EXPECT_EQ(store->FindId(U(std::string()), 0), kNoId);
        EXPECT_EQ(store->Add(U(std::string()), 0, U(v), 2, nullptr, 0), 3u);
        EXPECT_EQ(store->FindId(U(std::string()), 0), 3u);
        EXPECT_EQ(store->Add(U(std::string()), 0, U(v), 2, nullptr, 0), 3u);
        EXPECT_EQ(store->NumKeys(), 4u);
    }
    {
        // A file that lists a deleted entry (no key bytes) in bucket 0, after a live one.
        RefCountPtr<FastArray> store(FastArray::Make());
        ASSERT_EQ(Read(store, KeyedBlock(0, {{zeroKeys[0], "a"}, {"", "gone"}}, {{0, {0, 1}}}, 1)),
                  kReadOk);
        EXPECT_EQ(store->FindId(U(std::string()), 0), 1u);
        EXPECT_EQ(store->Add(U(std::string()), 0, U(v), 2, nullptr, 0), 1u);
        EXPECT_EQ(store->NumIds(), 2u);
        EXPECT_EQ(store->NumKeys(), 1u);
        EXPECT_EQ(store->FindId(U(zeroKeys[0]), zeroKeys[0].size()), 0u);
    }
}
