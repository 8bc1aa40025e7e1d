// SPDX-License-Identifier: MIT
// The dictionary as its users see it: lookups with and without default texts, which store
// answers, key counts and iteration on both stores, the main dictionary fallback, and the
// public quarbit::Dictionary.
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "FastArray.h"
#include "dictionary_fixtures.h"
#include "quarbit_dictionary.h"
#include "test_support.h"

using namespace dicttest;

namespace {

class Lookups : public ::testing::TestWithParam<bool> {};

TEST_P(Lookups, LiteralsAndDefaultTexts) {
    auto dict = readDict(utf16le(u"\"$$$/a=b\"\n"), GetParam());
    ASSERT_TRUE(dict->IsValid());
    const quarbit::EncodingInfo utf8{1};
    struct Case {
        const char* literal;
        const quarbit::EncodingInfo* info;
        std::u16string expected;
    } cases[] = {
        {nullptr, nullptr, u""},
        {"", nullptr, u""},
        {"$$/x", nullptr, u""},
        {"$/a=b", nullptr, u""},
        {"$$$/a", nullptr, u"b"},
        {"/a", nullptr, u"b"},
        {"/a=other", nullptr, u"b"},
        {"/A", nullptr, u""},
        {"/A=", nullptr, u""},
        {"/A=Fallback^C", nullptr, u"Fallback\u00a9"},
        {"/A=#{euro}\\n", nullptr, u"\u20ac\n"},
        {"/A=caf\xC3\xA9", &utf8, u"caf\u00e9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lookup(*dict, c.literal, c.info), c.expected)
            << (c.literal ? c.literal : "(null)");
    }
    EXPECT_THROW(dict->Lookup("/A=\xC3\x28", &utf8), HVErrException);
}

// Without info (or with useUTF8 0) a default text is in the application's text encoding, as
// hosts that pass their own strings expect; with useUTF8 1 it is UTF-8 whatever that is.
TEST_P(Lookups, DefaultTextsWithoutInfoAreInTheApplicationsEncoding) {
    auto dict = readDict(utf16le(u"\"$$$/a=b\"\n"), GetParam());
    const quarbit::EncodingInfo utf8{1}, app{0};
    struct Case {
        const char* encoding;
        const char* literal;
        std::u16string expected;  // empty: HVErrException
    } cases[] = {
        {"UTF-8",
         "/A=D\xC3\xA9"
         "faut",
         u"D\u00e9faut"},
        {"UTF-8", "/A=\xE2\x82\xAC ^C", u"\u20ac \u00a9"},
        {"UTF-8",
         "/A=D\xE9"
         "faut",
         u""},                      // a lone E9 is no UTF-8
        {"UTF-8", "/A=\xC3", u""},  // cut short
        {"ISO-8859-1",
         "/A=D\xE9"
         "faut",
         u"D\u00e9faut"},
        {"ISO-8859-1",
         "/A=D\xC3\xA9"
         "faut",
         u"D\u00c3\u00a9faut"},
        {"ISO-8859-1", "/A=\xFF\x80\\n", u"\u00ff\u0080\n"},
        // Katakana "default"; SO (83 5C) ends in the byte of a backslash, which is no escape.
        {"SHIFT_JIS", "/A=\x83\x66\x83\x74\x83\x48\x83\x8B\x83\x67",
         u"\u30c7\u30d5\u30a9\u30eb\u30c8"},
        {"SHIFT_JIS", "/A=\x83\x5Cn", u"\u30bdn"},
        {"SHIFT_JIS", "/A=x\x83", u""},  // a lead byte without its second byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + " " + c.literal);
        oobe_test::ScopedEnv encoding("QEV_TEXT_ENCODING", c.encoding);
        for (const quarbit::EncodingInfo* info :
             {static_cast<const quarbit::EncodingInfo*>(nullptr), &app}) {
            if (c.expected.empty())
                EXPECT_THROW(dict->Lookup(c.literal, info), HVErrException);
            else
                EXPECT_EQ(lookup(*dict, c.literal, info), c.expected);
        }
        // A hit still ignores the default text, valid or not.
        EXPECT_EQ(lookup(*dict, (std::string("/a") + (c.literal + 2)).c_str()), u"b");
        // UTF-8 asked for stays UTF-8.
        EXPECT_EQ(lookup(*dict,
                         "/A=D\xC3\xA9"
                         "faut",
                         &utf8),
                  u"D\u00e9faut");
    }
}

TEST_P(Lookups, MainDictionaryAnswersWhatTheOwnStoreMisses) {
    auto main = readDict("/shared=from main\n/both=main\n", GetParam());
    auto own = readDict("/both=own\n", GetParam());
    Dictionary::SetMainDictionary(main.get());
    EXPECT_EQ(lookup(*own, "/shared=default"), u"from main");
    EXPECT_EQ(lookup(*own, "/both"), u"own");
    EXPECT_EQ(lookup(*own, "/none=default"), u"default");
    main.reset();  // its destructor clears the pointer
    EXPECT_EQ(Dictionary::sMainDictionary, nullptr);
    EXPECT_EQ(lookup(*own, "/shared=default"), u"default");
}

TEST_P(Lookups, CountsAndIterationGiveEachKeyOnceAndRestart) {
    auto dict = readDict("/x=1\n/y=2\n/x=3\n/z=4\n", GetParam());
    EXPECT_EQ(dict->NumKeys(), 3);
    const auto first = dumpAll(*dict);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(contents(*dict),
              (std::map<std::string, std::u16string>{{"/x", u"3"}, {"/y", u"2"}, {"/z", u"4"}}));
    EXPECT_EQ(dumpAll(*dict), first);  // a second full pass gives them again
    char* none = nullptr;
    Dictionary::Release(&none);
    Dictionary::Release(nullptr);
}

TEST_P(Lookups, NullStreamOnlyInvalidates) {
    auto dict = readDict("/x=1\n", GetParam());
    dict->Read(nullptr);
    EXPECT_FALSE(dict->IsValid());
    EXPECT_EQ(lookup(*dict, "/x"), u"1");
}

// A stream buffer that serves a few bytes and then fails, as a file buffer does when the
// system refuses the read.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(std::string bytes) : bytes_(std::move(bytes)) {
        setg(&bytes_[0], &bytes_[0], &bytes_[0] + bytes_.size());
    }

protected:
    int_type underflow() override { throw std::ios_base::failure("read refused"); }

private:
    std::string bytes_;
};

TEST_P(Lookups, StreamThatFailsToReadOnlyInvalidates) {
    // A folder opens as a file stream, and its buffer throws at the first read.
    oobe_test::ScopedTempDir dir;
    auto dict = readDict("/x=1\n", GetParam());
    std::ifstream folder(dir.path(), std::ios::in | std::ios::binary);
    ASSERT_TRUE(folder.is_open());
    EXPECT_NO_THROW(dict->Read(&folder));
    EXPECT_FALSE(dict->IsValid());
    EXPECT_TRUE(folder.bad());
    EXPECT_EQ(lookup(*dict, "/x"), u"1");

    // A failure after some bytes: the same, and the stream throws only when asked to.
    for (bool exceptions : {false, true}) {
        auto more = readDict("/x=1\n", GetParam());
        FailingBuffer buffer("/a=2\n/b=");
        std::istream in(&buffer);
        if (exceptions) {
            in.exceptions(std::ios::badbit);
            EXPECT_THROW(more->Read(&in), std::ios_base::failure);
        } else {
            EXPECT_NO_THROW(more->Read(&in));
        }
        EXPECT_FALSE(more->IsValid());
        EXPECT_TRUE(in.bad());
        EXPECT_EQ(lookup(*more, "/x"), u"1");
    }
}

INSTANTIATE_TEST_SUITE_P(BothStores, Lookups, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "FastArray" : "HashTable";
                         });

TEST(HashTableStore, IterationYieldsDuplicatesWithTheirOwnValues) {
    const uint16_t b = bucketOf("/k");
    auto dict = readDict(records15({{b, {{"/k", u"first", u""}, {"/k", u"second", u""}}}}), false);
    const auto all = dumpAll(*dict);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], (std::pair<std::string, std::u16string>{"/k", u"first"}));
    EXPECT_EQ(all[1], (std::pair<std::string, std::u16string>{"/k", u"second"}));
    // Before a pass and after its end the position holds no key.
    quarbit_private::UnicodeRun value;
    EXPECT_EQ(dict->NextKey(), nullptr);
    EXPECT_FALSE(dict->CurrentValue(value));
}

std::string fastArrayFile(const std::vector<dictwriter::Entry>& entries, uint32_t baseId) {
    std::ostringstream out(std::ios::out | std::ios::binary);
    dictwriter::FastArrayOptions options;
    options.baseId = baseId;
    dictwriter::writeCompiled2x(out, entries, options);
    return out.str();
}

TEST(FastArrayStore, LayeredFilesAppendOrMergeAndIterationShowsEachEntry) {
    const std::vector<dictwriter::Entry> base = {{"/k", u"base", u""}, {"/j", u"1", u""}};
    const std::vector<dictwriter::Entry> update = {{"/k", u"update", u""}, {"/new", u"2", u""}};
    // Appended (base id = ids already held): the earlier entry keeps answering for /k, and
    // the iteration yields /k twice, each with its own value.
    auto appended = readDict(fastArrayFile(base, 0), true);
    readMore(*appended, fastArrayFile(update, 2));
    EXPECT_TRUE(appended->IsValid());
    EXPECT_EQ(lookup(*appended, "/k"), u"base");
    EXPECT_EQ(lookup(*appended, "/new"), u"2");
    EXPECT_EQ(dumpAll(*appended),
              (std::vector<std::pair<std::string, std::u16string>>{
                  {"/k", u"base"}, {"/j", u"1"}, {"/k", u"update"}, {"/new", u"2"}}));
    // Merged (base id 0): /k takes the new value in its old entry, counted once.
    auto merged = readDict(fastArrayFile(base, 0), true);
    readMore(*merged, fastArrayFile(update, 0));
    EXPECT_TRUE(merged->IsValid());
    EXPECT_EQ(lookup(*merged, "/k"), u"update");
    EXPECT_EQ(merged->NumKeys(), 3);
    EXPECT_EQ(contents(*merged), (std::map<std::string, std::u16string>{
                                     {"/k", u"update"}, {"/j", u"1"}, {"/new", u"2"}}));
    // Text lines after a compiled block go on into the same store.
    readMore(*merged, "/j=from text\n");
    EXPECT_EQ(lookup(*merged, "/j"), u"from text");
}

TEST(Iteration, CurrentKeyKeepsNulBytesOfCompiledKeys) {
    const std::string key("a\0b", 3);
    const std::string files[] = {compiled15({{key, u"v", u""}}), compiled2x({{key, u"v", u""}})};
    for (const std::string& file : files) {
        auto dict = readDict(file, true);
        ASSERT_TRUE(dict->HasMoreKey());
        std::string exact;
        ASSERT_TRUE(dict->CurrentKey(exact));
        EXPECT_EQ(exact, key);
        char* shortened = dict->NextKey();
        EXPECT_STREQ(shortened, "a");
        Dictionary::Release(&shortened);
        EXPECT_FALSE(dict->HasMoreKey());
        EXPECT_FALSE(dict->CurrentKey(exact));
    }
}

// The one-call walk of the fast-array store gives what a pass of the iteration gives: the
// same entries in the same order, with the very bytes a pass hands out (appended, merged
// and replaced values, text lines after the compiled blocks).
TEST(Iteration, WalkOfTheFastArrayStoreMatchesAPass) {
    const std::vector<dictwriter::Entry> base = {{"/k", u"base", u""}, {"/j", u"1", u""}};
    auto dict = readDict(fastArrayFile(base, 0), true);
    readMore(*dict, fastArrayFile({{"/k", u"update", u""}, {"/new", u"2", u""}}, 2));
    readMore(*dict, fastArrayFile({{"/j", u"merged", u""}}, 0));
    readMore(*dict, "/j=a longer value from text\n/t=text\n=empty key\n");
    const quarbit_private::FastArray* store = dict->IteratedFastArray();
    ASSERT_NE(store, nullptr);

    using Listed = std::tuple<std::string, const void*, std::u16string>;
    std::vector<Listed> pass;
    std::vector<quarbit_private::UnicodeRun> held;
    std::string key;
    while (dict->HasMoreKey()) {
        if (!dict->CurrentKey(key)) continue;
        quarbit_private::UnicodeRun value;
        ASSERT_TRUE(dict->CurrentValue(value));
        pass.emplace_back(
            key, value.GetData(),
            std::u16string(reinterpret_cast<const char16_t*>(value.GetData()), value.GetLength()));
        held.push_back(value);
    }
    std::vector<Listed> walk;
    ASSERT_TRUE(store->ForEachKeyed(
        [&](const unsigned char* k, unsigned kl, const unsigned char* v, unsigned vl) {
            walk.emplace_back(std::string(reinterpret_cast<const char*>(k), kl),
                              vl ? static_cast<const void*>(v) : nullptr,
                              std::u16string(reinterpret_cast<const char16_t*>(v), vl / 2));
        }));
    EXPECT_EQ(walk, pass);
    EXPECT_EQ(walk.size(), 5u);

    // Not while a pass is under way, and the walk leaves the cursor at rest.
    ASSERT_TRUE(dict->HasMoreKey());
    EXPECT_FALSE(store->ForEachKeyed([](auto...) { ADD_FAILURE(); }));
    while (dict->HasMoreKey()) {
    }
    EXPECT_TRUE(store->ForEachKeyed([](auto...) {}));
    ASSERT_TRUE(dict->HasMoreKey());
    ASSERT_TRUE(dict->CurrentKey(key));
    EXPECT_EQ(key, "/k");

    // The hash-table store has no such walk.
    EXPECT_EQ(readDict(compiled15(base), true)->IteratedFastArray(), nullptr);
}

TEST(TextIntoCompiledStore, TextAfterACompiledFileGoesToTheStoreThatFileChose) {
    auto dict = readDict(compiled15({{"/a", u"compiled", u""}}), true);
    ASSERT_FALSE(dict->UsesFastArray());
    readMore(*dict, "/a=text\n/b=2\n");
    EXPECT_FALSE(dict->UsesFastArray());
    EXPECT_EQ(lookup(*dict, "/a"), u"text");
    EXPECT_EQ(dict->NumKeys(), 2);
}

TEST(HashTableStore, TextLinesReplaceWhatEveryEarlierReadLinked) {
    // Keys that differ only in bytes the bucket hash does not sample crowd into one bucket,
    // as real keys do (30 bytes: the hash samples positions 0, 6, 12, 18 and 24).
    std::string crowd;
    for (int i = 100; i < 400; ++i)
        crowd += "/Application/Section1/Ite" + std::to_string(i) + "zz=v\n";
    ASSERT_EQ(bucketOf("/Application/Section1/Ite100zz"),
              bucketOf("/Application/Section1/Ite399zz"));
    const std::string cut15 = compiled15({{"/a", u"compiled", u""}, {"/b", u"x", u""}});
    struct Case {
        const char* name;
        std::vector<std::string> files;
        const char* aValue;
        long keys;
    } cases[] = {
        {"text twice", {"/a=1\n", "/a=2\n"}, "2", 1},
        {"compiled, then text", {compiled10({{"/a", u"compiled", u""}}), "/a=text\n"}, "text", 1},
        // The cut file is invalid, but the entries it linked before the cut stay and are
        // replaced like any other.
        {"cut compiled, then text", {cut15.substr(0, cut15.size() - 1), "/a=text\n"}, "text", 1},
        {"text, compiled, text",
         {"/a=1\n", compiled15({{"/a", u"compiled", u""}}), "/a=2\n"},
         "2",
         2},
        {"crowded bucket", {crowd, crowd, "/a=1\n"}, "1", 301},
    };
    for (const Case& c : cases) {
        Dictionary dict(false);
        for (const std::string& file : c.files) readMore(dict, file);
        EXPECT_EQ(lookup(dict, "/a"), std::u16string(c.aValue, c.aValue + std::strlen(c.aValue)))
            << c.name;
        EXPECT_EQ(dict.NumKeys(), c.keys) << c.name;
        EXPECT_EQ(static_cast<long>(dumpAll(dict).size()), c.keys) << c.name;
    }
}

// A model of the hash-table store's chains: a compiled record goes in front of its bucket's
// chain with its entries in file order; a text line takes the first entry of its key out of
// the key's bucket and puts its own entry at the head. Layered compiled files and text
// files, with duplicate, crowded and misfiled keys, must give the model's iteration order.
// `crowd` more keys share one bucket; text files hold up to `maxLines` lines.
void checkLayeredChainsAgainstModel(int crowd, size_t maxLines, uint32_t seed) {
    std::vector<std::string> keys = {"/a", "/b", "/c"};
    for (int i = 100; i < 100 + crowd; ++i)
        keys.push_back("/Application/Section1/Ite" + std::to_string(i) + "zz");
    std::map<uint16_t, std::vector<std::pair<std::string, std::u16string>>> chains;
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    int serial = 0;
    Dictionary dict(false);
    for (int round = 0; round < 60; ++round) {
        if (pick(10) < 3) {
            std::vector<dictwriter::Record> records(1 + pick(3));
            for (dictwriter::Record& record : records) {
                const std::string& first = keys[pick(keys.size())];
                // Now and then an entry filed under a bucket that is not its key's.
                record.bucket = pick(8) == 0 ? static_cast<uint16_t>(pick(1021)) : bucketOf(first);
                const size_t count = 1 + pick(3);
                for (size_t i = 0; i < count; ++i) {
                    const std::string& key = i == 0 ? first : keys[pick(keys.size())];
                    const std::string tag = "c" + std::to_string(serial++);
                    record.entries.push_back({key, std::u16string(tag.begin(), tag.end()), u""});
                }
                auto& chain = chains[record.bucket];
                std::vector<std::pair<std::string, std::u16string>> front;
                for (const dictwriter::Entry& e : record.entries)
                    front.emplace_back(e.key, e.value);
                chain.insert(chain.begin(), front.begin(), front.end());
            }
            readMore(dict, records15(records));
        } else {
            std::string lines;
            const size_t count = 1 + pick(maxLines);
            for (size_t i = 0; i < count; ++i) {
                const std::string& key = keys[pick(keys.size())];
                const std::string tag = "t" + std::to_string(serial++);
                lines += key + "=" + tag + "\n";
                auto& chain = chains[bucketOf(key)];
                for (auto it = chain.begin(); it != chain.end(); ++it) {
                    if (it->first == key) {
                        chain.erase(it);
                        break;
                    }
                }
                chain.insert(chain.begin(), {key, std::u16string(tag.begin(), tag.end())});
            }
            readMore(dict, lines);
        }
        std::vector<std::pair<std::string, std::u16string>> expected;
        for (const auto& [bucket, chain] : chains)
            expected.insert(expected.end(), chain.begin(), chain.end());
        ASSERT_EQ(dumpAll(dict), expected) << "round " << round;
        for (const std::string& key : keys) {
            std::u16string first;
            for (const auto& entry : chains[bucketOf(key)]) {
                if (entry.first == key) {
                    first = entry.second;
                    break;
                }
            }
            ASSERT_EQ(lookup(dict, ("$$$" + key).c_str()), first)
                << "round " << round << " key " << key;
        }
    }
    EXPECT_TRUE(dict.IsValid());
}

TEST(HashTableStore, LayeredReadsKeepTheChainOrderOfRemoveAndInsert) {
    checkLayeredChainsAgainstModel(8, 6, 20261222);
}

// Text loads find the entry a line replaces by walking its chain while the store holds few
// entries and through an index beyond that, switching in the middle of a file: the chains
// must be the model's either way.
TEST(HashTableStore, LargeLayeredReadsKeepTheChainOrderOfRemoveAndInsert) {
    checkLayeredChainsAgainstModel(150, 120, 7);
    // Texts of thousands of lines, for which the store makes room ahead.
    checkLayeredChainsAgainstModel(150, 6000, 11);
}

TEST(StreamsThatCannotSeek, ReadLikeFilesAndStillRefuseDamage) {
    oobe_test::ScopedEnv encoding("QEV_TEXT_ENCODING", "UTF-8");
    const std::vector<dictwriter::Entry> entries = {{"/a", u"one", u""}, {"/b", u"t\u00e9o", u""}};
    const std::map<std::string, std::u16string> expected{{"/a", u"one"}, {"/b", u"t\u00e9o"}};
    const std::string files[] = {
        text(entries, dictwriter::TextForm::Utf16LE),
        text(entries, dictwriter::TextForm::Utf16BE),
        text(entries, dictwriter::TextForm::Utf8),
        compiled10(entries),
        compiled15(entries, true),
        compiled2x(entries, 1, true),
    };
    for (const std::string& file : files) {
        for (bool fast : {true, false}) {
            auto dict = readPipe(file, fast);
            EXPECT_TRUE(dict->IsValid());
            EXPECT_EQ(contents(*dict), expected);
            if (file[0] == 'L') {
                EXPECT_FALSE(readPipe(file.substr(0, file.size() - 1), fast)->IsValid());
            }
        }
    }
    auto tiny = readPipe("x", true);
    EXPECT_EQ(contents(*tiny), (std::map<std::string, std::u16string>{{"x", u""}}));
}

TEST(PublicDictionary, ReadsLooksUpAndIterates) {
    oobe_test::ScopedTempDir dir;
    const std::string path = dir.file("strings.ldct");
    oobe_test::writeFile(path,
                         utf16le(u"\"$$$/oobe/provisioning/Default=Hello ^C\"\r\n\"$$$/x=y\"\r\n"));
    quarbit::Dictionary dict(true);
    std::ifstream in(path, std::ios::in | std::ios::binary);
    dict.Read(&in);
    EXPECT_TRUE(dict.IsValid());
    EXPECT_EQ(dict.NumKeys(), 2);
    const quarbit::EncodingInfo utf8{1};
    quarbit::Lexvana value = dict.Lookup("$$$/oobe/provisioning/Default", nullptr);
    ASSERT_FALSE(value.IsEmpty());
    std::string text(value.GetCStringSize(&utf8), '\0');
    value.GetCString(&text[0], text.size(), false, &utf8);
    EXPECT_STREQ(text.c_str(), "Hello \xC2\xA9");
    int keys = 0;
    while (dict.HasMoreKey()) {
        char* key = dict.NextKey();
        ASSERT_NE(key, nullptr);
        EXPECT_FALSE(dict.Lookup(key, nullptr).IsEmpty());
        dict.Release(&key);
        EXPECT_EQ(key, nullptr);
        ++keys;
    }
    EXPECT_EQ(keys, 2);
    dict.Read(nullptr);
    EXPECT_FALSE(dict.IsValid());
}

}  // namespace
