// SPDX-License-Identifier: MIT
// dictionary_bench.cpp -- loads and lookups of the string dictionary in every form and both
// stores, beside the references a host would compare them with, all in one run:
//
//   Load/FORM/STORE/KEYS/N        load of a file from the page cache (ns_per_entry)
//   ReadBytes/FORM/KEYS/N         reading the same file's bytes into fresh memory
//   Lookup/FORM/STORE/KEYS/N/KIND Lookup plus the UTF-8 hand-out (size query, then the copy
//                                 into a buffer the host keeps), in random order over all
//                                 keys; KIND is hit, miss or miss-default (a miss whose
//                                 literal carries a default text); allocs_per_lookup counts
//                                 every heap allocation made on the way
//   UnorderedMap/KEYS/N/KIND      std::unordered_map<std::string, std::string> find + copy
//                                 of the UTF-8 value (or of the default text)
//   HandOut/..., Memcpy/10000     the UTF-8 hand-out of one long value against memcpy
//                                 (app-size+copy: both without an EncodingInfo, in the
//                                 application's text encoding, UTF-8 here)
//   Scaling/FORM/KEYS/N/PATTERN/threads:T
//                                 lookups on one shared dictionary from T threads at once,
//                                 run in a child process so that a library whose dictionary
//                                 cannot be shared reports n/a instead of ending the run
//
// FORM: text-utf8, text-utf16 (read into either STORE: fast-array or hash-table), 1.0 and
// 1.5 (hash-table store), 2.1 (fast-array store). KEYS: "prefix", keys shaped like real ones
// (/Application/Section123/Item12345, long shared prefixes), or "one-bucket", keys of one
// length that differ only in bytes the file hash does not sample, so that every key falls
// into one bucket of the compiled forms. N: 10^4 and 10^6 entries; values are 20 to 40
// characters, a quarter of them with one character outside ASCII.
//
// Only the library's public headers and the project's dictionary writers are used, so the
// same source builds against earlier versions of the library for a before/after table.
// Files and data sets are made once per process when first needed (benchmarks are
// registered grouped by data set and file), written into OOBE_BENCH_DIR (default /tmp) and
// removed at exit.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dictwriter.h"
#include "quarbit_dictionary.h"
#include "quarbit_lexvana.h"

// ---------------------------------------------------------------------------------------
// Allocation counting: every malloc of the process goes through these (operator new calls
// malloc), counted per thread. Left out under sanitizers, which bring their own allocator.

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define DICTIONARY_BENCH_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DICTIONARY_BENCH_SANITIZED 1
#endif

#if defined(__GLIBC__) && !defined(DICTIONARY_BENCH_SANITIZED)
#define DICTIONARY_BENCH_COUNTS_ALLOCATIONS 1
namespace {
__thread unsigned long tAllocations;  // trivial type: no TLS constructor inside malloc
}
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* malloc(size_t n) {
    ++tAllocations;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    ++tAllocations;
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    ++tAllocations;
    return __libc_realloc(p, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
    ++tAllocations;
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    ++tAllocations;
    void* p = __libc_memalign(alignment, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
}
#endif

namespace {

unsigned long Allocations() {
#ifdef DICTIONARY_BENCH_COUNTS_ALLOCATIONS
    return tAllocations;
#else
    return 0;
#endif
}

void SetAllocationCounter(benchmark::State& state, unsigned long before) {
#ifdef DICTIONARY_BENCH_COUNTS_ALLOCATIONS
    state.counters["allocs_per_lookup"] =
        static_cast<double>(Allocations() - before) / static_cast<double>(state.iterations());
#else
    (void)state;
    (void)before;
#endif
}

using dictwriter::Entry;

// ---------------------------------------------------------------------------------------
// Data sets

enum Form { kTextUtf8, kTextUtf16, kCompiled10, kCompiled15, kCompiled21 };
const char* const kFormNames[] = {"text-utf8", "text-utf16", "1.0", "1.5", "2.1"};
enum Store { kFastArray, kHashTable };
const char* const kStoreNames[] = {"fast-array", "hash-table"};
enum Keys { kPrefix, kOneBucket };
const char* const kKeysNames[] = {"prefix", "one-bucket"};
enum Kind { kHit, kMiss, kMissDefault };
const char* const kKindNames[] = {"hit", "miss", "miss-default"};

// The stores a form is read into: text goes into the store the constructor chooses,
// compiled files choose the store of their own form.
std::vector<Store> StoresOf(int form) {
    if (form == kTextUtf8 || form == kTextUtf16) return {kFastArray, kHashTable};
    if (form == kCompiled21) return {kFastArray};
    return {kHashTable};
}

constexpr unsigned long kBuckets = 1021;

// The bucket hash of the compiled forms: at most 9 bytes, length/5 apart.
unsigned long FileHash(const std::string& key) {
    const size_t length = key.size();
    const size_t step = length / 5 ? length / 5 : 1;
    uint64_t h = 0;
    for (size_t i = 0; i < length; i += step)
        h = (h * 32 + static_cast<unsigned char>(key[i])) % kBuckets;
    return static_cast<unsigned long>(h);
}

std::string PrefixKey(size_t i) {
    return "/Application/Section" + std::to_string(i / 100) + "/Item" + std::to_string(i);
}

// "/Application/Section000/Item000000": 34 bytes, so the hash samples positions 0, 6, 12,
// 18, 24 and 30; the number goes into the eight digit positions the hash does not see.
std::string OneBucketKey(size_t i) {
    std::string key = "/Application/Section000/Item000000";
    static const int kDigits[] = {33, 32, 31, 29, 28, 22, 21, 20};
    for (int position : kDigits) {
        key[position] = static_cast<char>('0' + i % 10);
        i /= 10;
    }
    return key;
}

std::string KeyOf(int keys, size_t i) { return keys == kPrefix ? PrefixKey(i) : OneBucketKey(i); }

uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A UI text of 20 to 40 characters; with nonAscii, one in four holds an accented letter
// or a typographic sign.
std::u16string TextOf(uint64_t seed, bool nonAscii) {
    static const char* const kWords[] = {
        "Open",     "the",    "selected", "file",    "Save",   "changes", "before",
        "closing",  "window", "Settings", "account", "Update", "is",      "available",
        "Cancel",   "network", "Retry",   "later",   "Print",  "document", "Export",
        "as",       "Choose", "a",        "folder",  "Sign",   "in",      "to",
        "continue", "License", "expired", "Help",    "Undo",   "last",    "action"};
    const uint64_t h = Mix(seed);
    const size_t length = 20 + h % 21;
    std::u16string text;
    uint64_t pick = h >> 8;
    while (text.size() < length) {
        if (!text.empty()) text += u' ';
        const char* word = kWords[pick % (sizeof kWords / sizeof *kWords)];
        pick = Mix(pick);
        while (*word) text += static_cast<char16_t>(*word++);
    }
    text.resize(length);
    if (text.back() == u' ') text.back() = u'.';
    if (nonAscii && (h >> 40) % 4 == 0) {
        static const char16_t kSigns[] = {u'\u00E9', u'\u00A9', u'\u20AC', u'\u2019'};
        text[(h >> 44) % length] = kSigns[(h >> 50) % 4];
    }
    return text;
}

std::string Utf8(const std::u16string& text) {  // the values hold no surrogates
    std::string out;
    for (char16_t u : text) {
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

constexpr size_t kProbes = size_t(1) << 16;  // lookups cycle through this many literals

struct DataSet {
    int keys = -1;
    size_t n = 0;
    std::vector<Entry> entries;
    // For each kind, the literals in random order over all keys, and what a lookup of
    // each must hand out.
    std::vector<std::string> literals[3];
    std::vector<std::string> expected[3];
    // The bare keys and default texts of the same probes, for the unordered map.
    std::vector<std::string> bareKeys[3];
    std::unique_ptr<std::unordered_map<std::string, std::string>> map;
};

DataSet& CachedDataSet(int keys, size_t n) {
    static DataSet set;
    if (set.keys == keys && set.n == n) return set;
    set = DataSet();
    set.keys = keys;
    set.n = n;
    set.entries.resize(n);
    for (size_t i = 0; i < n; ++i) {
        set.entries[i].key = KeyOf(keys, i);
        set.entries[i].value = TextOf(i, true);
    }
    if (keys == kOneBucket) {
        // Every key, and every missing key probed, in the one bucket of key 0; and the
        // writers' own hash agrees with the one above.
        const unsigned long bucket = FileHash(set.entries[0].key);
        for (const Entry& e : set.entries)
            if (FileHash(e.key) != bucket) throw std::logic_error("one-bucket keys spread");
        const std::vector<Entry> sample(set.entries.begin(),
                                        set.entries.begin() + std::min<size_t>(n, 64));
        if (dictwriter::recordsByBucket(sample).size() != 1)
            throw std::logic_error("one-bucket keys spread under the writers' hash");
    }
    std::mt19937_64 random(42);
    std::uniform_int_distribution<size_t> pick(0, n - 1);
    for (int kind : {kHit, kMiss, kMissDefault}) {
        set.literals[kind].resize(kProbes);
        set.expected[kind].resize(kProbes);
        set.bareKeys[kind].resize(kProbes);
        for (size_t p = 0; p < kProbes; ++p) {
            const size_t i = pick(random);
            // Missing keys have the shape of the stored ones (one bucket too), numbered
            // after them.
            const std::string key = kind == kHit ? set.entries[i].key : KeyOf(keys, n + i);
            std::string literal = "$$$" + key;
            if (kind == kHit) set.expected[kind][p] = Utf8(set.entries[i].value);
            if (kind == kMissDefault) {
                const std::string text = Utf8(TextOf(~uint64_t(i), false));
                literal += "=" + text;
                set.expected[kind][p] = text;
            }
            set.literals[kind][p] = std::move(literal);
            set.bareKeys[kind][p] = key;
        }
    }
    return set;
}

// The temporary folder of the run's files, removed at exit.
class BenchDir {
public:
    static BenchDir& get() {
        static BenchDir dir;
        return dir;
    }
    const std::string& path() const { return path_; }
    ~BenchDir() { rmdir(path_.c_str()); }

private:
    BenchDir() {
        const char* dir = std::getenv("OOBE_BENCH_DIR");
        std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/dictionary-bench-XXXXXX";
        if (!mkdtemp(&templ[0])) throw std::runtime_error("cannot create " + templ);
        path_ = templ;
    }
    std::string path_;
};

struct File {
    std::string path;
    size_t bytes = 0;
};

void WriteForm(std::ostream& out, int form, const std::vector<Entry>& entries) {
    switch (form) {
        case kTextUtf8:
            dictwriter::writeText(out, entries, dictwriter::TextForm::Utf8);
            break;
        case kTextUtf16:
            dictwriter::writeText(out, entries, dictwriter::TextForm::Utf16LE);
            break;
        case kCompiled10:
            dictwriter::writeCompiled10(out, entries, false);
            break;
        case kCompiled15:
            dictwriter::writeCompiled15(out, entries, false);
            break;
        case kCompiled21:
            dictwriter::writeCompiled2x(out, entries, {});
            break;
    }
}

// The file of the last (form, keys, n) asked for; one file on disk at a time.
class FileCache {
public:
    static FileCache& get() {
        static FileCache cache;
        return cache;
    }
    FileCache() { BenchDir::get(); }  // made first, so the folder outlives the file
    const File& file(int form, int keys, size_t n) {
        if (form == form_ && keys == keys_ && n == n_) return file_;
        drop();
        const DataSet& set = CachedDataSet(keys, n);
        file_.path = BenchDir::get().path() + "/" + kFormNames[form] + "-" + kKeysNames[keys] +
                     "-" + std::to_string(n);
        {
            std::ofstream out(file_.path, std::ios::binary);
            WriteForm(out, form, set.entries);
            out.flush();
            if (!out) throw std::runtime_error("cannot write " + file_.path);
            file_.bytes = static_cast<size_t>(out.tellp());
        }
        form_ = form;
        keys_ = keys;
        n_ = n;
        return file_;
    }
    ~FileCache() { drop(); }

private:
    void drop() {
        if (!file_.path.empty()) std::remove(file_.path.c_str());
        file_ = File();
        form_ = keys_ = -1;
        n_ = 0;
    }
    File file_;
    int form_ = -1, keys_ = -1;
    size_t n_ = 0;
};

std::unique_ptr<quarbit::Dictionary> LoadFile(const std::string& path, int store) {
    std::ifstream in(path, std::ios::binary);
    auto dict = std::make_unique<quarbit::Dictionary>(store == kFastArray);
    dict->Read(&in);
    return dict;
}

// The loaded dictionary of the last (form, store, keys, n) asked for.
quarbit::Dictionary& CachedDictionary(int form, int store, int keys, size_t n) {
    static int cached[3] = {-1, -1, -1};
    static size_t cachedSize = 0;
    static std::unique_ptr<quarbit::Dictionary> dict;
    if (cached[0] != form || cached[1] != store || cached[2] != keys || cachedSize != n) {
        dict.reset();
        dict = LoadFile(FileCache::get().file(form, keys, n).path, store);
        cached[0] = form;
        cached[1] = store;
        cached[2] = keys;
        cachedSize = n;
    }
    return *dict;
}

void SetPerEntry(benchmark::State& state, size_t n, size_t bytes) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["ns_per_entry"] = benchmark::Counter(
        static_cast<double>(n) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---------------------------------------------------------------------------------------
// Loads

void BM_Load(benchmark::State& state, int form, int store, int keys, size_t n) {
    const File& file = FileCache::get().file(form, keys, n);
    bool whole = true;
    for (auto _ : state) {
        auto dict = LoadFile(file.path, store);
        state.PauseTiming();
        whole = whole && dict->IsValid() && dict->NumKeys() == static_cast<long>(n);
        dict.reset();
        state.ResumeTiming();
    }
    // The hash-table store counts only keys it can list; a 1.x file lists them all.
    if (!whole) state.SkipWithError("dictionary not loaded whole");
    SetPerEntry(state, n, file.bytes);
}

void BM_ReadBytes(benchmark::State& state, int form, int keys, size_t n) {
    const File& file = FileCache::get().file(form, keys, n);
    for (auto _ : state) {
        std::ifstream in(file.path, std::ios::binary);
        in.seekg(0, std::ios::end);
        const size_t size = static_cast<size_t>(in.tellg());
        in.seekg(0, std::ios::beg);
        // Fresh pages every time, as a loader's own memory is: a reused heap block would
        // leave out the page faults and make this reference depend on the allocator's
        // mood (glibc serves a large block from the heap once one has been freed).
        void* bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                           -1, 0);
        if (bytes == MAP_FAILED) {
            state.SkipWithError("no memory");
            break;
        }
        in.read(static_cast<char*>(bytes), static_cast<std::streamsize>(size));
        benchmark::DoNotOptimize(bytes);
        const bool whole = static_cast<size_t>(in.gcount()) == file.bytes;
        munmap(bytes, size);
        if (!whole) {
            state.SkipWithError("short read");
            break;
        }
    }
    SetPerEntry(state, n, file.bytes);
}

// ---------------------------------------------------------------------------------------
// Lookups

const quarbit::EncodingInfo kUtf8 = {1};

// A lookup as a host makes it: the literal, then the UTF-8 text into a buffer of the host's
// that grows when a text needs more.
inline size_t LookupUtf8(quarbit::Dictionary& dict, const char* literal,
                         std::vector<char>& out) {
    quarbit::Lexvana value = dict.Lookup(literal, &kUtf8);
    const size_t size = value.GetCStringSize(&kUtf8);
    if (size > out.size()) out.resize(size);
    value.GetCString(out.data(), size, false, &kUtf8);
    return size - 1;
}

void BM_Lookup(benchmark::State& state, int form, int store, int keys, size_t n, int kind) {
    const DataSet& set = CachedDataSet(keys, n);
    quarbit::Dictionary& dict = CachedDictionary(form, store, keys, n);
    const std::vector<std::string>& literals = set.literals[kind];
    std::vector<char> out(256);
    for (size_t p = 0; p < 16; ++p) {
        LookupUtf8(dict, literals[p].c_str(), out);
        if (set.expected[kind][p] != out.data()) {
            state.SkipWithError(("wrong text for " + literals[p]).c_str());
            return;
        }
    }
    size_t i = 0, found = 0;
    const unsigned long before = Allocations();
    for (auto _ : state) {
        found += LookupUtf8(dict, literals[i].c_str(), out) != 0;
        benchmark::DoNotOptimize(out.data());
        i = (i + 1) & (kProbes - 1);
    }
    SetAllocationCounter(state, before);
    if ((found == static_cast<size_t>(state.iterations())) != (kind != kMiss))
        state.SkipWithError("lookups did not come out");
}

void BM_UnorderedMap(benchmark::State& state, int keys, size_t n, int kind) {
    DataSet& set = CachedDataSet(keys, n);
    if (!set.map) {
        set.map = std::make_unique<std::unordered_map<std::string, std::string>>();
        for (const Entry& e : set.entries) set.map->emplace(e.key, Utf8(e.value));
    }
    const std::unordered_map<std::string, std::string>& map = *set.map;
    const std::vector<std::string>& keyList = set.bareKeys[kind];
    const std::vector<std::string>& defaults = set.expected[kind];
    size_t i = 0, found = 0;
    const unsigned long before = Allocations();
    for (auto _ : state) {
        auto it = map.find(keyList[i]);
        std::string value = it != map.end()        ? it->second
                            : kind == kMissDefault ? defaults[i]
                                                   : std::string();
        found += !value.empty();
        benchmark::DoNotOptimize(value);
        i = (i + 1) & (kProbes - 1);
    }
    SetAllocationCounter(state, before);
    if ((found == static_cast<size_t>(state.iterations())) != (kind != kMiss))
        state.SkipWithError("lookups did not come out");
}

// ---------------------------------------------------------------------------------------
// The UTF-8 hand-out of one long value (10,000 units), against memcpy of its output.

std::unique_ptr<quarbit::Dictionary> OneValueDictionary(const std::u16string& value) {
    std::ostringstream out(std::ios::binary);
    dictwriter::writeText(out, {Entry{"/long", value, {}}}, dictwriter::TextForm::Utf16LE);
    std::istringstream in(out.str(), std::ios::binary);
    auto dict = std::make_unique<quarbit::Dictionary>(true);
    dict->Read(&in);
    return dict;
}

std::u16string LongText(bool ascii) {
    std::u16string text;
    for (uint64_t seed = 0; text.size() < 10000; ++seed) text += TextOf(seed, !ascii) + u' ';
    text.resize(10000);
    return text;
}

// kAppSizeAndCopy: the size query and the copy without a descriptor, in the application's
// text encoding (UTF-8 in this program), as a host that passes no EncodingInfo gets them.
enum HandOutWork { kSizeAndCopy, kCopyOnly, kSizeOnly, kAppSizeAndCopy };

void BM_HandOut(benchmark::State& state, bool ascii, int work) {
    const std::u16string text = LongText(ascii);
    auto dict = OneValueDictionary(text);
    quarbit::Lexvana value = dict->Lookup("/long", &kUtf8);
    const size_t size = value.GetCStringSize(&kUtf8);
    std::vector<char> out(size);
    value.GetCString(out.data(), size, false, &kUtf8);
    if (Utf8(text) != out.data()) {
        state.SkipWithError("wrong hand-out");
        return;
    }
    const unsigned long before = Allocations();
    for (auto _ : state) {
        if (work == kSizeOnly) {
            benchmark::DoNotOptimize(value.GetCStringSize(&kUtf8));
            continue;
        }
        const quarbit::EncodingInfo* info = work == kAppSizeAndCopy ? nullptr : &kUtf8;
        const size_t need = work == kCopyOnly ? size : value.GetCStringSize(info);
        value.GetCString(out.data(), need, false, info);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetAllocationCounter(state, before);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_Memcpy(benchmark::State& state) {
    const std::string source = Utf8(LongText(true));
    std::vector<char> out(source.size() + 1);
    for (auto _ : state) {
        std::memcpy(out.data(), source.c_str(), source.size() + 1);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

// ---------------------------------------------------------------------------------------
// Scaling: one shared dictionary, T threads looking up at once for a fixed time, in a
// child process (it inherits the loaded dictionary); a child that crashes or hangs makes
// the case n/a.

enum Pattern { kUniform, kHot };
const char* const kPatternNames[] = {"uniform", "hot16"};

struct ChildReport {
    uint64_t lookups;
    double seconds;
    uint64_t wrong;
};

ChildReport RunThreads(quarbit::Dictionary& dict, const DataSet& set, int threads,
                       int pattern) {
    std::atomic<bool> go{false}, stop{false};
    std::vector<uint64_t> counts(static_cast<size_t>(threads) * 8, 0);  // apart: no sharing
    std::atomic<uint64_t> wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            std::vector<char> out(256);
            // Uniform: each thread its own walk over the random probes; hot: every thread
            // on the same 16 keys.
            size_t i = static_cast<size_t>(t) * (kProbes / 8);
            const size_t mask = pattern == kHot ? 15 : kProbes - 1;
            if (pattern == kHot) i = 0;
            uint64_t done = 0, bad = 0;
            while (!go.load(std::memory_order_acquire)) {
            }
            while (!stop.load(std::memory_order_relaxed)) {
                for (int k = 0; k < 16; ++k) {
                    LookupUtf8(dict, set.literals[kHit][i].c_str(), out);
                    bad += set.expected[kHit][i] != out.data();
                    i = (i + 1) & mask;
                }
                done += 16;
            }
            counts[static_cast<size_t>(t) * 8] = done;
            wrong += bad;
        });
    }
    const auto start = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    stop.store(true);
    for (std::thread& th : pool) th.join();
    const auto end = std::chrono::steady_clock::now();
    ChildReport report{0, std::chrono::duration<double>(end - start).count(), wrong.load()};
    for (int t = 0; t < threads; ++t) report.lookups += counts[static_cast<size_t>(t) * 8];
    return report;
}

void BM_Scaling(benchmark::State& state, int form, int store, int keys, size_t n, int pattern,
                int threads) {
    const DataSet& set = CachedDataSet(keys, n);
    quarbit::Dictionary& dict = CachedDictionary(form, store, keys, n);
    uint64_t lookups = 0;
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid < 0) {
            state.SkipWithError("no fork");
            return;
        }
        if (pid == 0) {
            close(fds[0]);
            const ChildReport report = RunThreads(dict, set, threads, pattern);
            const ssize_t written = write(fds[1], &report, sizeof report);
            _exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 1);
        }
        close(fds[1]);
        ChildReport report{};
        ssize_t got = 0;
        pollfd waitFor{fds[0], POLLIN, 0};
        if (poll(&waitFor, 1, 30000) == 1) got = read(fds[0], &report, sizeof report);
        close(fds[0]);
        if (got != static_cast<ssize_t>(sizeof report)) kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        if (got != static_cast<ssize_t>(sizeof report) || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            const std::string why =
                WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "no report";
            state.SkipWithError(("n/a: shared lookups failed (" + why + ")").c_str());
            return;
        }
        if (report.wrong != 0) {
            state.SkipWithError("n/a: shared lookups gave wrong texts");
            return;
        }
        state.SetIterationTime(report.seconds);
        lookups += report.lookups;
    }
    state.SetItemsProcessed(static_cast<int64_t>(lookups));
    state.counters["threads"] = threads;
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
    state.counters["per_thread"] = benchmark::Counter(
        static_cast<double>(lookups) / threads, benchmark::Counter::kIsRate);
}

// ---------------------------------------------------------------------------------------

void Register() {
    using benchmark::RegisterBenchmark;
    const size_t kSizes[] = {10000, 1000000};
    // Grouped by data set, then by file, so that each is made once.
    for (int keys : {kPrefix, kOneBucket}) {
        for (size_t n : kSizes) {
            const std::string tail = std::string("/") + kKeysNames[keys] + "/" + std::to_string(n);
            for (int kind : {kHit, kMiss, kMissDefault}) {
                RegisterBenchmark(("UnorderedMap" + tail + "/" + kKindNames[kind]).c_str(),
                                  BM_UnorderedMap, keys, n, kind);
            }
            for (int form : {kTextUtf8, kTextUtf16, kCompiled10, kCompiled15, kCompiled21}) {
                const std::string formName = kFormNames[form];
                RegisterBenchmark(("ReadBytes/" + formName + tail).c_str(), BM_ReadBytes, form,
                                  keys, n)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
                for (Store store : StoresOf(form)) {
                    const std::string where = formName + "/" + kStoreNames[store] + tail;
                    RegisterBenchmark(("Load/" + where).c_str(), BM_Load, form, store, keys, n)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
                    for (int kind : {kHit, kMiss, kMissDefault}) {
                        RegisterBenchmark(("Lookup/" + where + "/" + kKindNames[kind]).c_str(),
                                          BM_Lookup, form, store, keys, n, kind);
                    }
                }
            }
        }
    }
    for (bool ascii : {true, false}) {
        const std::string text = ascii ? "ascii-10000" : "mixed-10000";
        RegisterBenchmark(("HandOut/" + text + "/size+copy").c_str(), BM_HandOut, ascii,
                          kSizeAndCopy);
        RegisterBenchmark(("HandOut/" + text + "/copy").c_str(), BM_HandOut, ascii, kCopyOnly);
        RegisterBenchmark(("HandOut/" + text + "/size").c_str(), BM_HandOut, ascii, kSizeOnly);
        RegisterBenchmark(("HandOut/" + text + "/app-size+copy").c_str(), BM_HandOut, ascii,
                          kAppSizeAndCopy);
    }
    RegisterBenchmark("Memcpy/10000", BM_Memcpy);
    struct Case {
        int form, store;
        size_t n;
        int pattern;
    };
    const Case kScaling[] = {{kCompiled21, kFastArray, 10000, kUniform},
                             {kCompiled21, kFastArray, 10000, kHot},
                             {kCompiled15, kHashTable, 10000, kUniform},
                             {kCompiled15, kHashTable, 10000, kHot},
                             {kCompiled21, kFastArray, 1000000, kUniform},
                             {kCompiled15, kHashTable, 1000000, kUniform}};
    for (const Case& c : kScaling) {
        for (int threads : {1, 2, 4, 8}) {
            const std::string name = std::string("Scaling/") + kFormNames[c.form] + "/" +
                                     kKeysNames[kPrefix] + "/" + std::to_string(c.n) + "/" +
                                     kPatternNames[c.pattern] +
                                     "/threads:" + std::to_string(threads);
            RegisterBenchmark(name.c_str(), BM_Scaling, c.form, c.store, kPrefix, c.n,
                              c.pattern, threads)
                ->Iterations(3)
                ->UseManualTime();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The UTF-8 text form is read in the application's text encoding.
    setenv("QEV_TEXT_ENCODING", "UTF-8", 1);
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
