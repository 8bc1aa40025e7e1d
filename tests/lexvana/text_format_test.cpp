// SPDX-License-Identifier: MIT
// Text dictionaries: reader choice by byte-order mark, line ends, the quoted-entry rules,
// the tag grammar, refused lines and their report, and the text load into both stores.
#include <gtest/gtest.h>

#include "DictionaryReader.h"
#include "UnicodeUtil.h"
#include "dictionary_fixtures.h"
#include "quarbit_dictionary.h"
#include "test_support.h"
#include "writer_util.h"

using namespace dicttest;
using quarbit_private::DictionaryForm;
using quarbit_private::DictionaryReader;

namespace {

// Multibyte text is read in the application's text encoding; make it UTF-8 for the test.
class TextFormat : public ::testing::TestWithParam<bool> {
protected:
    oobe_test::ScopedEnv encoding{"QEV_TEXT_ENCODING", "UTF-8"};
    bool fast() const { return GetParam(); }
};

std::string multibyte(const std::u16string& text) {
    return dictwriter::detail::toUtf8(text, "fixture");
}

TEST_P(TextFormat, EveryEncodingLoadsSameEntriesWithoutMarkInKeys) {
    const std::u16string body = u"$$$/a=Caf\u00e9\n/b=x^C\n";
    struct Case {
        std::string bytes;
        DictionaryForm form;
    } cases[] = {
        {utf16le(body), DictionaryForm::kTextUTF16LE},
        {utf16be(body), DictionaryForm::kTextUTF16BE},
        {multibyte(body), DictionaryForm::kTextMultibyte},
    };
    for (const Case& c : cases) {
        auto dict = readDict(c.bytes, fast());
        EXPECT_TRUE(dict->IsValid());
        EXPECT_EQ(dict->LastReadReport().form, c.form);
        const std::map<std::string, std::u16string> expected{{"/a", u"Caf\u00e9"},
                                                             {"/b", u"x\u00a9"}};
        EXPECT_EQ(contents(*dict), expected);
    }
}

TEST_P(TextFormat, ShortFilesAreMultibyteText) {
    auto one = readDict("x", fast());
    EXPECT_EQ(one->LastReadReport().form, DictionaryForm::kTextMultibyte);
    EXPECT_EQ(contents(*one), (std::map<std::string, std::u16string>{{"x", u""}}));
    auto empty = readDict("", fast());
    EXPECT_TRUE(empty->IsValid());
    EXPECT_EQ(empty->NumKeys(), 0);
    // A UTF-16 file that is only its mark holds no line.
    auto mark = readDict("\xFF\xFE", fast());
    EXPECT_EQ(mark->LastReadReport().form, DictionaryForm::kTextUTF16LE);
    EXPECT_EQ(mark->NumKeys(), 0);
}

TEST_P(TextFormat, LineEnds) {
    struct Case {
        std::u16string text;
        bool utf16Only;
        size_t keys;
    } cases[] = {
        {u"a=1\r\nb=2\r\n", false, 2}, {u"a=1\rb=2\r", false, 2},
        {u"a=1\nb=2", false, 2},       {u"a=1\n\n\r\n\rb=2\n", false, 2},
        {u"\r\n\r\n\n", false, 0},     {u"a=1\u2028b=2\u2029c=3", true, 3},
    };
    for (const Case& c : cases) {
        std::vector<std::string> forms = {utf16le(c.text), utf16be(c.text)};
        if (!c.utf16Only) forms.push_back(multibyte(c.text));
        for (const std::string& bytes : forms) {
            auto dict = readDict(bytes, fast());
            EXPECT_TRUE(dict->IsValid());
            EXPECT_EQ(dumpAll(*dict).size(), c.keys) << "case with " << c.keys << " keys";
        }
    }
    // U+2028 is no line end in multibyte text: it stays inside the value.
    auto dict = readDict(multibyte(u"a=1\u2028b=2"), fast());
    EXPECT_EQ(lookup(*dict, "a"), u"1\u2028b=2");
}

TEST_P(TextFormat, ZeroUnitEndsALineOrTheWholeText) {
    // In the middle of a line a 0 unit ends the line and reading goes on after it; at the
    // start of a line it ends the text.
    auto mid = readDict(utf16le(std::u16string(u"a=1\0b=2\nc=3", 11)), fast());
    EXPECT_EQ(contents(*mid),
              (std::map<std::string, std::u16string>{{"a", u"1"}, {"b", u"2"}, {"c", u"3"}}));
    auto start = readDict(utf16le(std::u16string(u"a=1\n\0b=2\nc=3", 12)), fast());
    EXPECT_EQ(contents(*start), (std::map<std::string, std::u16string>{{"a", u"1"}}));
    auto bytes = readDict(std::string("a=1\n\0b=2\n", 9), fast());
    EXPECT_EQ(contents(*bytes), (std::map<std::string, std::u16string>{{"a", u"1"}}));
    // A lone last byte of a UTF-16 file is no unit; the line before it still loads.
    auto odd = readDict(utf16le(u"a=1") + "x", fast());
    EXPECT_EQ(contents(*odd), (std::map<std::string, std::u16string>{{"a", u"1"}}));
}

TEST_P(TextFormat, QuotedEntryRules) {
    struct Case {
        const char16_t* line;
        const char* key;
        const char16_t* value;
    } cases[] = {
        {u"junk \"$$$/k=v\" trailing \"more\"", "/k", u"v"},
        {u"\"$$$/k=open to the end", "/k", u"open to the end"},
        {u"\"/k=say \\\"hi\\\"\"", "/k", u"say \"hi\""},
        // An escaped backslash does not free the quotation mark after it.
        {u"\"/k=a\\\\\"b\"", "/k", u"a\\\"b"},
        // A quotation mark after a backslash never opens.
        {u"\\\"/x=1\"/y=2\"", "/y", u"2"},
        {u"no quotes = spaces kept ", "no quotes ", u" spaces kept "},
        {u"\"\"", "", u""},
    };
    for (const Case& c : cases) {
        auto dict = readDict(utf16le(std::u16string(c.line) + u"\n"), false);
        ASSERT_TRUE(dict->IsValid()) << c.key;
        auto all = dumpAll(*dict);
        ASSERT_EQ(all.size(), 1u) << c.key;
        EXPECT_EQ(all[0].first, c.key);
        EXPECT_EQ(all[0].second, c.value) << c.key;
    }
}

TEST(TagGrammar, LiteralsAndLines) {
    struct Case {
        const char* text;
        bool ok;
        const char* key;
        const char* value;
    } cases[] = {
        {"$$$/a=b", true, "/a", "b"},    {"/a=b=c", true, "/a", "b=c"},
        {"$$$$x=y", true, "$x", "y"},    {"$$$/a", true, "/a", ""},
        {"=v", true, "", "v"},           {"", true, "", ""},
        {" a = b ", true, " a ", " b "}, {"$$$", true, "", ""},
        {"$$/a=b", false, "", ""},       {"$x=y", false, "", ""},
        {"$$", false, "", ""},           {"$", false, "", ""},
    };
    for (const Case& c : cases) {
        const char *key = nullptr, *value = nullptr;
        unsigned long keyLength = 99, valueLength = 99;
        ASSERT_EQ(Dictionary::ParseLiteral(c.text, key, keyLength, value, valueLength), c.ok)
            << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(std::string(key, keyLength), c.key) << c.text;
        EXPECT_EQ(std::string(value, valueLength), c.value) << c.text;
        // The same grammar over UTF-16 lines.
        std::u16string line(c.text, c.text + std::strlen(c.text));
        const unsigned short *ukey, *uvalue;
        ASSERT_TRUE(Dictionary::ParseEntry(reinterpret_cast<const unsigned short*>(line.c_str()),
                                           ukey, keyLength, uvalue, valueLength));
        EXPECT_EQ(keyLength, std::strlen(c.key));
        EXPECT_EQ(valueLength, std::strlen(c.value));
    }
}

TEST_P(TextFormat, RefusedLinesReportedByLineNumberRestLoads) {
    const std::u16string body = u"/x=1\r\n$$bad=2\r\n/y=3\n$also\r\r\n/z=4\u2028$$=5";
    for (const std::string& bytes : {utf16le(body), utf16be(body)}) {
        auto dict = readDict(bytes, fast());
        EXPECT_FALSE(dict->IsValid());
        EXPECT_EQ(contents(*dict), (std::map<std::string, std::u16string>{
                                       {"/x", u"1"}, {"/y", u"3"}, {"/z", u"4"}}));
        const auto& rejected = dict->LastReadReport().rejectedLines;
        ASSERT_EQ(rejected.size(), 3u);
        EXPECT_EQ(rejected[0].lineNumber, 2u);
        EXPECT_EQ(rejected[0].text, u"$$bad=2");
        // "$also" ends in CR; the CR LF after it is the next line's end: an empty line 5.
        EXPECT_EQ(rejected[1].lineNumber, 4u);
        EXPECT_EQ(rejected[1].text, u"$also");
        EXPECT_EQ(rejected[2].lineNumber, 7u);
        EXPECT_EQ(rejected[2].text, u"$$=5");
        // Without keeping the lines (as quarbit::Dictionary reads) they are refused the same.
        Dictionary quiet(fast());
        quiet.KeepRejectedLines(false);
        readMore(quiet, bytes);
        EXPECT_FALSE(quiet.IsValid());
        EXPECT_TRUE(quiet.LastReadReport().rejectedLines.empty());
        EXPECT_EQ(contents(quiet), contents(*dict));
    }
    auto mb = readDict(multibyte(u"\n$bad\r\n/ok=1"), fast());
    ASSERT_EQ(mb->LastReadReport().rejectedLines.size(), 1u);
    EXPECT_EQ(mb->LastReadReport().rejectedLines[0].lineNumber, 2u);
    EXPECT_EQ(lookup(*mb, "/ok"), u"1");
}

TEST_P(TextFormat, LaterLineWinsInEitherStore) {
    auto dict = readDict(utf16le(u"/k=first\n/k=second\n/j=1\n"), fast());
    EXPECT_EQ(lookup(*dict, "/k"), u"second");
    EXPECT_EQ(dict->NumKeys(), 2);
    EXPECT_EQ(dumpAll(*dict).size(), 2u);
}

TEST_P(TextFormat, EmptyKeyLines) {
    auto dict = readDict("=v\n/k=1\n", fast());
    EXPECT_TRUE(dict->IsValid());
    EXPECT_EQ(dict->NumKeys(), 2);
    if (fast()) {
        // The fast-array store takes a key length of 0 as a deleted entry: it is counted
        // but holds no value and the iteration skips it.
        EXPECT_EQ(lookup(*dict, "=default"), u"");
        EXPECT_EQ(contents(*dict), (std::map<std::string, std::u16string>{{"/k", u"1"}}));
    } else {
        EXPECT_EQ(lookup(*dict, "=default"), u"v");
        EXPECT_EQ(contents(*dict),
                  (std::map<std::string, std::u16string>{{"", u"v"}, {"/k", u"1"}}));
    }
}

TEST_P(TextFormat, KeysKeepTheLowByteOfEachUnit) {
    auto dict = readDict(utf16le(u"/\u0141\u00e9=v\n"), fast());
    EXPECT_EQ(lookup(*dict, "/A\xE9"), u"v");
}

TEST_P(TextFormat, LongLinesAreReadWhole) {
    const std::string key(5000, 'k');
    const std::u16string value(20000, u'v');
    const std::u16string line = std::u16string(key.begin(), key.end()) + u"=" + value;
    for (const std::string& bytes : {utf16le(line), multibyte(line)}) {
        auto dict = readDict(bytes, fast());
        EXPECT_EQ(lookup(*dict, key.c_str()), value);
    }
}

TEST_P(TextFormat, OverlongFastArrayEntriesAreRefused) {
    if (!fast()) return;  // the hash-table store has no length limit
    const std::u16string key(70000, u'k');
    const std::u16string value(40000, u'v');  // 80000 bytes
    auto dict = readDict(utf16le(key + u"=v\n/ok=1\n/v=" + value + u"\n"), true);
    EXPECT_FALSE(dict->IsValid());
    EXPECT_EQ(lookup(*dict, "/ok"), u"1");
    EXPECT_EQ(lookup(*dict, "/v"), u"");
    EXPECT_EQ(dict->NumKeys(), 1);
    // Both lines stored nothing: they are reported like lines the grammar refuses.
    const auto& rejected = dict->LastReadReport().rejectedLines;
    ASSERT_EQ(rejected.size(), 2u);
    EXPECT_EQ(rejected[0].lineNumber, 1u);
    EXPECT_EQ(rejected[0].text, key + u"=v");
    EXPECT_EQ(rejected[1].lineNumber, 3u);
    EXPECT_EQ(rejected[1].text.size(), 3 + value.size());
}

TEST_P(TextFormat, UnconvertibleLineThrowsKeepingEarlierEntries) {
    Dictionary dict(fast());
    std::istringstream in(std::string("/a=1\n/b=\xC3\x28\n/c=3\n"),
                          std::ios::in | std::ios::binary);
    EXPECT_THROW(dict.Read(&in), HVErrException);
    EXPECT_EQ(lookup(dict, "/a"), u"1");
    EXPECT_EQ(lookup(dict, "/c"), u"");
}

// Text loads take lines in groups: lines the store refuses and lines the grammar refuses
// are reported in file order all the same, and a line that cannot be converted leaves every
// line before it stored and found, also those of its own group (in a short text, and in
// one long enough for the store to make room for the rest ahead).
TEST_P(TextFormat, RefusalsInFileOrderAndEveryLineBeforeAFailureStored) {
    for (int bad : {30, 6000}) {
        std::string text;
        for (int i = 1; i <= bad + 10; ++i) {
            if (i == 5) {
                text += std::string(70000, 'k') + "=too long\n";
            } else if (i == 6) {
                text += "$$bad=6\n";
            } else if (i == bad) {
                text += "/k" + std::to_string(i) + "=\xC3\x28\n";
            } else {
                text += "/k" + std::to_string(i) + "=v" + std::to_string(i) + "\n";
            }
        }
        Dictionary dict(fast());
        std::istringstream in(text, std::ios::in | std::ios::binary);
        EXPECT_THROW(dict.Read(&in), HVErrException);
        for (int i = 1; i <= bad + 10; ++i) {
            const std::string key = "/k" + std::to_string(i);
            // Lines 5 and 6 hold other keys.
            const std::string value = i < bad && i != 5 && i != 6 ? "v" + std::to_string(i) : "";
            EXPECT_EQ(lookup(dict, key.c_str()), std::u16string(value.begin(), value.end())) << key;
        }
        const auto& rejected = dict.LastReadReport().rejectedLines;
        std::vector<unsigned long> numbers;
        for (const auto& line : rejected) numbers.push_back(line.lineNumber);
        // The hash-table store has no length limit: only the grammar refuses there.
        const std::vector<unsigned long> expected =
            fast() ? std::vector<unsigned long>{5, 6} : std::vector<unsigned long>{6};
        EXPECT_EQ(numbers, expected);
        EXPECT_FALSE(dict.IsValid());
    }
}

INSTANTIATE_TEST_SUITE_P(BothStores, TextFormat, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "FastArray" : "HashTable";
                         });

TEST(DictionaryReaderChoice, MarkPicksTheReaderAndIsConsumed) {
    struct Case {
        std::string bytes;
        bool unicode;
        bool swapped;
    } cases[] = {
        {std::string("\xFF\xFE"
                     "a\0",
                     4),
         true, false},
        {std::string("\xFE\xFF"
                     "\0a",
                     4),
         true, true},
        {"ab", false, false},
        {"a", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.bytes, std::ios::in | std::ios::binary);
        std::unique_ptr<DictionaryReader> reader(DictionaryReader::Make(&in));
        EXPECT_EQ(dynamic_cast<quarbit_private::UnicodeReader*>(reader.get()) != nullptr,
                  c.unicode);
        EXPECT_EQ(dynamic_cast<quarbit_private::ByteSwapUnicodeReader*>(reader.get()) != nullptr,
                  c.swapped);
        unsigned short* line = reader->ReadALine();
        if (c.bytes.empty()) {
            EXPECT_EQ(line, nullptr);
            continue;
        }
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line[0], 'a');  // never the mark
    }
}

TEST(DictionaryReaderChoice, NullOrClosedStreamsDeliverNothing) {
    char buffer[4];
    long count = 4;
    DictionaryReader::ReadDataStream(nullptr, buffer, &count);
    EXPECT_EQ(count, 0);
    quarbit::basic_ifstream closed;
    std::unique_ptr<DictionaryReader> reader(DictionaryReader::Make(&closed));
    EXPECT_EQ(reader->ReadALine(), nullptr);
    EXPECT_EQ(quarbit_private::UnicodeChar::ByteSwap(0x12AB), 0xAB12);
}

}  // namespace
