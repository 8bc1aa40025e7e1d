// SPDX-License-Identifier: MIT
// Compiled dictionaries that have been cut short, changed byte by byte, or that claim
// lengths far beyond their size. Reading any of them must not crash, hang or leak (the
// sanitizer build checks that), must leave the dictionary invalid or holding only what
// the form allows, and must not allocate much more than the file's own size.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "InPlaceFormat.h"
#include "UnicodeUtil.h"
#include "allocation_counter.h"
#include "dictwriter.h"
#include "quarbit_dictionary.h"

namespace {

using dictwriter::Entry;

std::vector<Entry> fixtureEntries() {
    return {
        {"/oobe/provisioning/Default", u"Please reinstall \u00A9", u""},
        {"/a", u"b", u"&b"},
        {"/empty", u"", u""},
        {"/Section/Name", u"line one\nline two \"quoted\"", u""},
    };
}

struct Fixture {
    const char* name;
    std::string bytes;
    bool keyless;
};

std::vector<Fixture> compiledFixtures() {
    const auto entries = fixtureEntries();
    std::vector<Fixture> out;
    auto add = [&](const char* name, auto write, bool keyless = false) {
        std::ostringstream s;
        write(s);
        out.push_back({name, s.str(), keyless});
    };
    add("1.0 UTF-16", [&](std::ostream& s) { dictwriter::writeCompiled10(s, entries, false); });
    add("1.0 UTF-8", [&](std::ostream& s) { dictwriter::writeCompiled10(s, entries, true); });
    add("1.5 UTF-16", [&](std::ostream& s) { dictwriter::writeCompiled15(s, entries, false); });
    add("1.5 UTF-8", [&](std::ostream& s) { dictwriter::writeCompiled15(s, entries, true); });
    for (int minor : {0, 1}) {
        for (bool big : {false, true}) {
            if (minor == 0 && big) continue;
            dictwriter::FastArrayOptions o;
            o.minor = minor;
            o.bigEndian = big;
            o.headerText = "fixture";
            add(minor == 0 ? "2.0"
                : big      ? "2.1 BE"
                           : "2.1 LE",
                [&](std::ostream& s) { dictwriter::writeCompiled2x(s, entries, o); });
        }
    }
    add("3.0", [&](std::ostream& s) { dictwriter::writeCompiled30(s, entries); });
    dictwriter::FastArrayOptions keyless;
    keyless.withKeys = false;
    add(
        "2.1 key-less", [&](std::ostream& s) { dictwriter::writeCompiled2x(s, entries, keyless); },
        true);
    return out;
}

// What one read left behind.
struct Outcome {
    bool valid = false;
    long keys = 0;
    long iterated = 0;
    oobe_test::AllocationTotals allocated{0, 0, 0};
};

// Reads `bytes` into a fresh dictionary, then looks up and iterates everything it holds.
Outcome readAll(const std::string& bytes, bool fastArray) {
    Outcome o;
    quarbit::Dictionary dict(fastArray);
    std::istringstream in(bytes);
    oobe_test::resetAllocationCounter();
    try {
        dict.Read(&in);
    } catch (const HVErrException&) {
        // A multibyte text line that is not valid in the application's encoding.
    }
    o.allocated = oobe_test::allocationTotals();
    o.valid = dict.IsValid();
    o.keys = dict.NumKeys();
    dict.Lookup("/a", nullptr).IsEmpty();
    dict.Lookup("$$$/oobe/provisioning/Default=fallback", nullptr).IsEmpty();
    while (dict.HasMoreKey()) {
        char* key = dict.NextKey();
        if (key) dict.Lookup(key, nullptr).IsEmpty();
        dict.Release(&key);
        if (++o.iterated > 100000) break;  // a runaway iteration fails below
    }
    return o;
}

const size_t kMagicLength = 21;

TEST(HostileDictionary, EveryFixtureReadsWhole) {
    for (const Fixture& f : compiledFixtures()) {
        for (bool fast : {true, false}) {
            SCOPED_TRACE(std::string(f.name) + (fast ? " into fast array" : " into hash table"));
            Outcome o = readAll(f.bytes, fast);
            EXPECT_TRUE(o.valid);
            if (!f.keyless) {
                EXPECT_EQ(o.keys, 4);
            }
            EXPECT_GT(o.allocated.bytes, 0u);  // the counter sees the reader's allocations
        }
    }
}

TEST(HostileDictionary, EveryCutIsInvalidOnceTheMagicIsComplete) {
    for (const Fixture& f : compiledFixtures()) {
        for (size_t cut = 0; cut < f.bytes.size(); ++cut) {
            for (bool fast : {true, false}) {
                SCOPED_TRACE(std::string(f.name) + " cut at " + std::to_string(cut) +
                             (fast ? " (fast array)" : " (hash table)"));
                Outcome o = readAll(f.bytes.substr(0, cut), fast);
                if (cut >= kMagicLength) {
                    EXPECT_FALSE(o.valid);
                } else {
                    // Shorter than the magic: a text dictionary of at most one line.
                    EXPECT_LE(o.keys, 1);
                }
                EXPECT_LE(o.iterated, 4);
                EXPECT_LE(o.allocated.bytes, 64 * f.bytes.size() + 128 * 1024);
            }
        }
    }
}

TEST(HostileDictionary, SingleByteChangesStayBounded) {
    for (const Fixture& f : compiledFixtures()) {
        for (size_t at = 0; at < f.bytes.size(); ++at) {
            const unsigned char original = static_cast<unsigned char>(f.bytes[at]);
            for (unsigned char changed :
                 {static_cast<unsigned char>(original ^ 0xFF),
                  static_cast<unsigned char>(original + 1), static_cast<unsigned char>(0x00),
                  static_cast<unsigned char>(0x7F)}) {
                if (changed == original) continue;
                std::string bytes = f.bytes;
                bytes[at] = static_cast<char>(changed);
                for (bool fast : {true, false}) {
                    SCOPED_TRACE(std::string(f.name) + " byte " + std::to_string(at) + " = " +
                                 std::to_string(changed) + (fast ? " (fast)" : " (hash)"));
                    Outcome o = readAll(bytes, fast);
                    // A file holds no more entries than it has bytes for; every one found by
                    // the iteration was looked up above without fault.
                    EXPECT_LE(o.keys, static_cast<long>(bytes.size()));
                    EXPECT_LE(o.iterated, static_cast<long>(bytes.size()));
                    EXPECT_LE(o.allocated.bytes, 64 * bytes.size() + 128 * 1024);
                }
            }
        }
    }
}

// Little helpers to patch numbers into a fixture.
void put32(std::string& s, size_t at, uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i) {
        int shift = big ? 24 - 8 * i : 8 * i;
        s[at + i] = static_cast<char>((v >> shift) & 0xFF);
    }
}

void put16(std::string& s, size_t at, uint16_t v, bool big) {
    s[at] = static_cast<char>(big ? v >> 8 : v & 0xFF);
    s[at + 1] = static_cast<char>(big ? v & 0xFF : v >> 8);
}

void put64le(std::string& s, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string fixtureNamed(const char* name) {
    for (const Fixture& f : compiledFixtures())
        if (std::strcmp(f.name, name) == 0) return f.bytes;
    ADD_FAILURE() << "no fixture " << name;
    return {};
}

TEST(HostileDictionary, ClaimedGigabytesAllocateLittle) {
    struct Case {
        const char* what;
        std::string bytes;
        bool mustBeInvalid = true;  // false: a count nothing is allocated for
    };
    std::vector<Case> cases;

    // 2.1 little-endian, empty header text replaced: text length at 25; the block follows.
    {
        dictwriter::FastArrayOptions o;
        std::ostringstream s;
        dictwriter::writeCompiled2x(s, fixtureEntries(), o);
        const std::string base = s.str();
        std::string b = base;
        put32(b, 25, 0xFFFFFFF0u, false);
        cases.push_back({"2.1 header text of 4 GiB", b});
        // Block fields after an empty header text: base id 29, key flag 33, id count 34,
        // live count 38, bucket records 42, key data size 46, value data size 50.
        const char* names[] = {"id count", "live count", "bucket records", "key data size",
                               "value data size"};
        const size_t offsets[] = {34, 38, 42, 46, 50};
        for (int i = 0; i < 5; ++i) {
            const bool liveCount = offsets[i] == 38;
            for (uint32_t claim : {0xFFFFFFF0u, 0x10000000u}) {
                b = base;
                put32(b, offsets[i], claim, false);
                cases.push_back({names[i], b, !liveCount});
            }
        }
    }
    // 1.0: N at 24 (host order), then N directory records, then entries with 64-bit lengths.
    {
        std::string base = fixtureNamed("1.0 UTF-16");
        std::string b = base;
        put16(b, 24, 0xFFFF, false);
        cases.push_back({"1.0 directory of 65535 records", b});
        const uint16_t n = static_cast<uint16_t>(static_cast<unsigned char>(base[24]) |
                                                 (static_cast<unsigned char>(base[25]) << 8));
        const size_t firstEntry = 26 + 6 * static_cast<size_t>(n);
        b = base;
        put64le(b, firstEntry, 0x0000FFFFFFFFFFF0ull);
        cases.push_back({"1.0 key of 256 TiB", b});
        b = base;
        put64le(b, firstEntry, 0xFFFFFFFFFFFFFFF0ull);
        cases.push_back({"1.0 key length near 2^64", b});
    }
    // 1.5: N at 24 (big-endian), then N ends, then the lengths.
    {
        std::string base = fixtureNamed("1.5 UTF-16");
        std::string b = base;
        put32(b, 24, 0x7FFFFFFFu, true);
        cases.push_back({"1.5 of 2^31 records", b});
        b = base;
        put32(b, 28, 0xFFFFFFF0u, true);  // ends[0]: the number of length words
        cases.push_back({"1.5 lengths table of 16 GiB", b});
    }

    // 3.0: the header's sizes, its check value made to match, so only the sizes can refuse.
    {
        const std::string base = fixtureNamed("3.0");
        auto patched = [&](size_t at, uint64_t v, int bytes) {
            std::string b = base;
            for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
            put32(b, 60,
                  static_cast<uint32_t>(quarbit_private::inplace::HeaderCheck(
                      reinterpret_cast<const unsigned char*>(b.data()))),
                  false);
            return b;
        };
        cases.push_back({"3.0 file of 2^62 bytes", patched(32, uint64_t(1) << 62, 8)});
        cases.push_back({"3.0 of 2^31 slots", patched(48, uint64_t(1) << 31, 4)});
        cases.push_back({"3.0 probe limit past the slots", patched(52, 0xFFFFFFFFu, 4)});
    }

    for (const Case& c : cases) {
        for (bool fast : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (fast ? " (fast)" : " (hash)"));
            Outcome o = readAll(c.bytes, fast);
            if (c.mustBeInvalid) {
                EXPECT_FALSE(o.valid);
            }
            EXPECT_LE(o.allocated.bytes, 16 * c.bytes.size() + 128 * 1024);
            EXPECT_LE(o.allocated.largest, 16 * c.bytes.size() + 64 * 1024);
        }
    }
}

}  // namespace
