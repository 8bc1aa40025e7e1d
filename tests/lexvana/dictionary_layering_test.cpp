// SPDX-License-Identifier: MIT
// Reads that come while a key iteration is under way, and compiled files whose form uses the
// other store than the one in use, layered over what was read before.
#include <gtest/gtest.h>

#include <new>

#include "dictionary_fixtures.h"
#include "failing_allocations.h"
#include "quarbit_dictionary.h"

using namespace dicttest;

namespace {

using Listing = std::vector<std::pair<std::string, std::u16string>>;

// The first value the iteration yields for each key: the one lookups must find.
std::map<std::string, std::u16string> firstValues(Dictionary& dict) {
    std::map<std::string, std::u16string> out;
    for (auto& [key, value] : dumpAll(dict)) out.emplace(key, value);
    return out;
}

void expectLookups(Dictionary& dict, const std::map<std::string, std::u16string>& expected,
                   const std::string& name) {
    for (const auto& [key, value] : expected)
        EXPECT_EQ(lookup(dict, ("$$$" + key).c_str()), value) << name << ", key " << key;
}

std::string storeName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "FastArray" : "HashTable";
}

class ReadDuringIteration : public ::testing::TestWithParam<bool> {};

// The pass stands on "a" (the first key in either store) when the read comes: a text line
// replacing "a" deletes the entry under the cursor in the hash table, a compiled file of the
// other store moves every entry. The pass ends; the position holds no key, and the next
// HasMoreKey starts a new pass over everything.
TEST_P(ReadDuringIteration, EndsThePassAndTheNextStartsAfresh) {
    struct Case {
        const char* name;
        std::string update;
        std::map<std::string, std::u16string> after;
    } cases[] = {
        {"text replacing the current key", "$$$a=3\n", {{"a", u"3"}, {"b", u"2"}}},
        {"text replacing every key", "$$$b=4\n$$$a=3\n", {{"a", u"3"}, {"b", u"4"}}},
        {"text adding a key", "$$$c=5\n", {{"a", u"1"}, {"b", u"2"}, {"c", u"5"}}},
        {"1.0 file", compiled10({{"a", u"x", u""}}), {{"a", u"x"}, {"b", u"2"}}},
        {"1.5 file", compiled15({{"a", u"x", u""}}), {{"a", u"x"}, {"b", u"2"}}},
        {"2.1 file", compiled2x({{"a", u"y", u""}}), {{"a", u"y"}, {"b", u"2"}}},
        {"null stream", "", {{"a", u"1"}, {"b", u"2"}}},
    };
    for (const Case& c : cases) {
        Dictionary dict(GetParam());
        readMore(dict, "$$$a=1\n$$$b=2\n");
        ASSERT_TRUE(dict.HasMoreKey());
        char* current = dict.NextKey();
        ASSERT_STREQ(current, "a");
        Dictionary::Release(&current);
        if (c.update.empty()) {
            dict.Read(nullptr);
        } else {
            readMore(dict, c.update);
        }
        char* none = dict.NextKey();
        EXPECT_EQ(none, nullptr) << c.name;
        Dictionary::Release(&none);
        quarbit_private::UnicodeRun value;
        EXPECT_FALSE(dict.CurrentValue(value)) << c.name;
        std::string key;
        EXPECT_FALSE(dict.CurrentKey(key)) << c.name;
        EXPECT_EQ(firstValues(dict), c.after) << c.name;
        expectLookups(dict, c.after, c.name);
    }
}

// The same through the public class, the way a host would write it.
TEST_P(ReadDuringIteration, PublicDictionaryReplacingTheCurrentKey) {
    quarbit::Dictionary dict(GetParam());
    std::istringstream base("$$$a=1\n$$$b=2\n", std::ios::in | std::ios::binary);
    dict.Read(&base);
    ASSERT_TRUE(dict.HasMoreKey());
    char* key = dict.NextKey();
    ASSERT_STREQ(key, "a");
    dict.Release(&key);
    std::istringstream update("$$$a=3\n", std::ios::in | std::ios::binary);
    dict.Read(&update);
    std::vector<std::string> keys;
    while (dict.HasMoreKey()) {
        key = dict.NextKey();
        if (key) keys.push_back(key);
        dict.Release(&key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(dict.IsValid());
}

INSTANTIATE_TEST_SUITE_P(BothStores, ReadDuringIteration, ::testing::Bool(), storeName);

enum class Form { kText, k10, k15, k21 };

const char* formName(Form form) {
    switch (form) {
        case Form::kText:
            return "text";
        case Form::k10:
            return "1.0";
        case Form::k15:
            return "1.5";
        case Form::k21:
            return "2.1";
    }
    return "?";
}

std::string fileOf(Form form, const std::vector<dictwriter::Entry>& entries, uint32_t baseId = 0) {
    switch (form) {
        case Form::kText:
            return text(entries, dictwriter::TextForm::Utf16LE);
        case Form::k10:
            return compiled10(entries);
        case Form::k15:
            return compiled15(entries);
        case Form::k21: {
            std::ostringstream out(std::ios::out | std::ios::binary);
            dictwriter::FastArrayOptions options;
            options.baseId = baseId;
            options.headerText = "update";
            dictwriter::writeCompiled2x(out, entries, options);
            return out.str();
        }
    }
    return "";
}

const std::vector<dictwriter::Entry> kBase = {{"/a", u"old", u""}, {"/b", u"B", u""}};
const std::vector<dictwriter::Entry> kUpdate = {{"/a", u"new", u""}, {"/c", u"C", u""}};
const Form kForms[] = {Form::kText, Form::k10, Form::k15, Form::k21};

class Layering : public ::testing::TestWithParam<bool> {};

// Every pair of forms, the other store's included: nothing read before is lost, and the
// update answers as its form's layering rule says: a text line replaces, a 1.x table is
// searched first (the earlier entry of a key stays, so it counts twice), a 2.x block of base
// id 0 merges. Both constructors give the same answers and the same key count.
TEST_P(Layering, EveryPairOfFormsKeepsTheBaseAndTheUpdateWins) {
    const std::map<std::string, std::u16string> expected{
        {"/a", u"new"}, {"/b", u"B"}, {"/c", u"C"}};
    for (Form base : kForms) {
        for (Form update : kForms) {
            const std::string name = std::string(formName(update)) + " over " + formName(base);
            Dictionary dict(GetParam());
            readMore(dict, fileOf(base, kBase));
            readMore(dict, fileOf(update, kUpdate));
            EXPECT_TRUE(dict.IsValid()) << name;
            expectLookups(dict, expected, name);
            EXPECT_EQ(firstValues(dict), expected) << name;
            const bool hashTableUpdate = update == Form::k10 || update == Form::k15;
            EXPECT_EQ(dict.NumKeys(), hashTableUpdate ? 4 : 3) << name;
            EXPECT_EQ(static_cast<long>(dumpAll(dict).size()), dict.NumKeys()) << name;
            // The store in use is the one the last compiled file chose.
            const Form chooser = update != Form::kText ? update : base;
            const bool fast = chooser == Form::kText ? GetParam() : chooser == Form::k21;
            EXPECT_EQ(dict.UsesFastArray(), fast) << name;
            const bool fastBefore = base == Form::kText ? GetParam() : base == Form::k21;
            const bool otherStore = update != Form::kText && fastBefore != (update == Form::k21);
            EXPECT_EQ(dict.LastReadReport().layering, otherStore
                                                          ? quarbit_private::Layering::kCarried
                                                          : quarbit_private::Layering::kNone)
                << name;
        }
    }
}

// A 2.x block whose base id is the number of entries held is appended, whatever store held
// them: a key present in both keeps its first value, as in a fast array read from text.
TEST_P(Layering, AppendedBlockKeepsTheFirstValueOverEveryBase) {
    const std::map<std::string, std::u16string> expected{
        {"/a", u"old"}, {"/b", u"B"}, {"/c", u"C"}};
    for (Form base : kForms) {
        const std::string name = std::string("appended 2.1 over ") + formName(base);
        Dictionary dict(GetParam());
        readMore(dict, fileOf(base, kBase));
        readMore(dict, fileOf(Form::k21, kUpdate, 2));
        EXPECT_TRUE(dict.IsValid()) << name;
        expectLookups(dict, expected, name);
        EXPECT_EQ(dict.NumKeys(), 4) << name;
        EXPECT_EQ(dumpAll(dict).size(), 4u) << name;
    }
}

// A failed compiled read of the other store loses nothing read before, and shows nothing of
// its own beyond what a failed read shows in that store.
TEST_P(Layering, DamagedFileOfTheOtherStoreKeepsWhatWasRead) {
    std::vector<std::string> files;
    if (GetParam()) {
        files = {fileOf(Form::k15, kUpdate), fileOf(Form::k10, kUpdate)};
    } else {
        files = {fileOf(Form::k21, kUpdate)};
    }
    for (const std::string& whole : files) {
        const std::string cut = whole.substr(0, whole.size() - 1);
        Dictionary dict(GetParam());
        readMore(dict, fileOf(Form::kText, kBase));
        readMore(dict, cut);
        EXPECT_FALSE(dict.IsValid());
        EXPECT_EQ(lookup(dict, "/a"), u"old");
        EXPECT_EQ(lookup(dict, "/b"), u"B");
        EXPECT_EQ(lookup(dict, "/c"), u"");
    }
}

// Carrying keeps what lookups find and what the iteration yields, also for keys held twice:
// an appended fast-array entry moves behind the first one, and of a key the hash table holds
// twice the fast array receives the one lookups find.
TEST(LayeredReads, CarriedDuplicatesAnswerAsBefore) {
    Dictionary fast(true);
    readMore(fast, fileOf(Form::k21, {{"/k", u"base", u""}, {"/j", u"1", u""}}));
    readMore(fast, fileOf(Form::k21, {{"/k", u"appended", u""}}, 2));
    ASSERT_EQ(lookup(fast, "/k"), u"base");
    readMore(fast, fileOf(Form::k15, {{"/x", u"X", u""}}));
    EXPECT_TRUE(fast.IsValid());
    EXPECT_FALSE(fast.UsesFastArray());
    EXPECT_EQ(lookup(fast, "/k"), u"base");
    Listing ks;
    for (auto& entry : dumpAll(fast))
        if (entry.first == "/k") ks.push_back(entry);
    EXPECT_EQ(ks, (Listing{{"/k", u"base"}, {"/k", u"appended"}}));

    Dictionary table(false);
    readMore(table, fileOf(Form::k15, {{"/k", u"first", u""}}));
    readMore(table, fileOf(Form::k15, {{"/k", u"second", u""}, {"/j", u"1", u""}}));
    ASSERT_EQ(lookup(table, "/k"), u"second");
    readMore(table, fileOf(Form::k21, {{"/x", u"X", u""}}));
    EXPECT_TRUE(table.IsValid());
    EXPECT_TRUE(table.UsesFastArray());
    EXPECT_EQ(firstValues(table), (std::map<std::string, std::u16string>{
                                      {"/k", u"second"}, {"/j", u"1"}, {"/x", u"X"}}));
    EXPECT_EQ(table.NumKeys(), 3);
}

// Entries the other store cannot hold as they are: the file is refused whole (invalid,
// nothing of it stored, not even the header text), and what was read before stays.
TEST(LayeredReads, FileIsRefusedWhenTheEarlierEntriesCannotAllMove) {
    const std::string longValue(40000, 'v');  // 80000 bytes as UTF-16
    struct Case {
        const char* name;
        bool useFastArray;
        std::string base;
        std::string update;
        const char* kept;  // literal of a base entry that must still answer
    } cases[] = {
        {"empty key into the fast array", false, "=empty key\n/b=B\n", fileOf(Form::k21, kUpdate),
         "/b"},
        {"long value into the fast array", false, "/long=" + longValue + "\n/b=B\n",
         fileOf(Form::k21, kUpdate), "/b"},
        {"key-less block into the hash table", true, "", fileOf(Form::k15, kUpdate), nullptr},
    };
    for (const Case& c : cases) {
        Dictionary dict(c.useFastArray);
        if (c.base.empty()) {
            std::ostringstream out(std::ios::out | std::ios::binary);
            dictwriter::FastArrayOptions options;
            options.withKeys = false;
            dictwriter::writeCompiled2x(out, kBase, options);
            readMore(dict, out.str());
        } else {
            readMore(dict, c.base);
        }
        ASSERT_TRUE(dict.IsValid()) << c.name;
        const long keys = dict.NumKeys();
        const bool fast = dict.UsesFastArray();
        readMore(dict, c.update);
        EXPECT_FALSE(dict.IsValid()) << c.name;
        EXPECT_EQ(dict.LastReadReport().layering, quarbit_private::Layering::kRefused) << c.name;
        EXPECT_EQ(dict.UsesFastArray(), fast) << c.name;
        EXPECT_EQ(dict.NumKeys(), keys) << c.name;
        EXPECT_EQ(lookup(dict, "/c"), u"") << c.name;
        EXPECT_EQ(dict.HeaderText() == nullptr, !c.base.empty()) << c.name;
        if (c.kept) {
            EXPECT_EQ(lookup(dict, c.kept), u"B") << c.name;
        }
    }
    // The empty key answers with its value still.
    Dictionary dict(false);
    readMore(dict, "=empty key\n");
    readMore(dict, fileOf(Form::k21, kUpdate));
    EXPECT_EQ(lookup(dict, "=default"), u"empty key");
}

// Memory that runs out at any allocation of a read that moves the entries to the other
// store leaves nothing behind: the read completes or throws, and once the dictionary is gone
// every byte it took is back. Several keys of one bucket, so that the moved entries of a
// bucket pile up.
TEST(LayeredReads, MemoryRunningOutDuringTheMoveLeavesNothingBehind) {
    std::vector<dictwriter::Entry> base;
    std::string baseText;
    for (int i = 0; i < 12; ++i) {
        std::string key = "/oobe/yyyyyyyyyyyyyyyyyyy";  // differs at unsampled bytes only
        key[2] = static_cast<char>('a' + i);
        base.push_back({key, u"base value", u""});
        baseText += key + "=base value\n";
    }
    ASSERT_EQ(bucketOf(base[0].key), bucketOf(base[11].key));
    struct Case {
        const char* name;
        bool useFastArray;
        std::string update;  // a form of the other store
    } cases[] = {
        {"into the hash table", true, fileOf(Form::k15, {{"/x", u"X", u""}})},
        {"into the fast array", false, fileOf(Form::k21, {{"/x", u"X", u""}})},
    };
    auto inUse = [] { return oobe_test::liveAllocations(); };
    for (const Case& c : cases) {
        auto layered = [&](long failAt, bool* fired) {
            Dictionary dict(c.useFastArray);
            readMore(dict, baseText);
            oobe_test::FailingAllocation failing(failAt);
            try {
                readMore(dict, c.update);
            } catch (const std::bad_alloc&) {
            }
            *fired = failing.fired();
        };
        bool fired = false;
        layered(-1, &fired);  // whatever the first read of all sets up once
        long n = 0;
        for (fired = true; fired; ++n) {
            const long before = inUse();
            layered(n, &fired);
            EXPECT_EQ(inUse(), before) << c.name << ", allocation " << n;
        }
        EXPECT_GT(n, 20) << c.name;  // the sweep went through the move
    }
}

// The case through the public class: a text base in the id-based store, then a 1.5
// update holding one of its keys.
TEST(LayeredReads, PublicDictionaryKeepsTheTextBaseUnderA15Update) {
    quarbit::Dictionary dict(true);
    std::istringstream base("a=old\nb=B\n", std::ios::in | std::ios::binary);
    dict.Read(&base);
    std::istringstream update(fileOf(Form::k15, {{"a", u"new", u""}}),
                              std::ios::in | std::ios::binary);
    dict.Read(&update);
    EXPECT_TRUE(dict.IsValid());
    const quarbit::EncodingInfo utf8{1};
    auto text = [&](const char* literal) {
        quarbit::Lexvana value = dict.Lookup(literal, nullptr);
        std::string out(value.GetCStringSize(&utf8), '\0');
        value.GetCString(&out[0], out.size(), false, &utf8);
        return std::string(out.c_str());
    };
    EXPECT_EQ(text("a"), "new");
    EXPECT_EQ(text("b"), "B");
    EXPECT_EQ(dict.NumKeys(), 3);  // both entries of a, as over a hash-table base
}

INSTANTIATE_TEST_SUITE_P(BothStores, Layering, ::testing::Bool(), storeName);

}  // namespace
