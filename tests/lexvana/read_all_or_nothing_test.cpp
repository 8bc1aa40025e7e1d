// SPDX-License-Identifier: MIT
// A read that fails changes nothing: every allocation of an update read made to fail in turn,
// damaged files through every kind of stream, both stores, and streams whose exception mask
// asks for the end of the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <new>

#include "dictionary_fixtures.h"
#include "failing_allocations.h"
#include "quarbit_dictionary.h"
#include "test_support.h"

using namespace dicttest;

namespace {

enum class Form { kText, k10, k15, k21Merge, k21Append, k30 };

const char* formName(Form form) {
    switch (form) {
        case Form::kText:
            return "text";
        case Form::k10:
            return "1.0";
        case Form::k15:
            return "1.5";
        case Form::k21Merge:
            return "2.1 merge";
        case Form::k21Append:
            return "2.1 append";
        case Form::k30:
            return "3.0";
    }
    return "?";
}

std::string fileOf(Form form, const std::vector<dictwriter::Entry>& entries, uint32_t baseId) {
    switch (form) {
        case Form::kText:
            return text(entries, dictwriter::TextForm::Utf16LE);
        case Form::k10:
            return compiled10(entries);
        case Form::k15:
            return compiled15(entries);
        case Form::k21Merge:
        case Form::k21Append: {
            std::ostringstream out(std::ios::out | std::ios::binary);
            dictwriter::FastArrayOptions options;
            options.baseId = form == Form::k21Append ? baseId : 0;
            options.headerText = "update";
            dictwriter::writeCompiled2x(out, entries, options);
            return out.str();
        }
        case Form::k30:
            return compiled30(entries);
    }
    return "";
}

// Keys that crowd one bucket (they differ at unsampled bytes only) beside keys of their own
// buckets, so that merges and carries meet chains of several entries.
std::string keyOf(int i) {
    if (i % 3 == 0) {
        std::string key = "/crowd/yyyyyyyyyyyyyyyyyyyyyyyyy";
        key[3] = static_cast<char>('a' + i / 3);
        return key;
    }
    return "/key/" + std::to_string(i);
}

// The base holds keys 0..kBase-1 ("old i"), more than one block of text entries; the update
// holds kBase/2 .. kAll-1, half of them over base keys, with values longer and shorter than
// the ones they replace.
constexpr int kBase = 120;
constexpr int kAll = kBase + kBase / 2;
std::vector<dictwriter::Entry> baseEntries(int count = kBase) {
    std::vector<dictwriter::Entry> out;
    for (int i = 0; i < count; ++i)
        out.push_back({keyOf(i), u"old " + std::u16string(i % 4, u'o'), u""});
    return out;
}
std::vector<dictwriter::Entry> updateEntries(int from = kBase / 2, int to = kAll) {
    std::vector<dictwriter::Entry> out;
    for (int i = from; i < to; ++i)
        out.push_back({keyOf(i), i % 2 ? u"n" : u"new value, longer than the old one", u""});
    return out;
}

struct Snapshot {
    bool valid;
    bool fast;
    long numKeys;
    std::vector<std::pair<std::string, std::u16string>> listing;  // the iteration, in order
    std::map<std::string, std::u16string> answers;                // lookups of every key

    bool operator==(const Snapshot& other) const {
        return valid == other.valid && fast == other.fast && numKeys == other.numKeys &&
               listing == other.listing && answers == other.answers;
    }
};

Snapshot snapshot(Dictionary& dict, int keys = kAll) {
    Snapshot s{dict.IsValid(), dict.UsesFastArray(), dict.NumKeys(), dumpAll(dict), {}};
    for (int i = 0; i < keys; ++i) s.answers[keyOf(i)] = lookup(dict, ("$$$" + keyOf(i)).c_str());
    return s;
}

std::string storeName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "FastArray" : "HashTable";
}

class AllocationSweep : public ::testing::TestWithParam<bool> {};

// Every pair of forms, the other store's included (carries both ways), merge and append
// blocks: the update read fails at its first allocation, then its second, and so on until
// it completes. A compiled update that throws leaves exactly what was there (values, keys,
// iteration, key count, validity, store in use); one that completes although an allocation
// failed (the index then made another way) gives what an undisturbed read gives. A text
// update that throws keeps the lines before the failing one, each key answering with its old
// or its new value, never a part of a line. Nothing is leaked.
TEST_P(AllocationSweep, FailedUpdateReadChangesNothing) {
    const Form bases[] = {Form::kText, Form::k10, Form::k15, Form::k21Merge, Form::k30};
    const Form updates[] = {Form::kText,    Form::k10,       Form::k15,
                            Form::k21Merge, Form::k21Append, Form::k30};
    const auto base = baseEntries();
    const auto update = updateEntries();
    for (int pair = 0; pair < 2 * 5 * 6; ++pair) {
        // Each pair twice: once with values of every base key handed out and held across
        // the update read (a store must then leave the bytes they show alone).
        const bool holding = pair % 2 == 1;
        const Form baseForm = bases[pair / 2 / 6];
        const Form updateForm = updates[pair / 2 % 6];
        {
            const std::string name = std::string(formName(updateForm)) + " over " +
                                     formName(baseForm) + (holding ? ", values held" : "");
            const std::string baseFile = fileOf(baseForm, base, 0);
            const std::string updateFile = fileOf(updateForm, update, kBase);
            // Reads the update with allocation `failAt` failing and judges the outcome against
            // `complete` (the undisturbed read); every snapshot is gone on return, so that
            // the count of live allocations shows only what the dictionary kept.
            struct Outcome {
                bool fired = false, threw = false, ok = true;
                std::string problem;
            };
            auto read = [&](long failAt, const Snapshot* complete, Snapshot* made) {
                Outcome out;
                Dictionary dict(GetParam());
                readMore(dict, baseFile);
                const Snapshot before = snapshot(dict);
                std::vector<quarbit_private::UnicodeRun> held;
                std::vector<std::u16string> heldText;
                for (int i = 0; holding && i < kBase; ++i) {
                    held.push_back(dict.Lookup(("$$$" + keyOf(i)).c_str(), nullptr).GetRun());
                    heldText.push_back(units(held.back()));
                }
                std::istringstream in(updateFile, std::ios::in | std::ios::binary);
                {
                    oobe_test::FailingAllocation failing(failAt);
                    try {
                        dict.Read(&in);
                    } catch (const std::bad_alloc&) {
                        out.threw = true;
                    }
                    out.fired = failing.fired();
                }
                const Snapshot after = snapshot(dict);
                if (made) *made = after;
                for (size_t i = 0; i < held.size(); ++i) {
                    if (units(held[i]) == heldText[i]) continue;
                    out.ok = false;
                    out.problem = "a value handed out changed";
                    return out;
                }
                if (!complete || !out.fired) return out;
                if (!out.threw) {
                    out.ok = after == *complete;
                    if (!out.ok) out.problem = "completed differently";
                } else if (updateForm != Form::kText) {
                    out.ok = after == before;
                    if (!out.ok) out.problem = "changed by a read that threw";
                } else {
                    out.ok = after.valid == before.valid;
                    for (const auto& [key, value] : after.answers) {
                        if (value == before.answers.at(key) || value == complete->answers.at(key))
                            continue;
                        out.ok = false;
                        out.problem = "key " + key + " half stored";
                    }
                }
                return out;
            };
            Snapshot complete;
            read(-1, nullptr, &complete);
            ASSERT_TRUE(complete.valid) << name;
            ASSERT_EQ(complete.answers[keyOf(kAll - 2)], u"new value, longer than the old one")
                << name;
            long n = 0;
            for (;; ++n) {
                const long live = oobe_test::liveAllocations();
                const Outcome out = read(n, &complete, nullptr);
                if (!out.ok) {
                    ADD_FAILURE() << name << ", allocation " << n << ": " << out.problem;
                    return;
                }
                EXPECT_EQ(oobe_test::liveAllocations(), live) << name << ", allocation " << n;
                if (!out.fired) break;
            }
            // The sweep went through the read (a 3.0 read allocates its buffer, its image and
            // little more: nothing per entry).
            EXPECT_GT(n, updateForm == Form::k30 ? 2 : 3) << name;
        }
    }
}

// A stream that cannot seek and whose buffer allocates a piece of memory for every few bytes
// it serves, as buffers over devices and decoders do.
class AllocatingBuf : public std::streambuf {
public:
    explicit AllocatingBuf(const std::string& bytes) : fBytes(bytes) {}

protected:
    int_type underflow() override {
        if (fAt == fBytes.size()) return traits_type::eof();
        const size_t n = std::min<size_t>(7, fBytes.size() - fAt);
        fPiece.reset(new char[n]);
        std::memcpy(fPiece.get(), fBytes.data() + fAt, n);
        fAt += n;
        setg(fPiece.get(), fPiece.get(), fPiece.get() + n);
        return traits_type::to_int_type(fPiece[0]);
    }

private:
    std::string fBytes;
    size_t fAt = 0;
    std::unique_ptr<char[]> fPiece;
};

// The same through the public class and a stream buffer that allocates as it reads: an
// allocation failing in the stream buffer (in the probe of the magic text too) comes out as
// std::bad_alloc with nothing changed, never as a compiled file taken for text.
TEST_P(AllocationSweep, FailureInsideTheStreamBufferChangesNothing) {
    const std::string baseText = "/k1=old 1\n/k2=old 2\n";
    const std::vector<dictwriter::Entry> update = {{"/k1", u"new 1", u""}, {"/k3", u"new 3", u""}};
    for (Form form : {Form::k10, Form::k15, Form::k21Merge}) {
        const std::string bytes = fileOf(form, update, 0);
        auto answers = [](quarbit::Dictionary& dict) {
            std::string out = std::to_string(dict.NumKeys()) + (dict.IsValid() ? " valid" : "");
            const quarbit::EncodingInfo utf8{1};
            for (const char* key : {"/k1", "/k2", "/k3"}) {
                quarbit::Lexvana value = dict.Lookup(key, nullptr);
                std::string text(value.GetCStringSize(&utf8), '\0');
                value.GetCString(&text[0], text.size(), false, &utf8);
                out += std::string(" ") + key + "=" + text.c_str();
            }
            return out;
        };
        std::string complete;
        for (long n = -1;; ++n) {
            quarbit::Dictionary dict(GetParam());
            std::istringstream base(baseText, std::ios::in | std::ios::binary);
            dict.Read(&base);
            const std::string before = answers(dict);
            AllocatingBuf buffer(bytes);
            std::istream in(&buffer);
            bool threw = false, fired;
            {
                oobe_test::FailingAllocation failing(n);
                try {
                    dict.Read(&in);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                fired = failing.fired();
            }
            const std::string after = answers(dict);
            if (n == -1) {
                complete = after;
                continue;
            }
            if (!fired) break;
            EXPECT_EQ(after, threw ? before : complete) << formName(form) << ", allocation " << n;
        }
        EXPECT_NE(complete.find("/k3=new 3"), std::string::npos) << formName(form);
    }
}

INSTANTIATE_TEST_SUITE_P(BothStores, AllocationSweep, ::testing::Bool(), storeName);

// How the same bytes reach the reader.
enum class Transport { kString, kFile, kPipe, kOffsetsOnly };

Snapshot readThrough(Transport transport, bool useFastArray, const std::string& baseFile,
                     const std::string& update, const std::string& path) {
    Dictionary dict(useFastArray);
    readMore(dict, baseFile);
    switch (transport) {
        case Transport::kString:
            readMore(dict, update);
            break;
        case Transport::kFile: {
            {
                std::ofstream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
                out << update;
            }
            std::ifstream in(path, std::ios::in | std::ios::binary);
            dict.Read(&in);
            break;
        }
        case Transport::kPipe: {
            PipeBuf pipe(update);
            std::istream in(&pipe);
            dict.Read(&in);
            break;
        }
        case Transport::kOffsetsOnly: {
            OffsetSeekBuf buffer(update);
            std::istream in(&buffer);
            dict.Read(&in);
            break;
        }
    }
    return snapshot(dict, 12);
}

// Every compiled form cut at every length, and with bytes changed, read over a text base:
// a file, a pipe, a buffer that seeks by offsets only and a string stream give one answer. A
// cut file stores nothing and makes the dictionary invalid. Both stores give the same
// lookups and validity.
TEST(DamagedUpdates, EveryStreamAndBothStoresGiveOneAnswer) {
    oobe_test::ScopedTempDir dir;
    const std::string path = dir.path() + "/update.ldct";
    // A few keys over a few, so that every byte of the update can be cut and changed.
    const auto base = baseEntries(8);
    const std::string baseFile = fileOf(Form::kText, base, 0);
    const Transport others[] = {Transport::kFile, Transport::kPipe, Transport::kOffsetsOnly};
    for (Form form : {Form::k10, Form::k15, Form::k21Merge, Form::k30}) {
        const std::string whole = fileOf(form, updateEntries(4, 12), 0);
        std::vector<std::pair<std::string, std::string>> damaged;  // what, bytes
        for (size_t cut = 21; cut < whole.size(); ++cut)
            damaged.emplace_back("cut at " + std::to_string(cut), whole.substr(0, cut));
        for (size_t at = 21; at < whole.size(); at += 3) {
            std::string flipped = whole;
            flipped[at] = static_cast<char>(flipped[at] ^ 0x21);
            damaged.emplace_back("byte " + std::to_string(at) + " changed", flipped);
        }
        Dictionary plain(true);
        readMore(plain, baseFile);
        const Snapshot untouched = snapshot(plain, 12);
        for (const auto& [what, bytes] : damaged) {
            const std::string name = std::string(formName(form)) + ", " + what;
            Snapshot inStore[2];
            for (bool fast : {true, false}) {
                const Snapshot expected =
                    readThrough(Transport::kString, fast, baseFile, bytes, path);
                for (Transport t : others) {
                    EXPECT_TRUE(readThrough(t, fast, baseFile, bytes, path) == expected)
                        << name << ", transport " << static_cast<int>(t) << ", fast " << fast;
                }
                if (what.rfind("cut", 0) == 0) {
                    EXPECT_FALSE(expected.valid) << name;
                    EXPECT_EQ(expected.answers, untouched.answers) << name;
                    EXPECT_EQ(expected.numKeys, untouched.numKeys) << name;
                }
                inStore[fast] = expected;
            }
            EXPECT_EQ(inStore[0].valid, inStore[1].valid) << name;
            EXPECT_EQ(inStore[0].answers, inStore[1].answers) << name;
            if (HasFailure()) return;
        }
    }
}

// The two cases: a 1.5 file cut by one byte through a pipe, and a 1.0 file cut by
// one byte over a text base in either store, answer with the base's value.
TEST(DamagedUpdates, CutFileKeepsTheBaseValueInBothStores) {
    const std::string baseFile = "/k0=OLD\n";
    for (Form form : {Form::k10, Form::k15}) {
        const std::string whole = fileOf(form, {{"/k0", u"value 0", u""}, {"/k1", u"v", u""}}, 0);
        const std::string cut = whole.substr(0, whole.size() - 1);
        for (bool fast : {true, false}) {
            for (Transport t : {Transport::kString, Transport::kPipe}) {
                const Snapshot s = readThrough(t, fast, baseFile, cut, "");
                EXPECT_FALSE(s.valid) << formName(form);
                auto dict = std::make_unique<Dictionary>(fast);
                readMore(*dict, baseFile);
                EXPECT_EQ(s.listing, dumpAll(*dict)) << formName(form);
                EXPECT_EQ(s.numKeys, 1) << formName(form);
            }
        }
    }
}

// A stream buffer that serves a string and then fails: its next read throws.
class FailingBuf : public std::streambuf {
public:
    FailingBuf(const std::string& bytes, size_t failAt) : fBytes(bytes.substr(0, failAt)) {
        char* p = &fBytes[0];
        setg(p, p, p + fBytes.size());
    }

protected:
    int_type underflow() override { throw std::runtime_error("device failed"); }

private:
    std::string fBytes;
};

// Whatever exceptions() asks for, a valid dictionary reads as it does without a mask, from a
// file or a string, and the stream keeps its mask; end of file is not an error. A buffer
// that fails still throws std::ios_base::failure where the mask asks for badbit, and the
// read then stores nothing of a compiled file.
TEST(StreamMasks, EveryMaskReadsTheSameDictionary) {
    oobe_test::ScopedTempDir dir;
    const std::string path = dir.path() + "/dict.ldct";
    const std::ios::iostate masks[] = {
        std::ios::goodbit, std::ios::failbit | std::ios::badbit,
        std::ios::eofbit,  std::ios::failbit,
        std::ios::badbit,  std::ios::eofbit | std::ios::failbit | std::ios::badbit};
    const auto entries = baseEntries();
    const std::pair<const char*, std::string> files[] = {
        {"UTF-16 text", fileOf(Form::kText, entries, 0)}, {"multibyte text", "$$$/a=1\n$$$/b=2"},
        {"1.0", fileOf(Form::k10, entries, 0)},           {"1.5", fileOf(Form::k15, entries, 0)},
        {"2.1", fileOf(Form::k21Merge, entries, 0)},      {"3.0", fileOf(Form::k30, entries, 0)},
    };
    for (const auto& [what, bytes] : files) {
        const auto expected = contents(*readDict(bytes, true));
        ASSERT_FALSE(expected.empty()) << what;
        {
            std::ofstream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
            out << bytes;
        }
        for (std::ios::iostate mask : masks) {
            const std::string name = std::string(what) + ", mask " + std::to_string(mask);
            for (bool fromFile : {true, false}) {
                quarbit::Dictionary pub(true);
                Dictionary dict(true);
                std::ifstream file(path, std::ios::in | std::ios::binary);
                std::istringstream string(bytes, std::ios::in | std::ios::binary);
                std::istream& in = fromFile ? static_cast<std::istream&>(file) : string;
                in.exceptions(mask);
                EXPECT_NO_THROW(dict.Read(&in)) << name;
                EXPECT_TRUE(dict.IsValid()) << name;
                EXPECT_EQ(contents(dict), expected) << name;
                EXPECT_EQ(in.exceptions(), mask) << name;
                EXPECT_FALSE(in.bad()) << name;
                // The public class, the way a host writes it.
                std::ifstream again(path, std::ios::in | std::ios::binary);
                again.exceptions(mask);
                EXPECT_NO_THROW(pub.Read(&again)) << name;
                EXPECT_TRUE(pub.IsValid()) << name;
                EXPECT_EQ(pub.NumKeys(), static_cast<long>(expected.size())) << name;
            }
            // A buffer failing half-way.
            for (bool fast : {true, false}) {
                Dictionary dict(fast);
                readMore(dict, "$$$/kept=K\n");
                FailingBuf failing(bytes, bytes.size() / 2);
                std::istream in(&failing);
                in.exceptions(mask);
                if (mask & std::ios::badbit) {
                    EXPECT_THROW(dict.Read(&in), std::ios_base::failure) << name;
                } else {
                    EXPECT_NO_THROW(dict.Read(&in)) << name;
                }
                EXPECT_TRUE(in.bad()) << name;
                EXPECT_EQ(in.exceptions(), mask) << name;
                EXPECT_FALSE(dict.IsValid()) << name;
                EXPECT_EQ(lookup(dict, "/kept"), u"K") << name;
                if (bytes.compare(0, 21, magic()) == 0) {
                    EXPECT_EQ(dict.NumKeys(), 1) << name;
                }
            }
        }
    }
}

}  // namespace
