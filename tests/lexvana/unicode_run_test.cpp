// SPDX-License-Identifier: MIT
// UTF-16 values and dictionary entries: sharing, the empty run, and the text and raw
// serialisations (one line of a UTF-16 text dictionary per entry).
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "DictionaryEntry.h"
#include "HashTable.h"
#include "UnicodeRun.h"
#include "test_support.h"

using namespace quarbit_private;

namespace {

// Borrows the string's storage, so the string must outlive every use of the pointer. The length
// travels separately, in units rather than bytes.
const unsigned short* Units(const std::u16string& s) {
    return reinterpret_cast<const unsigned short*>(s.data());
}

// The explicit length keeps NUL units inside the text. GetLength() counts whole units, so an odd
// last byte does not show up here.
std::u16string Text(const UnicodeRun& run) {
    return std::u16string(reinterpret_cast<const char16_t*>(run.GetData()), run.GetLength());
}

// Host-order bytes of a UTF-16 text, as the text form writes them.
std::string HostBytes(const std::u16string& s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

// The length comes from strlen, so a key made here ends at its first NUL.
ByteRunKey Key(const char* k) {
    return ByteRunKey(reinterpret_cast<const unsigned char*>(k), std::strlen(k), false);
}

}  // namespace

TEST(UnicodeRun, DefaultRunsShareOneEmptyBody) {
    UnicodeRun a, b;
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.GetLength(), 0u);
    // Equality of the body pointers is what proves sharing; equal contents would not be enough.
    EXPECT_EQ(a.GetByteRun().GetValue(), b.GetByteRun().GetValue());
    EXPECT_EQ(a.GetByteRun().GetValue(), UnicodeRun::EmptyRunInstance().GetValue());
    EXPECT_TRUE(a.GetByteRun().GetValue()->IsShared());
}

TEST(UnicodeRun, CopiesUnitsAndSharesOnCopy) {
    std::u16string s = u"Caf\u00E9";
    UnicodeRun run(Units(s), s.size());
    s[0] = u'X';  // the run holds its own copy
    EXPECT_EQ(Text(run), u"Caf\u00E9");
    // Four units of two bytes each; the byte run underneath counts bytes, the UnicodeRun counts
    // units.
    EXPECT_EQ(run.GetByteRun().GetLength(), 8u);

    UnicodeRun copy(run);
    EXPECT_EQ(copy.GetData(), run.GetData());
    UnicodeRun assigned;
    assigned = run;
    // alias names the same object, so the next line is a self-assignment. It must neither release
    // the body nor add a reference.
    UnicodeRun& alias = assigned;
    assigned = alias;
    // One reference each for run, copy and assigned. A self-assignment that miscounted would give
    // a number other than 3.
    EXPECT_EQ(run.GetByteRun().GetValue()->GetRefCount(), 3);
}

TEST(UnicodeRun, OddTrailingByteIsKeptButNotCounted) {
    const unsigned char bytes[] = {'a', 0, 'b', 0, 'c'};
    // Unsigned char input is measured in bytes: 5 bytes give 5 / 2 = 2 whole units. The fifth byte
    // stays in the run, and the raw form below writes it out.
    UnicodeRun run(bytes, sizeof bytes);
    EXPECT_EQ(run.GetLength(), 2u);
    EXPECT_FALSE(run.IsEmpty());
    std::ostringstream raw;
    EXPECT_EQ(run.Serialize(raw, true, nullptr), 5u);
    EXPECT_EQ(raw.str(), std::string(reinterpret_cast<const char*>(bytes), 5));

    UnicodeRun single(bytes, 1);  // one byte: no unit, yet not empty
    EXPECT_EQ(single.GetLength(), 0u);
    // IsEmpty() goes by the bytes held, not by the units, so a length of 0 does not imply an empty
    // run.
    EXPECT_FALSE(single.IsEmpty());
}

TEST(UnicodeRun, UnitCountThatOverflowsBytesIsRefused) {
    std::u16string s = u"x";
    // Twice ~0ul does not fit in an unsigned long; wrapped, it would be ~0ul - 1. The source has a
    // single unit, so the refusal has to come before any units are copied.
    EXPECT_THROW(UnicodeRun(Units(s), ~0ul), std::bad_alloc);
}

TEST(UnicodeRun, TextFormEscapesLineBreaksAndQuotesOnly) {
    // written leaves out the closing quotation mark and newline, which the loop appends to each
    // expected text.
    struct Case {
        const char16_t* value;
        const char16_t* written;
    };
    // A backslash already in the value is written as it stands, and so are ^C and #{amp}; just
    // line feed, carriage return and the quotation mark gain a backslash.
    const Case cases[] = {
        {u"", u""},
        {u"plain", u"plain"},
        {u"two\nlines", u"two\\nlines"},
        {u"a\rb", u"a\\rb"},
        {u"say \"hi\"", u"say \\\"hi\\\""},
        {u"back\\slash ^C #{amp}", u"back\\slash ^C #{amp}"},
        {u"\n\n", u"\\n\\n"},
    };
    for (const Case& c : cases) {
        std::u16string v = c.value;
        UnicodeRun run(Units(v), v.size());
        std::ostringstream out;
        unsigned result = run.Serialize(out, false, nullptr);
        std::u16string expected = std::u16string(c.written) + u"\"\n";
        EXPECT_EQ(out.str(), HostBytes(expected)) << std::string(v.begin(), v.end());
        // The result counts the escaped value without the closing quotation mark and newline. For
        // "two\nlines" the 9 units become 10, so the result is 20 while the stream receives 24
        // bytes.
        EXPECT_EQ(result, std::u16string(c.written).size() * 2);
    }
}

TEST(UnicodeRun, RawFormWritesTheBytes) {
    std::u16string v = u"\u20AC1";
    UnicodeRun run(Units(v), v.size());
    std::ostringstream out;
    EXPECT_EQ(run.Serialize(out, true, nullptr), 4u);
    EXPECT_EQ(out.str(), HostBytes(v));

    std::ostringstream none;
    // Unlike the text form, which closes even an empty value with a quotation mark and newline,
    // the raw form of an empty run writes nothing.
    EXPECT_EQ(UnicodeRun().Serialize(none, true, nullptr), 0u);
    EXPECT_TRUE(none.str().empty());
}

TEST(DictionaryEntry, CopiesTheKeyAndResolvesTextValues) {
    char key[] = "greeting";
    std::u16string text = u"Hello\\n#{copy}";
    DictionaryEntry entry(Key(key), Units(text), text.size());
    key[0] = 'X';
    EXPECT_TRUE(entry.ownsData);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.data), entry.length), "greeting");
    // A value given as units is resolved on construction: backslash and n become one line feed,
    // and #{copy} becomes U+00A9.
    EXPECT_EQ(Text(entry.GetValue()), u"Hello\n\u00A9");

    // The compiled forms' values are taken as they are.
    const unsigned char raw[] = {'\\', 0, 'n', 0};
    // The unsigned char argument selects the constructor that takes a byte count, 4 bytes here for
    // two units, and the backslash stays in the value.
    DictionaryEntry stored(Key("k"), raw, sizeof raw);
    EXPECT_EQ(Text(stored.GetValue()), u"\\n");
}

TEST(DictionaryEntry, KeyAloneDecidesBucketAndEquality) {
    std::u16string a = u"one", b = u"two";
    DictionaryEntry x(Key("Cancel"), Units(a), a.size());
    DictionaryEntry y(Key("Cancel"), Units(b), b.size());
    // Pins the bucket number itself, so a change to the hash or to kBucketCount shows up here.
    EXPECT_EQ(x.Hash(kBucketCount), 673u);
    EXPECT_TRUE(x == y);
    ByteRunKey probe = Key("Cancel");
    EXPECT_TRUE(x == probe);

    HashTable<ByteRunKey, DictionaryEntry> table;
    table.Insert(new DictionaryEntry(Key("Cancel"), Units(a), a.size()));
    // Find takes a bare key, so no entry has to be built for a lookup. It returns the base type;
    // the cast below is valid because the table holds only DictionaryEntry objects.
    HashItem* found = table.Find(probe);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(Text(static_cast<DictionaryEntry*>(found)->GetValue()), u"one");
}

TEST(DictionaryEntry, TextFormIsOneDictionaryLine) {
    std::u16string v = u"Say \\\"OK\\\"\\nnow";  // escapes resolved on the way in
    DictionaryEntry entry(Key("/a/b"), Units(v), v.size());
    ASSERT_EQ(Text(entry.GetValue()), u"Say \"OK\"\nnow");
    std::ostringstream out;
    unsigned result = entry.Serialize(out, false, nullptr);
    std::u16string line = u"\"/a/b=Say \\\"OK\\\"\\nnow\"\n";
    EXPECT_EQ(out.str(), HostBytes(line));
    // The escaped value is 15 units, so the result is 30, although the whole line is 23 units, or
    // 46 bytes. The result is therefore not the number of bytes written to the stream.
    EXPECT_EQ(result, std::u16string(u"Say \\\"OK\\\"\\nnow").size() * 2);  // key part adds 0

    std::ostringstream key;
    // Writes the opening quotation mark, the key widened to UTF-16 and the equals sign; the value
    // part supplies the closing mark and newline.
    EXPECT_EQ(entry.SerializeKey(key, false, nullptr), 0u);
    EXPECT_EQ(key.str(), HostBytes(u"\"/a/b="));

    // An empty key writes no quotation mark of its own.
    DictionaryEntry keyless(ByteRunKey(nullptr, 0, false), Units(v), 0);
    std::ostringstream bare;
    keyless.Serialize(bare, false, nullptr);
    // With no key the equals sign is missing too, so just the ending written by the empty value
    // remains.
    EXPECT_EQ(bare.str(), HostBytes(u"\"\n"));
}

TEST(DictionaryEntry, RawFormsAndByteSwapping) {
    std::u16string v = u"A\u20AC";
    DictionaryEntry entry(Key("key"), Units(v), v.size());

    std::ostringstream raw;
    // In the raw form the key does count: 3 single bytes, then 2 units of 2 bytes, with no
    // separator between them.
    EXPECT_EQ(entry.Serialize(raw, true, nullptr), 3u + 4u);
    EXPECT_EQ(raw.str(), "key" + HostBytes(v));

    // The result is used as "big-endian differs from the host's order", which is true on a
    // little-endian host. The expected bytes below are chosen from it, so the test holds on either
    // kind of host.
    const bool littleHost = quarbit::setEndian(quarbit::kBigEndian);
    const quarbit::EndianT swapped = littleHost ? quarbit::kBigEndian : quarbit::kLittleEndian;
    const quarbit::EndianT same = littleHost ? quarbit::kLittleEndian : quarbit::kBigEndian;

    std::ostringstream swap;
    EXPECT_EQ(entry.SerializeValue(swap, true, nullptr, swapped), 4u);
    // The length is explicit because the first string starts with a NUL byte, which would
    // otherwise end it at once.
    const std::string big("\x00\x41\x20\xAC", 4), little("\x41\x00\xAC\x20", 4);
    EXPECT_EQ(swap.str(), littleHost ? big : little);

    for (quarbit::EndianT order : {same, quarbit::kNativeEndian}) {
        std::ostringstream keep;
        EXPECT_EQ(entry.SerializeValue(keep, true, nullptr, order), 4u);
        EXPECT_EQ(keep.str(), HostBytes(v));
    }
    // The text form never swaps, whatever order is asked for.
    std::ostringstream text;
    EXPECT_EQ(entry.SerializeValue(text, false, nullptr, swapped), 4u);
    EXPECT_EQ(text.str(), HostBytes(v + u"\"\n"));
}

TEST(UnicodeRun, ConvertedFormHasNoTerminator) {
    struct Case {
        const char16_t* value;
        size_t units;  // explicit, so that lone surrogates and NULs can be listed
        const char* bytes;
    };
    // The hex escape in the last case stops at z, which is not a hex digit, so the value is three
    // units.
    const Case cases[] = {
        {u"", 0, ""},
        {u"abc", 3, "abc"},
        {u"\u00E9", 1, "\xC3\xA9"},
        {u"\u20AC!", 2, "\xE2\x82\xAC!"},
        {u"a\xD800z", 3, "a?z"},  // an unpaired surrogate becomes "?"
    };
    const quarbit::EncodingInfo utf8{1};
    for (const Case& c : cases) {
        UnicodeRun run(reinterpret_cast<const unsigned short*>(c.value), c.units);
        std::ostringstream out;
        unsigned result = run.Serialize(out, true, &utf8);
        // Compares the whole stream with the text up to its NUL, so an appended terminator would
        // make the two differ.
        EXPECT_EQ(out.str(), c.bytes);
        EXPECT_EQ(result, std::strlen(c.bytes));
    }
}

TEST(UnicodeRun, ConvertedFormInTheApplicationEncoding) {
    // Has to be in place before the conversions below, since encoding 0 takes its target from this
    // variable.
    oobe_test::ScopedEnv encoding("QEV_TEXT_ENCODING", "MACINTOSH");
    std::u16string v = u"Caf\u00E9";
    UnicodeRun run(Units(v), v.size());
    const quarbit::EncodingInfo app{0};
    std::ostringstream out;
    EXPECT_EQ(run.Serialize(out, true, &app), 4u);
    // In Mac Roman, U+00E9 is the single byte 0x8E, hence 4 bytes where UTF-8 would need 5.
    EXPECT_EQ(out.str(), "Caf\x8E");

    DictionaryEntry entry(Key("k"), Units(v), v.size());
    std::ostringstream line;
    // The one-byte key is counted along with the 4 converted bytes of the value.
    EXPECT_EQ(entry.Serialize(line, true, &app), 1u + 4u);
    EXPECT_EQ(line.str(), "kCaf\x8E");
}
