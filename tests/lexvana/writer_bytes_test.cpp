// SPDX-License-Identifier: MIT
// The dictionary writers' bytes, pinned: every writer and option over one fixture of a few
// thousand entries (spread over the buckets, several keys per bucket, non-ASCII and astral
// values, empty values, accelerator texts, duplicate and empty keys) gives the file it gave
// when the digests below were taken. Files already compiled must not change when the writers
// are reworked, so a digest changes only with a deliberate change of a form.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "dictwriter.h"

namespace {

using dictwriter::Entry;

// FNV-1a, 64 bits: enough to tell any change of the bytes.
uint64_t digest(const std::string& bytes) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001B3ull;
    return h;
}

std::vector<Entry> fixtureEntries(bool withEmptyKey) {
    std::vector<Entry> entries;
    const std::u16string pieces[] = {
        u"Open", u" caf\u00E9", u" \u65E5\u672C\u8A9E", u" \u20AC5", u" \U0001F600", u" x", u""};
    for (unsigned i = 0; i < 3000; ++i) {
        Entry e;
        e.key = "/Section" + std::to_string(i % 37) + "/Item" + std::to_string(i);
        if (i % 101 == 0) e.key += "\xE9\xFF";
        for (unsigned k = 0; k <= i % 5; ++k) e.value += pieces[(i + k * 3) % 7];
        if (i % 13 == 0) e.accel = u"&" + e.value.substr(0, 2);
        entries.push_back(e);
    }
    entries[7].value.clear();   // an empty value
    Entry again = entries[42];  // a key given twice, with another value
    again.value = u"second";
    entries.push_back(again);
    if (withEmptyKey) entries.push_back({"", u"empty key", u""});
    return entries;
}

template <typename Write>
uint64_t digestOf(Write write) {
    std::ostringstream out(std::ios::binary);
    write(out);
    return digest(out.str());
}

TEST(WriterBytes, EveryWriterGivesThePinnedBytes) {
    const std::vector<Entry> entries = fixtureEntries(false);
    const std::vector<Entry> withEmpty = fixtureEntries(true);
    std::vector<Entry> noAccel = entries;
    for (Entry& e : noAccel) e.accel.clear();
    dictwriter::FastArrayOptions big;
    big.bigEndian = true;
    big.headerText = "header text";
    dictwriter::FastArrayOptions v20;
    v20.minor = 0;
    v20.baseId = 17;
    dictwriter::FastArrayOptions keyless;
    keyless.withKeys = false;
    // Records laid out by hand: one bucket twice, an empty record, a bucket past 1020.
    std::vector<dictwriter::Record> records = dictwriter::recordsByBucket(noAccel);
    records.push_back({records.front().bucket, {{"/again", u"v", u""}}});
    records.push_back({5, {}});
    records.push_back({1500, {{"/far", u"\u00E9", u""}}});

    using dictwriter::TextForm;
    struct Case {
        const char* name;
        uint64_t written;
        uint64_t pinned;
    } cases[] = {
        {"text UTF-16LE",
         digestOf([&](std::ostream& o) { dictwriter::writeText(o, withEmpty, TextForm::Utf16LE); }),
         0xa094075b870109e1ull},
        {"text UTF-16BE",
         digestOf([&](std::ostream& o) { dictwriter::writeText(o, entries, TextForm::Utf16BE); }),
         0x5d3e64d7579354caull},
        {"text UTF-8",
         digestOf([&](std::ostream& o) { dictwriter::writeText(o, entries, TextForm::Utf8); }),
         0xff36661effaab115ull},
        {"1.0",
         digestOf([&](std::ostream& o) { dictwriter::writeCompiled10(o, withEmpty, false); }),
         0xde70f6afba78d8caull},
        {"1.0 UTF-8",
         digestOf([&](std::ostream& o) { dictwriter::writeCompiled10(o, withEmpty, true); }),
         0xe16fe4204df52869ull},
        {"1.5",
         digestOf([&](std::ostream& o) { dictwriter::writeCompiled15(o, withEmpty, false); }),
         0x30cececfd61906e7ull},
        {"1.5 UTF-8",
         digestOf([&](std::ostream& o) { dictwriter::writeCompiled15(o, withEmpty, true); }),
         0x6d60736d28f8cffull},
        {"1.0 records",
         digestOf([&](std::ostream& o) { dictwriter::writeCompiled10Records(o, records, false); }),
         0x57f5456da687243full},
        {"1.5 records",
         digestOf([&](std::ostream& o) { dictwriter::writeCompiled15Records(o, records, true); }),
         0xf41ce33701171560ull},
        {"2.1", digestOf([&](std::ostream& o) { dictwriter::writeCompiled2x(o, noAccel, {}); }),
         0xa35f35d6b497ff4cull},
        {"2.1 accelerators",
         digestOf([&](std::ostream& o) { dictwriter::writeCompiled2x(o, withEmpty, {}); }),
         0x3435d1533f1596b4ull},
        {"2.1 big-endian, header text",
         digestOf([&](std::ostream& o) { dictwriter::writeCompiled2x(o, entries, big); }),
         0x60f3f2405c62d146ull},
        {"2.0 base id",
         digestOf([&](std::ostream& o) { dictwriter::writeCompiled2x(o, entries, v20); }),
         0x88803d656597454eull},
        {"2.1 without keys",
         digestOf([&](std::ostream& o) { dictwriter::writeCompiled2x(o, entries, keyless); }),
         0x6eccb06344fa36bull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.written, c.pinned) << c.name << ": 0x" << std::hex << c.written;
}

}  // namespace
