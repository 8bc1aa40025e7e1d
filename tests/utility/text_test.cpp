// SPDX-License-Identifier: MIT
// Text helpers: UTF-16/UTF-8 strings on the library's codec, character search and
// splitting, the ASCII character classes and the hexadecimal conversions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qev_utility.h"

namespace {

// Checks the library's text helpers against literal bytes, units and return codes, with edge and
// null inputs beside the ordinary ones. The UTF conversions return memory that the tests release
// with std::free, search and splitting return pointers into the caller's text, and the hex
// functions fill a caller's buffer. toUtf8 serves the encoding cases: it appends the terminating
// zero the call relies on, copies the result and frees it, and a null result records a failure and
// yields an empty string. No state passes between tests.
std::string toUtf8(std::vector<uint16_t> units) {
    units.push_back(0);
    char* s = qev_utf8string(units.data());
    EXPECT_NE(nullptr, s);
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

TEST(Utf8String, EncodesUnitsAndReplacesUnpairedSurrogates) {
    // The literal is split because \xA9A would be read as one hexadecimal escape.
    EXPECT_EQ(
        "\xC3\xA9"
        "A",
        toUtf8({0x00E9, 0x0041}));
    EXPECT_EQ("\xF0\x9F\x98\x80", toUtf8({0xD83D, 0xDE00}));
    EXPECT_EQ("\xE2\x82\xAC", toUtf8({0x20AC}));
    // A high surrogate with no low one after it costs one "?"; the unit that follows is kept.
    EXPECT_EQ("a?b", toUtf8({'a', 0xD800, 'b'}));
    EXPECT_EQ("?", toUtf8({0xDE00}));
    EXPECT_EQ("", toUtf8({}));
    EXPECT_EQ(nullptr, qev_utf8string(nullptr));
}

TEST(Utf16String, DecodesValidTextAndRefusesMalformedText) {
    // The final 0 makes the comparison cover the terminator as well.
    const std::vector<uint16_t> expected = {0x00E9, 0xD83D, 0xDE00, 'x', 0};
    uint16_t* units = qev_utf16string("\xC3\xA9\xF0\x9F\x98\x80x");
    ASSERT_NE(nullptr, units);
    EXPECT_EQ(expected, std::vector<uint16_t>(units, units + expected.size()));
    std::free(units);

    units = qev_utf16string("");
    ASSERT_NE(nullptr, units);
    EXPECT_EQ(0, units[0]);
    std::free(units);

    // In order: a cut-off sequence, an overlong zero, an encoded surrogate, a value above
    // U+10FFFF, an invalid byte after good text, and a lone continuation byte. One fault refuses
    // the whole string.
    for (const char* bad :
         {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xFF", "\x80"})
        EXPECT_EQ(nullptr, qev_utf16string(bad)) << bad;
    EXPECT_EQ(nullptr, qev_utf16string(nullptr));
}

TEST(CharacterSearch, FindsTheFirstCharacterOfTheSet) {
    const char* s = "hello";
    // Position in the text decides, not order in the set: the first "l" is at index 2.
    EXPECT_EQ(s + 2, qev_strpbrk(s, "lo"));
    EXPECT_EQ(s + 4, qev_strpbrk(s, "xo"));
    EXPECT_EQ(nullptr, qev_strpbrk(s, "xyz"));
    EXPECT_EQ(nullptr, qev_strpbrk(s, ""));
    EXPECT_EQ(nullptr, qev_strpbrk("", "a"));
    EXPECT_EQ(nullptr, qev_strpbrk(nullptr, "a"));
}

TEST(StringSplitting, GivesEmptyTokensAndEndsWithNull) {
    // Must be a writable array, since splitting ends tokens in place.
    char text[] = "a,,b;c";
    char* cursor = text;
    std::vector<std::string> tokens;
    while (char* token = qev_strsep(&cursor, ",;")) tokens.push_back(token);
    EXPECT_EQ((std::vector<std::string>{"a", "", "b", "c"}), tokens);
    EXPECT_EQ(nullptr, cursor);
    EXPECT_EQ(nullptr, qev_strsep(&cursor, ","));
    EXPECT_EQ(nullptr, cursor);

    char whole[] = "abc";
    cursor = whole;
    EXPECT_EQ(whole, qev_strsep(&cursor, ","));
    EXPECT_STREQ("abc", whole);
    EXPECT_EQ(nullptr, cursor);
    EXPECT_EQ(nullptr, qev_strsep(nullptr, ","));
}

TEST(CharacterClasses, KnowOnlyAsciiAndNoLocale) {
    // Includes the neighbours of each range, such as 0x40 before 'A' and 0x5B after 'Z', and bytes
    // above 0x7F that Latin-1 counts as letters.
    struct Case {
        unsigned byte;
        int lower, upper, digit;
    } cases[] = {
        {'a', 1, 0, 0},  {'z', 1, 0, 0},  {'A', 0, 1, 0},  {'Z', 0, 1, 0},  {'0', 0, 0, 1},
        {'9', 0, 0, 1},  {'5', 0, 0, 1},  {0x40, 0, 0, 0}, {0x5B, 0, 0, 0}, {0x60, 0, 0, 0},
        {0x7B, 0, 0, 0}, {'/', 0, 0, 0},  {':', 0, 0, 0},  {0x00, 0, 0, 0}, {0xB2, 0, 0, 0},
        {0xC9, 0, 0, 0}, {0xE9, 0, 0, 0}, {0xFF, 0, 0, 0}, {0xE1, 0, 0, 0}, {0xC1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const char ch = static_cast<char>(c.byte);
        SCOPED_TRACE(c.byte);
        // Compared with exactly 1, so another nonzero result would fail.
        EXPECT_EQ(c.lower, qev_islower(ch));
        EXPECT_EQ(c.upper, qev_isupper(ch));
        EXPECT_EQ(c.digit, qev_isdigit(ch));
        EXPECT_EQ(c.lower | c.upper, qev_isalpha(ch));
        EXPECT_EQ(c.lower | c.upper | c.digit, qev_isalnum(ch));
    }
}

TEST(HexText, EncodesUpperCaseAndReportsSizes) {
    const unsigned char bytes[] = {0x00, 0xAB, 0xFF};
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(6, qev_binToHex(bytes, 3, buf));
    EXPECT_STREQ("00ABFF", buf);
    // Six digits and the terminator fill buf[0] to buf[6]; buf[7] must stay untouched.
    EXPECT_EQ('#', buf[7]);
    EXPECT_EQ(7, qev_binToHex(bytes, 3, nullptr));
    EXPECT_EQ(-1, qev_binToHex(bytes, 0, buf));
    EXPECT_EQ(-1, qev_binToHex(bytes, -2, buf));
    EXPECT_EQ(-1, qev_binToHex(nullptr, 3, buf));
    EXPECT_EQ(-1, qev_binToHex(bytes, 0x40000000, nullptr));  // 2*length+1 overflows int
}

TEST(HexText, DecodesPairsAndStopsAtTheFirstBadDigit) {
    // `stored` lists the bytes written before decoding stops: "01g2" stores 0x01, then gives -3 at
    // "g". An odd length gives -2 with nothing stored.
    struct Case {
        const char* hex;
        int result;
        std::vector<unsigned char> stored;
    } cases[] = {
        {"0aB1", 2, {0x0A, 0xB1}}, {"", 0, {}},
        {"abc", -2, {}},           {"zz", -3, {}},
        {"01g2", -3, {0x01}},      {"12 3", -3, {0x12}},
        {"FfeE", 2, {0xFF, 0xEE}}, {"\xC3\xA9", -3, {}},
    };
    for (const Case& c : cases) {
        unsigned char buf[8];
        std::memset(buf, 0x5A, sizeof buf);
        EXPECT_EQ(c.result, qev_hexToBin(c.hex, buf)) << c.hex;
        EXPECT_EQ(c.stored, std::vector<unsigned char>(buf, buf + c.stored.size())) << c.hex;
        EXPECT_EQ(0x5A, buf[c.stored.size()]) << c.hex;
    }
    EXPECT_EQ(2, qev_hexToBin("zzzz", nullptr));  // digits are not read for a size query
    // Odd length is reported even though the digits are bad too.
    EXPECT_EQ(-2, qev_hexToBin("zzz", nullptr));
    EXPECT_EQ(-1, qev_hexToBin(nullptr, nullptr));
}

}  // namespace
