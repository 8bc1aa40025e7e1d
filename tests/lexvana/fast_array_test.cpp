// SPDX-License-Identifier: MIT
// Tests of the fast-array store: reading blocks (append, merge, base ids, key-less blocks,
// byte orders), Add and its blocks of 100, replacement of values, iteration, key copies,
// the accelerator search, and hostile blocks being dropped whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "Dictionary.h"
#include "FastArray.h"
#include "HashTable.h"
#include "Lexvana.h"
#include "RefCount.h"
#include "dictwriter.h"

using namespace quarbit_private;
using dictwriter::Entry;
using dictwriter::FastArrayOptions;

namespace {

using Store = RefCountPtr<FastArray>;
Store MakeStore() { return Store(FastArray::Make()); }

// The pointer is borrowed from the string's own buffer. A temporary such as
// U(std::string("/app/ok")) therefore lasts until the end of the full expression, long enough for
// the call it is passed to but not for a pointer kept in a variable.
const unsigned char* U(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
// Gives the UTF-16 units as raw bytes in the machine's own order, without a terminator. u"Open"
// has 4 units and becomes 8 bytes, which is why value lengths throughout these tests are twice the
// character count.
std::string Bytes(const std::u16string& s) {
    return std::string(reinterpret_cast<const char*>(s.data()), 2 * s.size());
}
// The run's length counts 16-bit units, not bytes, so it is used undoubled here. The text is
// copied, so the result stays usable after the store changes.
std::u16string Text(const UnicodeRun& run) {
    return std::u16string(reinterpret_cast<const char16_t*>(run.GetData()), run.GetLength());
}

unsigned Find(const Store& store, const std::string& key) {
    return store->FindId(U(key), key.size());
}
// A key that is not found hands kNoId on to GetValue, so a wrong lookup shows up as a value that
// does not match rather than as a separate failure.
std::u16string ValueOf(const Store& store, const std::string& key) {
    return Text(store->GetValue(Find(store, key)));
}
// The value bytes in v die when this function returns. Tests that look the value up afterwards
// therefore also depend on the store having made its own copy. The accelerator is passed as null
// with length 0, meaning none.
unsigned AddEntry(const Store& store, const std::string& key, const std::u16string& value) {
    const std::string v = Bytes(value);
    return store->Add(U(key), key.size(), U(v), v.size(), nullptr, 0);
}

// A compiled 2.x file from the project's writer.
std::string File2x(const std::vector<Entry>& entries, FastArrayOptions options = {}) {
    std::ostringstream out;
    dictwriter::writeCompiled2x(out, entries, options);
    return out.str();
}

// Reads the block of a compiled 2.x file into the store, skipping the header and the header
// text as the private dictionary does.
int ReadFile(const Store& store, const std::string& file) {
    size_t at = 21;
    // The first 21 bytes (0 to 20) are the signature text and byte 22 is the minor number. It is
    // read as signed, so 127 is the largest minor that counts as 1 or more; a byte from 0x80 up
    // would be negative and take the path without a byte-order flag.
    const int minor = static_cast<signed char>(file.at(22));
    quarbit::EndianT order = quarbit::kNativeEndian;
    at = 24;
    // From minor 1 on, a flag byte stands at 24 and its lowest bit selects big-endian. The
    // position moves on only in that case, so the text length is at 24 for minor 0 and at 25
    // otherwise. Without the flag the file is taken to be in native order.
    if (minor >= 1) order = (file.at(at++) & 1) ? quarbit::kBigEndian : quarbit::kLittleEndian;
    uint32_t textLength;
    // The length may start at the odd position 25, so it is copied out byte by byte instead of
    // being read through a cast pointer. It is swapped only when setEndian reports that the file's
    // order needs it.
    std::memcpy(&textLength, file.data() + at, 4);
    if (quarbit::setEndian(order)) textLength = __builtin_bswap32(textLength);
    // Both the 4-byte length field and the text itself are passed over. With minor 1 and the text
    // "header", the block begins at 25 + 4 + 6 = 35; with minor 0 and no text it begins at 28. A
    // length beyond the file makes substr throw.
    std::istringstream in(file.substr(at + 4 + textLength));
    return store->Read(in, file.at(23), order);
}

// The ids a full iteration pass yields.
std::vector<unsigned> Pass(const Store& store) {
    std::vector<unsigned> ids;
    while (store->HasMoreItem()) ids.push_back(store->NextItem());
    return ids;
}

// A block in its file form, field by field (little-endian), so that tests can break any
// single field.
struct RawBlock {
    uint32_t base = 0;
    // 'N' makes Serialize leave out the key arrays, the key bytes and the bucket lists; with
    // another character they are written.
    uint8_t flag = 'Y';
    // Both counts are stored apart from the vectors, so a test can change them without the arrays
    // following. Of() sets them to the number of entries.
    uint32_t n = 0, live = 0;
    // Offsets count bytes from the start of keyData or valueData, and entry j uses element j of
    // each array. Two entries may point at the same bytes, which the shared-value test makes use
    // of.
    std::vector<uint32_t> keyOffsets, valueOffsets;
    std::vector<uint16_t> keyLengths, valueLengths;
    std::string keyData, valueData;
    std::vector<uint16_t> bucketNumbers;
    // bucketIds is one flat list: the first bucketCounts[0] indices belong to bucketNumbers[0],
    // the next bucketCounts[1] to bucketNumbers[1], and so on. Changing a count therefore shifts
    // which bucket the later indices fall under.
    std::vector<uint32_t> bucketCounts, bucketIds;
    // Accelerators have slots of their own, since not every entry has one. accelIds[slot] names
    // the entry the slot belongs to, and the ids must ascend for the search in getAccelIndex.
    std::vector<uint32_t> accelIds, accelOffsets;
    std::vector<uint16_t> accelLengths;
    std::string accelData;
    // Overrides of the counts as written (to lie about them); -1 means the true one.
    int64_t bucketRecordsAs = -1, keyDataSizeAs = -1, valueDataSizeAs = -1, accelCountAs = -1,
            accelDataSizeAs = -1;

    // Builds a block that is consistent in itself: areas packed without gaps, every entry live and
    // every key filed under its own hash. Tests start from this and then damage or alter single
    // fields.
    static RawBlock Of(const std::vector<Entry>& entries) {
        RawBlock b;
        b.n = b.live = static_cast<uint32_t>(entries.size());
        std::vector<std::vector<uint32_t>> byBucket(kBucketCount);
        for (uint32_t j = 0; j < b.n; ++j) {
            const Entry& e = entries[j];
            b.keyOffsets.push_back(b.keyData.size());
            b.keyLengths.push_back(e.key.size());
            b.keyData += e.key;
            b.valueOffsets.push_back(b.valueData.size());
            // Lengths are in bytes and held in 16 bits. A value must stay at or below 32767 units,
            // as 32768 units would be 65536 bytes and wrap to 0.
            b.valueLengths.push_back(2 * e.value.size());
            b.valueData += Bytes(e.value);
            // The bucket comes from the same HashFunc that lookups depend on. Because j rises,
            // each bucket lists its entries in file order, so of two equal keys the earlier one
            // stands first.
            byBucket[HashFunc(U(e.key), e.key.size())].push_back(j);
            // Entries without an accelerator take no slot. For the texts "O", "" and "Qu" the ids
            // become {0, 2}, the offsets {0, 2} and the lengths {2, 4}.
            if (!e.accel.empty()) {
                b.accelIds.push_back(j);
                b.accelOffsets.push_back(b.accelData.size());
                b.accelLengths.push_back(2 * e.accel.size());
                b.accelData += Bytes(e.accel);
            }
        }
        for (uint16_t bucket = 0; bucket < kBucketCount; ++bucket) {
            // Empty buckets get no record, so the number of records equals the number of distinct
            // buckets in use, and the bucket numbers come out ascending and without repeats.
            if (byBucket[bucket].empty()) continue;
            b.bucketNumbers.push_back(bucket);
            b.bucketCounts.push_back(byBucket[bucket].size());
            for (uint32_t j : byBucket[bucket]) b.bucketIds.push_back(j);
        }
        return b;
    }

    std::string Serialize() const {
        std::string s;
        // Takes 64 bits so that sizes and forced counts can be passed without a cast, and writes
        // the first four bytes in memory. These are the low four on a little-endian machine, which
        // is what the file form needs.
        auto u32 = [&s](uint64_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
        auto u16s = [&s](const std::vector<uint16_t>& v) {
            s.append(reinterpret_cast<const char*>(v.data()), 2 * v.size());
        };
        auto u32s = [&s](const std::vector<uint32_t>& v) {
            s.append(reinterpret_cast<const char*>(v.data()), 4 * v.size());
        };
        // The test is for 0 or more, so a count can also be forced to 0; just a negative value
        // means the true one. Forcing changes the number written and leaves the data that follows
        // as it is.
        auto as = [](int64_t forced, uint64_t real) { return forced >= 0 ? forced : real; };
        const bool keys = flag != 'N';
        u32(base);
        s += static_cast<char>(flag);
        u32(n);
        u32(live);
        // The number of bucket records is written with or without keys, while the key data size
        // depends on the flag. The fields up to the value data size thus take 25 bytes with keys
        // and 21 without, and the reader must follow the same rule to stay in step.
        u32(as(bucketRecordsAs, bucketNumbers.size()));
        if (keys) u32(as(keyDataSizeAs, keyData.size()));
        u32(as(valueDataSizeAs, valueData.size()));
        if (keys) {
            u32s(keyOffsets);
            u16s(keyLengths);
        }
        u32s(valueOffsets);
        u16s(valueLengths);
        if (keys) s += keyData;
        s += valueData;
        if (keys) {
            u16s(bucketNumbers);
            u32s(bucketCounts);
            u32s(bucketIds);
        }
        // The count is written even when it is 0, so a complete block always ends with at least
        // these four bytes. The data size and the arrays follow only when there are accelerators.
        u32(as(accelCountAs, accelIds.size()));
        if (!accelIds.empty()) {
            u32(as(accelDataSizeAs, accelData.size()));
            u32s(accelIds);
            u32s(accelOffsets);
            u16s(accelLengths);
            s += accelData;
        }
        return s;
    }
};

// The default order is little-endian because Serialize writes plain memory images. The 0 stands in
// the place where ReadFile passes byte 23 of the file.
int ReadBlock(const Store& store, const std::string& bytes,
              quarbit::EndianT order = quarbit::kLittleEndian) {
    std::istringstream in(bytes);
    return store->Read(in, 0, order);
}

// A stream that cannot seek, as a pipe would be: the reader must not rely on knowing the
// size and still read only what is there.
class PipeBuf : public std::streambuf {
public:
    explicit PipeBuf(std::string bytes) : bytes_(std::move(bytes)) {
        // The read area must point into the member, not the parameter, which is gone after
        // construction. Seeking is not overridden, so the base class reports failure, and reading
        // past the end gives end-of-file. An empty string works too, as &bytes_[0] is then its
        // terminator; the truncation test needs that for a cut at 0.
        setg(&bytes_[0], &bytes_[0], &bytes_[0] + bytes_.size());
    }

private:
    std::string bytes_;
};

// The order matters: in an empty store these entries get ids 0, 1 and 2, and many tests name those
// numbers directly. None has an accelerator, so a block read from them starts without accelerator
// slots.
const std::vector<Entry> kThree = {
    {"/app/ok", u"OK", u""},
    {"/app/cancel", u"Cancel", u""},
    {"/app/title", u"Main window", u""},
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Reading blocks

TEST(FastArrayRead, FirstBlockGetsBaseIdZeroWhateverTheFileSays) {
    for (uint32_t base : {0u, 7u, 0xFFFFFFF0u}) {
        Store store = MakeStore();
        FastArrayOptions options;
        options.baseId = base;
        EXPECT_EQ(ReadFile(store, File2x(kThree, options)), kReadOk) << base;
        ASSERT_EQ(store->NumBlocks(), 1u);
        EXPECT_EQ(store->Block(0).baseId, 0u);
        EXPECT_EQ(store->NumIds(), 3u);
        EXPECT_EQ(store->NumKeys(), 3u);
        EXPECT_EQ(Find(store, "/app/cancel"), 1u);
        EXPECT_EQ(ValueOf(store, "/app/title"), u"Main window");
        EXPECT_FALSE(store->Faulted());
    }
}

TEST(FastArrayRead, SecondBlockWithOtherBaseIdIsRefusedAndStoreKept) {
    Store store = MakeStore();
    ASSERT_EQ(ReadFile(store, File2x(kThree)), kReadOk);
    // With three ids in the store, base 3 would append and base 0 would merge. These values are
    // neither, so the block is turned away. That is not damage: Read still returns kReadOk and the
    // store is not marked as faulted.
    for (uint32_t base : {1u, 2u, 4u, 1000u}) {
        FastArrayOptions options;
        options.baseId = base;
        EXPECT_EQ(ReadFile(store, File2x({{"/app/ok", u"Changed", u""}}, options)), kReadOk);
        EXPECT_EQ(store->NumBlocks(), 1u);
        EXPECT_EQ(store->NumIds(), 3u);
        EXPECT_EQ(ValueOf(store, "/app/ok"), u"OK");
        EXPECT_FALSE(store->Faulted());
    }
}

TEST(FastArrayRead, AppendKeepsFirstValueForLookupsAndSecondForIteration) {
    Store store = MakeStore();
    ASSERT_EQ(ReadFile(store, File2x(kThree)), kReadOk);
    FastArrayOptions options;
    // A base id equal to the number of ids already in the store selects appending. The two new
    // entries become ids 3 and 4, and the repeated key "/app/ok" is not folded into id 0.
    options.baseId = 3;
    ASSERT_EQ(
        ReadFile(store, File2x({{"/app/ok", u"Again", u""}, {"/app/new", u"New", u""}}, options)),
        kReadOk);
    EXPECT_EQ(store->NumBlocks(), 2u);
    EXPECT_EQ(store->Block(1).baseId, 3u);
    EXPECT_EQ(store->NumKeys(), 5u);
    EXPECT_EQ(Find(store, "/app/ok"), 0u);
    EXPECT_EQ(ValueOf(store, "/app/ok"), u"OK");
    EXPECT_EQ(Find(store, "/app/new"), 4u);
    EXPECT_EQ(Pass(store), (std::vector<unsigned>{0, 1, 2, 3, 4}));
    EXPECT_EQ(Text(store->GetValue(3)), u"Again");
    // The caller owns the returned key copy and must free it as an array, which the unique_ptr of
    // char[] does.
    std::unique_ptr<char[]> key(store->FindStringId(3));
    EXPECT_STREQ(key.get(), "/app/ok");
}

TEST(FastArrayRead, MergeReplacesValueDeletesNewEntryAndKeepsKeyCount) {
    Store store = MakeStore();
    ASSERT_EQ(ReadFile(store, File2x(kThree)), kReadOk);
    ASSERT_EQ(ReadFile(store, File2x({{"/app/cancel", u"Abort", u""}, {"/app/new", u"New", u""}})),
              kReadOk);
    // Base id 0 over a store that already has entries means merging. The new entries take ids 3
    // and 4; "/app/cancel" gives its value to id 1 and id 3 stays behind as a dead number. Ids
    // therefore count 3 + 2 = 5, but keys 5 - 1 = 4.
    EXPECT_EQ(store->NumIds(), 5u);
    EXPECT_EQ(store->NumKeys(), 4u);
    EXPECT_EQ(Find(store, "/app/cancel"), 1u);
    EXPECT_EQ(ValueOf(store, "/app/cancel"), u"Abort");
    EXPECT_FALSE(store->ValidId(3));  // the folded entry
    EXPECT_TRUE(Text(store->GetValue(3)).empty());
    EXPECT_EQ(Find(store, "/app/new"), 4u);
    EXPECT_EQ(Pass(store), (std::vector<unsigned>{0, 1, 2, 4}));
    EXPECT_EQ(store->Block(1).numLive, 1u);
}

TEST(FastArrayRead, MergeOfOnlyKnownKeysDropsTheBlockButKeepsTheNewValues) {
    Store store = MakeStore();
    ASSERT_EQ(ReadFile(store, File2x(kThree)), kReadOk);
    ASSERT_EQ(ReadFile(store, File2x({{"/app/ok", u"Yes", u""}, {"/app/title", u"T", u""}})),
              kReadOk);
    // Both new entries fold into ids 0 and 2, which leaves the second block with nothing live. It
    // is removed along with its ids, yet the values it brought must outlive it.
    EXPECT_EQ(store->NumBlocks(), 1u);
    EXPECT_EQ(store->NumIds(), 3u);
    EXPECT_EQ(ValueOf(store, "/app/ok"), u"Yes");
    EXPECT_EQ(ValueOf(store, "/app/title"), u"T");
    // Ids given later follow on without a gap.
    EXPECT_EQ(AddEntry(store, "/app/more", u"More"), 3u);
}

TEST(FastArrayRead, MergedKeyOf1024BytesOrMoreIsAddedAsNewEntry) {
    struct Case {
        size_t keyLength;
        bool folded;
    } cases[] = {{1, true}, {1023, true}, {1024, false}, {5000, false}};
    // 1023 and 1024 sit on either side of the limit: a key of 1023 bytes is still matched while
    // merging, one of 1024 is not.
    for (const Case& c : cases) {
        Store store = MakeStore();
        const std::string key(c.keyLength, 'k');
        ASSERT_EQ(ReadFile(store, File2x({{key, u"old", u""}})), kReadOk);
        ASSERT_EQ(ReadFile(store, File2x({{key, u"new", u""}})), kReadOk);
        EXPECT_EQ(store->NumIds(), c.folded ? 1u : 2u) << c.keyLength;
        EXPECT_EQ(store->NumKeys(), c.folded ? 1u : 2u) << c.keyLength;
        // The lookup gives id 0 in both cases, because an unfolded duplicate is listed after the
        // first. Only the value tells them apart: "new" if the entry was folded, "old" if it was
        // added as id 1.
        EXPECT_EQ(Find(store, key), 0u);
        EXPECT_EQ(ValueOf(store, key), c.folded ? u"new" : u"old") << c.keyLength;
    }
}

TEST(FastArrayRead, ReplacementShrinksInPlaceOrMovesToAddedBuffer) {
    // The value being replaced, "Cancel", takes 12 bytes. Replacements of 8, 12 and 0 bytes fit
    // into that space; "Cancel now" needs 20 and has to go to a buffer of its own.
    struct Case {
        std::u16string replacement;
        bool inAddedBuffer;
    } cases[] = {{u"Canc", false}, {u"Cancel", false}, {u"", false}, {u"Cancel now", true}};
    for (const Case& c : cases) {
        Store store = MakeStore();
        ASSERT_EQ(ReadFile(store, File2x(kThree)), kReadOk);
        ASSERT_EQ(ReadFile(store, File2x({{"/app/cancel", c.replacement, u""}})), kReadOk);
        EXPECT_EQ(ValueOf(store, "/app/cancel"), c.replacement);
        const cFarray& block = store->Block(0);
        // The table of added buffers may itself be absent while no value has outgrown its space,
        // so it is tested before being indexed. Index 1 is the local index of "/app/cancel".
        const bool added = block.addedValues && block.addedValues[1];
        EXPECT_EQ(added, c.inAddedBuffer) << Bytes(c.replacement);
        EXPECT_EQ(block.spans[1].valueLength, 2 * c.replacement.size());
        // Neighbours keep their bytes.
        EXPECT_EQ(ValueOf(store, "/app/ok"), u"OK");
        EXPECT_EQ(ValueOf(store, "/app/title"), u"Main window");
    }
}

TEST(FastArrayRead, SharedValueBytesAreNotOverwrittenByAReplacement) {
    // Two entries whose values point at the same bytes (a writer may fold equal values).
    RawBlock raw = RawBlock::Of({{"/a", u"Same", u""}, {"/b", u"Same", u""}});
    // Both values now start at offset 0, and the data is cut to the 8 bytes of a single "Same".
    // The reader has to accept such overlapping spans.
    raw.valueOffsets[1] = 0;
    raw.valueData.resize(8);
    Store store = MakeStore();
    ASSERT_EQ(ReadBlock(store, raw.Serialize()), kReadOk);
    ASSERT_EQ(ReadFile(store, File2x({{"/a", u"S", u""}})), kReadOk);
    EXPECT_EQ(ValueOf(store, "/a"), u"S");
    EXPECT_EQ(ValueOf(store, "/b"), u"Same");
}

TEST(FastArrayRead, EveryByteOrderReadsToTheSameEntries) {
    // Minor 0 has no byte-order flag, so it appears with native order only. 127 is the highest
    // minor that still reads as positive in a signed byte.
    struct Case {
        int minor;
        bool big;
    } cases[] = {{0, false}, {1, false}, {1, true}, {7, true}, {127, false}};
    std::vector<Entry> entries = kThree;
    // The emoji takes two 16-bit units, so the value has 6 units in 12 bytes. Values must be
    // swapped unit by unit with the order of the units kept, or the surrogate pair breaks.
    entries.push_back({"/app/copy", u"\u00a9 \u20ac \U0001F600", u""});
    for (const Case& c : cases) {
        Store store = MakeStore();
        FastArrayOptions options;
        options.minor = c.minor;
        options.bigEndian = c.big;
        options.headerText = "header";
        ASSERT_EQ(ReadFile(store, File2x(entries, options)), kReadOk);
        for (const Entry& e : entries) EXPECT_EQ(ValueOf(store, e.key), e.value) << c.minor;
    }
}

TEST(FastArrayRead, KeylessBlockValuesAreReachableByIdOnly) {
    Store store = MakeStore();
    FastArrayOptions options;
    options.withKeys = false;
    ASSERT_EQ(ReadFile(store, File2x(kThree, options)), kReadOk);
    EXPECT_FALSE(store->Block(0).hasKeys);
    // NumKeys counts live entries, whether or not their block has keys, so it is 3 although no key
    // can be looked up.
    EXPECT_EQ(store->NumKeys(), 3u);
    EXPECT_EQ(Find(store, "/app/ok"), kNoId);
    for (unsigned id = 0; id < 3; ++id) {
        EXPECT_TRUE(store->ValidId(id));
        EXPECT_EQ(Text(store->GetValue(id)), kThree[id].value);
        EXPECT_EQ(store->FindStringId(id), nullptr);
        // The first byte is preset to show that the call clears it. For a valid id without a key
        // the output becomes an empty string; for an id that does not exist it is left untouched,
        // as GetDataCapacities checks.
        unsigned char out[64] = {'x'};
        EXPECT_FALSE(store->GetData(id, out, sizeof out, nullptr));
        EXPECT_EQ(out[0], 0);
    }
    EXPECT_EQ(Pass(store), (std::vector<unsigned>{0, 1, 2}));
}

TEST(FastArrayRead, DuplicateKeyInOneBlockFindsTheFirst) {
    Store store = MakeStore();
    ASSERT_EQ(ReadFile(store, File2x({{"/k", u"first", u""}, {"/k", u"second", u""}})), kReadOk);
    EXPECT_EQ(Find(store, "/k"), 0u);
    EXPECT_EQ(ValueOf(store, "/k"), u"first");
    // Folding happens against earlier blocks, not within one block. The second "/k" therefore
    // stays a live, counted entry that iteration can reach but a lookup cannot.
    EXPECT_EQ(store->NumKeys(), 2u);
}

TEST(FastArrayRead, LargeBlocksKeepTheFirstIdOfEachKey) {
    // Big enough for the index to be filled region by region.
    const unsigned count = 40000;
    std::vector<Entry> entries;
    for (unsigned i = 0; i < count; ++i) {
        // Every thousandth entry repeats the key 500 places before it: entry 999 uses the key of
        // 499, entry 1999 that of 1499.
        const unsigned k = i % 1000 == 999 ? i - 500 : i;  // some keys come twice
        entries.push_back({"/Application/S" + std::to_string(k / 100) + "/I" + std::to_string(k),
                           u"v" + std::u16string(1, char16_t(u'a' + i % 26)), u""});
    }
    Store store = MakeStore();
    ASSERT_EQ(ReadFile(store, File2x(entries)), kReadOk);
    FastArrayOptions append;
    // Appending the same entries gives each key a second set of ids from 40000 up. Lookups must
    // still return the lowest id, so entry 999 is expected to resolve to 499 and never to an id in
    // the second block.
    append.baseId = count;
    ASSERT_EQ(ReadFile(store, File2x(entries, append)), kReadOk);
    EXPECT_EQ(store->NumIds(), 2 * count);
    for (unsigned i = 0; i < count; ++i) {
        const unsigned k = i % 1000 == 999 ? i - 500 : i;
        ASSERT_EQ(Find(store, entries[i].key), k) << i;
        EXPECT_EQ(Find(store, entries[i].key + "x"), kNoId);
    }
}

TEST(FastArrayRead, EntryFiledUnderAnotherBucketIsNeverFoundButIterated) {
    RawBlock raw = RawBlock::Of({{"/app/ok", u"OK", u""}});
    // The remainder keeps the number within range. The block is thus well formed and must be read;
    // the key merely lies in a bucket that its own hash does not lead to.
    raw.bucketNumbers[0] = (raw.bucketNumbers[0] + 1) % kBucketCount;
    Store store = MakeStore();
    ASSERT_EQ(ReadBlock(store, raw.Serialize()), kReadOk);
    EXPECT_EQ(Find(store, "/app/ok"), kNoId);
    EXPECT_EQ(Pass(store), (std::vector<unsigned>{0}));
    EXPECT_EQ(Text(store->GetValue(0)), u"OK");
}

TEST(FastArrayRead, AcceleratorTextsAreKeptAndReplaced) {
    std::vector<Entry> entries = {
        {"/m/open", u"Open", u"O"}, {"/m/save", u"Save", u""}, {"/m/quit", u"Quit", u"Qu"}};
    Store store = MakeStore();
    ASSERT_EQ(ReadFile(store, File2x(entries)), kReadOk);
    const cFarray& block = store->Block(0);
    ASSERT_EQ(block.numAccels, 2u);
    EXPECT_EQ(block.accelIds[0], 0u);
    EXPECT_EQ(block.accelIds[1], 2u);
    // "Q" takes 2 bytes and fits where "Qu" had 4, so it is written in place. "Quit!" takes 10 and
    // cannot fit in the 2 bytes of "O", so it gets an added buffer. Slots are addressed by entry
    // here: entry 2 is slot 1.
    const std::string shorter = Bytes(u"Q"), longer = Bytes(u"Quit!");
    EXPECT_TRUE(store->updateAccels(U(shorter), shorter.size(), 2));
    EXPECT_EQ(block.accelLengths[1], 2u);
    EXPECT_FALSE(block.addedAccels && block.addedAccels[1]);
    EXPECT_TRUE(store->updateAccels(U(longer), longer.size(), 0));
    ASSERT_TRUE(block.addedAccels && block.addedAccels[0]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.addedAccels[0].get()), 10), longer);
    EXPECT_FALSE(store->updateAccels(U(longer), longer.size(), 1));  // has none
    // Values are unaffected.
    EXPECT_EQ(ValueOf(store, "/m/quit"), u"Quit");
}

// ---------------------------------------------------------------------------------------
// Add

TEST(FastArrayAdd, HundredEntriesFillABlockAndTheNextOpensANewOne) {
    Store store = MakeStore();
    for (unsigned i = 0; i < 100; ++i) {
        EXPECT_EQ(AddEntry(store, "/k/" + std::to_string(i), u"v"), i);
    }
    // The hundredth entry closes the block, and -1 means that none is open for adding. The next
    // Add opens block 1 with base id 100, after which AddBlock returns that block's index.
    EXPECT_EQ(store->AddBlock(), -1);
    EXPECT_EQ(store->NumBlocks(), 1u);
    EXPECT_EQ(AddEntry(store, "/k/100", u"v"), 100u);
    ASSERT_EQ(store->NumBlocks(), 2u);
    EXPECT_EQ(store->Block(1).baseId, 100u);
    EXPECT_EQ(store->AddBlock(), 1);
    EXPECT_EQ(Find(store, "/k/0"), 0u);
    EXPECT_EQ(Find(store, "/k/99"), 99u);
    EXPECT_EQ(Find(store, "/k/100"), 100u);
}

TEST(FastArrayAdd, ExistingKeyReturnsItsIdAndReplacesValue) {
    Store store = MakeStore();
    EXPECT_EQ(AddEntry(store, "/a", u"Alpha"), 0u);
    EXPECT_EQ(AddEntry(store, "/b", u"Beta"), 1u);
    EXPECT_EQ(AddEntry(store, "/a", u"A"), 0u);  // shorter: in place
    EXPECT_EQ(ValueOf(store, "/a"), u"A");
    EXPECT_EQ(AddEntry(store, "/a", u"Alphabet"), 0u);  // longer: new buffer
    EXPECT_EQ(ValueOf(store, "/a"), u"Alphabet");
    EXPECT_EQ(store->NumKeys(), 2u);
    EXPECT_EQ(store->NumIds(), 2u);
}

TEST(FastArrayAdd, ReplacedValueSurvivesALaterEntryThatDoesNotFitTheAreas) {
    // The first entry sizes the block's areas (its value is empty, so the value area is
    // small); the replacement of its value and the later entry both need buffers of their own.
    Store store = MakeStore();
    EXPECT_EQ(AddEntry(store, "/a", u""), 0u);
    EXPECT_EQ(AddEntry(store, "/a", u"LONGER"), 0u);
    EXPECT_EQ(AddEntry(store, "/b", u"a value far longer than the value area"), 1u);
    EXPECT_EQ(ValueOf(store, "/a"), u"LONGER");
    EXPECT_EQ(Text(store->GetValue(0)), u"LONGER");
    EXPECT_EQ(ValueOf(store, "/b"), u"a value far longer than the value area");
}

TEST(FastArrayAdd, EmptyKeyGivesAnIdThatIsInvalidAtOnce) {
    Store store = MakeStore();
    // The id is given out and counted, but an entry without key bytes is the mark of a deleted
    // one, so ValidId refuses it straight away. The lookup still finds it, which makes a second
    // Add return the same id instead of creating another.
    const unsigned id = store->Add(U(""), 0, U(Bytes(u"v")), 2, nullptr, 0);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(store->NumKeys(), 1u);
    EXPECT_FALSE(store->ValidId(id));
    EXPECT_TRUE(Text(store->GetValue(id)).empty());
    EXPECT_EQ(store->FindId(U(""), 0), id);
    EXPECT_EQ(store->Add(U(""), 0, U(Bytes(u"w")), 2, nullptr, 0), id);
    EXPECT_EQ(store->NumKeys(), 1u);
    // The iteration still stands on id 0 first; the dictionary's validity test skips it.
    EXPECT_EQ(Pass(store), (std::vector<unsigned>{0}));
}

TEST(FastArrayAdd, OverlongKeyValueOrAcceleratorIsRefused) {
    // Lengths are kept in 16 bits, so 65535 is the largest that fits and 65536 the first that must
    // be refused.
    const std::string big(65536, 'x'), max(65535, 'x');
    struct Case {
        // Reference members avoid copying the big strings. The temporaries made from literals live
        // as long as the array because the aggregate is initialized with braces; giving Case a
        // constructor would end that and leave the references dangling.
        const std::string& key;
        const std::string& value;
        const std::string& accel;
        bool refused;
    } cases[] = {{big, "v", "", true},
                 {"/k", big, "", true},
                 {"/k", "v", big, true},
                 {max, max, max, false}};
    for (const Case& c : cases) {
        Store store = MakeStore();
        const unsigned id = store->Add(U(c.key), c.key.size(), U(c.value), c.value.size(),
                                       c.accel.empty() ? nullptr : U(c.accel), c.accel.size());
        EXPECT_EQ(id == kNoId, c.refused);
        EXPECT_EQ(store->Faulted(), c.refused);
        // A refusal must leave nothing behind: no key, no id, just the fault mark. The last case
        // has key, value and accelerator all at the limit together and must be accepted.
        EXPECT_EQ(store->NumKeys(), c.refused ? 0u : 1u);
        EXPECT_EQ(store->NumIds(), c.refused ? 0u : 1u);
    }
}

TEST(FastArrayAdd, ReadWhileAddBlockIsOpenKeepsIdsAndBlocksInStep) {
    Store store = MakeStore();
    AddEntry(store, "/t/1", u"one");
    AddEntry(store, "/t/2", u"two");
    FastArrayOptions options;
    // Two entries were added, so base 2 appends the file as ids 2 to 4. Reading also closes the
    // add block although it holds only 2 of its 100 entries. Otherwise the next Add would fill
    // that block while its id, 5, belongs after the file's.
    options.baseId = 2;
    ASSERT_EQ(ReadFile(store, File2x(kThree, options)), kReadOk);
    EXPECT_EQ(store->AddBlock(), -1);
    EXPECT_EQ(AddEntry(store, "/t/3", u"three"), 5u);
    ASSERT_EQ(store->NumBlocks(), 3u);
    EXPECT_EQ(store->Block(2).baseId, 5u);
    EXPECT_EQ(ValueOf(store, "/t/1"), u"one");
    EXPECT_EQ(ValueOf(store, "/app/title"), u"Main window");
    EXPECT_EQ(ValueOf(store, "/t/3"), u"three");
    EXPECT_EQ(Pass(store), (std::vector<unsigned>{0, 1, 2, 3, 4, 5}));
}

TEST(FastArrayAdd, AcceleratorOfExistingKeyBecomesBlockFirstOrReplaces) {
    Store store = MakeStore();
    ASSERT_EQ(ReadFile(store, File2x(kThree)), kReadOk);  // no accelerators
    const std::string v = Bytes(u"Title"), a = Bytes(u"T"), b = Bytes(u"Ti");
    EXPECT_EQ(store->Add(U(std::string("/app/title")), 10, U(v), v.size(), U(a), a.size()), 2u);
    const cFarray& block = store->Block(0);
    // The block had no accelerators at all, so the first one given to an existing key starts its
    // slot table. The second call finds that slot and replaces the text: 2 bytes for "T", then 4
    // for "Ti".
    ASSERT_EQ(block.numAccels, 1u);
    EXPECT_EQ(block.accelIds[0], 2u);
    EXPECT_EQ(block.accelLengths[0], 2u);
    EXPECT_EQ(store->Add(U(std::string("/app/title")), 10, U(v), v.size(), U(b), b.size()), 2u);
    EXPECT_EQ(block.numAccels, 1u);
    EXPECT_EQ(block.accelLengths[0], 4u);
    // Another entry of the block has no text and gets none.
    EXPECT_EQ(store->Add(U(std::string("/app/ok")), 7, U(v), v.size(), U(a), a.size()), 0u);
    EXPECT_EQ(block.numAccels, 1u);
}

TEST(FastArrayAdd, ManyKeysAreFoundAndMissesMiss) {
    Store store = MakeStore();
    const unsigned count = 5000;
    for (unsigned i = 0; i < count; ++i)
        ASSERT_EQ(
            AddEntry(store, "$$$/App/S" + std::to_string(i % 37) + "/I" + std::to_string(i), u"v"),
            i);
    for (unsigned i = 0; i < count; ++i) {
        EXPECT_EQ(Find(store, "$$$/App/S" + std::to_string(i % 37) + "/I" + std::to_string(i)), i);
        // The missing keys differ from present ones in a single letter and have the same length
        // and section, so neither length nor prefix is enough to tell them apart.
        EXPECT_EQ(Find(store, "$$$/App/S" + std::to_string(i % 37) + "/X" + std::to_string(i)),
                  kNoId);
    }
    // The division is exact, 5000 / 100 = 50. With a count that is not a multiple of the block
    // size, one more block would be expected.
    EXPECT_EQ(store->NumBlocks(), count / kBlockEntries);
}

// ---------------------------------------------------------------------------------------
// Iteration, key copies, accelerator search

TEST(FastArrayIteration, EmptyStoreAndSingleIdPasses) {
    Store store = MakeStore();
    EXPECT_FALSE(store->HasMoreItem());
    // Asked twice on purpose: on an empty store the rewind after the first "no" must not make the
    // second call answer "yes".
    EXPECT_FALSE(store->HasMoreItem());
    AddEntry(store, "/only", u"x");
    // The second round shows that reaching the end rewinds the iteration, so id 0 comes again
    // without any reset call.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_TRUE(store->HasMoreItem());
        EXPECT_EQ(store->NextItem(), 0u);
        EXPECT_FALSE(store->HasMoreItem());
    }
}

TEST(FastArrayKeys, GetDataCapacities) {
    Store store = MakeStore();
    AddEntry(store, "/abc", u"x");  // key length 4
    struct Case {
        unsigned capacity;
        bool ok;
        unsigned char first;  // out[0] afterwards
    } cases[] = {{64, true, '/'}, {5, true, '/'}, {4, false, 0}, {1, false, 0}, {0, false, '#'}};
    // The key "/abc" needs 5 bytes with its terminator. Capacities 4 and 1 fail but still leave an
    // empty string, while capacity 0 allows no write at all, so the '#' stays. The length is
    // checked only after success.
    for (const Case& c : cases) {
        unsigned char out[64];
        std::memset(out, '#', sizeof out);
        unsigned short length = 99;
        EXPECT_EQ(store->GetData(0, out, c.capacity, &length), c.ok) << c.capacity;
        EXPECT_EQ(out[0], c.first) << c.capacity;
        if (c.ok) {
            EXPECT_EQ(length, 4);
            EXPECT_STREQ(reinterpret_cast<char*>(out), "/abc");
        }
    }
    unsigned char out[8] = {'#'};
    EXPECT_FALSE(store->GetData(1, out, sizeof out, nullptr));  // no such id: untouched
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(store->FindStringId(1), nullptr);
}

TEST(FastArrayKeys, GetAccelIndexSearchesAscendingIds) {
    const unsigned one[] = {5};
    const unsigned many[] = {0, 3, 4, 9, 200};
    struct Case {
        int count;
        int local;
        const unsigned* ids;
        int expected;
    } cases[] = {{1, 5, one, 0},  {1, 4, one, -1},     {1, 6, one, -1},   {1, 0, one, -1},
                 {5, 0, many, 0}, {5, 9, many, 3},     {5, 200, many, 4}, {5, 5, many, -1},
                 {0, 5, one, -1}, {1, 5, nullptr, -1}, {4, 200, many, -1}};
    // The cases cover the first and last ids, values between and outside them, an empty list and a
    // null one. In the last case 200 is present as the fifth id, but the count of 4 ends the
    // search before it.
    for (const Case& c : cases)
        EXPECT_EQ(FastArray::getAccelIndex(c.count, c.local, c.ids), c.expected)
            << c.count << " " << c.local;
}

// ---------------------------------------------------------------------------------------
// Hostile blocks

TEST(FastArrayHostile, EveryTruncationIsDroppedWholeOnSeekableAndPipeStreams) {
    std::vector<Entry> entries = {{"/m/open", u"Open", u"O"}, {"/m/save", u"Save", u""}};
    const std::string block = RawBlock::Of(entries).Serialize();
    // Each proper prefix is tried, from the empty stream to one byte short of the whole. The cuts
    // thus fall inside every field, and also between fields, where no single read comes up short
    // by itself.
    for (size_t cut = 0; cut < block.size(); ++cut) {
        for (bool pipe : {false, true}) {
            Store store = MakeStore();
            // The store already holds one entry, so a block with base id 0 would be a merge. This
            // shows that an incomplete block leaves earlier ids, blocks and values as they were.
            AddEntry(store, "/before", u"kept");
            int result;
            if (pipe) {
                PipeBuf buf(block.substr(0, cut));
                std::istream in(&buf);
                result = store->Read(in, 0, quarbit::kLittleEndian);
            } else {
                result = ReadBlock(store, block.substr(0, cut));
            }
            EXPECT_EQ(result, kReadDamaged) << cut << (pipe ? " pipe" : "");
            EXPECT_TRUE(store->Faulted());
            EXPECT_EQ(store->NumIds(), 1u);
            EXPECT_EQ(store->NumBlocks(), 1u);
            EXPECT_EQ(ValueOf(store, "/before"), u"kept");
            EXPECT_EQ(Find(store, "/m/open"), kNoId);
        }
    }
    for (bool pipe : {false, true}) {  // the whole block reads on both kinds of stream
        Store store = MakeStore();
        PipeBuf buf(block);
        std::istringstream seekable(block);
        std::istream piped(&buf);
        EXPECT_EQ(store->Read(pipe ? piped : static_cast<std::istream&>(seekable), 0,
                              quarbit::kLittleEndian),
                  kReadOk);
        EXPECT_EQ(ValueOf(store, "/m/save"), u"Save");
    }
}

TEST(FastArrayHostile, InconsistentBlocksAreDroppedWithoutChangingTheStore) {
    const std::vector<Entry> entries = {
        {"/m/open", u"Open", u"O"}, {"/m/save", u"Save", u""}, {"/m/quit", u"Quit", u""}};
    struct Case {
        const char* name;
        // Alters one thing in a block that is otherwise correct, so a rejection can be traced to
        // that field.
        std::function<void(RawBlock&)> spoil;
    } cases[] = {
        {"live count above id count", [](RawBlock& b) { b.live = 4; }},
        {"huge id count", [](RawBlock& b) { b.n = 0x40000000; }},
        {"key offset outside area", [](RawBlock& b) { b.keyOffsets[2] = b.keyData.size(); }},
        {"key length outside area", [](RawBlock& b) { b.keyLengths[0] = 200; }},
        {"value offset outside area", [](RawBlock& b) { b.valueOffsets[1] = 0xFFFFFFFF; }},
        {"value length outside area", [](RawBlock& b) { b.valueLengths[2] = 9; }},
        {"key data size beyond the stream", [](RawBlock& b) { b.keyDataSizeAs = 0xFFFFFFF0; }},
        {"value data size beyond the stream", [](RawBlock& b) { b.valueDataSizeAs = 1u << 30; }},
        {"bucket number 1021", [](RawBlock& b) { b.bucketNumbers[0] = 1021; }},
        {"bucket number repeated", [](RawBlock& b) { b.bucketNumbers[1] = b.bucketNumbers[0]; }},
        {"more bucket records than buckets", [](RawBlock& b) { b.bucketRecordsAs = 5000; }},
        {"huge bucket id count", [](RawBlock& b) { b.bucketCounts[0] = 0x3FFFFFFF; }},
        {"local index not below id count", [](RawBlock& b) { b.bucketIds[0] = 3; }},
        {"local index listed twice", [](RawBlock& b) { b.bucketIds[1] = b.bucketIds[0]; }},
        {"accelerator id not below id count", [](RawBlock& b) { b.accelIds[0] = 3; }},
        {"accelerator span outside area", [](RawBlock& b) { b.accelLengths[0] = 4; }},
        {"huge accelerator count", [](RawBlock& b) { b.accelCountAs = 0x7FFFFFFF; }},
        {"accelerator data size beyond the stream",
         [](RawBlock& b) { b.accelDataSizeAs = 0xFFFFFFFF; }},
    };
    // Several cases miss the limit by the smallest step. With three entries, 3 is the first
    // invalid index; the last value, "Quit", has 8 bytes at the end of its area, so a length of 9
    // runs over by one.
    for (const Case& c : cases) {
        RawBlock raw = RawBlock::Of(entries);
        // The cases that repeat a bucket number or an index change element 1 to match element 0.
        // That makes a true duplicate only if the three keys fall into three different buckets, so
        // new keys must keep this condition.
        ASSERT_EQ(raw.bucketNumbers.size(), 3u);
        c.spoil(raw);
        // Into an empty store, and as a merge over a store holding the same keys.
        for (bool merge : {false, true}) {
            Store store = MakeStore();
            // The earlier value must survive even when the damage lies in the accelerators at the
            // very end of the block. So no value may be replaced until the whole block has been
            // read and checked.
            if (merge) {
                ASSERT_EQ(ReadFile(store, File2x({{"/m/save", u"Old", u""}})), kReadOk);
            }
            EXPECT_EQ(ReadBlock(store, raw.Serialize()), kReadDamaged) << c.name;
            EXPECT_TRUE(store->Faulted());
            EXPECT_EQ(store->NumIds(), merge ? 1u : 0u) << c.name;
            EXPECT_EQ(store->NumBlocks(), merge ? 1u : 0u);
            if (merge) {
                EXPECT_EQ(ValueOf(store, "/m/save"), u"Old") << c.name;
            }
        }
    }
}

TEST(FastArrayHostile, MergeFoldingMoreEntriesThanTheLiveCountIsDropped) {
    Store store = MakeStore();
    ASSERT_EQ(ReadFile(store, File2x(kThree)), kReadOk);
    RawBlock raw = RawBlock::Of(kThree);
    // A live count of 1 is acceptable by itself, being no more than the 3 entries. The
    // contradiction appears only when matching keys are counted, as 3 folds would take the live
    // count below zero.
    raw.live = 1;  // three entries would fold into earlier ones
    EXPECT_EQ(ReadBlock(store, raw.Serialize()), kReadDamaged);
    EXPECT_EQ(ValueOf(store, "/app/ok"), u"OK");
    EXPECT_EQ(store->NumIds(), 3u);
}

TEST(FastArrayHostile, KeylessBlockIgnoresBucketRecordCountAndEmptyBlockIsDropped) {
    RawBlock raw = RawBlock::Of(kThree);
    // Serialize now leaves out the keys and bucket lists but still writes the record count. A
    // reader that acted on the 77 would take the accelerator count for bucket data and fail.
    raw.flag = 'N';
    raw.bucketRecordsAs = 77;  // bucket records exist only with keys
    Store store = MakeStore();
    EXPECT_EQ(ReadBlock(store, raw.Serialize()), kReadOk);
    EXPECT_EQ(Text(store->GetValue(2)), u"Main window");

    // A block with no entries is well formed, so the result is kReadOk without a fault. Keeping it
    // would add a block that owns no ids, and so it is dropped.
    RawBlock empty = RawBlock::Of({});
    Store other = MakeStore();
    EXPECT_EQ(ReadBlock(other, empty.Serialize()), kReadOk);
    EXPECT_EQ(other->NumBlocks(), 0u);
    EXPECT_FALSE(other->Faulted());
}

// Carrying the fast array into the hash table (a 1.x file read over it) takes what the store
// counts and iterates: a keyed entry that no bucket lists is carried (found by no lookup
// before or after, iterated and counted both times), and a deleted entry listed under a
// bucket is not carried as an empty key.
TEST(FastArrayLayering, UnlistedKeysAreCarriedAndDeletedEntriesAreNot) {
    // Puts a 2.0 header before the block: the 21-byte signature, major 2, minor 0, one zero byte
    // and an empty header text. The explicit lengths are needed because the strings contain zero
    // bytes. Minor 0 has no order flag, so the block is read in native order, matching Serialize.
    auto file20 = [](const RawBlock& block) {
        return std::string("Lexvana Binary Format", 21) + std::string("\x02\x00\x00", 3) +
               std::string(4, '\0') + block.Serialize();
    };
    std::ostringstream update(std::ios::out | std::ios::binary);
    dictwriter::writeCompiled15(update, {{"/c", u"C", u""}}, false);
    // Each key is copied into the list before Release gives its buffer back, and null results are
    // skipped. Sorting makes the comparison independent of iteration order, which may change when
    // the entries move to the hash table.
    auto keys = [](Dictionary& dict) {
        std::vector<std::string> out;
        while (dict.HasMoreKey()) {
            char* key = dict.NextKey();
            if (key) out.push_back(key);
            Dictionary::Release(&key);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    auto value = [](Dictionary& dict, const char* literal) {
        const UnicodeRun run = dict.Lookup(literal, nullptr).GetRun();
        return std::u16string(reinterpret_cast<const char16_t*>(run.GetData()), run.GetLength());
    };
    RawBlock unlisted = RawBlock::Of({{"/a", u"A", u""}, {"/b", u"B", u""}});
    // The bucket lists are rebuilt with a single record that names entry 0. "/b" keeps its key and
    // value and is still counted in n and live, but no bucket leads to it.
    unlisted.bucketNumbers = {static_cast<uint16_t>(HashFunc(U("/a"), 2))};
    unlisted.bucketCounts = {1};
    unlisted.bucketIds = {0};
    RawBlock deleted = RawBlock::Of({{"/a", u"A", u""}, {"/d", u"D", u""}});
    // A key length of 0 turns entry 1 into a deleted one while its bucket still lists it. The live
    // count is lowered to 1 to agree with that.
    deleted.keyLengths[1] = 0;
    deleted.live = 1;
    struct Case {
        const char* name;
        RawBlock block;
        std::vector<std::string> before;
    } cases[] = {
        {"keyed entry listed nowhere", unlisted, {"/a", "/b"}},
        {"deleted entry listed", deleted, {"/a"}},
    };
    for (const Case& c : cases) {
        Dictionary dict(true);
        std::istringstream base(file20(c.block), std::ios::in | std::ios::binary);
        dict.Read(&base);
        ASSERT_TRUE(dict.IsValid()) << c.name;
        ASSERT_EQ(keys(dict), c.before) << c.name;
        ASSERT_EQ(dict.NumKeys(), static_cast<long>(c.before.size())) << c.name;
        // "/b" gives an empty value in both cases for different reasons: in the first it exists
        // but is listed in no bucket, in the second the block has no such key.
        EXPECT_EQ(value(dict, "/b"), u"") << c.name;
        std::istringstream in(update.str(), std::ios::in | std::ios::binary);
        dict.Read(&in);
        EXPECT_TRUE(dict.IsValid()) << c.name;
        EXPECT_EQ(dict.LastReadReport().layering, Layering::kCarried) << c.name;
        std::vector<std::string> after = c.before;
        // "/c" sorts after the keys already in the list, so appending it keeps the expected list
        // in the sorted order that keys() returns.
        after.push_back("/c");
        EXPECT_EQ(keys(dict), after) << c.name;
        EXPECT_EQ(dict.NumKeys(), static_cast<long>(after.size())) << c.name;
        EXPECT_EQ(value(dict, "/a"), u"A") << c.name;
        EXPECT_EQ(value(dict, "/b"), u"") << c.name;
        EXPECT_EQ(value(dict, "/c"), u"C") << c.name;
    }
}
