// SPDX-License-Identifier: MIT
// Tests of the library's strict UTF-8 codec: valid round trips, every kind of malformed
// input refused, unpaired surrogates written as "?", and encoding cut at whole characters.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"

namespace {

using Units = std::vector<uint16_t>;
using Bytes = std::vector<unsigned char>;

// Copies by iterator, so a NUL inside the string is kept.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One text in both forms; each must convert exactly into the other. utf8 is a std::string rather
// than a pointer so that a case can contain a NUL, as "nul" does.
struct ValidCase {
    const char* name;
    std::string utf8;
    Units units;
};

class Utf8Valid : public ::testing::TestWithParam<ValidCase> {};

TEST_P(Utf8Valid, DecodesAndEncodesBothWays) {
    const ValidCase& c = GetParam();
    const Bytes in = bytesOf(c.utf8);
    // A starting value that matches no case, so a call that succeeds without setting the count is
    // noticed, even for the empty text.
    size_t n = 12345;
    ASSERT_TRUE(oobe_platform::utf8DecodedLength(in.data(), in.size(), &n));
    EXPECT_EQ(n, c.units.size());
    // utf8Decode is given no capacity: the caller must size the buffer from utf8DecodedLength
    // first. The extra unit is a guard that shows a write past that count.
    Units out(n + 1, 0xBEEF);
    ASSERT_TRUE(oobe_platform::utf8Decode(in.data(), in.size(), out.data()));
    EXPECT_EQ(out.back(), 0xBEEF) << "decoded past its length";
    out.pop_back();
    EXPECT_EQ(out, c.units);

    EXPECT_EQ(oobe_platform::utf8EncodedLength(c.units.data(), c.units.size()), in.size());
    Bytes enc(in.size() + 1, 0xAA);
    // The capacity passed is the exact encoded size, one less than the buffer, so the text must
    // just fit and the last byte must stay 0xAA.
    EXPECT_EQ(oobe_platform::utf8Encode(c.units.data(), c.units.size(), enc.data(), in.size()),
              in.size());
    EXPECT_EQ(enc.back(), 0xAA) << "encoded past capacity";
    enc.pop_back();
    EXPECT_EQ(enc, in);
}

// The cases sit on both sides of each change in encoded length and around the surrogate range. For
// the emoji, U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower
// ten, 0x200, give 0xDE00. The names become part of the test names, so they must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Codec, Utf8Valid,
    ::testing::Values(ValidCase{"empty", "", {}},
                      ValidCase{"ascii", "Cancel", {'C', 'a', 'n', 'c', 'e', 'l'}},
                      ValidCase{"nul", std::string("a\0b", 3), {'a', 0, 'b'}},
                      ValidCase{"two_byte_min", "\xC2\x80", {0x80}},
                      ValidCase{"e_acute", "\xC3\xA9", {0xE9}},
                      ValidCase{"two_byte_max", "\xDF\xBF", {0x7FF}},
                      ValidCase{"three_byte_min", "\xE0\xA0\x80", {0x800}},
                      ValidCase{"euro", "\xE2\x82\xAC", {0x20AC}},
                      ValidCase{"before_surrogates", "\xED\x9F\xBF", {0xD7FF}},
                      ValidCase{"after_surrogates", "\xEE\x80\x80", {0xE000}},
                      ValidCase{"bmp_max", "\xEF\xBF\xBF", {0xFFFF}},
                      ValidCase{"four_byte_min", "\xF0\x90\x80\x80", {0xD800, 0xDC00}},
                      ValidCase{"emoji", "x\xF0\x9F\x98\x80y", {'x', 0xD83D, 0xDE00, 'y'}},
                      ValidCase{"max_code_point", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}}),
    [](const ::testing::TestParamInfo<ValidCase>& i) { return std::string(i.param.name); });

// There are no expected units, because a malformed text is refused as a whole rather than decoded
// up to the error.
struct MalformedCase {
    const char* name;
    std::string utf8;
};

class Utf8Malformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Utf8Malformed, IsRefusedWithoutReadingPastInput) {
    // The input is copied into a heap block of exactly its size, so a read past it is seen
    // by AddressSanitizer.
    const std::string& s = GetParam().utf8;
    std::unique_ptr<unsigned char[]> in(new unsigned char[s.size()]);
    // No terminator is added, so the decoder has to stop by the length alone, notably in the cut
    // cases where the lead byte promises more bytes than follow.
    std::copy(s.begin(), s.end(), in.get());
    size_t n = 777;
    EXPECT_FALSE(oobe_platform::utf8DecodedLength(in.get(), s.size(), &n));
    EXPECT_EQ(n, 777u) << "a refused input leaves the count alone";
    // The refused count cannot size this buffer, so it is sized from the input. A UTF-8 byte never
    // yields more than one unit, which leaves ample room for units written before the error is
    // met.
    Units out(s.size() * 2 + 2);
    // utf8Decode must refuse the input by itself; it cannot rely on the caller having checked the
    // result of utf8DecodedLength.
    EXPECT_FALSE(oobe_platform::utf8Decode(in.get(), s.size(), out.data()));
}

// The overlong forms carry a value that has a shorter encoding: C0 AF would give 0x2F, a plain
// slash. ED A0 80 would give the surrogate 0xD800, and F4 90 80 80 would give 0x110000, one past
// the highest code point.
INSTANTIATE_TEST_SUITE_P(
    Codec, Utf8Malformed,
    ::testing::Values(
        MalformedCase{"overlong_slash_2", "\xC0\xAF"}, MalformedCase{"overlong_nul_2", "\xC0\x80"},
        MalformedCase{"overlong_c1", "\xC1\xBF"}, MalformedCase{"overlong_3", "\xE0\x80\xAF"},
        MalformedCase{"overlong_3_max", "\xE0\x9F\xBF"},
        MalformedCase{"overlong_4", "\xF0\x80\x80\xAF"},
        MalformedCase{"overlong_4_max", "\xF0\x8F\xBF\xBF"},
        MalformedCase{"surrogate_high", "\xED\xA0\x80"},
        MalformedCase{"surrogate_low", "\xED\xBF\xBF"},
        MalformedCase{"surrogate_pair_cesu", "\xED\xA0\xBD\xED\xB8\x80"},
        MalformedCase{"above_max", "\xF4\x90\x80\x80"},
        MalformedCase{"lead_f5", "\xF5\x80\x80\x80"}, MalformedCase{"lead_ff", "\xFF"},
        MalformedCase{"five_byte_form", "\xF8\x88\x80\x80\x80"},
        MalformedCase{"stray_continuation", "a\x80"},
        MalformedCase{"continuation_only", "\xBF\xBF"},
        MalformedCase{"missing_continuation", "\xC3(x"},
        MalformedCase{"bad_third_byte", "\xE2\x82("}, MalformedCase{"cut_two", "ok\xC3"},
        MalformedCase{"cut_three", "\xE2\x82"}, MalformedCase{"cut_four", "\xF0\x9F\x98"},
        MalformedCase{"cut_lead_only", "\xF0"}),
    [](const ::testing::TestParamInfo<MalformedCase>& i) { return std::string(i.param.name); });

TEST(Utf8Encode, UnpairedSurrogatesBecomeQuestionMarks) {
    // In the last case the first high surrogate is followed by another high one, so it alone
    // becomes "?", and the second still pairs with 0xDE00.
    const struct {
        Units units;
        std::string utf8;
    } cases[] = {
        {{0xD800}, "?"},
        {{0xDC00}, "?"},
        {{'a', 0xD83D}, "a?"},     // high surrogate at the end
        {{0xD83D, 'b'}, "?b"},     // high surrogate before a non-surrogate
        {{0xDE00, 0xD83D}, "??"},  // reversed pair
        {{0xD83D, 0xD83D, 0xDE00}, "?\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(oobe_platform::utf8EncodedLength(c.units.data(), c.units.size()), c.utf8.size());
        // Exactly the expected size, so the length function and the encoder must agree that an
        // unpaired surrogate takes one byte, not three.
        Bytes out(c.utf8.size());
        ASSERT_EQ(oobe_platform::utf8Encode(c.units.data(), c.units.size(), out.data(), out.size()),
                  c.utf8.size());
        EXPECT_EQ(std::string(out.begin(), out.end()), c.utf8);
    }
}

TEST(Utf8Encode, WritesOnlyWholeCharactersThatFit) {
    // "a", U+00E9 (2 bytes), U+20AC (3 bytes), U+1F600 (4 bytes): 10 bytes in all.
    const Units text = {'a', 0xE9, 0x20AC, 0xD83D, 0xDE00};
    // The characters end at bytes 1, 3, 6 and 10, and written is the largest of these ends that is
    // within capacity, or 0. A capacity of 5 therefore gives 3, and 9 gives 6.
    const struct {
        size_t capacity;
        size_t written;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {5, 3}, {6, 6}, {9, 6}, {10, 10}, {11, 10}};
    const std::string full = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    for (const auto& c : cases) {
        // The four extra bytes hold the guard pattern, and they keep the buffer non-empty when the
        // capacity is 0.
        Bytes out(c.capacity + 4, 0xAA);
        EXPECT_EQ(oobe_platform::utf8Encode(text.data(), text.size(), out.data(), c.capacity),
                  c.written)
            << "capacity " << c.capacity;
        EXPECT_EQ(std::string(out.begin(), out.begin() + c.written), full.substr(0, c.written));
        for (size_t i = c.capacity; i < out.size(); ++i)
            EXPECT_EQ(out[i], 0xAA) << "wrote past capacity " << c.capacity;
        // Bytes within capacity but after the last whole character must be untouched as well: with
        // capacity 9, bytes 6 to 8 stay 0xAA although the emoji's first three bytes would fit
        // there.
        for (size_t i = c.written; i < c.capacity; ++i)
            EXPECT_EQ(out[i], 0xAA) << "wrote part of a character, capacity " << c.capacity;
    }
}

}  // namespace
