// SPDX-License-Identifier: MIT
// The exact key index that lookups ask instead of walking the 1021 bucket chains: whatever
// was layered and merged, it finds what the bucket walk finds, and the values it hands out
// (shared with the store, not copied) never change afterwards and outlive their dictionary.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DictionaryEntry.h"
#include "FastArray.h"
#include "HashTable.h"
#include "KeyIndex.h"
#include "dictionary_fixtures.h"

using namespace quarbit_private;
using dicttest::lookup;
using dicttest::readMore;
using dictwriter::Entry;

namespace {

const unsigned char* U(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
std::u16string Text(const UnicodeRun& run) { return dicttest::units(run); }

// Keys of one bucket (they differ only at unsampled bytes) and keys sharing a prefix.
std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    for (int i = 0; i < 30; ++i) {
        std::string key = "/oobe/yyyyyyyyyyyyyyyyyyy";
        key[2] = static_cast<char>('a' + i % 26);
        key[3] = static_cast<char>('a' + i / 26);
        keys.push_back(key);
        keys.push_back("/Application/Section/Item" + std::to_string(i));
    }
    return keys;
}

std::vector<Entry> EntriesOf(const std::vector<std::string>& keys, const std::u16string& tag,
                             size_t from, size_t to) {
    std::vector<Entry> entries;
    for (size_t i = from; i < to && i < keys.size(); ++i) {
        const std::string n = std::to_string(i);
        entries.push_back({keys[i], tag + std::u16string(n.begin(), n.end()), u""});
    }
    return entries;
}

// What Find's walk of the key's bucket returns, as text ("<none>" for a miss).
std::u16string ChainWalk(const HashTableGeneric& table, const std::string& key) {
    ByteRunKey probe(U(key), key.size(), false);
    const HashItem* found = table.Find(probe);
    return found ? Text(static_cast<const DictionaryEntry*>(found)->GetValue()) : u"<none>";
}
std::u16string Indexed(const HashTable<ByteRunKey, DictionaryEntry>& table,
                       const std::string& key) {
    UnicodeRun value;
    return table.Search(U(key), key.size(), value) ? Text(value) : u"<none>";
}

void ReadTable(HashTable<ByteRunKey, DictionaryEntry>& table, const std::string& file) {
    std::istringstream in(file, std::ios::in | std::ios::binary);
    in.seekg(24);  // after the common header of the 1.x forms
    ASSERT_EQ(table.Read(in, file[21], file[22], file[23]), 0);
}

// The first id listed under the key's bucket whose key is the key: what FindId must give.
unsigned BucketWalk(const FastArray& store, const std::string& key) {
    for (uint32_t id : store.BucketIds(dicttest::bucketOf(key))) {
        unsigned char buffer[256];
        unsigned short length = 0;
        if (store.GetData(id, buffer, sizeof buffer, &length) && length == key.size() &&
            std::memcmp(buffer, key.data(), length) == 0)
            return id;
    }
    return kNoId;
}

}  // namespace

TEST(LookupIndex, HashTableSearchFindsWhatTheChainWalkFindsWhateverIsLayered) {
    const auto keys = Keys();
    HashTable<ByteRunKey, DictionaryEntry> table;
    // A 1.0 file, a 1.5 file over part of it, records that repeat a key within one record
    // (the earlier wins) and two records for one bucket (the later wins), and a record filed
    // under a bucket its key does not hash to (never found by either).
    ReadTable(table, dicttest::compiled10(EntriesOf(keys, u"ten ", 0, 40)));
    ReadTable(table, dicttest::compiled15(EntriesOf(keys, u"fifteen ", 20, 60)));
    const std::string k = keys[0];
    const uint16_t b = dicttest::bucketOf(k);
    ReadTable(table,
              dicttest::records15({{b, {{k, u"first of record", u""}, {k, u"second", u""}}},
                                   {b, {{k, u"later record", u""}}},
                                   {uint16_t((b + 1) % 1021), {{keys[1], u"misfiled", u""}}}}));
    for (const std::string& key : keys)
        EXPECT_EQ(Indexed(table, key), ChainWalk(table, key)) << key;
    EXPECT_EQ(Indexed(table, k), u"later record");
    EXPECT_EQ(Indexed(table, "/Application/Section/Missing"), u"<none>");

    // Insert and Remove keep the index in step: the newer equal item is found, and after
    // removing it the older one is found again.
    ByteRunKey key(U(k), k.size(), false);
    const std::u16string newer = u"inserted";
    table.Insert(new DictionaryEntry(key, reinterpret_cast<const unsigned char*>(newer.data()),
                                     newer.size() * 2));
    EXPECT_EQ(Indexed(table, k), u"inserted");
    delete table.Remove(key);
    EXPECT_EQ(Indexed(table, k), u"later record");
    for (int n = 0; n < 3; ++n) delete table.Remove(key);
    EXPECT_EQ(Indexed(table, k), ChainWalk(table, k));
    EXPECT_EQ(Indexed(table, k), u"ten 0");
    delete table.Remove(key);
    EXPECT_EQ(Indexed(table, k), u"<none>");
}

TEST(LookupIndex, CompiledReadsIndexEveryEntryTheyLink) {
    // The empty key follows the same order as every other key: the first of a record, the
    // later of two records.
    for (auto write : {&dicttest::records10, &dicttest::records15}) {
        HashTable<ByteRunKey, DictionaryEntry> table;
        ReadTable(table, write({{0, {{"", u"first", u""}, {"", u"second", u""}}},
                                {0, {{"", u"later record", u""}, {"", u"after it", u""}}}},
                               false));
        EXPECT_EQ(Indexed(table, ""), u"later record");
        EXPECT_EQ(Indexed(table, ""), ChainWalk(table, ""));
    }
    // A 1.0 read cut short links nothing, so nothing of it is indexed either.
    const std::string k = "/Application/Section/Item1";
    const uint16_t b = dicttest::bucketOf(k);
    const std::string cut =
        dicttest::records10({{b, {{k, u"read", u""}, {"/other", u"cut short", u""}}}}, false);
    HashTable<ByteRunKey, DictionaryEntry> table;
    std::istringstream in(cut.substr(0, cut.size() - 2), std::ios::in | std::ios::binary);
    in.seekg(24);
    EXPECT_EQ(table.Read(in, 1, 0, 0), -1);
    EXPECT_EQ(Indexed(table, k), u"<none>");
    EXPECT_EQ(Indexed(table, "/other"), u"<none>");
    EXPECT_EQ(table.NumItems(), 0);
}

TEST(LookupIndex, LayeredTextAndCompiledFilesInTheHashTableStore) {
    const auto keys = Keys();
    auto dict = dicttest::readDict(dicttest::compiled15(EntriesOf(keys, u"base ", 0, 60)), false);
    readMore(*dict,
             dicttest::text(EntriesOf(keys, u"text ", 10, 30), dictwriter::TextForm::Utf16LE));
    readMore(*dict, dicttest::compiled10(EntriesOf(keys, u"top ", 25, 35)));
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string n = std::to_string(i);
        const std::u16string expected = (i >= 25 && i < 35   ? u"top "
                                         : i >= 10 && i < 30 ? u"text "
                                                             : u"base ") +
                                        std::u16string(n.begin(), n.end());
        EXPECT_EQ(lookup(*dict, keys[i].c_str()), expected) << keys[i];
    }
}

TEST(LookupIndex, FastArrayFindsTheFirstListedIdAcrossAppendedAndMergedBlocks) {
    const auto keys = Keys();
    auto store = RefCountPtr<FastArray>(FastArray::Make());
    auto readBlock = [&store](const std::vector<Entry>& entries, uint32_t baseId) {
        dictwriter::FastArrayOptions options;
        options.baseId = baseId;
        std::ostringstream out(std::ios::out | std::ios::binary);
        dictwriter::writeCompiled2x(out, entries, options);
        std::istringstream in(out.str(), std::ios::in | std::ios::binary);
        in.seekg(25);
        uint32_t length = 0;
        in.read(reinterpret_cast<char*>(&length), 4);
        in.seekg(length, std::ios::cur);
        ASSERT_EQ(store->Read(in, 0, quarbit::kLittleEndian), kReadOk);
    };
    readBlock(EntriesOf(keys, u"base ", 0, 40), 0);
    readBlock(EntriesOf(keys, u"appended ", 30, 50), store->NumIds());  // keys 30..39: base stays
    // A merge: shorter and longer values for known keys, and new keys.
    std::vector<Entry> merged = EntriesOf(keys, u"m", 0, 5);
    for (auto& e : EntriesOf(keys, u"a much longer merged value ", 5, 10)) merged.push_back(e);
    for (auto& e : EntriesOf(keys, u"new ", 50, 60)) merged.push_back(e);
    readBlock(merged, 0);
    // Lines of a text dictionary, replacing values and adding keys.
    const std::u16string line = u"added";
    store->Add(U(keys[12]), static_cast<unsigned>(keys[12].size()),
               reinterpret_cast<const unsigned char*>(line.data()), 10, nullptr, 0);

    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string& key = keys[i];
        const unsigned id = store->FindId(U(key), key.size());
        EXPECT_EQ(id, BucketWalk(*store, key)) << key;
        UnicodeRun found;
        ASSERT_TRUE(store->Find(U(key), key.size(), found)) << key;
        EXPECT_EQ(Text(found), Text(store->GetValue(id))) << key;
        const std::string n = std::to_string(i);
        const std::u16string number(n.begin(), n.end());
        const std::u16string expected = i < 5     ? u"m" + number
                                        : i < 10  ? u"a much longer merged value " + number
                                        : i == 12 ? u"added"
                                        : i < 40  ? u"base " + number
                                        : i < 50  ? u"appended " + number
                                                  : u"new " + number;
        EXPECT_EQ(Text(found), expected) << key;
    }
    UnicodeRun none;
    EXPECT_FALSE(store->Find(U(std::string("/nothing")), 8, none));
}

// A value once handed out never changes: a later read that gives its key a new value
// (shorter ones used to be written over the old bytes) leaves it as it was. A long value has
// a block of its own, which the replacement would give back at once if it did not wait for
// the value.
TEST(LookupIndex, HandedOutValuesStayAsTheyWereWhenTheirKeyIsReplaced) {
    const std::vector<Entry> shorter = {{"/k", u"short", u""}};
    for (const std::u16string& original :
         {std::u16string(u"the original value"), std::u16string(5000, u'v') + u"end"}) {
        const std::vector<Entry> base = {{"/k", original, u""}, {"/j", u"other", u""}};
        for (bool fastArray : {true, false}) {
            for (const std::string& first : {dicttest::compiled2x(base),
                                             dicttest::text(base, dictwriter::TextForm::Utf16LE)}) {
                auto dict = dicttest::readDict(first, fastArray);
                Lexvana held = dict->Lookup("/k", nullptr);
                readMore(*dict, dicttest::text(shorter, dictwriter::TextForm::Utf16LE));
                readMore(*dict, dicttest::compiled2x(shorter));  // a merge when it is a fast array
                EXPECT_EQ(lookup(*dict, "/k"), u"short") << fastArray;
                // Compared whole, without printing 5000 characters when they differ.
                EXPECT_TRUE(Text(held.GetRun()) == original)
                    << fastArray << ", " << original.size();
            }
        }
    }
}

TEST(LookupIndex, HandedOutValuesOutliveTheirDictionary) {
    const std::vector<Entry> entries = {{"/a", u"first value", u""}, {"/b", u"second value", u""}};
    const std::vector<std::pair<std::string, bool>> forms = {
        {dicttest::compiled2x(entries), true},
        {dicttest::compiled15(entries), false},
        {dicttest::compiled10(entries), false},
        {dicttest::text(entries, dictwriter::TextForm::Utf16LE), true},
        {dicttest::text(entries, dictwriter::TextForm::Utf16LE), false},
    };
    for (const auto& [bytes, fastArray] : forms) {
        auto dict = dicttest::readDict(bytes, fastArray);
        Lexvana a = dict->Lookup("/a", nullptr);
        Lexvana copy = a;
        // A replaced text entry of the hash-table store is kept while its value is out.
        readMore(*dict, dicttest::text({{"/b", u"replaced", u""}}, dictwriter::TextForm::Utf16LE));
        Lexvana b = dict->Lookup("/b", nullptr);
        dict.reset();
        EXPECT_EQ(Text(a.GetRun()), u"first value");
        EXPECT_EQ(Text(copy.GetRun()), u"first value");
        EXPECT_EQ(Text(b.GetRun()), u"replaced");
    }
}

TEST(LookupIndex, KeyIndexEraseKeepsEveryOtherKeyReachable) {
    // Keys crowding a small index: erasing from the middle of probe runs (also runs that
    // wrap around the end) must leave every other key findable.
    std::vector<std::string> keys;
    for (int i = 0; i < 500; ++i) keys.push_back("key number " + std::to_string(i));
    KeyIndex index;
    index.Reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_TRUE(
            index.Insert({U(keys[i]), nullptr, uint32_t(keys[i].size()), 0, uint32_t(i), 0}));
    EXPECT_FALSE(index.Insert({U(keys[3]), nullptr, uint32_t(keys[3].size()), 0, 999, 0}));
    for (size_t i = 0; i < keys.size(); i += 3)
        EXPECT_TRUE(index.Erase(U(keys[i]), keys[i].size()));
    for (size_t i = 0; i < keys.size(); ++i) {
        const KeyIndex::Slot* slot = index.Find(U(keys[i]), keys[i].size());
        if (i % 3 == 0) {
            EXPECT_EQ(slot, nullptr) << keys[i];
        } else {
            ASSERT_NE(slot, nullptr) << keys[i];
            EXPECT_EQ(slot->id, i);
        }
    }
    EXPECT_EQ(index.Size(), keys.size() - (keys.size() + 2) / 3);
}

// Values taken by iteration show the entry's own bytes in the hash-table store: they must
// stay as they were when the entry is replaced and when the dictionary goes.
TEST(LookupIndex, IteratedValuesOfTheHashTableStoreOutliveTheirEntries) {
    const std::vector<Entry> entries = {{"/a", u"first value", u""},
                                        {"/b", u"second, longer value", u""}};
    for (const std::string& bytes : {dicttest::compiled15(entries), dicttest::compiled10(entries),
                                     dicttest::text(entries, dictwriter::TextForm::Utf8)}) {
        auto dict = dicttest::readDict(bytes, false);
        std::vector<UnicodeRun> held;
        while (dict->HasMoreKey()) {
            char* key = dict->NextKey();
            UnicodeRun value;
            ASSERT_TRUE(dict->CurrentValue(value));
            held.push_back(value);
            Dictionary::Release(&key);
        }
        ASSERT_EQ(held.size(), 2u);
        std::vector<std::u16string> texts;
        for (const UnicodeRun& run : held) texts.push_back(Text(run));
        readMore(*dict, dicttest::text({{"/a", u"x", u""}, {"/b", u"y", u""}},
                                       dictwriter::TextForm::Utf16LE));
        EXPECT_EQ(lookup(*dict, "/a"), u"x");
        dict.reset();
        for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(Text(held[i]), texts[i]);
        EXPECT_TRUE(std::find(texts.begin(), texts.end(), u"first value") != texts.end());
    }
}

// A compiled file of the other store moves the entries over and empties (or replaces) the
// store they were in: values handed out of that store stay valid and unchanged.
TEST(LookupIndex, HandedOutValuesSurviveTheMoveToTheOtherStore) {
    const std::vector<Entry> before = {{"/a", u"held value", u""}, {"/b", u"other", u""}};
    const std::vector<Entry> after = {{"/b", u"from the later file", u""}};
    for (bool tableFirst : {true, false}) {
        auto dict = tableFirst ? dicttest::readDict(dicttest::compiled15(before), false)
                               : dicttest::readDict(dicttest::compiled2x(before), true);
        Lexvana held = dict->Lookup("/a", nullptr);
        readMore(*dict, tableFirst ? dicttest::compiled2x(after) : dicttest::compiled15(after));
        EXPECT_EQ(dict->UsesFastArray(), tableFirst);
        EXPECT_EQ(lookup(*dict, "/a"), u"held value");
        EXPECT_EQ(lookup(*dict, "/b"), u"from the later file");
        dict.reset();
        EXPECT_EQ(Text(held.GetRun()), u"held value") << tableFirst;
    }
}
