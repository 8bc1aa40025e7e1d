// The dictionary as its users see it: lookups with and without default texts, which store
// answers, key counts and iteration on both stores, the main dictionary fallback, and the
// public quarbit::Dictionary.
#include <gtest/gtest.h>

#include "dictionary_fixtures.h"
#include "quarbit_dictionary.h"
#include "test_support.h"

using namespace dicttest;

namespace {

class Lookups : public ::testing::TestWithParam<bool> {};

TEST_P(Lookups, LiteralsAndDefaultTexts) {
    auto dict = readDict(utf16le(u"\"$$$/a=b\"\n"), GetParam());
    ASSERT_TRUE(dict->IsValid());
    const quarbit::EncodingInfo utf8{1}, app{0};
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
        {"/A=caf\xE9", nullptr, u"caf\u00e9"},
        {"/A=caf\xE9", &app, u"caf\u00e9"},
        {"/A=caf\xC3\xA9", &utf8, u"caf\u00e9"},
        {"/A=caf\xC3\xA9", nullptr, u"caf\u00c3\u00a9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lookup(*dict, c.literal, c.info), c.expected) << (c.literal ? c.literal : "(null)");
    }
    EXPECT_THROW(dict->Lookup("/A=\xC3\x28", &utf8), HVErrException);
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

TEST(TextIntoCompiledStore, TextAfterACompiledFileGoesToTheStoreThatFileChose) {
    auto dict = readDict(compiled15({{"/a", u"compiled", u""}}), true);
    ASSERT_FALSE(dict->UsesFastArray());
    readMore(*dict, "/a=text\n/b=2\n");
    EXPECT_FALSE(dict->UsesFastArray());
    EXPECT_EQ(lookup(*dict, "/a"), u"text");
    EXPECT_EQ(dict->NumKeys(), 2);
}

TEST(PublicDictionary, ReadsLooksUpAndIterates) {
    oobe_test::ScopedTempDir dir;
    const std::string path = dir.file("strings.ldct");
    oobe_test::writeFile(path, utf16le(u"\"$$$/oobe/provisioning/Default=Hello ^C\"\r\n\"$$$/x=y\"\r\n"));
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
