// SPDX-License-Identifier: MIT
// Dictionaries and their values on many threads at once, through the public interface as a
// host uses it. Run by the ThreadSanitizer build as well (suites named Threads*): besides
// the results checked here, any data race fails it there.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dictionary_fixtures.h"
#include "quarbit_dictionary.h"
#include "test_support.h"

namespace {

constexpr int kThreads = 8;

// Keys that share long prefixes, and keys that share one bucket of the file hash (they
// differ only at bytes the bucket hash does not sample).
std::vector<dictwriter::Entry> Entries() {
    std::vector<dictwriter::Entry> entries;
    for (int i = 0; i < 120; ++i) {
        const std::string n = std::to_string(i);
        entries.push_back({"/Application/Section" + std::to_string(i % 7) + "/Item" + n,
                           u"Value \u00E9 " + std::u16string(n.begin(), n.end()) + u" \u20AC",
                           u""});
    }
    // 25 bytes, step 5: positions 0, 5, 10, 15, 20 are sampled; the rest tell keys apart.
    for (int i = 0; i < 40; ++i) {
        std::string key = "/oobe/xxxxxxxxxxxxxxxxxxx";
        key[2] = static_cast<char>('a' + i % 26);
        key[3] = static_cast<char>('a' + i / 26);
        const std::string n = std::to_string(i);
        entries.push_back({key, u"Bucket " + std::u16string(n.begin(), n.end()), u""});
    }
    return entries;
}

std::string Utf8(const std::u16string& text) {
    std::string out;
    for (char16_t u : text) {  // the fixtures hold no surrogates
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// A value handed out as UTF-8, the way the launcher's string table asks for it.
std::string HandOut(const quarbit::Lexvana& value) {
    quarbit::EncodingInfo utf8{1};
    const size_t size = value.GetCStringSize(&utf8);
    std::string out(size, '\0');
    value.GetCString(&out[0], size, false, &utf8);
    out.resize(size ? size - 1 : 0);
    return out;
}

struct Form {
    const char* name;
    std::string bytes;
    bool useFastArray;
    bool mapped = false;  // read with ReadFile (a 3.0 file is then mapped)
};

// Every form, and text read into both stores.
std::vector<Form> EveryForm() {
    const auto entries = Entries();
    using dictwriter::TextForm;
    return {
        {"UTF-8 text, fast array", dicttest::text(entries, TextForm::Utf8), true},
        {"UTF-8 text, hash table", dicttest::text(entries, TextForm::Utf8), false},
        {"UTF-16 text, fast array", dicttest::text(entries, TextForm::Utf16LE), true},
        {"UTF-16 text, hash table", dicttest::text(entries, TextForm::Utf16BE), false},
        {"1.0", dicttest::compiled10(entries), false},
        {"1.5", dicttest::compiled15(entries), false},
        {"2.1", dicttest::compiled2x(entries, 1), true},
        {"3.0", dicttest::compiled30(entries), true},
        {"3.0 mapped", dicttest::compiled30(entries), false, true},
    };
}

std::unique_ptr<quarbit::Dictionary> Read(const Form& form) {
    auto dict = std::make_unique<quarbit::Dictionary>(form.useFastArray);
    if (form.mapped) {
        // The mapping outlives the file's name.
        oobe_test::ScopedTempDir dir;
        const std::string path = dir.file("mapped.ldct");
        oobe_test::writeFile(path, form.bytes);
        EXPECT_TRUE(dict->ReadFile(path.c_str()));
        return dict;
    }
    std::istringstream in(form.bytes, std::ios::in | std::ios::binary);
    dict->Read(&in);
    return dict;
}

// Looks every key up (starting at `start`, so threads go in different orders), a few hot
// keys many times, misses with and without a default text; counts what went wrong.
int CheckLookups(quarbit::Dictionary& dict, const std::vector<dictwriter::Entry>& entries,
                 size_t start) {
    int wrong = 0;
    if (!dict.IsValid()) ++wrong;
    for (size_t n = 0; n < entries.size(); ++n) {
        const auto& e = entries[(start + n) % entries.size()];
        if (HandOut(dict.Lookup(("$$$" + e.key).c_str(), nullptr)) != Utf8(e.value)) ++wrong;
    }
    for (int n = 0; n < 200; ++n) {
        const auto& e = entries[n % 3];
        if (HandOut(dict.Lookup(e.key.c_str(), nullptr)) != Utf8(e.value)) ++wrong;
    }
    if (!dict.Lookup("/Application/Missing", nullptr).IsEmpty()) ++wrong;
    if (HandOut(dict.Lookup("/Application/Missing=Fallback^C", nullptr)) != "Fallback\xC2\xA9")
        ++wrong;
    return wrong;
}

}  // namespace

// Found with two threads each looking a missing key up in its own empty dictionary: the
// shared empty value was counted without synchronisation and the heap broke.
TEST(ThreadsDictionary, EmptyDictionariesOnEveryThreadMissTogether) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&wrong, t]() {
            quarbit::Dictionary dict(t % 2 == 0);
            for (int n = 0; n < 2000; ++n) {
                quarbit::Lexvana value = dict.Lookup("/missing/key", nullptr);
                if (!value.IsEmpty()) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ThreadsDictionary, EachThreadReadsAndLooksUpItsOwnDictionariesOfEveryForm) {
    oobe_test::ScopedEnv encoding("QEV_TEXT_ENCODING", "UTF-8");
    const auto entries = Entries();
    const auto forms = EveryForm();
    std::vector<std::vector<int>> wrong(kThreads, std::vector<int>(forms.size(), 0));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t]() {
            for (size_t f = 0; f < forms.size(); ++f) {
                auto dict = Read(forms[f]);
                wrong[t][f] = CheckLookups(*dict, entries, static_cast<size_t>(t) * 17);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t)
        for (size_t f = 0; f < forms.size(); ++f)
            EXPECT_EQ(wrong[t][f], 0) << "thread " << t << ", " << forms[f].name;
}

TEST(ThreadsDictionary, EightThreadsLookUpInOneSharedDictionaryOfEachStore) {
    oobe_test::ScopedEnv encoding("QEV_TEXT_ENCODING", "UTF-8");
    const auto entries = Entries();
    for (const Form& form : EveryForm()) {
        auto dict = Read(form);
        std::vector<int> wrong(kThreads, 0);
        // Values kept past the threads and past the dictionary: they must stay as they were.
        std::vector<std::unique_ptr<quarbit::Lexvana>> kept(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t]() {
                wrong[t] = CheckLookups(*dict, entries, static_cast<size_t>(t) * 23);
                kept[t].reset(new quarbit::Lexvana(
                    dict->Lookup(entries[static_cast<size_t>(t)].key.c_str(), nullptr)));
            });
        }
        for (auto& thread : threads) thread.join();
        dict.reset();
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(wrong[t], 0) << "thread " << t << ", " << form.name;
            EXPECT_EQ(HandOut(*kept[t]), Utf8(entries[static_cast<size_t>(t)].value)) << form.name;
        }
    }
}

// Values taken on one thread and handed out and dropped on others, while the dictionary goes
// away on yet another: the shares of the store are counted on the threads that take and
// drop them, and the last one frees the store.
TEST(ThreadsDictionary, ValuesOutliveTheirSharedDictionaryOnOtherThreads) {
    oobe_test::ScopedEnv encoding("QEV_TEXT_ENCODING", "UTF-8");
    const auto entries = Entries();
    for (const Form& form : EveryForm()) {
        auto dict = Read(form);
        std::vector<std::unique_ptr<quarbit::Lexvana>> values;
        for (const auto& e : entries)
            values.emplace_back(new quarbit::Lexvana(dict->Lookup(e.key.c_str(), nullptr)));
        std::thread drop([&dict]() { dict.reset(); });
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t]() {
                for (size_t i = static_cast<size_t>(t); i < values.size(); i += kThreads) {
                    if (HandOut(*values[i]) != Utf8(entries[i].value)) ++wrong;
                    values[i].reset();
                }
            });
        }
        drop.join();
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(wrong.load(), 0) << form.name;
    }
}

namespace {

// A store-like object whose shares are counted per thread.
class StripedBody : public quarbit_private::RefCountObj {
public:
    explicit StripedBody(std::atomic<int>* destroyed) : destroyed_(destroyed) {
        EnableStripedShares();
    }
    ~StripedBody() override { ++*destroyed_; }

private:
    std::atomic<int>* destroyed_;
};

}  // namespace

// Shares taken on one thread and dropped on others (so single stripes go below zero), the
// holder dropping its reference half-way: the body goes exactly once, with its last share.
TEST(ThreadsRefCount, StripedSharesFreeTheBodyOnceWithTheLastShare) {
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> destroyed{0};
        auto* body = new StripedBody(&destroyed);
        body->AddReference();
        constexpr int kShares = 4000;
        for (int i = 0; i < kShares; ++i) body->AddShare();
        EXPECT_TRUE(body->HasShares());
        std::atomic<int> dropped{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&]() {
                for (int i = 0; i < kShares / kThreads; ++i) {
                    body->AddShare();  // a copy made on this thread...
                    body->RemoveShare();
                    body->RemoveShare();  // ...and one of the main thread's shares dropped
                    if (++dropped == kShares / 2 && round % 2 == 0) body->RemoveReference();
                }
            });
        }
        if (round % 2 == 1) body->RemoveReference();
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(destroyed.load(), 1) << "round " << round;
    }
}
