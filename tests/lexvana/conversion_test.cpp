// SPDX-License-Identifier: MIT
// Tests of the text conversion layer: the application text encoding and its iconv
// converter, the UnicodeUtil facade and the default procedures, in UTF-8 and in legacy
// application encodings (MACINTOSH, SHIFT_JIS), with guard bytes around every destination.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Buffer.h"
#include "UnicodeUtil.h"
#include "platform.h"
#include "test_support.h"

namespace {

using quarbit_private::Buffer;
using quarbit_private::kHVErrBUFF;
using quarbit_private::kHVErrHuh;
using quarbit_private::kHVErrPARM;
using quarbit_private::OSStatusException;
using quarbit_private::UnicodeConversion;
using quarbit_private::UnicodeUtil;
using Units = std::vector<uint16_t>;
using Bytes = std::string;

// The number selects the encoding: 1 is UTF-8 and 0 the application's encoding, as a null
// descriptor is too. 2 is split: size queries treat it as UTF-8 while conversions use the
// application's encoding.
EncodingInfo kUTF8{1};
EncodingInfo kApp{0};
EncodingInfo kSelector2{2};

// The filler is nonzero so that a terminator written one byte too far shows up as well. It is
// compared as unsigned char because a plain char holding 0xA5 is negative where char is signed.
constexpr unsigned char kGuard = 0xA5;
constexpr size_t kGuardBytes = 16;

const unsigned char* u8(const Bytes& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// A heap block of exactly the input's size, so that AddressSanitizer sees any read past it.
struct ExactBytes {
    // Empty input still gets a block of one byte, but size stays 0, so a converter that honours
    // the size reads nothing from it.
    explicit ExactBytes(const Bytes& s)
        : data(new unsigned char[s.size() + (s.empty() ? 1 : 0)]), size(s.size()) {
        std::memcpy(data.get(), s.data(), s.size());
    }
    std::unique_ptr<unsigned char[]> data;
    size_t size;
};

// A destination of `size` bytes followed by guard bytes that no conversion may touch.
struct Guarded {
    // The destination itself starts out as filler too, not as zeros, so a conversion that forgets
    // its terminator cannot pass by luck. With size 0, data() points at the first guard byte and a
    // single write already breaks the guard.
    explicit Guarded(size_t size)
        : bytes(size + kGuardBytes, static_cast<char>(kGuard)), size(size) {}
    char* data() { return &bytes[0]; }
    bool guardIntact() const {
        for (size_t i = size; i < bytes.size(); ++i)
            if (static_cast<unsigned char>(bytes[i]) != kGuard) return false;
        return true;
    }
    // Reads up to the first zero byte. If the conversion left none, the text runs on through the
    // guard bytes to the string's own terminator, so the comparison fails without reading outside
    // the block.
    std::string text() const { return std::string(bytes.c_str()); }
    std::string bytes;
    size_t size;
};

// Turns a thrown HVErrException into its code and gives 0 when f returns normally. An exception of
// an unrelated type is not caught here and ends the test.
uint64_t codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const HVErrException& e) {
        return e.GetErrorCode();
    }
    return 0;
}

Units decode(const Bytes& in, const EncodingInfo* info) {
    // Two units of capacity make longer texts go through the growth path. The conversion may
    // replace buf.data, so the pointer to free is the one in buf afterwards, on the throwing path
    // as well.
    Buffer<uint16_t> buf{new uint16_t[2], 2, 0};
    try {
        UnicodeUtil::StringToUnicode(u8(in), in.size(), buf, info);
    } catch (...) {
        delete[] buf.data;
        throw;
    }
    Units out(buf.data, buf.data + buf.length);
    delete[] buf.data;
    return out;
}

// Encodes through the facade as a caller does: size query, then conversion into exactly
// that many bytes (plus guard bytes).
Bytes encode(const Units& in, const EncodingInfo* info) {
    const size_t size = UnicodeUtil::FromUnicodeSize(in.data(), in.size(), info);
    Guarded dst(size);
    UnicodeUtil::UnicodeToCString(in.data(), in.size(), dst.data(), size, info);
    EXPECT_TRUE(dst.guardIntact());
    // The size includes the terminator: for U+00E9 in UTF-8 the query gives 3 and text() holds 2
    // bytes. A zero unit in the input would end text() early and break this equality, so the
    // inputs passed here contain none.
    EXPECT_EQ(dst.text().size() + 1, size) << "size query and conversion disagree";
    return dst.text();
}

// ---- The platform's application text encoding ------------------------------------------

TEST(ApplicationTextEncoding, ComesFromTheSettingThenTheLocale) {
    // The first variable that is set and not empty decides, in the order of the columns. It
    // decides even when it names no encoding: LC_ALL "C" gives UTF-8 although LANG names eucJP.
    // The encoding is the part between the dot and an "@" modifier, brought to a standard
    // spelling, so "ja_JP.sjis@euro" becomes SHIFT_JIS. With nothing between them, as in
    // "de_DE.@euro", the result is UTF-8.
    const struct {
        const char* qev;
        const char* lcAll;
        const char* lcCtype;
        const char* lang;
        const char* expected;
    } cases[] = {
        {"MACINTOSH", "ja_JP.eucJP", nullptr, nullptr, "MACINTOSH"},
        {nullptr, "ja_JP.eucJP", "de_DE.ISO-8859-1", "en_US.UTF-8", "EUC-JP"},
        {"", "ja_JP.eucJP", nullptr, nullptr, "EUC-JP"},
        {nullptr, nullptr, "de_DE.iso88591", "en_US.UTF-8", "ISO-8859-1"},
        {nullptr, "", "", "ja_JP.SJIS", "SHIFT_JIS"},
        {nullptr, nullptr, nullptr, "ja_JP.sjis@euro", "SHIFT_JIS"},
        {nullptr, nullptr, nullptr, "de_DE.ISO-8859-15@euro", "ISO-8859-15"},
        {nullptr, nullptr, nullptr, "en_US.utf8", "UTF-8"},
        {nullptr, nullptr, nullptr, "ko_KR.CP949", "CP949"},
        {nullptr, "C", nullptr, "ja_JP.eucJP", "UTF-8"},
        {nullptr, "POSIX", nullptr, nullptr, "UTF-8"},
        {nullptr, nullptr, nullptr, "de_DE", "UTF-8"},
        {nullptr, nullptr, nullptr, "de_DE.", "UTF-8"},
        {nullptr, nullptr, nullptr, "de_DE.@euro", "UTF-8"},
        {nullptr, nullptr, nullptr, nullptr, "UTF-8"},
    };
    for (const auto& c : cases) {
        // The four variables are handled for each row, nulls included, so that the locale of the
        // machine running the tests cannot decide a case.
        oobe_test::ScopedEnv qev("QEV_TEXT_ENCODING", c.qev);
        oobe_test::ScopedEnv all("LC_ALL", c.lcAll);
        oobe_test::ScopedEnv ctype("LC_CTYPE", c.lcCtype);
        oobe_test::ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(oobe_platform::applicationTextEncoding(), c.expected)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcCtype ? c.lcCtype : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

// The factor k sizes the scratch area of a size query: n units get n * k + 1 bytes. For UTF-8, 3
// is enough, since a single unit takes up to three bytes and a surrogate pair takes four for its
// two units. Aliases such as SJIS and utf8 get the factor of the full name.
TEST(ApplicationTextEncoding, ScratchFactorHoldsAnyUnitOfTheEncoding) {
    const struct {
        const char* name;
        unsigned k;
    } cases[] = {
        {"MACINTOSH", 1},   {"ISO-8859-1", 1}, {"latin1", 1}, {"CP1252", 1}, {"KOI8-R", 1},
        {"US-ASCII", 1},    {"Shift_JIS", 2},  {"SJIS", 2},   {"EUC-KR", 2}, {"BIG5", 2},
        {"GBK", 2},         {"UTF-8", 3},      {"utf8", 3},   {"EUC-JP", 4}, {"GB18030", 4},
        {"ISO-2022-JP", 4}, {"UTF-16", 4},
    };
    for (const auto& c : cases) EXPECT_EQ(oobe_platform::scratchFactor(c.name), c.k) << c.name;
}

TEST(TextConverter, ReportsEachOutcomeAsItsStatus) {
    using namespace oobe_platform;
    {
        // The target encoding comes first and the source second, as in iconv_open. An unknown name
        // does not throw: ok() reports it, and convert still returns a status and resets written,
        // which starts at 99 to prove that.
        TextConverter bad("NO-SUCH-ENCODING", "UTF-8");
        EXPECT_FALSE(bad.ok());
        unsigned char out[4];
        size_t written = 99;
        EXPECT_EQ(bad.convert(u8("a"), 1, out, sizeof out, &written), kTextStatusFailed);
        EXPECT_EQ(written, 0u);
    }
    TextConverter toMac("MACINTOSH", "UTF-8");
    ASSERT_TRUE(toMac.ok());
    unsigned char out[8];
    size_t written = 0;
    EXPECT_EQ(toMac.convert(u8("\xC3\xA9"), 2, out, sizeof out, &written), kTextStatusOK);
    // written counts the converted bytes alone, without a terminator, so the result is built from
    // a range and not read as a C string.
    EXPECT_EQ(Bytes(out, out + written), "\x8E");
    // U+4E00 has no MacRoman form: the fallback "?" is used and said so.
    EXPECT_EQ(toMac.convert(u8("\xE4\xB8\x80"), 3, out, sizeof out, &written),
              kTextStatusFallbackUsed);
    EXPECT_EQ(Bytes(out, out + written), "?");
    // A full output keeps the characters that fit and counts them. The same converter serves the
    // calls before and after this one, so neither a fallback nor a full output may leave state
    // behind that changes the next result.
    EXPECT_EQ(toMac.convert(u8("abc"), 3, out, 2, &written), kTextStatusOutputFull);
    EXPECT_EQ(Bytes(out, out + written), "ab");
    EXPECT_EQ(toMac.convert(u8("a\xFF"), 2, out, sizeof out, &written), kTextStatusFailed);

    // A stateful target must end in its initial shift state; the closing escape must fit.
    TextConverter toJis("ISO-2022-JP", "UTF-8");
    ASSERT_TRUE(toJis.ok());
    const Bytes nihon = "\xE6\x97\xA5";  // U+65E5
    // The eight bytes of out are just enough: three for the opening escape, two for the character
    // and three for the closing escape.
    EXPECT_EQ(toJis.convert(u8(nihon), nihon.size(), out, sizeof out, &written), kTextStatusOK);
    EXPECT_EQ(Bytes(out, out + written), "\x1B$BF|\x1B(B");
    // Six bytes hold the opening escape and the character, five in total, but not the closing
    // escape of three, so this counts as full although the character itself fits.
    EXPECT_EQ(toJis.convert(u8(nihon), nihon.size(), out, 6, &written), kTextStatusOutputFull);
}

// ---- The facade in UTF-8 -----------------------------------------------------------------

TEST(UnicodeUtil, StringLengthCountsUnitsBeforeTheFirstZero) {
    const uint16_t empty[] = {0, 'x'};
    // The surrogate pair counts as two units, which makes three before the zero. The 'b' behind it
    // would raise the count if the scan went past the terminator.
    const uint16_t three[] = {'a', 0xD83D, 0xDE00, 0, 'b'};
    EXPECT_EQ(UnicodeUtil::StringLength(empty), 0u);
    EXPECT_EQ(UnicodeUtil::StringLength(three), 3u);
    EXPECT_EQ(UnicodeUtil::StringLength(nullptr), 0u);
}

struct RoundTrip {
    const char* name;
    Bytes bytes;  // without a terminator
    Units units;
};

class Utf8RoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(Utf8RoundTrip, ConvertsBothWays) {
    const RoundTrip& c = GetParam();
    // The two size queries count differently: units come without a terminator, bytes with one. The
    // "pair" case is 4 bytes and 2 units, so the queries give 2 and 5.
    EXPECT_EQ(UnicodeUtil::ToUnicodeSize(u8(c.bytes), c.bytes.size(), &kUTF8), c.units.size());
    EXPECT_EQ(decode(c.bytes, &kUTF8), c.units);
    EXPECT_EQ(UnicodeUtil::FromUnicodeSize(c.units.data(), c.units.size(), &kUTF8),
              c.bytes.size() + 1);
    EXPECT_EQ(encode(c.units, &kUTF8), c.bytes);
}

// The cases cover UTF-8 sequences of one to four bytes. Their names become part of the test names,
// where googletest accepts only letters, digits and underscores, hence "e_acute".
INSTANTIATE_TEST_SUITE_P(
    Conversion, Utf8RoundTrip,
    ::testing::Values(RoundTrip{"empty", "", {}}, RoundTrip{"ascii", "OK", {'O', 'K'}},
                      RoundTrip{"e_acute", "\xC3\xA9", {0xE9}},
                      RoundTrip{"euro", "\xE2\x82\xAC", {0x20AC}},
                      RoundTrip{"pair", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
                      RoundTrip{
                          "mixed", "Caf\xC3\xA9 \xE2\x84\xA2", {'C', 'a', 'f', 0xE9, ' ', 0x2122}}),
    [](const ::testing::TestParamInfo<RoundTrip>& i) { return std::string(i.param.name); });

TEST(UnicodeUtil, EmptyInputLeavesTheBufferEmpty) {
    // The length starts at 3 so that the zero checked below must come from the call and not from
    // the initial value.
    Buffer<uint16_t> buf{new uint16_t[4], 4, 3};
    UnicodeUtil::StringToUnicode(u8(""), 0, buf, &kUTF8);
    EXPECT_EQ(buf.length, 0u);
    // Here the null descriptor selects whatever the environment names as the application's
    // encoding; an empty text has to work without knowing which, and with a null source pointer.
    UnicodeUtil::StringToUnicode(nullptr, 0, buf, nullptr);
    EXPECT_EQ(buf.length, 0u);
    delete[] buf.data;
}

TEST(UnicodeUtil, BufferGrowsWhenTheTextNeedsMoreUnits) {
    Buffer<uint16_t> buf{new uint16_t[2], 2, 0};
    const Bytes text = "abcdefghij";
    UnicodeUtil::StringToUnicode(u8(text), text.size(), buf, &kUTF8);
    EXPECT_GE(buf.capacity, 10u);
    // This one is an assertion because the next line reads ten units, which would run past the
    // data if fewer had been stored. Building Units from the chars directly is right only because
    // the text is ASCII.
    ASSERT_EQ(buf.length, 10u);
    EXPECT_EQ(Units(buf.data, buf.data + 10), Units(text.begin(), text.end()));
    delete[] buf.data;
}

// With the UTF-8 selector a short destination is no error: the text is cut and terminated, and no
// code is raised. One byte of the size goes to the terminator. Size 6 leaves five bytes: 'a' and
// U+00E9 take three, the euro sign needs three more, so it is dropped whole. Size 7 leaves six and
// it fits.
TEST(UnicodeUtil, Utf8DestinationTooSmallIsCutAtACharacterBoundary) {
    const Units text = {'a', 0xE9, 0x20AC, 0xD83D, 0xDE00};  // 1 + 2 + 3 + 4 bytes
    const struct {
        size_t size;
        const char* expected;
    } cases[] = {
        {1, ""},
        {2, "a"},
        {3, "a"},
        {4, "a\xC3\xA9"},
        {6, "a\xC3\xA9"},
        {7, "a\xC3\xA9\xE2\x82\xAC"},
        {10, "a\xC3\xA9\xE2\x82\xAC"},
        {11, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        Guarded dst(c.size);
        EXPECT_EQ(codeOf([&] {
                      UnicodeUtil::UnicodeToCString(text.data(), text.size(), dst.data(), c.size,
                                                    &kUTF8);
                  }),
                  0u)
            << "size " << c.size;
        EXPECT_EQ(dst.text(), c.expected) << "size " << c.size;
        EXPECT_TRUE(dst.guardIntact()) << "size " << c.size;
    }
}

TEST(UnicodeUtil, NoDestinationRaisesBUFF) {
    const Units text = {'a'};
    char one[1] = {'x'};
    // The cast gives the null element the same pointer type as the others; with a bare nullptr the
    // element type of the braced list could not be deduced.
    for (const EncodingInfo* info : {&kUTF8, &kApp, static_cast<EncodingInfo*>(nullptr)}) {
        EXPECT_EQ(codeOf([&] { UnicodeUtil::UnicodeToCString(text.data(), 1, nullptr, 8, info); }),
                  kHVErrBUFF);
        EXPECT_EQ(codeOf([&] { UnicodeUtil::UnicodeToCString(text.data(), 1, one, 0, info); }),
                  kHVErrBUFF);
        // Size 0 leaves no room even for a terminator, so the byte behind the pointer has to keep
        // its value.
        EXPECT_EQ(one[0], 'x');
    }
}

TEST(UnicodeConversion, Utf8IntoTooFewUnitsIsPARMAndWritesNothing) {
    const Bytes text = "a\xC3\xA9\xF0\x9F\x98\x80";  // 4 units
    Units out(8, 0x7777);
    // The text needs four units and three are offered. The whole output must keep its filler, so
    // the shortage has to be noticed before the first unit is stored.
    EXPECT_EQ(UnicodeConversion::ConvertToUnicode(u8(text), text.size(), out.data(), 3, &kUTF8),
              kHVErrPARM);
    EXPECT_EQ(out, Units(8, 0x7777));
    EXPECT_EQ(UnicodeConversion::ConvertToUnicode(u8(text), text.size(), out.data(), 4, &kUTF8),
              0u);
    // The fifth unit keeps its filler because the conversion to units adds no terminator; the
    // caller has to carry the length.
    EXPECT_EQ(Units(out.begin(), out.begin() + 5), (Units{'a', 0xE9, 0xD83D, 0xDE00, 0x7777}));
}

TEST(UnicodeUtil, UnpairedSurrogatesBecomeQuestionMarksInUtf8) {
    EXPECT_EQ(encode({0xD800}, &kUTF8), "?");
    EXPECT_EQ(encode({'a', 0xDC00, 'b'}, &kUTF8), "a?b");
    EXPECT_EQ(encode({0xDE00, 0xD83D}, &kUTF8), "??");
    // The first high surrogate is followed by another high one and becomes "?". The second must
    // then be looked at afresh, not swallowed with the first, or its pair with 0xDE00 would be
    // lost.
    EXPECT_EQ(encode({0xD83D, 0xD83D, 0xDE00}, &kUTF8), "?\xF0\x9F\x98\x80");
}

// Every kind of malformed UTF-8 gives 'huh?' from the size query and from the conversion,
// reads nothing past the input and writes nothing past the destination.
TEST(UnicodeUtil, MalformedUtf8IsRefusedWithACode) {
    // In order: overlong forms of two, three and four bytes, the encoded surrogates D800 and DFFF,
    // values above U+10FFFF, a byte that cannot occur in UTF-8, a stray continuation byte, a lead
    // byte followed by "(", sequences cut off at the end, and a five-byte form.
    const Bytes cases[] = {
        "\xC0\xAF",
        "\xC1\x81",
        "\xE0\x80\xAF",
        "\xF0\x80\x80\xAF",
        "\xED\xA0\x80",
        "\xED\xBF\xBF",
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80",
        "\xFF",
        "a\x80",
        "\xC3(",
        "\xE2\x82",
        "ok\xF0\x9F\x98",
        "\xF8\x88\x80\x80\x80",
    };
    for (const Bytes& c : cases) {
        ExactBytes in(c);
        EXPECT_EQ(codeOf([&] { UnicodeUtil::ToUnicodeSize(in.data.get(), in.size, &kUTF8); }),
                  kHVErrHuh);
        Units out(16, 0x7777);
        // The conversion is called without a size query before it, so it has to check the bytes
        // itself. Eight units are more than the longest case of five bytes can need, which rules
        // out a shortage of room as the cause of the code.
        EXPECT_EQ(
            UnicodeConversion::ConvertToUnicode(in.data.get(), in.size, out.data(), 8, &kUTF8),
            kHVErrHuh);
        EXPECT_EQ(out[8], 0x7777);
        Buffer<uint16_t> buf{new uint16_t[2], 2, 0};
        EXPECT_EQ(
            codeOf([&] { UnicodeUtil::StringToUnicode(in.data.get(), in.size, buf, &kUTF8); }),
            kHVErrHuh);
        // The pointer in buf must still be valid to free after the throw, whether or not the call
        // had replaced it.
        delete[] buf.data;
    }
}

// ---- The application's text encoding -------------------------------------------------------

struct AppCase {
    const char* encoding;
    Bytes bytes;
    Units units;
};

class AppEncodingRoundTrip : public ::testing::TestWithParam<AppCase> {};

TEST_P(AppEncodingRoundTrip, ConvertsBothWays) {
    const AppCase& c = GetParam();
    // The encoding changes from case to case within one process, so the conversions have to look
    // it up again instead of keeping the first one they found.
    oobe_test::ScopedEnv env("QEV_TEXT_ENCODING", c.encoding);
    // A null descriptor and useUTF8 = 0 both select the application's encoding.
    for (const EncodingInfo* info : {&kApp, static_cast<EncodingInfo*>(nullptr)}) {
        EXPECT_EQ(UnicodeUtil::ToUnicodeSize(u8(c.bytes), c.bytes.size(), info), c.units.size());
        EXPECT_EQ(decode(c.bytes, info), c.units);
        EXPECT_EQ(UnicodeUtil::FromUnicodeSize(c.units.data(), c.units.size(), info),
                  c.bytes.size() + 1);
        EXPECT_EQ(encode(c.units, info), c.bytes);
    }
}

// The Shift_JIS row with "A\xB1\x88\xEA" mixes widths: two single bytes, one of them a half-width
// katakana, then a double byte, so 4 bytes give 3 units. In the last row the application's
// encoding is itself UTF-8, and selector 0 must handle four-byte sequences and surrogate pairs
// too.
INSTANTIATE_TEST_SUITE_P(
    Conversion, AppEncodingRoundTrip,
    ::testing::Values(AppCase{"MACINTOSH", "", {}},
                      AppCase{"MACINTOSH", "Caf\x8E", {'C', 'a', 'f', 0xE9}},
                      AppCase{"MACINTOSH", "\xDB\xAA\xBD", {0x20AC, 0x2122, 0x03A9}},
                      AppCase{"SHIFT_JIS", "", {}},
                      AppCase{"SHIFT_JIS", "\x93\xFA\x96\x7B", {0x65E5, 0x672C}},
                      AppCase{"SHIFT_JIS", "A\xB1\x88\xEA", {'A', 0xFF71, 0x4E00}},
                      AppCase{"UTF-8", "\xC3\xA9\xF0\x9F\x98\x80", {0xE9, 0xD83D, 0xDE00}}));

TEST(AppEncoding, CharactersWithoutAMappingUseTheFallback) {
    oobe_test::ScopedEnv env("QEV_TEXT_ENCODING", "MACINTOSH");
    EXPECT_EQ(encode({'x', 0x4E00}, &kApp), "x?");
    // Unpaired surrogates are not valid UTF-16; they take the same fallback.
    EXPECT_EQ(encode({0xD800, 'a', 0xDC00}, &kApp), "?a?");
    // Each ScopedEnv here replaces the value set by the one before it; at the end of the test they
    // are destroyed in reverse order.
    oobe_test::ScopedEnv sjis("QEV_TEXT_ENCODING", "SHIFT_JIS");
    EXPECT_EQ(encode({0x65E5, 0xDBFF}, &kApp), "\x93\xFA?");
    // iconv asks for more room than EUC-JP's fallback takes: a fallback at the end of the
    // text must still fit the size that the size query gave.
    oobe_test::ScopedEnv eucjp("QEV_TEXT_ENCODING", "EUC-JP");
    // A proper surrogate pair is one character and gives a single "?", unlike two unpaired
    // surrogates, which give one each.
    EXPECT_EQ(encode({'x', 0xD83D, 0xDE00}, &kApp), "x?");
    EXPECT_EQ(encode({0x65E5, 0xDBFF}, &kApp), "\xC6\xFC?");
}

TEST(AppEncoding, DestinationTooSmallRaisesBUFFWithThePartThatFitTerminated) {
    // The size includes the terminator. In ISO-2022-JP one character takes 3 + 2 + 3 = 8 bytes
    // with its escapes, so size 9 holds one, size 8 holds none, and both characters need 3 + 4 + 3
    // + 1 = 11. In EUC-JP, size 3 holds "a?" and the terminator, and the 'b' is what raises the
    // code.
    const struct {
        const char* encoding;
        Units units;
        size_t size;
        const char* fit;
        uint64_t code;
    } cases[] = {
        {"MACINTOSH", {'a', 'b', 'c'}, 1, "", kHVErrBUFF},
        {"MACINTOSH", {'a', 'b', 'c'}, 3, "ab", kHVErrBUFF},
        {"MACINTOSH", {'a', 'b', 'c'}, 4, "abc", 0},
        {"SHIFT_JIS", {0x65E5, 0x672C}, 1, "", kHVErrBUFF},
        {"SHIFT_JIS", {0x65E5, 0x672C}, 2, "", kHVErrBUFF},  // never half a double-byte character
        {"SHIFT_JIS", {0x65E5, 0x672C}, 4, "\x93\xFA", kHVErrBUFF},
        {"SHIFT_JIS", {0x65E5, 0x672C}, 5, "\x93\xFA\x96\x7B", 0},
        {"UTF-8", {0xE9, 0x20AC}, 4, "\xC3\xA9", kHVErrBUFF},
        // A fallback that fits is written although iconv asks for more room.
        {"EUC-JP", {'a', 0xD83D, 0xDE00, 'b'}, 3, "a?", kHVErrBUFF},
        // A stateful encoding is cut after whole characters and back in its initial state.
        {"ISO-2022-JP", {0x65E5, 0x672C}, 9, "\x1B$BF|\x1B(B", kHVErrBUFF},
        {"ISO-2022-JP", {0x65E5, 0x672C}, 8, "", kHVErrBUFF},
        {"ISO-2022-JP", {0x65E5, 0x672C}, 11, "\x1B$BF|K\\\x1B(B", 0},
    };
    for (const auto& c : cases) {
        oobe_test::ScopedEnv env("QEV_TEXT_ENCODING", c.encoding);
        Guarded dst(c.size);
        EXPECT_EQ(codeOf([&] {
                      UnicodeUtil::UnicodeToCString(c.units.data(), c.units.size(), dst.data(),
                                                    c.size, &kApp);
                  }),
                  c.code)
            << c.encoding << " size " << c.size;
        // The destination is examined after the throw as well: the part that fits must have been
        // written and terminated before the exception leaves the call.
        EXPECT_EQ(dst.text(), c.fit) << c.encoding << " size " << c.size;
        EXPECT_TRUE(dst.guardIntact()) << c.encoding << " size " << c.size;
    }
}

TEST(AppEncoding, TooFewUnitsForTheDecodedTextIsBUFF) {
    oobe_test::ScopedEnv env("QEV_TEXT_ENCODING", "SHIFT_JIS");
    // The literal is split because a hex escape takes in as many hex digits as follow, so "\x7BA"
    // would be read as one escape.
    const Bytes text =
        "\x93\xFA\x96\x7B"
        "A";  // 3 units
    Units out(8, 0x7777);
    // A shortage of units is 'BUFF' here, where the UTF-8 path gives PARM. Units within the two
    // offered may already have been written, so just the one behind them is checked.
    EXPECT_EQ(UnicodeConversion::ConvertToUnicode(u8(text), text.size(), out.data(), 2, &kApp),
              kHVErrBUFF);
    EXPECT_EQ(out[2], 0x7777);
    EXPECT_EQ(UnicodeConversion::ConvertToUnicode(u8(text), text.size(), out.data(), 3, &kApp), 0u);
    EXPECT_EQ(Units(out.begin(), out.begin() + 4), (Units{0x65E5, 0x672C, 'A', 0x7777}));
}

TEST(AppEncoding, SizeQueryGivesZeroWhenTheTextOutgrowsTheScratchArea) {
    // U+00BD has no MacRoman or Shift_JIS form; its transliteration " 1/2 " takes 5 bytes,
    // more than 1 * k + 1 in both encodings.
    for (const char* encoding : {"MACINTOSH", "SHIFT_JIS"}) {
        oobe_test::ScopedEnv env("QEV_TEXT_ENCODING", encoding);
        const Units half = {0xBD};
        // Zero is a signal and not a size: even an empty text needs 1 for its terminator. The
        // query does not throw in this case, so a caller has to look at the value.
        EXPECT_EQ(UnicodeUtil::FromUnicodeSize(half.data(), half.size(), &kApp), 0u) << encoding;
        // A caller that goes on with that size gets 'BUFF'.
        EXPECT_EQ(codeOf([&] {
                      char dst[1];
                      UnicodeUtil::UnicodeToCString(half.data(), half.size(), dst, 0, &kApp);
                  }),
                  kHVErrBUFF);
    }
    // With enough ASCII before it the same character fits Shift_JIS's area of 2n + 1 bytes.
    oobe_test::ScopedEnv env("QEV_TEXT_ENCODING", "SHIFT_JIS");
    const Units longer = {'a', 'b', 'c', 'd', 0xBD};
    // Five units give an area of 5 * 2 + 1 = 11 bytes. The text takes 4 + 5 = 9 and the terminator
    // makes 10, so it fits.
    EXPECT_EQ(UnicodeUtil::FromUnicodeSize(longer.data(), longer.size(), &kApp), 10u);
    EXPECT_EQ(encode(longer, &kApp), "abcd 1/2 ");
}

TEST(AppEncoding, InvalidBytesGiveACode) {
    const struct {
        const char* encoding;
        Bytes bytes;
    } cases[] = {
        {"SHIFT_JIS", "\x81"},       // lead byte cut at the end
        {"SHIFT_JIS", "a\x81\x20"},  // lead byte without a trail byte
        {"SHIFT_JIS", "\xA0"},      {"UTF-8", "\xC0\x80"}, {"UTF-8", "\xED\xA0\x80"},
    };
    // iconv reports a sequence cut off at the end differently from an illegal one, because more
    // input might follow. Here the input is complete, so both have to end in the same code.
    for (const auto& c : cases) {
        oobe_test::ScopedEnv env("QEV_TEXT_ENCODING", c.encoding);
        ExactBytes in(c.bytes);
        EXPECT_EQ(codeOf([&] { UnicodeUtil::ToUnicodeSize(in.data.get(), in.size, &kApp); }),
                  kHVErrHuh);
        Units out(8, 0x7777);
        EXPECT_EQ(UnicodeConversion::ConvertToUnicode(in.data.get(), in.size, out.data(), 4, &kApp),
                  kHVErrHuh);
        EXPECT_EQ(out[4], 0x7777);
    }
}

TEST(AppEncoding, UnknownEncodingFailsSizeQueriesWithOSStatusAndConversionsWithHuh) {
    oobe_test::ScopedEnv env("QEV_TEXT_ENCODING", "NO-SUCH-ENCODING");
    const Units text = {'a'};
    // The two kinds of call fail in different ways: a size query throws OSStatusException, while a
    // conversion reports kHVErrHuh, thrown by the facade and returned by UnicodeConversion.
    EXPECT_THROW(UnicodeUtil::FromUnicodeSize(text.data(), 1, &kApp), OSStatusException);
    EXPECT_THROW(UnicodeUtil::ToUnicodeSize(u8("a"), 1, &kApp), OSStatusException);
    Guarded dst(4);
    EXPECT_EQ(codeOf([&] { UnicodeUtil::UnicodeToCString(text.data(), 1, dst.data(), 4, &kApp); }),
              kHVErrHuh);
    EXPECT_TRUE(dst.guardIntact());
    uint16_t out[2];
    EXPECT_EQ(UnicodeConversion::ConvertToUnicode(u8("a"), 1, out, 2, &kApp), kHVErrHuh);
    // UTF-8 never needs the converter.
    EXPECT_EQ(encode(text, &kUTF8), "a");
}

TEST(AppEncoding, DestinationOfOneByteGetsJustTheTerminator) {
    oobe_test::ScopedEnv env("QEV_TEXT_ENCODING", "MACINTOSH");
    const Units text = {'a'};
    Guarded utf8(1), app(1);
    EXPECT_EQ(
        codeOf([&] { UnicodeUtil::UnicodeToCString(text.data(), 1, utf8.data(), 1, &kUTF8); }), 0u);
    // The same text and the same single byte give two outcomes: UTF-8 cuts silently, the
    // application's encoding raises 'BUFF'. The terminator is written in both cases.
    EXPECT_EQ(codeOf([&] { UnicodeUtil::UnicodeToCString(text.data(), 1, app.data(), 1, &kApp); }),
              kHVErrBUFF);
    EXPECT_EQ(utf8.bytes[0], '\0');
    EXPECT_EQ(app.bytes[0], '\0');
    EXPECT_TRUE(utf8.guardIntact() && app.guardIntact());
    // An empty text fits a single byte in both encodings.
    EXPECT_EQ(encode({}, &kApp), "");
    // data() of an empty vector may be null, so the size query and the conversion must accept a
    // null source of length 0.
    EXPECT_EQ(encode({}, &kUTF8), "");
}

TEST(AppEncoding, SelectorTwoSizesAsUtf8ButConvertsInTheApplicationEncoding) {
    oobe_test::ScopedEnv env("QEV_TEXT_ENCODING", "MACINTOSH");
    const Units e = {0xE9};
    // U+00E9 takes two bytes in UTF-8 and one in MacRoman, so with the terminator the queries give
    // 3 and 2. The conversion below then fills less than the size promised, which is why encode(),
    // with its check of equal sizes, is not used here.
    EXPECT_EQ(UnicodeUtil::FromUnicodeSize(e.data(), 1, &kSelector2), 3u);
    EXPECT_EQ(UnicodeUtil::FromUnicodeSize(e.data(), 1, &kApp), 2u);
    Guarded dst(3);
    UnicodeUtil::UnicodeToCString(e.data(), 1, dst.data(), 3, &kSelector2);
    EXPECT_EQ(dst.text(), "\x8E");

    // Two MacRoman bytes that happen to be valid UTF-8 (U+00E9 in UTF-8 is C3 A9, "√©"
    // in MacRoman): sized as one UTF-8 unit, converted as two MacRoman characters.
    const Bytes bytes = "\xC3\xA9";
    EXPECT_EQ(UnicodeUtil::ToUnicodeSize(u8(bytes), 2, &kSelector2), 1u);
    uint16_t out[3] = {0x7777, 0x7777, 0x7777};
    // The capacity of 2 is passed by hand; a caller relying on the query above would have offered
    // one unit too few.
    EXPECT_EQ(UnicodeConversion::ConvertToUnicode(u8(bytes), 2, out, 2, &kSelector2), 0u);
    EXPECT_EQ(out[0], 0x221A);
    EXPECT_EQ(out[1], 0x00A9);
    EXPECT_EQ(out[2], 0x7777);
}

TEST(AppEncoding, FailedDecodeStillSetsThePredictedLength) {
    // Selector 2 sizes "\xC3\xA9" as one UTF-8 unit but decodes it as two MacRoman
    // characters, which do not fit the one unit the size promised.
    oobe_test::ScopedEnv env("QEV_TEXT_ENCODING", "MACINTOSH");
    Buffer<uint16_t> buf{new uint16_t[1], 1, 0};
    EXPECT_EQ(codeOf([&] { UnicodeUtil::StringToUnicode(u8("\xC3\xA9"), 2, buf, &kSelector2); }),
              kHVErrBUFF);
    // The length is the prediction of the size query and not a count of decoded units, so after an
    // exception it does not show that the buffer holds that much text.
    EXPECT_EQ(buf.length, 1u);
    delete[] buf.data;
}

TEST(UnicodeConversion, NullUnitsConvertToNothing) {
    unsigned char out[4] = {1, 2, 3, 4};
    size_t written = 99;
    // A null pointer counts as empty text even with a length of 5. The call succeeds, reports 0
    // bytes and leaves out[0] alone, so it adds no terminator, while the size query below still
    // counts one.
    EXPECT_EQ(UnicodeConversion::ConvertFromUnicode(nullptr, 5, out, 4, &written, &kUTF8), 0u);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(out[0], 1);
    size_t bytes = 0;
    EXPECT_EQ(UnicodeConversion::FromUnicodeSize(nullptr, 5, &bytes, &kUTF8), 0u);
    EXPECT_EQ(bytes, 1u);
}

// Arbitrary bytes and units through every path: each call either succeeds within its
// destination or gives a code, and never touches the guard bytes.
TEST(Conversion, ArbitraryInputNeverWritesPastTheDestination) {
    // The seed is fixed so that a failure can be repeated; the sequence of mt19937 is laid down by
    // the C++ standard.
    std::mt19937 rng(20261222);
    for (const char* encoding : {"MACINTOSH", "SHIFT_JIS", "UTF-8"}) {
        oobe_test::ScopedEnv env("QEV_TEXT_ENCODING", encoding);
        for (int round = 0; round < 300; ++round) {
            const size_t n = rng() % 12;
            Bytes bytes;
            Units units;
            for (size_t i = 0; i < n; ++i) {
                bytes += static_cast<char>(rng() & 0xFF);
                // A quarter of the units are ASCII, zero included, and a quarter are surrogates
                // from D800 to DFFF, which uniform values would rarely give. The rest are
                // arbitrary.
                const uint32_t pick = rng() % 4;
                units.push_back(static_cast<uint16_t>(pick == 0   ? rng() % 0x80
                                                      : pick == 1 ? 0xD800 + rng() % 0x800
                                                                  : rng() & 0xFFFF));
            }
            for (const EncodingInfo* info : {&kUTF8, &kApp, &kSelector2}) {
                ExactBytes in(bytes);
                // The capacity runs from 0 to n + 1 and thus covers both shortage and room to
                // spare. The returned code is ignored on purpose; the filler units behind the
                // capacity are what counts.
                const size_t capacity = rng() % (n + 2);
                std::vector<uint16_t> out(capacity + 4, 0x7777);
                UnicodeConversion::ConvertToUnicode(in.data.get(), in.size, out.data(), capacity,
                                                    info);
                for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0x7777);

                // The largest value, 3n + 1, is what n units can need at most in UTF-8 with the
                // terminator.
                const size_t size = rng() % (3 * n + 2);
                Guarded dst(size);
                // codeOf serves here to swallow the expected exceptions, among them the one for
                // size 0, which goes with a null destination.
                codeOf([&] {
                    UnicodeUtil::UnicodeToCString(units.data(), units.size(),
                                                  size ? dst.data() : nullptr, size, info);
                });
                ASSERT_TRUE(dst.guardIntact()) << encoding << " size " << size;
                if (size > 0) {
                    // The filler is nonzero, so a length below size proves that a terminator was
                    // written inside the destination, after a failure as well as after success.
                    ASSERT_LT(std::strlen(dst.data()), size);
                }
            }
        }
    }
}

}  // namespace
