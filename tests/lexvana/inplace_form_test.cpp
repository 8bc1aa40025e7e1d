// SPDX-License-Identifier: MIT
// The compiled form 3.0: read from a stream or mapped by ReadFile, it answers lookups,
// iteration and layering as the same entries in a 2.1 file do; ReadFile refuses what is not
// a regular file; damaged files never answer from outside the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "dictionary_fixtures.h"
#include "failing_allocations.h"
#include "platform.h"
#include "quarbit_dictionary.h"
#include "test_support.h"

using namespace dicttest;
using dictwriter::Entry;

namespace {

using Listing = std::vector<std::pair<std::string, std::u16string>>;

std::vector<Entry> sampleEntries() {
    return {
        {"/App/Title", u"Setup", u""},
        {"/App/Caf\xE9", u"Caf\u00E9 \u00A9 \u65E5\u672C", u""},
        {"/App/Empty", u"", u""},
        {"/App/Pair", u"x\U0001F600y", u""},
        {"/App/Lone", u"a\xD800z", u""},  // an unpaired surrogate: "?" in UTF-8
        {"/App/Long", std::u16string(3000, u'w'), u""},
        {"k", u"short key", u""},
    };
}

// Many keys, so that probe runs and wrapping happen.
std::vector<Entry> manyEntries(int count, const std::string& prefix, const std::u16string& tag) {
    std::vector<Entry> out;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        out.push_back({prefix + n, tag + std::u16string(n.begin(), n.end()), u""});
    }
    return out;
}

Listing sorted(Listing listing) {
    std::sort(listing.begin(), listing.end());
    return listing;
}

// The dictionary as a host sees it: NumKeys, the sorted iteration, and the lookup of every
// key it yields and of `probes`.
struct Answers {
    bool valid;
    long keys;
    Listing iteration;
    std::vector<std::u16string> lookups;
    bool operator==(const Answers& o) const {
        return valid == o.valid && keys == o.keys && iteration == o.iteration &&
               lookups == o.lookups;
    }
};

Answers answersOf(Dictionary& dict, const std::vector<std::string>& probes) {
    Answers a{dict.IsValid(), dict.NumKeys(), sorted(dumpAll(dict)), {}};
    for (const auto& [key, value] : a.iteration)
        a.lookups.push_back(lookup(dict, ("$$$" + key).c_str()));
    for (const std::string& key : probes)
        a.lookups.push_back(lookup(dict, ("$$$" + key + "=miss").c_str()));
    return a;
}

std::string describe(const Answers& a) {
    std::string out =
        std::string(a.valid ? "valid" : "invalid") + ", " + std::to_string(a.keys) + " keys:";
    for (const auto& [key, value] : a.iteration)
        out += " " + key + "=" + std::to_string(value.size());
    return out;
}

class InPlaceForm : public ::testing::TestWithParam<bool> {};

std::string storeName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "FastArray" : "HashTable";
}

TEST_P(InPlaceForm, AnswersAsThe21FileOfTheSameEntries) {
    oobe_test::ScopedTempDir dir;
    const std::vector<std::vector<Entry>> sets = {
        sampleEntries(),
        {},
        {{"only", u"one", u""}},
        manyEntries(3000, "/Application/Section/Item", u"v")};
    for (size_t i = 0; i < sets.size(); ++i) {
        SCOPED_TRACE("entry set " + std::to_string(i));
        const std::vector<std::string> probes = {"/absent", "", "/App/Titl", "/App/Title/"};
        auto expected = readDict(compiled2x(sets[i]), GetParam());
        const Answers want = answersOf(*expected, probes);
        const std::string bytes = compiled30(sets[i]);
        auto fromStream = readDict(bytes, GetParam());
        EXPECT_EQ(answersOf(*fromStream, probes), want) << describe(answersOf(*fromStream, probes));
        auto fromPipe = readPipe(bytes, GetParam());
        EXPECT_EQ(answersOf(*fromPipe, probes), want);
        const std::string path = dir.file("set" + std::to_string(i) + ".ldct");
        oobe_test::writeFile(path, bytes);
        Dictionary mapped(GetParam());
        ASSERT_TRUE(mapped.ReadFile(path.c_str()));
        EXPECT_EQ(answersOf(mapped, probes), want);
        // The default text answers a miss as in any form.
        EXPECT_EQ(lookup(mapped, "$$$/absent=Fallback^C"), u"Fallback\u00A9");
    }
}

// What a layered pair gives with the 3.0 file, and with a 2.1 file of base id 0 (a merge) in
// its place: the same, in both stores, whatever the other file's form.
TEST_P(InPlaceForm, LayeredPairsAnswerAsWithA21Merge) {
    const std::vector<Entry> base = {
        {"/a", u"base a", u""}, {"/b", u"base b", u""}, {"/c", u"base c", u""}};
    const std::vector<Entry> update = {
        {"/b", u"new b", u""}, {"/d", u"new d", u""}, {"/c", u"", u""}};
    struct Form {
        const char* name;
        std::string (*write)(const std::vector<Entry>&);
    };
    const Form forms[] = {
        {"text UTF-16",
         [](const std::vector<Entry>& e) { return text(e, dictwriter::TextForm::Utf16LE); }},
        {"1.0", [](const std::vector<Entry>& e) { return compiled10(e); }},
        {"1.5", [](const std::vector<Entry>& e) { return compiled15(e); }},
        {"2.1", [](const std::vector<Entry>& e) { return compiled2x(e); }},
        {"3.0", [](const std::vector<Entry>& e) { return compiled30(e); }},
    };
    const std::vector<std::string> probes = {"/a", "/b", "/c", "/d", "/e"};
    auto withMerge = [](const Form& f, const std::vector<Entry>& e) {
        return std::string(f.name) == "3.0" ? compiled2x(e) : f.write(e);
    };
    for (const Form& first : forms) {
        for (const Form& second : forms) {
            if (std::string(first.name) != "3.0" && std::string(second.name) != "3.0") continue;
            SCOPED_TRACE(std::string(first.name) + " then " + std::string(second.name));
            Dictionary want(GetParam());
            readMore(want, withMerge(first, base));
            readMore(want, withMerge(second, update));
            Dictionary got(GetParam());
            readMore(got, first.write(base));
            readMore(got, second.write(update));
            const Answers a = answersOf(got, probes), b = answersOf(want, probes);
            EXPECT_EQ(a, b) << describe(a) << "\nagainst\n" << describe(b);
            // A third read over the pair: text after everything wins over it.
            readMore(want, "$$$/a=top\n$$$/d=top d\n");
            readMore(got, "$$$/a=top\n$$$/d=top d\n");
            EXPECT_EQ(answersOf(got, probes), answersOf(want, probes));
        }
    }
}

TEST_P(InPlaceForm, LaterReadsTreatItsEntriesAsAnyEntries) {
    // Over a 3.0 file: a 2.1 block appended (base id = the ids so far) keeps the earlier
    // value of a key in both, a text line replaces it, and an entry the id-based store cannot
    // hold refuses the later read with nothing changed.
    Dictionary dict(GetParam());
    readMore(dict, compiled30({{"/a", u"one", u""}, {"/b", u"two", u""}}));
    readMore(dict, "$$$/a=text\n");
    EXPECT_EQ(lookup(dict, "/a"), u"text");
    EXPECT_EQ(lookup(dict, "/b"), u"two");
    EXPECT_EQ(dict.NumKeys(), 2);

    Dictionary refused(true);
    readMore(refused, compiled30({{"", u"empty key", u""}, {"/x", u"x", u""}}));
    EXPECT_EQ(lookup(refused, "=fallback"), u"empty key");
    EXPECT_EQ(refused.NumKeys(), 2);
    readMore(refused, "$$$/y=y\n");
    EXPECT_FALSE(refused.IsValid());
    EXPECT_EQ(lookup(refused, "/y"), u"");
    EXPECT_EQ(lookup(refused, "/x"), u"x");
    EXPECT_EQ(lookup(refused, "=fallback"), u"empty key");
    EXPECT_EQ(refused.NumKeys(), 2);
}

TEST_P(InPlaceForm, ReadFileChangesNothingForWhatIsNotARegularFile) {
    oobe_test::ScopedTempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = dir.file("missing.ldct");
    const char* paths[] = {missing.c_str(), dir.path().c_str(), fifo.c_str(),
                           "/dev/null",     "/dev/zero",        nullptr};
    for (const char* path : paths) {
        SCOPED_TRACE(path ? path : "null");
        Dictionary dict(GetParam());
        readMore(dict, "$$$/a=1\n");
        EXPECT_FALSE(dict.ReadFile(path));
        EXPECT_TRUE(dict.IsValid());
        EXPECT_EQ(dict.NumKeys(), 1);
        EXPECT_EQ(lookup(dict, "/a"), u"1");
    }
}

TEST_P(InPlaceForm, ReadFileReadsOtherFormsAsAFileStream) {
    oobe_test::ScopedTempDir dir;
    const std::vector<Entry> entries = sampleEntries();
    const std::string forms[] = {text(entries, dictwriter::TextForm::Utf16BE),
                                 compiled10(entries),
                                 compiled15(entries),
                                 compiled2x(entries),
                                 "",
                                 compiled30(entries).substr(0, 100)};
    for (size_t i = 0; i < sizeof forms / sizeof forms[0]; ++i) {
        SCOPED_TRACE("form " + std::to_string(i));
        const std::string path = dir.file("f" + std::to_string(i));
        oobe_test::writeFile(path, forms[i]);
        auto want = readDict(forms[i], GetParam());
        Dictionary got(GetParam());
        ASSERT_TRUE(got.ReadFile(path.c_str()));
        EXPECT_EQ(answersOf(got, {"/absent"}), answersOf(*want, {"/absent"}));
        EXPECT_EQ(got.UsesFastArray(), want->UsesFastArray());
    }
}

// A value looked up stays as it was after its dictionary goes and its file is replaced by
// rename, as ldct compile replaces files.
TEST_P(InPlaceForm, ValuesOutliveTheDictionaryAndTheReplacedFile) {
    oobe_test::ScopedTempDir dir;
    const std::string path = dir.file("d.ldct");
    oobe_test::writeFile(path, compiled30({{"/k", u"old value", u""}}));
    auto dict = std::make_unique<Dictionary>(GetParam());
    ASSERT_TRUE(dict->ReadFile(path.c_str()));
    quarbit_private::Lexvana value = dict->Lookup("/k", nullptr);
    dict.reset();
    const std::string next = dir.file("next.ldct");
    oobe_test::writeFile(next, compiled30({{"/k", u"new value", u""}}));
    ASSERT_EQ(::rename(next.c_str(), path.c_str()), 0);
    EXPECT_EQ(units(value.GetRun()), u"old value");
    Dictionary again(GetParam());
    ASSERT_TRUE(again.ReadFile(path.c_str()));
    EXPECT_EQ(lookup(again, "/k"), u"new value");
}

// Every cut and every changed byte of a small file, read from a stream and mapped: the
// dictionary is refused or answers, never from outside the file (the sanitizer build checks
// the reads): a key the file cannot hold misses, every value found stands in the file, and
// the iteration yields each key once with the value a lookup gives.
TEST_P(InPlaceForm, DamagedFilesNeverAnswerFromOutsideTheFile) {
    oobe_test::ScopedTempDir dir;
    const std::string path = dir.file("damaged.ldct");
    const std::string good = compiled30({{"/a", u"alpha", u""},
                                         {"/bb", u"beta \u00E9", u""},
                                         {"/ccc", u"", u""},
                                         {"/dddd", u"delta", u""}});
    auto check = [&](const std::string& bytes, const std::string& what) {
        oobe_test::writeFile(path, bytes);
        for (int how = 0; how < 2; ++how) {
            SCOPED_TRACE(what + (how == 0 ? " (stream)" : " (mapped)"));
            Dictionary dict(GetParam());
            try {
                if (how == 0)
                    readMore(dict, bytes);
                else
                    ASSERT_TRUE(dict.ReadFile(path.c_str()));
            } catch (const HVErrException&) {
                // A changed magic makes a text, whose lines need not be valid text.
            }
            EXPECT_EQ(lookup(dict, "/not/in/the/file=miss"), u"miss");
            for (const char* key : {"/a", "/bb", "/ccc", "/dddd"}) {
                const std::u16string value = lookup(dict, key);
                const std::string asBytes = utf16(value, false);
                EXPECT_NE(bytes.find(asBytes), std::string::npos) << key;
                // The UTF-8 hand-out is valid UTF-8 whatever the stored UTF-8 form holds, at
                // every hit (not only the first, after which a usable form is remembered).
                const quarbit::EncodingInfo utf8{1};
                for (int hit = 0; hit < 2; ++hit) {
                    quarbit_private::Lexvana handed = dict.Lookup(key, &utf8);
                    std::string out(handed.BackDoorGetCStringSize(&utf8), '\0');
                    handed.BackDoorGetCString(&out[0], out.size(), false, &utf8);
                    out.resize(std::strlen(out.c_str()));
                    size_t units = 0;
                    EXPECT_TRUE(oobe_platform::utf8DecodedLength(
                        reinterpret_cast<const unsigned char*>(out.data()), out.size(), &units))
                        << key;
                }
            }
            std::set<std::string> seen;
            long yielded = 0;
            while (dict.HasMoreKey() && ++yielded < 1000) {
                std::string key;
                quarbit_private::UnicodeRun value;
                if (!dict.CurrentKey(key)) continue;
                ASSERT_TRUE(dict.CurrentValue(value));
                EXPECT_TRUE(seen.insert(key).second) << "key yielded twice";
                EXPECT_NE(bytes.find(key), std::string::npos);
                if (key.find('\0') == std::string::npos && key.find('=') == std::string::npos) {
                    EXPECT_EQ(units(value), lookup(dict, ("$$$" + key).c_str()));
                }
            }
            EXPECT_LT(yielded, 1000);
            EXPECT_EQ(dict.NumKeys(), static_cast<long>(seen.size()));
        }
    };
    for (size_t cut = 0; cut < good.size(); ++cut)
        check(good.substr(0, cut), "cut at " + std::to_string(cut));
    for (size_t at = 0; at < good.size(); ++at) {
        for (unsigned char flip : {0xFF, 0x01, 0x80}) {
            std::string bytes = good;
            bytes[at] = static_cast<char>(bytes[at] ^ flip);
            check(bytes, "byte " + std::to_string(at) + " ^ " + std::to_string(flip));
        }
    }
}

// A stream's exception mask asks nothing of a 3.0 read: file-like and pipe-like streams
// give the same dictionary whatever it asks for.
TEST_P(InPlaceForm, EveryStreamAndExceptionMaskReadsTheSame) {
    const std::string bytes = compiled30(sampleEntries());
    for (std::ios::iostate mask :
         {std::ios::goodbit, std::ios::eofbit, std::ios::eofbit | std::ios::failbit,
          std::ios::failbit | std::ios::badbit}) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE("mask " + std::to_string(mask) + ", stream " + std::to_string(kind));
            PipeBuf pipe(bytes);
            OffsetSeekBuf offsets(bytes);
            std::istringstream file(bytes, std::ios::in | std::ios::binary);
            std::istream pipeStream(&pipe), offsetStream(&offsets);
            std::istream& in = kind == 0   ? static_cast<std::istream&>(file)
                               : kind == 1 ? pipeStream
                                           : offsetStream;
            in.exceptions(mask);
            Dictionary dict(GetParam());
            ASSERT_NO_THROW(dict.Read(&in));
            EXPECT_TRUE(dict.IsValid());
            EXPECT_EQ(dict.NumKeys(), static_cast<long>(sampleEntries().size()));
            EXPECT_EQ(lookup(dict, "/App/Title"), u"Setup");
        }
    }
}

// Memory running out at any allocation of a 3.0 read (from a stream or mapped) over a text
// base leaves the base as it was, and leaks nothing; at any allocation of a text read over a
// 3.0 file, every key answers with its earlier or its new value.
TEST_P(InPlaceForm, OutOfMemoryAnywhereChangesNothingOrKeepsEveryKey) {
    oobe_test::ScopedTempDir dir;
    const std::string path = dir.file("u.ldct");
    const std::string update = compiled30({{"/a", u"new a", u""}, {"/n", u"new n", u""}});
    oobe_test::writeFile(path, update);
    const std::string base = "$$$/a=old a\n$$$/b=old b\n";
    for (int how = 0; how < 3; ++how) {
        SCOPED_TRACE(how == 0 ? "Read" : how == 1 ? "ReadFile" : "text over 3.0");
        bool fired = true;
        long n = 0;
        for (; fired; ++n) {
            Dictionary dict(GetParam());
            readMore(dict, how == 2 ? update : base);
            const long keys = dict.NumKeys();
            const long before = oobe_test::liveAllocations();
            bool threw = false;
            {
                oobe_test::FailingAllocation failing(n);
                try {
                    if (how == 0) readMore(dict, update);
                    if (how == 1) dict.ReadFile(path.c_str());
                    if (how == 2) readMore(dict, base);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                fired = failing.fired();
            }
            if (!threw) continue;
            if (how < 2) {
                EXPECT_EQ(oobe_test::liveAllocations(), before) << "allocation " << n;
                EXPECT_EQ(lookup(dict, "/a"), u"old a") << "allocation " << n;
                EXPECT_EQ(lookup(dict, "/n"), u"") << "allocation " << n;
                EXPECT_EQ(dict.NumKeys(), keys) << "allocation " << n;
            } else {
                const std::u16string a = lookup(dict, "/a");
                EXPECT_TRUE(a == u"new a" || a == u"old a") << "allocation " << n;
                EXPECT_EQ(lookup(dict, "/n"), u"new n") << "allocation " << n;
            }
        }
        EXPECT_GT(n, 2);
    }
}

// A compiled read over a 3.0 file that fails (cut, refused, memory running out anywhere)
// leaves everything as it was: the same iteration, in the same order, the same key count and
// the same answers; one that succeeds answers as over any entries.
TEST_P(InPlaceForm, FailedCompiledReadsOverItChangeNothing) {
    const std::string base = compiled30({{"/a", u"image a", u""}, {"/b", u"image b", u""}});
    const std::vector<Entry> update = {{"/a", u"update a", u""}, {"/u", u"update u", u""}};
    const std::string updates[] = {compiled2x(update), compiled15(update), compiled10(update)};
    struct State {
        Listing iteration;
        long keys;
        std::u16string a, u;
        bool operator==(const State& o) const {
            return iteration == o.iteration && keys == o.keys && a == o.a && u == o.u;
        }
    };
    auto state = [](Dictionary& dict) {
        return State{dumpAll(dict), dict.NumKeys(), lookup(dict, "/a"), lookup(dict, "/u")};
    };
    for (const std::string& bytes : updates) {
        SCOPED_TRACE("update of " + std::to_string(bytes.size()) + " bytes");
        for (size_t cut : {bytes.size() - 1, bytes.size() / 2, size_t(30)}) {
            Dictionary dict(GetParam());
            readMore(dict, "$$$/t=text t\n");
            readMore(dict, base);
            const State before = state(dict);
            readMore(dict, bytes.substr(0, cut));
            EXPECT_FALSE(dict.IsValid());
            EXPECT_TRUE(state(dict) == before) << "cut at " << cut;
        }
        bool fired = true;
        for (long n = 0; fired; ++n) {
            Dictionary dict(GetParam());
            readMore(dict, "$$$/t=text t\n");
            readMore(dict, base);
            const State before = state(dict);
            bool threw = false;
            {
                oobe_test::FailingAllocation failing(n);
                try {
                    readMore(dict, bytes);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                fired = failing.fired();
            }
            if (threw) {
                EXPECT_TRUE(state(dict) == before) << "allocation " << n;
                continue;
            }
            EXPECT_EQ(lookup(dict, "/u"), u"update u");
            EXPECT_EQ(lookup(dict, "/b"), u"image b");
            EXPECT_EQ(lookup(dict, "/t"), u"text t");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, InPlaceForm, ::testing::Bool(), storeName);

TEST(InPlaceWriter, SameEntriesGiveTheSameBytesAndTheFirstOfAKeyWins) {
    const std::vector<Entry> entries = manyEntries(500, "/k", u"v");
    EXPECT_EQ(compiled30(entries), compiled30(entries));
    // Views of the same entries give the same bytes.
    struct View {
        std::string_view key;
        std::u16string_view value;
    };
    std::vector<View> views;
    for (const Entry& e : entries) views.push_back({e.key, e.value});
    std::ostringstream out(std::ios::out | std::ios::binary);
    dictwriter::writeCompiled30(out, views);
    EXPECT_EQ(out.str(), compiled30(entries));
    auto dict = readDict(compiled30({{"/k", u"first", u""}, {"/k", u"second", u""}}), true);
    EXPECT_EQ(lookup(*dict, "/k"), u"first");
    EXPECT_EQ(dict->NumKeys(), 1);
}

TEST(InPlaceWriter, OtherMinorVersionsAreRefused) {
    std::string bytes = compiled30({{"/k", u"v", u""}});
    bytes[22] = 1;  // minor 1, header check left alone
    auto dict = readDict(bytes, true);
    EXPECT_FALSE(dict->IsValid());
    EXPECT_EQ(dict->NumKeys(), 0);
}

}  // namespace
