// SPDX-License-Identifier: MIT
// Every writer and back: a dictionary written in each form and read into each store gives
// the same keys and values, including values that only survive the text form through its
// escapes (backslashes, carets, references, quotation marks, line ends, NUL).
#include <gtest/gtest.h>

#include <functional>

#include "dictionary_fixtures.h"
#include "test_support.h"

using namespace dicttest;
using dictwriter::Entry;
using dictwriter::TextForm;

namespace {

// Keys must stay distinct: asMap folds duplicates, while the round trip compares NumKeys() with
// the size of this list. They must also be keys the text writer accepts, so no '=', line end or
// NUL, and a quotation mark only behind a backslash, as in "/\"quoted-key".
std::vector<Entry> hardEntries(bool withLoneSurrogate) {
    // The value of "/nul" passes its length, 3, because a plain literal would end at the NUL and
    // leave just "a".
    std::vector<Entry> entries = {
        {"/plain", u"Hello", u""},
        {"/empty", u"", u""},
        {"/backslash-n", u"a\\nb", u""},
        {"/caret", u"^C ^^ ^e ^", u""},
        {"/reference", u"#{amp} ##{copy} #{U+0041} #{", u""},
        {"/quotes", u"say \"hi\" \\\"", u""},
        {"/line-ends", u"one\ntwo\r\nthree\u2028four\u2029", u""},
        {"/trailing-backslash", u"ends in \\", u""},
        {"/double-trailing", u"\\\\", u""},
        {"/nul", std::u16string(u"a\0b", 3), u""},
        {"/tab-bs", u"\t\b", u""},
        {"/astral", u"\U0001F600 \u20ac \u00e9", u""},
        {"/equals", u"x=y=z", u""},
        {"$starts-with-dollar", u"$$$", u""},
        {"/high\xE9\xFF", u"key bytes above 0x7F", u""},
        {"/ spaces ", u" kept ", u""},
        {"/\\\"quoted-key", u"quotation mark after a backslash", u""},
    };
    // The 'y' keeps the high and the low surrogate apart; side by side they would form a valid
    // pair and test nothing new.
    if (withLoneSurrogate) entries.push_back({"/lone", u"x\xD800y\xDC00", u""});
    return entries;
}

// Gives the entries the sorted shape that contents() is compared with, so the order a store
// iterates in does not matter.
std::map<std::string, std::u16string> asMap(const std::vector<Entry>& entries) {
    std::map<std::string, std::u16string> out;
    for (const Entry& e : entries) out[e.key] = e.value;
    return out;
}

struct Form {
    const char* name;
    std::function<std::string(const std::vector<Entry>&)> write;
    bool utf8Values;  // cannot hold unpaired surrogates
};

TEST(RoundTrip, EveryWriterAndBackGivesTheSameEntriesInEveryStore) {
    oobe_test::ScopedEnv encoding("QEV_TEXT_ENCODING", "UTF-8");
    const Form forms[] = {
        {"text UTF-16LE", [](auto& e) { return text(e, TextForm::Utf16LE); }, false},
        {"text UTF-16BE", [](auto& e) { return text(e, TextForm::Utf16BE); }, false},
        {"text UTF-8", [](auto& e) { return text(e, TextForm::Utf8); }, false},
        {"1.0 UTF-16", [](auto& e) { return compiled10(e, false); }, false},
        {"1.0 UTF-8", [](auto& e) { return compiled10(e, true); }, true},
        {"1.5 UTF-16", [](auto& e) { return compiled15(e, false); }, false},
        {"1.5 UTF-8", [](auto& e) { return compiled15(e, true); }, true},
        {"2.0", [](auto& e) { return compiled2x(e, 0); }, false},
        {"2.1 big-endian", [](auto& e) { return compiled2x(e, 1, true); }, false},
        {"2.1 little-endian", [](auto& e) { return compiled2x(e, 1, false); }, false},
    };
    for (const Form& form : forms) {
        // Forms with UTF-8 values get 17 entries, the others 18, the last being "/lone".
        const std::vector<Entry> entries = hardEntries(!form.utf8Values);
        const auto expected = asMap(entries);
        const std::string bytes = form.write(entries);
        for (bool fast : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << form.name << (fast ? " into the fast array" : " into the hash table"));
            auto dict = readDict(bytes, fast);
            EXPECT_TRUE(dict->IsValid());
            // The count is checked apart from the map below, which could not show a key held
            // twice.
            EXPECT_EQ(dict->NumKeys(), static_cast<long>(entries.size()));
            EXPECT_EQ(contents(*dict), expected);
            for (const Entry& e : entries) {
                // Entries hold keys without the "$$$" that lookups carry, so "$starts-with-dollar"
                // is asked for with four dollar signs and just three may be stripped.
                EXPECT_EQ(lookup(*dict, ("$$$" + e.key).c_str()), e.value) << e.key;
            }
        }
    }
}

TEST(RoundTrip, TextWriterRefusesKeysTheTextFormCannotHold) {
    for (const char* key : {"a=b", "new\nline", "cr\r", "\"quote", "mid\"quote"}) {
        EXPECT_THROW(text({{key, u"v", u""}}, TextForm::Utf16LE), std::runtime_error) << key;
    }
    // The explicit length 4 keeps the NUL in the key; without it the key would be "nul", which can
    // be written.
    EXPECT_THROW(text({{std::string("nul\0", 4), u"v", u""}}, TextForm::Utf8), std::runtime_error);
    // UTF-8 cannot carry an unpaired surrogate in a compiled value.
    EXPECT_THROW(compiled15({{"k", u"\xD800", u""}}, true), std::runtime_error);
}

TEST(RoundTrip, TextLinesAreReadableByHand) {
    const std::string bytes = text({{"/s", u"caf\u00e9 \"x\" ^ \\", u""}}, TextForm::Utf8);
    // The caret doubles and inner quotation marks take a backslash. The final backslash becomes
    // #{U+005C}, since a bare one would join the closing quotation mark and read as \". Comparing
    // the whole string also pins that no byte order mark is written.
    EXPECT_EQ(bytes, "\"$$$/s=caf\xC3\xA9 \\\"x\\\" ^^ #{U+005C}\"\n");
}

}  // namespace
