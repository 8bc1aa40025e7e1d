// SPDX-License-Identifier: MIT
// The codec's ASCII runs are taken in whole blocks: a character outside ASCII, or a
// malformed sequence, at any position of a long ASCII text is found exactly where it is, in
// every direction, and encoding into a short destination still stops at whole characters.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform.h"

namespace {

using Units = std::vector<uint16_t>;

struct Special {
    Units units;
    std::string utf8;
};

const Special kSpecials[] = {
    {{0xE9}, "\xC3\xA9"},
    {{0x20AC}, "\xE2\x82\xAC"},
    {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
    {{0xD83D}, "?"},  // unpaired: encodes as "?", so it is checked one way only
};

std::string asciiFiller(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('!' + i % 90);
    return s;
}

TEST(Utf8Runs, ACharacterOutsideAsciiAnywhereInALongText) {
    const size_t kLength = 150;
    for (const Special& special : kSpecials) {
        const bool decodable = special.utf8 != "?";
        for (size_t at = 0; at <= kLength; ++at) {
            const std::string before = asciiFiller(at), after = asciiFiller(kLength - at);
            Units units(before.begin(), before.end());
            units.insert(units.end(), special.units.begin(), special.units.end());
            units.insert(units.end(), after.begin(), after.end());
            const std::string utf8 = before + special.utf8 + after;

            ASSERT_EQ(oobe_platform::utf8EncodedLength(units.data(), units.size()), utf8.size())
                << "at " << at;
            std::vector<unsigned char> encoded(utf8.size() + 1, 0xAA);
            size_t consumed = 0;
            ASSERT_EQ(oobe_platform::utf8Encode(units.data(), units.size(), encoded.data(),
                                                utf8.size(), &consumed),
                      utf8.size());
            EXPECT_EQ(consumed, units.size());
            EXPECT_EQ(std::string(encoded.begin(), encoded.end() - 1), utf8) << "at " << at;
            EXPECT_EQ(encoded.back(), 0xAA);

            // Every destination size: the whole characters that fit, nothing beyond.
            for (size_t capacity = 0; capacity <= utf8.size(); ++capacity) {
                std::vector<unsigned char> out(capacity + 1, 0xAA);
                const size_t written = oobe_platform::utf8Encode(
                    units.data(), units.size(), out.data(), capacity, &consumed);
                const size_t whole = capacity <= at                          ? capacity
                                     : capacity < at + special.utf8.size() ? at
                                                                           : capacity;
                ASSERT_EQ(written, whole) << "at " << at << ", capacity " << capacity;
                EXPECT_EQ(std::string(out.begin(), out.begin() + written), utf8.substr(0, whole));
                EXPECT_EQ(out[capacity], 0xAA);
                const size_t expectConsumed =
                    whole <= at ? whole : whole - special.utf8.size() + special.units.size();
                EXPECT_EQ(consumed, expectConsumed) << "at " << at << ", capacity " << capacity;
            }

            if (!decodable) continue;
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
            size_t n = 0;
            ASSERT_TRUE(oobe_platform::utf8DecodedLength(bytes, utf8.size(), &n));
            EXPECT_EQ(n, units.size());
            Units decoded(utf8.size() + 1, 0xBEEF);
            ASSERT_TRUE(oobe_platform::utf8DecodeValidating(bytes, utf8.size(), decoded.data(), &n));
            EXPECT_EQ(n, units.size());
            EXPECT_EQ(Units(decoded.begin(), decoded.begin() + n), units) << "at " << at;
            EXPECT_EQ(decoded[n], 0xBEEF) << "decoded past its length";
            Units again(units.size(), 0);
            ASSERT_TRUE(oobe_platform::utf8Decode(bytes, utf8.size(), again.data()));
            EXPECT_EQ(again, units);
        }
    }
}

// Short texts are taken in blocks too, the last one cut at the end of the input: every
// length up to a few blocks, with the character anywhere, encodes exactly, and no byte of
// the destination beyond what was written changes.
TEST(Utf8Runs, ShortTextsOfEveryLengthWithACharacterAnywhere) {
    for (size_t length = 1; length <= 70; ++length) {
        for (const Special& special : kSpecials) {
            for (size_t at = 0; at < length; ++at) {
                const std::string before = asciiFiller(at), after = asciiFiller(length - at - 1);
                Units units(before.begin(), before.end());
                units.insert(units.end(), special.units.begin(), special.units.end());
                units.insert(units.end(), after.begin(), after.end());
                const std::string utf8 = before + special.utf8 + after;
                // Exactly the text's size on the heap, so a read past it is seen by
                // AddressSanitizer.
                std::unique_ptr<uint16_t[]> in(new uint16_t[units.size()]);
                std::copy(units.begin(), units.end(), in.get());
                ASSERT_EQ(oobe_platform::utf8EncodedLength(in.get(), units.size()), utf8.size())
                    << "length " << length << ", at " << at;
                for (size_t capacity : {utf8.size(), at, at + 1}) {
                    if (capacity > utf8.size()) continue;
                    std::vector<unsigned char> out(utf8.size() + 8, 0xAA);
                    const size_t written =
                        oobe_platform::utf8Encode(in.get(), units.size(), out.data(), capacity);
                    const size_t whole = capacity < at + special.utf8.size() && capacity > at
                                             ? at
                                             : capacity;
                    ASSERT_EQ(written, whole) << "length " << length << ", at " << at;
                    EXPECT_EQ(std::string(out.begin(), out.begin() + written),
                              utf8.substr(0, whole));
                    for (size_t k = written; k < out.size(); ++k)
                        ASSERT_EQ(out[k], 0xAA) << "byte " << k << " written, length " << length;
                }
            }
        }
    }
}

TEST(Utf8Runs, AMalformedSequenceAnywhereInALongTextIsRefused) {
    const char* const kMalformed[] = {"\xC0\xAF", "\xED\xA0\x80", "\x80", "\xC3(", "\xF5\x80",
                                      "\xF0\x9F\x98"};
    const size_t kLength = 80;
    for (const char* bad : kMalformed) {
        for (size_t at = 0; at <= kLength; ++at) {
            // A cut sequence can only stand at the very end.
            const bool cut = std::string(bad) == "\xF0\x9F\x98";
            const std::string s = asciiFiller(at) + bad + (cut ? "" : asciiFiller(kLength - at));
            // Exactly the input's size on the heap: a read past it is seen by AddressSanitizer.
            std::unique_ptr<unsigned char[]> in(new unsigned char[s.size()]);
            std::copy(s.begin(), s.end(), in.get());
            size_t n = 0;
            EXPECT_FALSE(oobe_platform::utf8DecodedLength(in.get(), s.size(), &n)) << at;
            Units out(s.size());
            EXPECT_FALSE(oobe_platform::utf8DecodeValidating(in.get(), s.size(), out.data(), &n))
                << at;
            EXPECT_FALSE(oobe_platform::utf8Decode(in.get(), s.size(), out.data())) << at;
        }
    }
}

}  // namespace
