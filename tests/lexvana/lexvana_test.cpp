// SPDX-License-Identifier: MIT
// Tests of the string values: the private Lexvana (construction from bytes, accelerator
// removal and value sharing, the NUL-terminated hand-out) and the public handle that
// forwards to it.
#include "Lexvana.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "UnicodeRun.h"
#include "quarbit_lexvana.h"
#include "test_support.h"

namespace {

using quarbit_private::Lexvana;
using quarbit_private::UnicodeRun;
using Units = std::vector<unsigned short>;

// Value 1 selects UTF-8 whatever the environment says. Value 0 selects the application encoding,
// which these tests set through QEV_TEXT_ENCODING or the locale variables; a null descriptor gives
// the same results as value 0.
quarbit::EncodingInfo kUTF8{1};
quarbit::EncodingInfo kApp{0};

Units unitsOf(const std::u16string& s) { return Units(s.begin(), s.end()); }

// The length is counted in 16-bit units, not bytes. Callers pass temporary vectors, so the tests
// rely on the value not pointing into u after this returns.
Lexvana fromUnits(const Units& u) { return Lexvana(UnicodeRun(u.data(), u.size())); }

// Copies by the run's own length, so comparisons don't depend on a terminator.
Units unitsOf(const Lexvana& v) {
    const UnicodeRun& run = v.GetRun();
    return Units(run.GetData(), run.GetData() + run.GetLength());
}

const unsigned char* u8(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// ---- RemoveAccelerators ------------------------------------------------------------------

struct AcceleratorCase {
    std::u16string in;
    std::u16string out;
};

// The rows pin how the rules combine. In "&&&" the first two markers become one literal "&" and
// the third, with nothing after it, is dropped. In "& " the marker stands before a space and
// stays. The expected "&Y" from "&(&X)&Y" fits taking "(&X)" out first, which brings the two outer
// markers together as a "&&" pair.
TEST(RemoveAccelerators, RewritesMarkersAsTheMenuRulesSay) {
    const AcceleratorCase cases[] = {
        {u"&File", u"File"},
        {u"Save && Exit", u"Save & Exit"},
        {u"Fish & Chips", u"Fish & Chips"},
        {u"Open (&O)", u"Open "},
        {u"A&", u"A"},
        {u"(&X)", u""},
        {u"x(&)y", u"x()y"},
        {u"&(&X)&Y", u"&Y"},
        {u"&", u""},
        {u"&&", u"&"},
        {u"& ", u"& "},
        {u"&&&", u"&"},
        {u"(&X", u"(X"},      // not closed: only the marker goes
        {u"(&XY)", u"(XY)"},  // more than one unit inside is no parenthesised accelerator
        {u"E&xit (&X)", u"Exit "},
        {u"Copy \bCtrl+C", u"Copy"},
        {u"Copy \b&Ctrl", u"Copy"},  // markers after the cut are not looked at
        {u"&Copy \bCtrl", u"Copy"},
        {u" \bgone", u""},
        {u"Tab\b ", u"Tab\b "},  // backspace then space is no cut
        {u"\u00E9&\u20AC", u"\u00E9\u20AC"},
    };
    for (const auto& c : cases) {
        Lexvana v = fromUnits(unitsOf(c.in));
        v.RemoveAccelerators();
        // The narrowed string is only a label for a failing row. Units above 0xFF lose their high
        // byte there, while the comparison itself uses full units.
        EXPECT_EQ(unitsOf(v), unitsOf(c.out)) << std::string(c.in.begin(), c.in.end());
    }
}

TEST(RemoveAccelerators, TextWithoutMarkersKeepsItsValue) {
    for (const std::u16string& text :
         {std::u16string(u"Plain text (X)"), std::u16string(u""), std::u16string(u"Tab\b")}) {
        Lexvana v = fromUnits(unitsOf(text));
        // The same data pointer after the call shows that no new value was built; equal text alone
        // would not show that.
        const unsigned short* before = v.GetRun().GetData();
        v.RemoveAccelerators();
        EXPECT_EQ(v.GetRun().GetData(), before) << "a new value was made";
        EXPECT_EQ(unitsOf(v), unitsOf(text));
    }
}

TEST(RemoveAccelerators, OtherHoldersOfTheOldValueAreUntouched) {
    // The vector behind data() dies at the end of this statement, so the later checks need the run
    // to hold its own copy. The 5 counts the units of "&Open".
    const UnicodeRun stored(unitsOf(u"&Open").data(), 5);  // as a dictionary entry holds it
    Lexvana looked;
    looked = stored;
    Lexvana copy(looked);
    // A precondition for the rest: if the copy did not share its data, the checks on the other
    // holders would pass without proving anything.
    ASSERT_EQ(copy.GetRun().GetData(), stored.GetData()) << "copies share the value";

    copy.RemoveAccelerators();
    EXPECT_EQ(unitsOf(copy), unitsOf(u"Open"));
    EXPECT_EQ(unitsOf(looked), unitsOf(u"&Open"));
    EXPECT_EQ(Units(stored.GetData(), stored.GetData() + stored.GetLength()), unitsOf(u"&Open"));
    // The changed text must live in a separate value, because writing into the shared units would
    // alter the stored entry and every other holder.
    EXPECT_NE(copy.GetRun().GetData(), stored.GetData());

    // And through the public handle, which holds a copy of its own.
    quarbit::Lexvana handle(looked);
    // The handle was built from looked, so the check on looked after this call shows that the
    // change stays inside the handle.
    handle.RemoveAccelerators();
    EXPECT_EQ(unitsOf(looked), unitsOf(u"&Open"));
    char out[8];
    handle.GetCString(out, sizeof out, true, &kUTF8);
    EXPECT_STREQ(out, "Open");
}

// ---- Construction and emptiness -------------------------------------------------------------

TEST(Lexvana, EmptyStrings) {
    EXPECT_TRUE(Lexvana().IsEmpty());
    EXPECT_TRUE(Lexvana(u8(""), 0, &kUTF8).IsEmpty());
    EXPECT_TRUE(Lexvana(nullptr, 0, nullptr).IsEmpty());
    const unsigned char oddByte[] = {0x41};
    // Given a byte pointer, the run takes its length in bytes, unlike the unit count used in
    // fromUnits. One byte is half a unit, so the result is empty.
    EXPECT_TRUE(Lexvana(UnicodeRun(oddByte, 1)).IsEmpty()) << "one byte is no unit";
    EXPECT_FALSE(Lexvana(u8("a"), 1, &kUTF8).IsEmpty());
    EXPECT_TRUE(quarbit::Lexvana(Lexvana()).IsEmpty());
    EXPECT_FALSE(quarbit::Lexvana(Lexvana(u8("a"), 1, &kUTF8)).IsEmpty());
}

TEST(Lexvana, DecodesBytesInTheSelectedEncoding) {
    oobe_test::ScopedEnv env("QEV_TEXT_ENCODING", "MACINTOSH");
    // The environment names MacRoman here, yet the descriptor wins: C3 A9 is read as UTF-8. The
    // next two lines read the single byte 8E as the same letter through the application encoding.
    EXPECT_EQ(unitsOf(Lexvana(u8("Caf\xC3\xA9"), 5, &kUTF8)), unitsOf(u"Caf\u00E9"));
    EXPECT_EQ(unitsOf(Lexvana(u8("Caf\x8E"), 4, &kApp)), unitsOf(u"Caf\u00E9"));
    EXPECT_EQ(unitsOf(Lexvana(u8("Caf\x8E"), 4, nullptr)), unitsOf(u"Caf\u00E9"));
    // A character beyond U+FFFF becomes a surrogate pair. For U+1F600, 0x1F600 - 0x10000 = 0xF600;
    // its upper ten bits give 0xD800 + 0x3D and its lower ten 0xDC00 + 0x200.
    EXPECT_EQ(unitsOf(Lexvana(u8("\xF0\x9F\x98\x80"), 4, &kUTF8)), (Units{0xD83D, 0xDE00}));
}

TEST(Lexvana, BytesDecodingToMoreUnitsThanBytesStillConvert) {
    // In TSCII the byte 0x82 is a Tamil ligature of four UTF-16 units.
    oobe_test::ScopedEnv env("QEV_TEXT_ENCODING", "TSCII");
    // One byte yields four units, so a buffer of one unit per input byte would be too small.
    EXPECT_EQ(unitsOf(Lexvana(u8("\x82"), 1, &kApp)), (Units{0x0BB8, 0x0BCD, 0x0BB0, 0x0BC0}));
    // The literal is split because a hex escape takes every hex digit that follows: "\x82b" would
    // be read as one escape, not as 0x82 and 'b'.
    EXPECT_EQ(unitsOf(Lexvana(u8("a\x82"
                                 "b"),
                              3, &kApp)),
              (Units{'a', 0x0BB8, 0x0BCD, 0x0BB0, 0x0BC0, 'b'}));
}

TEST(Lexvana, UndecodableBytesThrowAndLeakNothing) {
    try {
        // C0 AF is an overlong form of '/', which UTF-8 forbids, so the constructor must throw
        // although "ok" before it is valid.
        Lexvana v(u8("ok\xC0\xAF"), 4, &kUTF8);
        ADD_FAILURE() << "malformed UTF-8 was accepted";
    } catch (const HVErrException& e) {
        EXPECT_EQ(e.GetErrorCode(), quarbit::kHVErrHuh);
    }
    oobe_test::ScopedEnv env("QEV_TEXT_ENCODING", "NO-SUCH-ENCODING");
    EXPECT_THROW(Lexvana(u8("ok"), 2, &kApp), quarbit_private::OSStatusException);
}

// ---- GetCStringSize and GetCString ------------------------------------------------------------

TEST(GetCString, EmptyTextIsJustTheTerminatorInBothEncodings) {
    oobe_test::ScopedEnv env("QEV_TEXT_ENCODING", "MACINTOSH");
    // The braces matter: with parentheses this line would declare a function instead of an object.
    const quarbit::Lexvana empty{Lexvana()};
    // The cast gives all three list elements one pointer type; a bare nullptr would stop the list
    // type from being deduced.
    for (const quarbit::EncodingInfo* info :
         {&kUTF8, &kApp, static_cast<quarbit::EncodingInfo*>(nullptr)}) {
        EXPECT_EQ(empty.GetCStringSize(info), 1u);
        char out[3] = {'x', 'y', 'z'};
        empty.GetCString(out, 1, true, info);
        EXPECT_EQ(out[0], '\0');
        // The untouched second byte shows that only the terminator was written.
        EXPECT_EQ(out[1], 'y');
    }
}

TEST(GetCString, SizesCountTheTerminator) {
    oobe_test::ScopedEnv env("QEV_TEXT_ENCODING", "MACINTOSH");
    const struct {
        std::u16string text;
        const quarbit::EncodingInfo* info;
        size_t size;
        const char* bytes;
    } cases[] = {
        {u"\u00E9", &kUTF8, 3, "\xC3\xA9"},
        {u"\u00E9", &kApp, 2, "\x8E"},
        {u"\u00E9", nullptr, 2, "\x8E"},
        {u"Caf\u00E9 \u2122", &kUTF8, 10, "Caf\xC3\xA9 \xE2\x84\xA2"},
        {u"Caf\u00E9 \u2122", &kApp, 7, "Caf\x8E \xAA"},
        {u"a\xD800", &kUTF8, 3, "a?"},
    };
    for (const auto& c : cases) {
        const quarbit::Lexvana v{fromUnits(unitsOf(c.text))};
        EXPECT_EQ(v.GetCStringSize(c.info), c.size);
        // As the launcher's string table does it: size + 1 zero-filled bytes, given size.
        std::vector<char> out(c.size + 1, 0);
        v.GetCString(out.data(), c.size, false, c.info);
        EXPECT_STREQ(out.data(), c.bytes);
    }
}

// Without a descriptor the hand-out follows the settings as they are at each call, also
// when they change between calls on one thread; a UTF-8 application encoding is strict
// about a short destination as every application encoding is.
TEST(GetCString, ApplicationEncodingFollowsTheSettingsOfEachCall) {
    const quarbit::Lexvana v{fromUnits(unitsOf(u"Caf\u00E9"))};
    const struct {
        const char* qev;
        const char* lang;
        size_t size;
        const char* bytes;
    } steps[] = {
        {"UTF-8", nullptr, 6, "Caf\xC3\xA9"},     {"MACINTOSH", nullptr, 5, "Caf\x8E"},
        {"UTF-8", nullptr, 6, "Caf\xC3\xA9"},     {nullptr, "de_DE.ISO-8859-1", 5, "Caf\xE9"},
        {nullptr, "en_US.UTF-8", 6, "Caf\xC3\xA9"}, {"", "de_DE.ISO-8859-1", 5, "Caf\xE9"},
    };
    // LC_ALL and LC_CTYPE take precedence over LANG, so values inherited from the machine running
    // the tests could otherwise override the steps.
    oobe_test::ScopedEnv all("LC_ALL", nullptr), ctype("LC_CTYPE", nullptr);
    for (const auto& step : steps) {
        oobe_test::ScopedEnv qev("QEV_TEXT_ENCODING", step.qev), lang("LANG", step.lang);
        EXPECT_EQ(v.GetCStringSize(nullptr), step.size) << step.bytes;
        std::vector<char> out(step.size, 'x');
        // Strict with exactly the reported size: the call would throw if GetCStringSize counted
        // one byte too few.
        v.GetCString(out.data(), out.size(), true, nullptr);
        EXPECT_STREQ(out.data(), step.bytes);
    }
    oobe_test::ScopedEnv qev("QEV_TEXT_ENCODING", "UTF-8");
    // The whole text needs 3 + 2 + 1 = 6 bytes. With 5, the two-byte letter would leave no room
    // for the terminator, so the cut falls before it and no half character is written.
    char out[5] = {'x', 'x', 'x', 'x', 'x'};
    v.GetCString(out, sizeof out, false, nullptr);  // cut before the whole "\u00E9"
    EXPECT_STREQ(out, "Caf");
    // Refilled so that the "Caf" checked after the exception can only come from the strict call:
    // it writes the cut, terminated text before it throws.
    std::memset(out, 'x', sizeof out);
    try {
        v.GetCString(out, sizeof out, true, nullptr);
        ADD_FAILURE() << "a short destination is an error when strict";
    } catch (const HVErrException& e) {
        EXPECT_EQ(e.GetErrorCode(), quarbit::kHVErrBUFF);
    }
    EXPECT_STREQ(out, "Caf");
    EXPECT_THROW(v.GetCString(nullptr, 0, true, nullptr), HVErrException);
    v.GetCString(nullptr, 0, false, nullptr);  // not an error
}

TEST(GetCString, TooSmallDestinationIsCutUnlessStrictAsksOtherwise) {
    oobe_test::ScopedEnv env("QEV_TEXT_ENCODING", "SHIFT_JIS");
    const quarbit::Lexvana v{fromUnits(unitsOf(u"\u65E5\u672C"))};  // 93 FA 96 7B
    // Each character takes three bytes in UTF-8 and two in Shift_JIS. The application encoding
    // therefore needs 5 bytes with the terminator, and at size 4 only the first character fits.
    const struct {
        const quarbit::EncodingInfo* info;
        size_t size;
        bool strict;
        const char* fit;
        bool throwsBUFF;
    } cases[] = {
        {&kUTF8, 1, false, "", false},
        {&kUTF8, 1, true, "", false},  // UTF-8 is cut silently either way
        {&kUTF8, 4, true, "\xE6\x97\xA5", false},
        {&kApp, 1, false, "", false},
        {&kApp, 1, true, "", true},
        {&kApp, 4, false, "\x93\xFA", false},
        {&kApp, 4, true, "\x93\xFA", true},
        {&kApp, 5, true, "\x93\xFA\x96\x7B", false},
    };
    for (const auto& c : cases) {
        // The eight extra filler bytes act as a guard zone: they must be unchanged after the call,
        // also when it throws.
        std::string dst(c.size + 8, '\x5A');
        bool threw = false;
        try {
            v.GetCString(&dst[0], c.size, c.strict, c.info);
        } catch (const HVErrException& e) {
            EXPECT_EQ(e.GetErrorCode(), quarbit::kHVErrBUFF);
            threw = true;
        }
        EXPECT_EQ(threw, c.throwsBUFF) << "size " << c.size << " strict " << c.strict;
        EXPECT_STREQ(dst.c_str(), c.fit) << "size " << c.size;
        EXPECT_EQ(dst.substr(c.size), std::string(8, '\x5A')) << "wrote past size " << c.size;
    }
}

TEST(GetCString, MissingDestinationIsAnErrorOnlyWhenStrict) {
    const quarbit::Lexvana v{fromUnits(unitsOf(u"abc"))};
    EXPECT_NO_THROW(v.GetCString(nullptr, 10, false, &kUTF8));
    // With size 0 not even a terminator may be written, so the byte must stay 'x'.
    char one[1] = {'x'};
    EXPECT_NO_THROW(v.GetCString(one, 0, false, &kUTF8));
    EXPECT_EQ(one[0], 'x');
    try {
        // Strict does matter for UTF-8 here: a short destination is cut silently, but a null one
        // is reported as kHVErrBUFF.
        v.GetCString(nullptr, 10, true, &kUTF8);
        ADD_FAILURE() << "no exception";
    } catch (const HVErrException& e) {
        EXPECT_EQ(e.GetErrorCode(), quarbit::kHVErrBUFF);
    }
}

TEST(GetCString, OtherFailuresPropagateWhateverStrictIs) {
    oobe_test::ScopedEnv env("QEV_TEXT_ENCODING", "NO-SUCH-ENCODING");
    const quarbit::Lexvana v{fromUnits(unitsOf(u"abc"))};
    EXPECT_THROW(v.GetCStringSize(&kApp), quarbit_private::OSStatusException);
    char out[8];
    // Not being strict only forgives a short or missing destination; an encoding that cannot be
    // found must be reported both ways.
    for (bool strict : {false, true}) {
        try {
            v.GetCString(out, sizeof out, strict, &kApp);
            ADD_FAILURE() << "no exception, strict " << strict;
        } catch (const HVErrException& e) {
            EXPECT_EQ(e.GetErrorCode(), quarbit::kHVErrHuh);
        }
    }
    EXPECT_EQ(v.GetCStringSize(&kUTF8), 4u) << "UTF-8 needs no converter";
}

TEST(GetCString, SizeQueryOfZeroLeadsToAnEmptyHandOut) {
    // U+00BD is written " 1/2 " in MacRoman: longer than the size query's scratch area.
    oobe_test::ScopedEnv env("QEV_TEXT_ENCODING", "MACINTOSH");
    const quarbit::Lexvana v{fromUnits({0xBD})};
    // Zero leaves out even the terminator, which a normal result counts, so callers must not
    // subtract one from the size unchecked.
    const size_t size = v.GetCStringSize(&kApp);
    EXPECT_EQ(size, 0u);
    // The extra zeroed byte keeps the buffer a valid empty string although the call below writes
    // nothing.
    std::vector<char> out(size + 1, 0);
    v.GetCString(out.data(), size, false, &kApp);  // returns normally, writes nothing
    EXPECT_EQ(out[0], '\0');
    char big[8];
    // With enough room the same text converts fully, five characters and the terminator in 8
    // bytes, so the zero above comes from the size query and not from an unconvertible character.
    v.GetCString(big, sizeof big, true, &kApp);
    EXPECT_STREQ(big, " 1/2 ");
}

}  // namespace
