// SPDX-License-Identifier: MIT
// Bounded 8-bit and 16-bit strings: copies, appends, comparison and formatting never write
// past the destination and report the uncut length where they promise to.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qev_utility.h"

namespace {

// A destination with a guard zone behind it, filled with a marker byte, so that writing
// past the stated size shows.
struct Guarded {
    // The extra 8 bytes give even a zero-size destination a valid data() pointer and a first byte
    // to inspect. Inside the initializers the name size means the parameter, so it does not matter
    // that bytes is initialized before the member size.
    explicit Guarded(size_t size) : bytes(size + 8, '#'), size(size) {}
    char* data() { return bytes.data(); }
    std::string shown() const { return std::string(bytes.data(), bytes.size()); }
    // Looks only at the bytes from size onward. A stray write of '#' itself would go unnoticed, so
    // keep that character out of the texts under test.
    bool guardIntact() const {
        for (size_t i = size; i < bytes.size(); ++i)
            if (bytes[i] != '#') return false;
        return true;
    }
    std::vector<char> bytes;
    size_t size;
};

// The result is the source length whatever the size. With "abcdef" and size 4, three characters
// and the terminator are stored and 6 comes back, so a result not below the size tells the caller
// that text was cut.
TEST(BoundedCopy, CutsToSizeAndReturnsSourceLength) {
    struct Case {
        const char* src;
        size_t size;
        const char* expected;  // null: nothing written
        size_t result;
    } cases[] = {
        {"abcdef", 4, "abc", 6},
        {"abcdef", 0, nullptr, 6},
        {"abcdef", 7, "abcdef", 6},
        {"abcdef", 1, "", 6},
        {"", 3, "", 0},
    };
    for (const Case& c : cases) {
        Guarded dst(c.size);
        EXPECT_EQ(safe_strcpy(dst.data(), c.src, c.size), c.result) << c.src << " " << c.size;
        // Size 0 leaves no room even for a terminator. EXPECT_STREQ would then read unterminated
        // marker bytes, so this case checks the first byte instead.
        if (c.expected)
            EXPECT_STREQ(dst.data(), c.expected);
        else
            EXPECT_EQ(dst.bytes[0], '#');
        EXPECT_TRUE(dst.guardIntact()) << dst.shown();

        Guarded other(c.size);
        EXPECT_EQ(qev_strcpy(other.data(), c.size, c.src), other.data());
        // Compares the whole vectors, guard zone included, so both copy functions must also agree
        // on the bytes behind the terminator. Note that qev_strcpy takes the size before the
        // source.
        EXPECT_EQ(other.bytes, dst.bytes);
    }
}

TEST(BoundedAppend, CutsToSizeAndReturnsWholeLength) {
    Guarded dst(4);
    std::strcpy(dst.data(), "ab");
    // Size is the whole destination, not the room left: 4 holds "ab", one more character and the
    // terminator. The result is 2 + 4 = 6, as if nothing had been cut.
    EXPECT_EQ(safe_strcat(dst.data(), "cdef", 4), 6u);
    EXPECT_STREQ(dst.data(), "abc");
    EXPECT_TRUE(dst.guardIntact());

    Guarded fits(16);
    std::strcpy(fits.data(), "ab");
    EXPECT_EQ(safe_strcat(fits.data(), "cdef", 16), 6u);
    EXPECT_STREQ(fits.data(), "abcdef");

    Guarded q(4);
    std::strcpy(q.data(), "ab");
    EXPECT_EQ(qev_strcat(q.data(), 4, "cdef"), q.data());
    EXPECT_STREQ(q.data(), "abc");
    EXPECT_TRUE(q.guardIntact());
}

TEST(BoundedAppend, UnterminatedDestinationIsLeftAlone) {
    char dst[4] = {'w', 'x', 'y', 'z'};
    // None of the 4 bytes is a terminator, so the existing text counts as 4 long and the result is
    // 4 + 3 = 7. The array has no guard zone and no terminator, hence memcmp for the checks.
    EXPECT_EQ(safe_strcat(dst, "abc", sizeof dst), 4u + 3u);
    EXPECT_EQ(std::memcmp(dst, "wxyz", 4), 0);
    qev_strcat(dst, sizeof dst, "abc");
    EXPECT_EQ(std::memcmp(dst, "wxyz", 4), 0);
    // With size 0 no byte of dst counts as existing text, which leaves just the source length, 3.
    EXPECT_EQ(safe_strcat(dst, "abc", 0), 3u);
}

TEST(BoundedCompare, SignFollowsUnsignedBytesWithinBound) {
    struct Case {
        const char* a;
        const char* b;
        size_t n;
        int sign;
    } cases[] = {
        {"abc", "abd", 2, 0}, {"a", "b", 5, -1},   {"b", "a", 5, 1}, {"abc", "abc", 9, 0},
        {"ab", "abc", 9, -1}, {"\xe9", "e", 1, 1}, {"x", "y", 0, 0}, {"a\0x", "a\0y", 3, 0},
    };
    for (const Case& c : cases) {
        const int r = safe_strcmp(c.a, c.b, c.n);
        // Folds the result to -1, 0 or 1, because its magnitude is not promised. "\xe9" must rank
        // above "e" (233 against 101), while a comparison of signed chars would see -23 and turn
        // the sign. The pair with embedded zeros is equal because comparison ends at the first
        // terminator, before x and y.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b << " n=" << c.n;
    }
}

TEST(BoundedFormat, CutsAndReturnsCompleteLength) {
    Guarded buf(4);
    EXPECT_EQ(safe_sprintf(buf.data(), 4, "%s", "hello"), 5);
    EXPECT_STREQ(buf.data(), "hel");
    EXPECT_TRUE(buf.guardIntact());

    Guarded none(0);
    // A size of 0 serves as a length query: "12-345" has 6 characters, and nothing is stored, not
    // even a terminator.
    EXPECT_EQ(qev_snprintf(none.data(), 0, "%d-%d", 12, 345), 6);
    EXPECT_EQ(none.bytes[0], '#');

    // Seven bytes are the exact fit for 6 characters and the terminator, so a bound that is off by
    // one would cut the last digit.
    char exact[7];
    EXPECT_EQ(qev_snprintf(exact, sizeof exact, "%d-%d", 12, 345), 6);
    EXPECT_STREQ(exact, "12-345");
}

TEST(BoundedFormat, DestinationMayBeAnArgument) {
    // The launcher grows its argument line by formatting the line into itself.
    char line[32] = "";
    // The line starts empty, so the first pass gives " alpha" with a leading space. Output written
    // straight into the line would overwrite the text that %s is still reading.
    for (const char* word : {"alpha", "beta", "gamma"})
        safe_sprintf(line, sizeof line, "%s %s", line, word);
    EXPECT_STREQ(line, " alpha beta gamma");

    char small[8] = "abcdef";
    // The full text "abcdef|abcdef" has 13 characters, of which 7 fit. Both arguments must be read
    // with their old content, before the destination changes.
    EXPECT_EQ(safe_sprintf(small, sizeof small, "%s|%s", small, small), 13);
    EXPECT_STREQ(small, "abcdef|");
}

TEST(BoundedFormat, LongOutputIsFormedWhole) {
    // Longer than any fixed scratch space: the length and the cut copy must still be right.
    const std::string big(5000, 'q');
    std::vector<char> buf(6000, '#');
    EXPECT_EQ(safe_sprintf(buf.data(), buf.size(), "<%s>", big.c_str()), 5002);
    EXPECT_EQ(std::string(buf.data()), "<" + big + ">");
    std::vector<char> cut(100, '#');
    // 5000 + 4 characters are counted although only 99 and the terminator fit. The tail lies
    // wholly in the cut part and still has to be in the result.
    EXPECT_EQ(safe_sprintf(cut.data(), 100, "%s%s", big.c_str(), "tail"), 5004);
    EXPECT_EQ(std::string(cut.data()), big.substr(0, 99));
}

TEST(FixedCountCopy, PadsShortSourceAndLeavesLongOneUnterminated) {
    char dst[10];
    std::memset(dst, '#', sizeof dst);
    // The count 5 is filled completely: two characters, then three zeros. The other five bytes
    // keep their marker.
    EXPECT_EQ(qev_strncpy(dst, 10, "ab", 5), dst);
    EXPECT_EQ(std::memcmp(dst, "ab\0\0\0#####", 10), 0);

    std::memset(dst, '#', sizeof dst);
    // The destination size 2 wins over the count 4, and no terminator is added. The result must
    // not be read as a C string, so the bytes are compared with memcmp.
    qev_strncpy(dst, 2, "abc", 4);
    EXPECT_EQ(std::memcmp(dst, "ab########", 10), 0);
}

TEST(CountedAppend, StaysWithinDestination) {
    struct Case {
        const char* start;
        size_t dstSize;
        const char* src;
        size_t n;
        const char* expected;
    } cases[] = {
        {"abc", 4, "xyz", 10, "abc"}, {"a", 4, "xyz", 10, "axy"}, {"a", 10, "xyz", 2, "axy"},
        {"a", 10, "xy", 10, "axy"},   {"", 5, "/", 1, "/"},       {"/tmp", 5, "/", 1, "/tmp"},
    };
    // Two limits apply, and the tighter one decides. "a" in 4 bytes has room for "xy" and the
    // terminator, while in 10 bytes the count 2 gives the same text. "/tmp" already fills its 5
    // bytes, so nothing is appended.
    for (const Case& c : cases) {
        Guarded dst(c.dstSize);
        std::strcpy(dst.data(), c.start);
        EXPECT_EQ(qev_strncat(dst.data(), c.dstSize, c.src, c.n), dst.data());
        EXPECT_STREQ(dst.data(), c.expected) << c.start << "+" << c.src;
        EXPECT_TRUE(dst.guardIntact());
    }
    char unterminated[3] = {'a', 'b', 'c'};
    qev_strncat(unterminated, sizeof unterminated, "z", 1);
    EXPECT_EQ(std::memcmp(unterminated, "abc", 3), 0);
}

TEST(HeapCopy, IsAnIndependentMallocCopy) {
    char text[] = "copy me";
    char* copy = qev_strdup(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, "copy me");
    // The caller owns the copy and releases it with free.
    free(copy);
    EXPECT_EQ(qev_strdup(nullptr), nullptr);
}

using U16 = std::vector<uint16_t>;

TEST(Bounded16BitCopy, KeepsDestinationTerminatedWithinSize) {
    const uint16_t abc[] = {'a', 'b', 'c', 0};
    struct Case {
        size_t size;
        U16 expected;  // the first size units afterwards
    } cases[] = {
        {1, {0}},
        {3, {'a', 'b', 0}},
        {4, {'a', 'b', 'c', 0}},
        {6, {'a', 'b', 'c', 0, 9, 9}},
    };
    for (const Case& c : cases) {
        // Eight units leave dst[c.size] in range for the largest size, 6. Sizes count 16-bit
        // units, not bytes, and the 9s behind the terminator show that the rest is not padded.
        U16 dst(8, 9);
        safe_u16strcpy(dst.data(), abc, c.size);
        EXPECT_EQ(U16(dst.begin(), dst.begin() + c.size), c.expected) << c.size;
        EXPECT_EQ(dst[c.size], 9) << "written past size " << c.size;
    }
    U16 untouched(2, 9);
    safe_u16strcpy(untouched.data(), abc, 0);
    EXPECT_EQ(untouched, U16(2, 9));
}

TEST(Bounded16BitAppend, AppendsWithinSizeOrNotAtAll) {
    const uint16_t xyz[] = {'x', 'y', 'z', 0};
    U16 dst = {'a', 0, 9, 9, 9, 9};
    // Size 4 covers the whole destination: 'a', two appended units and the terminator. The
    // remaining 9s must survive.
    safe_u16strcat(dst.data(), xyz, 4);
    EXPECT_EQ(dst, (U16{'a', 'x', 'y', 0, 9, 9}));

    U16 roomy = {'a', 0, 9, 9, 9, 9};
    safe_u16strcat(roomy.data(), xyz, 6);
    EXPECT_EQ(roomy, (U16{'a', 'x', 'y', 'z', 0, 9}));

    U16 full = {'a', 'b', 'c', 0};
    safe_u16strcat(full.data(), xyz, 3);  // no terminator in the first 3 units
    EXPECT_EQ(full, (U16{'a', 'b', 'c', 0}));
}

}  // namespace
