// SPDX-License-Identifier: MIT
// Escape processing of hand-written values: backslash and caret escapes, named and numeric
// character references, and the tables behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "DictionaryEntry.h"
#include "EscapeTables.h"

using namespace quarbit_private;

namespace {

// The pointer aliases the string's own storage, so it is good only while that string lives
// unchanged. The length travels separately, and a zero unit inside the text therefore does not end
// it.
const unsigned short* Units(const std::u16string& s) {
    return reinterpret_cast<const unsigned short*>(s.data());
}

// Copies by the run's length instead of stopping at a zero unit, so a converted U+0000 takes part
// in the comparison.
std::u16string Text(const UnicodeRun& run) {
    return std::u16string(reinterpret_cast<const char16_t*>(run.GetData()), run.GetLength());
}

// The run returned by the conversion is a temporary that lasts to the end of the full expression,
// long enough for Text to copy its units out.
std::u16string Convert(const std::u16string& s) {
    return Text(DictionaryEntry::ConvertEscapeSequences(Units(s), s.size()));
}

// Reads up to the terminating zero, so the row must have a name. The row that ends each table has
// a null one and must not be passed here.
std::u16string Name(const CharEntityRow& row) {
    return std::u16string(reinterpret_cast<const char16_t*>(row.name));
}

// Both texts end at their first zero unit, so a case cannot carry U+0000 in or out. That
// conversion has a test of its own below.
struct Case {
    const char16_t* in;
    const char16_t* out;
};

// GoogleTest finds this by argument-dependent lookup, which is why it stands in the same namespace
// as Case. Units from 0x80 up print as a question mark, keeping test output ASCII.
void PrintTo(const Case& c, std::ostream* os) {
    for (const char16_t* p = c.in; *p; ++p) *os << (*p < 0x80 ? static_cast<char>(*p) : '?');
}

class EscapeCase : public testing::TestWithParam<Case> {};

TEST_P(EscapeCase, Converts) {
    // Only the pair for e depends on the caret table in force; every case here avoids it.
    EXPECT_EQ(Convert(GetParam().in), std::u16string(GetParam().out));
}

// A converted pair is not scanned again: backslash, backslash, n gives a backslash and a plain n,
// not a newline. A pair with no match keeps both units, and a lone backslash at the end stays.
const Case kBackslash[] = {
    {u"a\\nb", u"a\nb"},
    {u"\\t", u"\t"},
    {u"\\b", u"\b"},
    {u"\\r", u"\r"},
    {u"say \\\"hi\\\"", u"say \"hi\""},
    {u"\\\\", u"\\"},
    {u"\\\\n", u"\\n"},
    {u"\\x", u"\\x"},
    {u"end\\", u"end\\"},
    {u"\\", u"\\"},
    {u"plain", u"plain"},
};
INSTANTIATE_TEST_SUITE_P(Backslash, EscapeCase, testing::ValuesIn(kBackslash));

const Case kCaret[] = {
    {u"^C", u"\u00A9"},
    {u"^[x^]", u"\u201Cx\u201D"},
    {u"^{^}", u"\u2018\u2019"},
    {u"^#", u"\u2318"},
    {u"^^", u"^"},
    {u"^Q", u"\""},
    {u"^R^T^D", u"\u00AE\u2122\u00B0"},
    {u"^B^!^I^S", u"\u2022\u00AC\u2206\u2211"},
    {u"^n^r", u"\n\r"},
    {u"^z", u"^z"},
    {u"tail^", u"tail^"},
    {u"^\\n", u"^\\n"},  // the caret takes the backslash as its unmatched unit
    {u"\\^C", u"\\^C"},  // and the other way round
};
INSTANTIATE_TEST_SUITE_P(Caret, EscapeCase, testing::ValuesIn(kCaret));

// An opener that leads to no reference stays as text and scanning goes on behind it, so the inner
// reference in "#{#{amp}}" still converts. A caret pairs with the # after it and so takes the
// opener away, while a backslash before # leaves the reference intact.
const Case kReferences[] = {
    {u"#{copy}", u"\u00A9"},
    {u"#{endl}", u"\r"},
    {u"#{lf}#{cr}#{tab}", u"\n\r\t"},
    {u"#{U+20AC}", u"\u20AC"},
    {u"#{u20ac}", u"\u20AC"},
    {u"#{20ac}", u"\u20AC"},
    {u"#{ae}", u"\u00AE"},  // no such name: read as the number AE
    {u"#{aelig}", u"\u00E6"},
    {u"#{amp}#{lt}#{gt}#{quot}", u"&<>\""},
    {u"#{euro} #{nbsp}#{yuml}", u"\u20AC \u00A0\u00FF"},
    {u"#{COPY}", u"#{COPY}"},        // names are case-sensitive; "O" ends the number
    {u"#{U+1F600}", u"#{U+1F600}"},  // four digits at most
    {u"#{U+}", u"#{U+}"},            // the first prefix that fits ends the search
    {u"#{u+00e9}", u"#{u+00e9}"},
    {u"#{amp", u"#{amp"},
    {u"#{amp)", u"#{amp)"},  // a name without } is not retried as a number
    {u"#{}", u"#{}"},
    {u"#{", u"#{"},
    {u"#", u"#"},
    {u"#{a", u"#{a"},  // three units: too short to be a reference
    {u"##{amp}", u"#&"},
    {u"^#{amp}", u"\u2318{amp}"},
    {u"\\#{amp}", u"\\&"},
    {u"a#{amp}b#{copy}c", u"a&b\u00A9c"},
    {u"#{#{amp}}", u"#{&}"},
    {u"#{Agrave}#{THORN}#{szlig}", u"\u00C0\u00DE\u00DF"},
    {u"#{zwj}#{zwnj}", u"\u200D\u200C"},
};
INSTANTIATE_TEST_SUITE_P(References, EscapeCase, testing::ValuesIn(kReferences));

}  // namespace

// A null pointer is valid input as long as the count is 0. The ISO variant is given a non-null
// pointer with the same count.
TEST(Escapes, EmptyTextGivesEmptyRun) {
    UnicodeRun run = DictionaryEntry::ConvertEscapeSequences(nullptr, 0);
    EXPECT_TRUE(run.IsEmpty());
    EXPECT_EQ(run.GetLength(), 0u);
    std::u16string nothing;
    EXPECT_TRUE(DictionaryEntry::ConvertEscapeSequencesISO(Units(nothing), 0).IsEmpty());
}

// The expected text is built unit by unit because a literal with a zero inside would be cut there.
// The four units of "#{0}" become one zero unit, three units in all with x and y.
TEST(Escapes, ReferenceToCodePointZeroKeepsItsPlace) {
    std::u16string expected(u"x");
    expected += u'\0';
    expected += u'y';
    EXPECT_EQ(Convert(u"x#{0}y"), expected);
}

// A conversion that finds sHatEscapeTable null picks a table by EnableSBHatEscapes and stores it;
// later conversions use the stored table and no longer look at the switch.
TEST(Escapes, CaretEFollowsTheSwitchAtFirstConversion) {
    // Table and switch are globals that every conversion in the process shares, so both are put
    // back at the end. Otherwise the outcome of other tests could depend on the order they run in.
    const EscapePair* saved = sHatEscapeTable;
    bool savedSwitch = quarbit::EnableSBHatEscapes;

    sHatEscapeTable = nullptr;
    quarbit::EnableSBHatEscapes = false;
    EXPECT_EQ(Convert(u"caf^e"), u"caf^e");
    EXPECT_EQ(sHatEscapeTable, NVRHatEscapeTable);
    quarbit::EnableSBHatEscapes = true;  // too late: the table is chosen
    EXPECT_EQ(Convert(u"caf^e"), u"caf^e");

    // Clearing the pointer forces a new choice, and the switch is still true from above, so the
    // pair for e now converts.
    sHatEscapeTable = nullptr;
    EXPECT_EQ(Convert(u"caf^e"), u"caf\u00E9");
    EXPECT_EQ(sHatEscapeTable, SBHatEscapeTable);

    sHatEscapeTable = saved;
    quarbit::EnableSBHatEscapes = savedSwitch;
}

// Texts copied into heap arrays of exactly their length, so that the sanitizer build sees
// any read past the count.
// The escape characters are looked for in blocks of units: an escape at any place of a
// text of any length is found, at the text's exact size on the heap.
TEST(Escapes, AnEscapeAnywhereInATextOfAnyLengthIsFound) {
    // One escape of each kind, each giving a single unit.
    const struct {
        std::u16string escape, result;
    } kEscapes[] = {{u"\\n", u"\n"}, {u"#{amp}", u"&"}, {u"^^", u"^"}};
    for (const auto& e : kEscapes) {
        for (size_t length = 0; length <= 40; ++length) {
            // Position and length both run through every value, including the very start and the
            // very end: 861 placements for each escape.
            for (size_t at = 0; at <= length; ++at) {
                // Different filler on each side makes a result that lands one unit off show up as
                // a mismatch.
                const std::u16string before(at, u'a'), after(length - at, u'b');
                const std::u16string text = before + e.escape + after;
                std::unique_ptr<unsigned short[]> units(new unsigned short[text.size()]);
                std::copy(text.begin(), text.end(), units.get());
                ASSERT_EQ(Text(DictionaryEntry::ConvertEscapeSequences(units.get(), text.size())),
                          before + e.result + after)
                    << "length " << length << ", at " << at;
            }
        }
    }
}

TEST(Escapes, ReadsNothingPastTheGivenCountAndNeverLengthens) {
    // Letters that occur in escapes and references, so that short random texts often hold broken
    // or half-finished ones.
    const char16_t alphabet[] = u"#{}\\^UuaAmpe0+;";
    // The array counts the literal's closing zero, which must not be drawn: 16 elements, 15
    // letters.
    const size_t letters = sizeof alphabet / sizeof alphabet[0] - 1;
    // A fixed seed gives the same texts on every run, so a failing round can be repeated. The
    // arithmetic wraps modulo 2^32, and the upper half is used because the low bits of such a
    // generator repeat in short cycles.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 3000; ++round) {
        size_t n = next() % 12;
        std::unique_ptr<unsigned short[]> text(new unsigned short[n]);
        for (size_t i = 0; i < n; ++i) text[i] = alphabet[next() % letters];
        // Lengths run from 0 to 11. For 0 the conversions get a null pointer, while the search
        // further down gets the zero-length array itself.
        UnicodeRun run = DictionaryEntry::ConvertEscapeSequences(n ? text.get() : nullptr, n);
        ASSERT_LE(run.GetLength(), n);
        UnicodeRun iso = DictionaryEntry::ConvertEscapeSequencesISO(n ? text.get() : nullptr, n);
        ASSERT_LE(iso.GetLength(), n);
        unsigned long value = 0, consumed = 0;
        DictionaryEntry::FindCharEntityReferencePairCharByCodePoint(text.get(), n, &value,
                                                                    &consumed);
        ASSERT_LE(consumed, n);
    }
    // Every cut of a real reference stays as written.
    std::u16string full = u"ab#{copy}";
    // Stops one short of the full nine units, so even the longest cut, "ab#{copy", lacks its
    // closing brace.
    for (size_t n = 0; n < full.size(); ++n) {
        std::unique_ptr<unsigned short[]> cut(new unsigned short[n]);
        std::copy(full.begin(), full.begin() + n, cut.get());
        EXPECT_EQ(Text(DictionaryEntry::ConvertEscapeSequences(cut.get(), n)), full.substr(0, n))
            << n;
    }
    std::u16string hex = u"#{U+20AC}";
    // Starting values that no correct answer has, so an output left unwritten fails the checks.
    unsigned long value = 99, consumed = 99;
    // Count 3 covers "U+2": one digit only.
    EXPECT_NE(DictionaryEntry::FindCharEntityReferencePairCharByCodePoint(Units(hex) + 2, 3, &value,
                                                                          &consumed),
              nullptr);
    // The search starts behind "#{" and sees only "U+2": two prefix units and one digit make three
    // consumed, and the digits beyond the count add nothing to the value.
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(consumed, 3u);
}

TEST(NumericReference, PrefixOrderAndDigits) {
    // The consumed count covers prefix and digits but not the closing brace: "U+20AC}" gives 2 + 4
    // = 6. On failure the value is 0 and the count still includes a prefix that was taken.
    struct Row {
        const char16_t* text;
        int row;  // row of charEntityReferenceCharByCodePoint returned; -1: null
        unsigned long value;
        unsigned long consumed;
    };
    const Row rows[] = {
        {u"U+20AC}", 0, 0x20AC, 6},
        {u"u20ac}", 1, 0x20AC, 5},
        {u"20ac}", 2, 0x20AC, 4},
        // Four digits at most.
        {u"U+1F600", 0, 0x1F60, 6},
        {u"C0FFEE", 2, 0xC0FF, 4},
        // "U+" is taken, then no digit: neither u nor a bare number is tried.
        {u"U+}", -1, 0, 2},
        // u is taken, then no digit.
        {u"u+00e9", -1, 0, 1},
        {u"G", -1, 0, 0},
        // Nothing after u: only the bare number fits, and u is no digit; likewise for U+.
        {u"u", -1, 0, 0},
        {u"U+", -1, 0, 0},
    };
    for (const Row& r : rows) {
        std::u16string t = r.text;
        // No row expects 7 in either output, so this shows that both are written on failure too.
        unsigned long value = 7, consumed = 7;
        const CharEntityRow* got = DictionaryEntry::FindCharEntityReferencePairCharByCodePoint(
            Units(t), t.size(), &value, &consumed);
        SCOPED_TRACE(std::string(t.begin(), t.end()));
        EXPECT_EQ(got, r.row < 0 ? nullptr : &charEntityReferenceCharByCodePoint[r.row]);
        EXPECT_EQ(value, r.value);
        EXPECT_EQ(consumed, r.consumed);
    }
    // The order of these rows matters: the empty prefix fits any text, so it has to come last,
    // just before the null name that ends the table.
    EXPECT_EQ(Name(charEntityReferenceCharByCodePoint[0]), u"U+");
    EXPECT_EQ(charEntityReferenceCharByCodePoint[0].length, 2u);
    EXPECT_EQ(Name(charEntityReferenceCharByCodePoint[1]), u"u");
    EXPECT_EQ(charEntityReferenceCharByCodePoint[1].length, 1u);
    EXPECT_EQ(Name(charEntityReferenceCharByCodePoint[2]), u"");
    EXPECT_EQ(charEntityReferenceCharByCodePoint[2].length, 0u);
    EXPECT_EQ(charEntityReferenceCharByCodePoint[3].name, nullptr);

    unsigned long value = 5, consumed = 5;
    EXPECT_EQ(
        DictionaryEntry::FindCharEntityReferencePairCharByCodePoint(nullptr, 0, &value, &consumed),
        nullptr);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(consumed, 0u);
}

// With truncation, the text would read as 0x41 with two units consumed; the right answer is 4 with
// one.
TEST(NumericReference, UnitsAboveByteRangeAreNotDigits) {
    // U+0131 truncated to a byte would be '1'.
    std::u16string t = u"4\u0131";
    unsigned long value = 0, consumed = 0;
    EXPECT_NE(DictionaryEntry::FindCharEntityReferencePairCharByCodePoint(Units(t), t.size(),
                                                                          &value, &consumed),
              nullptr);
    EXPECT_EQ(value, 4u);
    EXPECT_EQ(consumed, 1u);
}

// The layout is 4 rows of the library's own, 96 for Latin-1 and 32 special ones, 132 in all. The
// row with the null name ends the table and is not counted.
TEST(EntityTable, HasTheLibraryRowsThenTheHtmlSets) {
    int count = 0;
    while (charEntityReference[count].name != nullptr) ++count;
    EXPECT_EQ(count, 132);
    EXPECT_EQ(count, kCharEntityCount);

    // The index stays 0 and unused in the Latin-1 list, where the row follows from the code point.
    struct Spot {
        int index;
        const char16_t* name;
        uint16_t codePoint;
    };
    // The row for endl holds code point 0, although "#{endl}" converts to a carriage return.
    const Spot own[] = {{0, u"endl", 0}, {1, u"tab", 0x09}, {2, u"cr", 0x0D}, {3, u"lf", 0x0A}};
    // Latin-1 rows stand at 4 + (code point - 0xA0).
    const Spot latin1[] = {
        {0, u"nbsp", 0xA0},  {0, u"copy", 0xA9},   {0, u"laquo", 0xAB},  {0, u"shy", 0xAD},
        {0, u"reg", 0xAE},   {0, u"middot", 0xB7}, {0, u"iquest", 0xBF}, {0, u"Agrave", 0xC0},
        {0, u"AElig", 0xC6}, {0, u"ETH", 0xD0},    {0, u"times", 0xD7},  {0, u"THORN", 0xDE},
        {0, u"szlig", 0xDF}, {0, u"aelig", 0xE6},  {0, u"eth", 0xF0},    {0, u"divide", 0xF7},
        {0, u"yuml", 0xFF},
    };
    const Spot special[] = {
        {100, u"quot", 0x22},     {101, u"amp", 0x26},      {102, u"lt", 0x3C},
        {103, u"gt", 0x3E},       {104, u"OElig", 0x152},   {106, u"Scaron", 0x160},
        {108, u"Yuml", 0x178},    {109, u"circ", 0x2C6},    {110, u"tilde", 0x2DC},
        {111, u"ensp", 0x2002},   {113, u"thinsp", 0x2009}, {114, u"zwnj", 0x200C},
        {115, u"zwj", 0x200D},    {116, u"lrm", 0x200E},    {117, u"rlm", 0x200F},
        {118, u"ndash", 0x2013},  {119, u"mdash", 0x2014},  {122, u"sbquo", 0x201A},
        {125, u"bdquo", 0x201E},  {126, u"dagger", 0x2020}, {127, u"Dagger", 0x2021},
        {128, u"permil", 0x2030}, {129, u"lsaquo", 0x2039}, {130, u"rsaquo", 0x203A},
        {131, u"euro", 0x20AC},
    };
    auto check = [](const Spot& s, int index) {
        EXPECT_EQ(Name(charEntityReference[index]), s.name) << index;
        EXPECT_EQ(charEntityReference[index].codePoint, s.codePoint) << index;
    };
    for (const Spot& s : own) check(s, s.index);
    // For copy this is 4 + 0xA9 - 0xA0 = 13, and for yuml 99, the row just before quot.
    for (const Spot& s : latin1) check(s, 4 + s.codePoint - 0xA0);
    for (const Spot& s : special) check(s, s.index);
    // The Latin-1 set covers U+00A0 to U+00FF in code-point order, one row each.
    for (int i = 0; i < 96; ++i) EXPECT_EQ(charEntityReference[4 + i].codePoint, 0xA0 + i) << i;
}

// As long as no name begins another, at most one row can fit the start of a text, so the order of
// the rows cannot change which name matches.
TEST(EntityTable, LengthsMatchNamesAndNoNameIsAPrefixOfAnother) {
    for (int i = 0; i < kCharEntityCount; ++i) {
        const CharEntityRow& row = charEntityReference[i];
        EXPECT_EQ(row.length, Name(row).size()) << i;
        for (int j = 0; j < kCharEntityCount; ++j) {
            if (i == j) continue;
            std::u16string other = Name(charEntityReference[j]);
            // Compares only the first row.length units of the other name; a shorter name comes out
            // unequal. Two rows with the same name would fail here as well.
            EXPECT_NE(other.compare(0, row.length, Name(row)), 0)
                << "row " << i << " is a prefix of row " << j;
        }
    }
    // Neither the symbol set nor apos is part of the table.
    for (const char16_t* absent : {u"apos", u"alpha", u"hearts", u"crarr", u"sup", u"notin"})
        for (int i = 0; i < kCharEntityCount; ++i) EXPECT_NE(Name(charEntityReference[i]), absent);
}

TEST(EntityTable, EveryNameResolvesToItsCodePoint) {
    // Starts at 1 because row 0, endl, does not convert to the code point in its row.
    for (int i = 1; i < kCharEntityCount; ++i) {
        std::u16string ref = u"#{" + Name(charEntityReference[i]) + u"}";
        EXPECT_EQ(Convert(ref), std::u16string(1, charEntityReference[i].codePoint)) << i;
    }
}

TEST(EscapeTables, PairsAndHexDigits) {
    int n = 0;
    while (sBackslashEscapeTable[n].escaped != 0) ++n;
    EXPECT_EQ(n, 5);
    n = 0;
    while (HatEscapeTable[n].escaped != 0) ++n;
    EXPECT_EQ(n, 17);
    EXPECT_EQ(HatEscapeTable[0].escaped, u'e');
    EXPECT_EQ(HatEscapeTable[0].result, 0x00E9);
    // Both caret tables are one array: the NVR one starts a row later and so lacks the pair for e.
    // That pair must therefore stay in row 0, and new pairs belong behind it.
    EXPECT_EQ(NVRHatEscapeTable, HatEscapeTable + 1);
    EXPECT_EQ(SBHatEscapeTable, HatEscapeTable);

    // 0xFF marks a byte that is no digit. The expected values cover indexes 0 to 255, so a wider
    // unit has to be ruled out before the lookup.
    for (int c = 0; c < 256; ++c) {
        int expected = c >= '0' && c <= '9'   ? c - '0'
                       : c >= 'A' && c <= 'F' ? c - 'A' + 10
                       : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                              : 0xFF;
        EXPECT_EQ(hexDigitTab[c], expected) << c;
    }
    EXPECT_EQ(escapeSequencePrefix[0], u'#');
    EXPECT_EQ(escapeSequencePrefix[1], u'{');
    EXPECT_EQ(escapeSequencePrefix[2], 0);

    // The units checked here rely on a 32-bit wchar_t, where U+1F600 is one element and gives one
    // truncated unit. With a 16-bit wchar_t the literal would hold a surrogate pair instead.
    uint16_t* made = MakeChar16(L"\u20AC\U0001F600x");
    EXPECT_EQ(made[0], 0x20AC);
    EXPECT_EQ(made[1], 0xF600);  // truncated to 16 bits
    EXPECT_EQ(made[2], u'x');
    EXPECT_EQ(made[3], 0);
    // The caller owns the array and frees it with delete[].
    delete[] made;
}
