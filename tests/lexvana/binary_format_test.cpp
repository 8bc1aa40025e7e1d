// SPDX-License-Identifier: MIT
// Compiled dictionaries: the common header, the 1.0 and 1.5 hash-table tables (linking
// order, empty tables, stored values), the store each form selects, and damaged or hostile
// files, which must give an invalid dictionary without crashing or allocating out of
// proportion to the file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "DictionaryEntry.h"
#include "dictionary_fixtures.h"

using namespace dicttest;
using dictwriter::Entry;
using dictwriter::Record;
using quarbit_private::DictionaryForm;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The test of __has_feature sits in an inner #if because a compiler that lacks it could not parse
// the call, even after a defined() check in the same condition.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Appends three single bytes to the magic, giving the 24 bytes that precede a table. A minor of
// 0x80 becomes the byte that reads as -128 when taken as signed.
std::string header(int major, int minor, int encoding) {
    return magic() + static_cast<char>(major) + static_cast<char>(minor) +
           static_cast<char>(encoding);
}

const std::vector<Entry> kSample = {
    {"/a", u"one", u""},
    {"/b", u"two \u00e9\u20ac", u""},
    {"$$$/Application/Section123/Item456", u"^C stays as stored", u""},
};

// Reads each form into a dictionary created with either store. The form in the file has to win:
// 1.x ends in the hash table and 2.x in the fast array.
TEST(CompiledForms, EachFormPicksItsStoreWhateverTheConstructorSaid) {
    struct Case {
        std::string bytes;
        bool fastStore;
        int major, minor;
        // Expected byte order. Only 2.x files with a minor above 0 carry a byte for it, so 2.0 and
        // both 1.x forms report the native order.
        quarbit::EndianT order;
    } cases[] = {
        {compiled10(kSample), false, 1, 0, quarbit::kNativeEndian},
        {compiled15(kSample), false, 1, 5, quarbit::kNativeEndian},
        {compiled10(kSample, true), false, 1, 0, quarbit::kNativeEndian},
        {compiled15(kSample, true), false, 1, 5, quarbit::kNativeEndian},
        {compiled2x(kSample, 0), true, 2, 0, quarbit::kNativeEndian},
        {compiled2x(kSample, 1, true), true, 2, 1, quarbit::kBigEndian},
        {compiled2x(kSample, 127, false), true, 2, 127, quarbit::kLittleEndian},
    };
    for (const Case& c : cases) {
        for (bool fast : {true, false}) {
            auto dict = readDict(c.bytes, fast);
            const auto& report = dict->LastReadReport();
            SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " into store " << fast);
            EXPECT_TRUE(dict->IsValid());
            EXPECT_EQ(dict->UsesFastArray(), c.fastStore);
            EXPECT_EQ(report.form, DictionaryForm::kCompiled);
            EXPECT_EQ(report.major, c.major);
            EXPECT_EQ(report.minor, c.minor);
            EXPECT_EQ(report.byteOrder, c.order);
            // The value has characters outside ASCII, so a wrong byte order or encoding would show
            // here.
            EXPECT_EQ(lookup(*dict, "/b"), u"two \u00e9\u20ac");
            // The stored key starts with one "$$$" and the lookup passes two; it still has to find
            // the entry.
            EXPECT_EQ(lookup(*dict, "$$$$$$/Application/Section123/Item456"),
                      u"^C stays as stored");
            if (c.fastStore) {
                EXPECT_STREQ(dict->HeaderText(), "test header");
            }
        }
    }
}

// A stream buffer that takes offsets but no absolute positions (seekpos, which
// std::streambuf refuses by default): the readers ask it how many bytes it holds and must
// find their place again, so every form reads whole, and a cut one is still caught.
TEST(CompiledForms, EveryFormReadsWholeFromAStreamThatSeeksByOffsetOnly) {
    const std::string files[] = {compiled10(kSample), compiled15(kSample),
                                 compiled2x(kSample, 1, true), compiled2x(kSample, 0)};
    for (const std::string& file : files) {
        for (bool fast : {true, false}) {
            Dictionary dict(fast);
            OffsetSeekBuf buf(file);
            std::istream in(&buf);
            dict.Read(&in);
            SCOPED_TRACE(testing::Message() << "version byte " << int(file[21]) << "."
                                            << int(file[22]) << ", store " << fast);
            EXPECT_TRUE(dict.IsValid());
            EXPECT_EQ(dict.NumKeys(), 3);
            EXPECT_EQ(lookup(dict, "/b"), u"two \u00e9\u20ac");
            Dictionary cut(fast);
            OffsetSeekBuf cutBuf(file.substr(0, file.size() - 1));
            std::istream cutIn(&cutBuf);
            cut.Read(&cutIn);
            EXPECT_FALSE(cut.IsValid());
        }
    }
}

TEST(CompiledForms, ByteOrderByteUsesBitZeroOnly) {
    std::string big = compiled2x(kSample, 1, true);
    std::string little = compiled2x(kSample, 1, false);
    // The magic takes 21 bytes and the two version bytes and the encoding take three, so offset 24
    // holds the byte order. The assertion guards the two writes below against a change in that
    // layout.
    ASSERT_EQ(big[24], 1);
    // 0x03 has bit 0 set and still means big-endian; 0x02 has it clear and means little-endian,
    // although the byte is not zero.
    big[24] = 0x03;
    little[24] = 0x02;
    auto b = readDict(big, true);
    auto l = readDict(little, true);
    EXPECT_EQ(b->LastReadReport().byteOrder, quarbit::kBigEndian);
    EXPECT_EQ(l->LastReadReport().byteOrder, quarbit::kLittleEndian);
    EXPECT_EQ(lookup(*b, "/a"), u"one");
    EXPECT_EQ(lookup(*l, "/a"), u"one");
}

TEST(CompiledForms, UnknownVersionsAndCutHeadersAreInvalidAndEmpty) {
    // The unknown 1.x and 3.0 versions are followed by a zero count, which makes a valid empty
    // table in 1.0, so it is the version that has to cause the refusal.
    const std::string cases[] = {
        header(1, 1, 0) + host<uint16_t>(0),        // 1.1
        header(3, 0, 0) + host<uint16_t>(0),        // 3.0
        header(0, 0, 0) + host<uint16_t>(0),        // 0.0
        header(2, 0x80, 0) + std::string(8, '\0'),  // 2.-128: not a fast-array minor
        magic(),                                    // ends right after the magic
        magic() + '\x01',                           // ... inside the version bytes
        magic() + "\x01\x05",
        header(2, 1, 0),               // ... before the byte-order byte
        header(2, 0, 0) + "\x05\x00",  // ... inside the header text length
        header(2, 1, 0) + '\x00' + host<uint32_t>(100) + "abc",  // ... inside the header text
    };
    for (const std::string& bytes : cases) {
        for (bool fast : {true, false}) {
            auto dict = readDict(bytes, fast);
            EXPECT_FALSE(dict->IsValid()) << bytes.size() << " bytes";
            EXPECT_EQ(dict->NumKeys(), 0);
            EXPECT_TRUE(dumpAll(*dict).empty());
        }
    }
}

TEST(CompiledForms, EmptyTablesAreValid) {
    // A 1.0 table starts with a 16-bit record count that includes the end record, so a count of 1
    // holds no entries. A 1.5 table may have records without entries: the last case names buckets
    // 5 and 6 but gives no lengths.
    const std::string cases[] = {
        header(1, 0, 0) + host<uint16_t>(0),  // N = 0
        header(1, 0, 0) + host<uint16_t>(1) + host<uint16_t>(0) +
            host<uint32_t>(77),  // end record only
        header(1, 5, 0) + be<uint32_t>(0),
        header(1, 5, 0) + be<uint32_t>(2) + be<uint32_t>(0) + be<uint32_t>(0) + be<uint16_t>(5) +
            be<uint16_t>(6),
    };
    for (const std::string& bytes : cases) {
        auto dict = readDict(bytes, true);
        EXPECT_TRUE(dict->IsValid());
        EXPECT_FALSE(dict->UsesFastArray());
        EXPECT_EQ(dict->NumKeys(), 0);
    }
}

// Lookup returns the first match in a bucket's chain, so the order of linking decides which of
// several equal keys is seen. The steps on one dictionary build on each other and cannot be
// reordered.
TEST(CompiledForms, LinkingOrderOfRecordsAndFiles) {
    const uint16_t b = bucketOf("/k");
    const std::vector<Record> twoRecords = {{b, {{"/k", u"first record", u""}}},
                                            {b, {{"/k", u"second record", u""}}}};
    const std::vector<Record> oneRecord = {
        {b, {{"/k", u"earlier in record", u""}, {"/k", u"later", u""}}}};
    for (auto write : {&records10, &records15}) {
        // A later record for the same bucket goes in front of an earlier one.
        auto dict = readDict(write(twoRecords, false), false);
        // dumpAll below shows that the older entry is still in the chain, only hidden from lookup.
        EXPECT_EQ(lookup(*dict, "/k"), u"second record");
        auto all = dumpAll(*dict);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].second, u"second record");
        EXPECT_EQ(all[1].second, u"first record");
        // Within one record the earlier entry wins.
        auto same = readDict(write(oneRecord, false), false);
        EXPECT_EQ(lookup(*same, "/k"), u"earlier in record");
        // Equal keys are not merged, so both entries count.
        EXPECT_EQ(same->NumKeys(), 2);
        // A further file goes ahead of what was read before.
        readMore(*same, write({{b, {{"/k", u"newer file", u""}}}}, false));
        EXPECT_TRUE(same->IsValid());
        EXPECT_EQ(lookup(*same, "/k"), u"newer file");
        // An empty record leaves the bucket's chain as it was.
        readMore(*same, write({{b, {}}}, false));
        EXPECT_EQ(lookup(*same, "/k"), u"newer file");
        // Two entries from the first file, one from the newer file and none from the empty record.
        EXPECT_EQ(same->NumKeys(), 3);
    }
}

// A table cut short stores nothing, not even the entries before the cut, and leaves the
// chain it would have extended as it was.
TEST(CompiledForms, FailedReadKeepsTheChainItWasExtending) {
    const uint16_t b = bucketOf("/k");
    using Dump = std::vector<std::pair<std::string, std::u16string>>;
    for (auto write : {&records10, &records15}) {
        auto dict = readDict(write({{b, {{"/k", u"earlier file", u""}}}}, false), false);
        const std::string cut =
            write({{b, {{"/k", u"read", u""}, {"/k", u"cut short", u""}}}}, false);
        readMore(*dict, cut.substr(0, cut.size() - 2));
        EXPECT_FALSE(dict->IsValid());
        EXPECT_EQ(dumpAll(*dict), (Dump{{"/k", u"earlier file"}}));
    }
}

TEST(CompiledForms, EntryUnderAnotherBucketIsIteratedButNeverFound) {
    // Shifts the bucket by one and wraps at 1021, so the number stays in range (1020 becomes 0)
    // and the file is accepted. Lookup goes to the bucket computed from the key and misses the
    // entry; iteration walks all chains and meets it.
    const uint16_t wrong = static_cast<uint16_t>((bucketOf("/k") + 1) % 1021);
    for (auto write : {&records10, &records15}) {
        auto dict = readDict(write({{wrong, {{"/k", u"v", u""}}}}, false), false);
        EXPECT_TRUE(dict->IsValid());
        EXPECT_EQ(lookup(*dict, "/k"), u"");
        auto all = dumpAll(*dict);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].first, "/k");
    }
}

// Valid buckets are 0 to 1020. The test takes the first number past them and the largest that fits
// the 16-bit field.
TEST(CompiledForms, BucketNumbersFrom1021AreRefused) {
    for (auto write : {&records10, &records15}) {
        for (uint16_t bucket : {uint16_t(1021), uint16_t(0xFFFF)}) {
            auto dict = readDict(write({{bucket, {{"/k", u"v", u""}}}}, false), false);
            EXPECT_FALSE(dict->IsValid()) << bucket;
            EXPECT_EQ(dict->NumKeys(), 0);
        }
    }
    // The end record of 1.0 names no bucket: its field is not checked.
    std::string bytes = records10({{bucketOf("/k"), {{"/k", u"v", u""}}}}, false);
    // 24 bytes of header, 2 of record count and 6 for the first record (a 16-bit bucket and a
    // 32-bit offset) put the end record's bucket field at offset 32.
    const size_t endRecordBucket = 24 + 2 + 6;
    bytes[endRecordBucket] = '\xFF';
    bytes[endRecordBucket + 1] = '\xFF';
    auto dict = readDict(bytes, false);
    EXPECT_TRUE(dict->IsValid());
    EXPECT_EQ(lookup(*dict, "/k"), u"v");
}

TEST(CompiledForms, ValuesAreTakenAsStored) {
    const uint16_t b = bucketOf("k");
    // 1.0, encoding 0: host-order units; an odd last byte is kept but not counted.
    const std::string odd10 = header(1, 0, 0) + host<uint16_t>(2) + host<uint16_t>(b) +
                              host<uint32_t>(0) + host<uint16_t>(0) + host<uint32_t>(16 + 1 + 3) +
                              host<uint64_t>(1) + "k" + host<uint64_t>(3) + std::string("A\0B", 3);
    // 1.5, encoding 0: big-endian units.
    const std::string odd15 = header(1, 5, 0) + be<uint32_t>(1) + be<uint32_t>(2) +
                              be<uint32_t>(1) + be<uint32_t>(3) + be<uint16_t>(b) + "k" +
                              std::string("\0A\0", 3);
    for (const std::string& bytes : {odd10, odd15}) {
        auto dict = readDict(bytes, false);
        ASSERT_TRUE(dict->IsValid());
        EXPECT_EQ(lookup(*dict, "k"), u"A");
    }
    // A byte-order mark inside a 1.5 value is part of the value.
    auto marked = readDict(compiled15({{"k", u"\ufeffx", u""}}), false);
    EXPECT_EQ(lookup(*marked, "k"), u"\ufeffx");
    // Escapes are never resolved in compiled values.
    auto raw = readDict(compiled10({{"k", u"a\\n^C#{amp}", u""}}, true), false);
    EXPECT_EQ(lookup(*raw, "k"), u"a\\n^C#{amp}");
}

TEST(CompiledForms, UndecodableUtf8ValueMakesTheFileInvalid) {
    const uint16_t b = bucketOf("k");
    // The encoding byte is 1 here, so the value is read as UTF-8. C3 opens a two-byte sequence and
    // 28 cannot continue it.
    const std::string bytes = header(1, 5, 1) + be<uint32_t>(1) + be<uint32_t>(2) +
                              be<uint32_t>(1) + be<uint32_t>(2) + be<uint16_t>(b) + "k" +
                              "\xC3\x28";
    auto dict = readDict(bytes, false);
    EXPECT_FALSE(dict->IsValid());
}

TEST(HostileCompiledFiles, TruncatedAtEveryOffsetIsInvalid) {
    const std::string files[] = {compiled10(kSample),          compiled15(kSample),
                                 compiled10(kSample, true),    compiled15(kSample, true),
                                 compiled2x(kSample, 1, true), compiled2x(kSample, 0)};
    for (const std::string& file : files) {
        // The first cut leaves only the 21 bytes of magic, so each shortened file still begins as
        // a compiled one. The last cut drops a single byte.
        for (size_t length = 21; length < file.size(); ++length) {
            for (bool fast : {true, false}) {
                auto dict = readDict(file.substr(0, length), fast);
                EXPECT_FALSE(dict->IsValid()) << "cut at " << length << " of " << file.size();
                dumpAll(*dict);  // whatever was kept can be walked
            }
        }
        // The whole file has to be valid, which shows that the failures above come from the cuts.
        EXPECT_TRUE(readDict(file, true)->IsValid());
    }
}

// Runs body in a child process whose address space may grow by at most `limit` bytes.
// True when body returned true there, without running out of memory.
bool runsWithin(size_t limit, const std::function<bool()>& body) {
    // The address limit would otherwise stay on the test process. Assertions made in the child
    // would not reach the parent's results, so body reports through its return value.
    const pid_t pid = fork();
    if (pid == 0) {
        long pages = 0;
        std::ifstream statm("/proc/self/statm");
        statm >> pages;
        // The first number in statm is the total size in pages. With 5000 pages of 4096 bytes and
        // a limit of 64 MiB, the cap is 20,480,000 + 67,108,864 = 87,588,864 bytes.
        const rlim_t cap = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + limit;
        const rlimit rl{cap, cap};
        setrlimit(RLIMIT_AS, &rl);
        // Exit codes: 0 when body returned true, 2 when it returned false, 3 when memory ran out,
        // and 4 for another exception.
        int code = 4;
        try {
            code = body() ? 0 : 2;
        } catch (const std::bad_alloc&) {
            code = 3;
        } catch (...) {
        }
        // _exit skips exit handlers and the flushing of buffers copied from the parent, which
        // could otherwise print pending output twice.
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal did not exit normally and counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(HostileCompiledFiles, HugeClaimedLengthsAreRefusedBeforeAllocation) {
    const uint16_t b = bucketOf("k");
    // A 1.0 directory of two records: bucket b at offset 0, and an end record that claims almost 4
    // GiB of data. The cases add an entry whose lengths go far beyond the few bytes present.
    const std::string dir10 = host<uint16_t>(2) + host<uint16_t>(b) + host<uint32_t>(0) +
                              host<uint16_t>(0) + host<uint32_t>(0xFFFFFFF0u);
    struct Case {
        const char* what;
        std::string table;  // after the 24-byte header of 1.0 or 1.5
        // Goes into the header and also selects the reader for the direct calls below.
        int minor;
    } cases[] = {
        {"1.0 key length 2^62", dir10 + host<uint64_t>(uint64_t(1) << 62) + "k", 0},
        {"1.0 key length 4 GiB", dir10 + host<uint64_t>(0xFFFFFFFFu) + "k", 0},
        {"1.0 value length 2^63",
         dir10 + host<uint64_t>(1) + "k" + host<uint64_t>(uint64_t(1) << 63), 0},
        {"1.0 65535 records", host<uint16_t>(0xFFFF) + std::string(12, '\0'), 0},
        {"1.5 4 G records", be<uint32_t>(0xFFFFFFFFu) + std::string(16, '\0'), 5},
        {"1.5 4 G length words",
         be<uint32_t>(1) + be<uint32_t>(0xFFFFFFFEu) + std::string(16, '\0'), 5},
        {"1.5 4 GiB key",
         be<uint32_t>(1) + be<uint32_t>(2) + be<uint32_t>(0xFFFFFFFFu) + be<uint32_t>(0) +
             be<uint16_t>(b) + "k",
         5},
        {"1.5 ends past the lengths",
         be<uint32_t>(2) + be<uint32_t>(0x7FFFFFFE) + be<uint32_t>(2) + be<uint32_t>(1) +
             be<uint32_t>(1) + be<uint16_t>(b) + be<uint16_t>(b) + "kv",
         5},
        {"1.5 odd word count",
         be<uint32_t>(1) + be<uint32_t>(1) + be<uint32_t>(1) + be<uint16_t>(b) + "k", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = header(1, c.minor, 0) + c.table;
        auto dict = readDict(file, true);
        EXPECT_FALSE(dict->IsValid());
        // The same without a known stream size.
        PipeBuf pipe(c.table);
        std::istream in(&pipe);
        quarbit_private::HashTable<quarbit_private::ByteRunKey, quarbit_private::DictionaryEntry>
            table;
        EXPECT_EQ(c.minor == 5 ? table.read_ver15(in, 0) : table.read_ver10(in, 0), -1);
        if (kSanitized)
            continue;  // the sanitizers' allocator reserves too much for an address limit
        // 64 MiB is far below the claimed gigabytes, so an attempt to allocate them fails in the
        // child, and a std::bad_alloc that leaves body makes this false.
        EXPECT_TRUE(runsWithin(64 << 20, [&] { return !readDict(file, true)->IsValid(); }));
        EXPECT_TRUE(runsWithin(64 << 20, [&] {
            // The first pipe has been read from, so this run needs a fresh one.
            PipeBuf again(c.table);
            std::istream s(&again);
            quarbit_private::HashTable<quarbit_private::ByteRunKey,
                                       quarbit_private::DictionaryEntry>
                t;
            return (c.minor == 5 ? t.read_ver15(s, 0) : t.read_ver10(s, 0)) == -1;
        }));
    }
    // The header text of the fast-array form.
    const std::string text = header(2, 1, 0) + '\0' + host<uint32_t>(0xFFFFFFF0u) + "abc";
    EXPECT_FALSE(readDict(text, true)->IsValid());
    if (!kSanitized) {
        EXPECT_TRUE(runsWithin(64 << 20, [&] { return !readDict(text, true)->IsValid(); }));
    }
}

}  // namespace
