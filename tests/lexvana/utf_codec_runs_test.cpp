// SPDX-License-Identifier: MIT
// The codec's ASCII runs are taken in whole blocks: a character outside ASCII, or a
// malformed sequence, at any position of a long ASCII text is found exactly where it is, in
// every direction, and encoding into a short destination still stops at whole characters.
// Mixed text is encoded in blocks too: texts dense in characters of every UTF-8 length
// encode as they do one character at a time, into every destination size.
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

// The UTF-8 form of each character, one at a time, and where each one ends.
std::string encodeOneByOne(const Units& units, std::vector<size_t>& ends,
                           std::vector<size_t>& unitEnds) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = '?';
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        ends.push_back(out.size());
        unitEnds.push_back(i + 1);
    }
    return out;
}

TEST(Utf8Runs, DenseMixedTextsEncodeAsOneCharacterAtATime) {
    // Units of every UTF-8 length and at the edges of each (0x7F, 0x80, 0x7FF, 0x800,
    // 0xFFFF), surrogate pairs and unpaired surrogates, between ASCII runs of 0 to 3 units.
    const uint16_t kWide[] = {0x80,   0xE9,   0x7FF,  0x800,  0x65E5, 0xFFFF, 0x20AC,
                              0xD83D, 0xDE00, 0xDBFF, 0xDC00, 0xE000, 0x7F,   0x3B1};
    uint32_t seed = 7;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (size_t length : {1u, 15u, 16u, 17u, 31u, 33u, 64u, 100u, 257u}) {
        for (int round = 0; round < 40; ++round) {
            Units units;
            while (units.size() < length) {
                for (unsigned k = next() % 4; k > 0; --k)
                    units.push_back(static_cast<uint16_t>('a' + next() % 26));
                units.push_back(kWide[next() % (sizeof kWide / sizeof *kWide)]);
            }
            units.resize(length);
            std::vector<size_t> ends, unitEnds;
            const std::string utf8 = encodeOneByOne(units, ends, unitEnds);
            // Exactly the text's size on the heap, so a read past it is seen by
            // AddressSanitizer.
            std::unique_ptr<uint16_t[]> in(new uint16_t[units.size()]);
            std::copy(units.begin(), units.end(), in.get());
            ASSERT_EQ(oobe_platform::utf8EncodedLength(in.get(), units.size()), utf8.size());
            for (size_t capacity = 0; capacity <= utf8.size() + 1; ++capacity) {
                std::vector<unsigned char> out(capacity + 8, 0xAA);
                size_t consumed = 0;
                const size_t written = oobe_platform::utf8Encode(in.get(), units.size(),
                                                                 out.data(), capacity, &consumed);
                // The whole characters that fit, and the units they take.
                size_t whole = 0, taken = 0;
                for (size_t c = 0; c < ends.size() && ends[c] <= capacity; ++c)
                    whole = ends[c], taken = unitEnds[c];
                ASSERT_EQ(written, whole) << "length " << length << ", capacity " << capacity;
                EXPECT_EQ(consumed, taken) << "length " << length << ", capacity " << capacity;
                ASSERT_EQ(std::string(out.begin(), out.begin() + written), utf8.substr(0, whole))
                    << "length " << length << ", capacity " << capacity;
                for (size_t k = written; k < out.size(); ++k)
                    ASSERT_EQ(out[k], 0xAA) << "byte " << k << " written, capacity " << capacity;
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
