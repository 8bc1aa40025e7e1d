// dictionary_bench.cpp -- load and lookup costs of the string dictionaries from 10^3 to 10^6
// entries, in the text forms (UTF-8, UTF-16) and the compiled forms (2.1 into the fast-array
// store, 1.0 and 1.5 into the hash-table store), with the resident memory of a loaded 2.1
// file, all beside a plain std::unordered_map<std::string, std::u16string> of the same
// entries. Keys look like real ones: "$$$/Application/Section123/Item456".
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <vector>

#include "FastArray.h"
#include "dictwriter.h"
#include "quarbit_dictionary.h"

namespace {

using dictwriter::Entry;

enum Form { kTextUtf8, kTextUtf16, kCompiled21, kCompiled10, kCompiled15 };
const char* const kFormNames[] = {"text-utf8", "text-utf16le", "2.1", "1.0", "1.5"};
// 2.x files go to the fast-array store whatever the constructor says; text goes to the
// store the constructor chooses; 1.0 and 1.5 go to the hash-table store.
bool UsesFastArray(int form) { return form != kCompiled10 && form != kCompiled15; }

std::string KeyOf(size_t i) {
    return "/Application/Section" + std::to_string(i / 100) + "/Item" + std::to_string(i);
}
std::string MissOf(size_t i) {
    return "/Application/Section" + std::to_string(i / 100) + "/Missing" + std::to_string(i);
}

std::vector<Entry> MakeEntries(size_t n) {
    std::vector<Entry> entries(n);
    for (size_t i = 0; i < n; ++i) {
        entries[i].key = KeyOf(i);
        const std::string text =
            "Item " + std::to_string(i) + " of section " + std::to_string(i / 100);
        entries[i].value.assign(text.begin(), text.end());
    }
    return entries;
}

std::string MakeFile(int form, const std::vector<Entry>& entries) {
    std::ostringstream out(std::ios::binary);
    switch (form) {
        case kTextUtf8:
            dictwriter::writeText(out, entries, dictwriter::TextForm::Utf8);
            break;
        case kTextUtf16:
            dictwriter::writeText(out, entries, dictwriter::TextForm::Utf16LE);
            break;
        case kCompiled21:
            dictwriter::writeCompiled2x(out, entries, {});
            break;
        case kCompiled10:
            dictwriter::writeCompiled10(out, entries, false);
            break;
        case kCompiled15:
            dictwriter::writeCompiled15(out, entries, false);
            break;
    }
    return out.str();
}

// The file of the last (form, size) asked for; benchmarks run in registration order, so one
// cached file at a time is enough.
const std::string& CachedFile(int form, size_t n) {
    static int cachedForm = -1;
    static size_t cachedSize = 0;
    static std::string file;
    if (form != cachedForm || n != cachedSize) {
        file.clear();
        file.shrink_to_fit();
        file = MakeFile(form, MakeEntries(n));
        cachedForm = form;
        cachedSize = n;
    }
    return file;
}

// A seekable stream over bytes in memory (no copy), counting the reads made of it.
class MemoryBuf : public std::streambuf {
public:
    explicit MemoryBuf(const std::string& bytes) {
        char* p = const_cast<char*>(bytes.data());
        setg(p, p, p + bytes.size());
    }
    size_t reads = 0;

protected:
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        ++reads;
        return std::streambuf::xsgetn(s, n);
    }
    pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode) override {
        off_type base = dir == std::ios::beg   ? 0
                        : dir == std::ios::cur ? gptr() - eback()
                                               : egptr() - eback();
        return seekpos(pos_type(base + off), std::ios::in);
    }
    pos_type seekpos(pos_type pos, std::ios::openmode) override {
        const off_type at = off_type(pos);
        if (at < 0 || at > egptr() - eback()) return pos_type(off_type(-1));
        setg(eback(), eback() + at, egptr());
        return pos;
    }
};

std::unique_ptr<quarbit::Dictionary> Load(int form, const std::string& file, size_t* reads) {
    MemoryBuf buf(file);
    std::istream in(&buf);
    auto dict = std::make_unique<quarbit::Dictionary>(UsesFastArray(form));
    dict->Read(&in);
    if (reads) *reads = buf.reads;
    return dict;
}

void SetPerEntry(benchmark::State& state, size_t n) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["ns_per_entry"] = benchmark::Counter(
        static_cast<double>(n) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---------------------------------------------------------------------------------------
// Loading

void BM_Load(benchmark::State& state) {
    const int form = static_cast<int>(state.range(0));
    const size_t n = static_cast<size_t>(state.range(1));
    const std::string& file = CachedFile(form, n);
    size_t reads = 0;
    bool valid = true;
    long keys = 0;
    for (auto _ : state) {
        auto dict = Load(form, file, &reads);
        valid = valid && dict->IsValid();
        keys = dict->NumKeys();
        state.PauseTiming();
        dict.reset();
        state.ResumeTiming();
    }
    if (!valid || keys != static_cast<long>(n)) state.SkipWithError("dictionary not loaded whole");
    state.SetLabel(kFormNames[form]);
    state.counters["stream_reads"] = static_cast<double>(reads);
    SetPerEntry(state, n);
}

void BM_LoadUnorderedMap(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<Entry> entries = MakeEntries(n);
    for (auto _ : state) {
        std::unordered_map<std::string, std::u16string> map;
        for (const Entry& e : entries) map.emplace(e.key, e.value);
        benchmark::DoNotOptimize(map.size());
        state.PauseTiming();
        map = {};
        state.ResumeTiming();
    }
    SetPerEntry(state, n);
}

// ---------------------------------------------------------------------------------------
// Lookups: literals in random order over the whole key range.

// Lookups in random order, either over the whole key range (every lookup touches memory
// that no recent lookup touched: the cost of cache and TLB misses grows with the size), or
// over a working set of 1024 keys spread over the whole range, as a host that shows the
// strings of a few windows does (the cost that is left is that of the algorithm).
enum Pattern { kUniform = 0, kWorkingSet = 1 };
const char* const kPatternNames[] = {" uniform", " working-set"};

std::vector<std::string> Literals(size_t n, bool hit, int pattern) {
    std::mt19937_64 random(42);
    std::uniform_int_distribution<size_t> pick(0, n - 1);
    std::vector<size_t> pool;
    if (pattern == kWorkingSet) {
        for (int i = 0; i < 1024; ++i) pool.push_back(pick(random));
    }
    std::uniform_int_distribution<size_t> pickPool(0, pool.empty() ? 0 : pool.size() - 1);
    std::vector<std::string> literals(1 << 16);
    for (std::string& literal : literals) {
        const size_t i = pool.empty() ? pick(random) : pool[pickPool(random)];
        literal = "$$$" + (hit ? KeyOf(i) : MissOf(i));
    }
    return literals;
}

// The loaded dictionary of the last (form, size) asked for.
quarbit::Dictionary& CachedDictionary(int form, size_t n) {
    static int cachedForm = -1;
    static size_t cachedSize = 0;
    static std::unique_ptr<quarbit::Dictionary> dict;
    if (form != cachedForm || n != cachedSize) {
        dict.reset();
        dict = Load(form, CachedFile(form, n), nullptr);
        cachedForm = form;
        cachedSize = n;
    }
    return *dict;
}

void BM_Lookup(benchmark::State& state) {
    const int form = static_cast<int>(state.range(0));
    const size_t n = static_cast<size_t>(state.range(1));
    const bool hit = state.range(2) != 0;
    const int pattern = static_cast<int>(state.range(3));
    quarbit::Dictionary& dict = CachedDictionary(form, n);
    const std::vector<std::string> literals = Literals(n, hit, pattern);
    size_t i = 0, found = 0;
    for (auto _ : state) {
        quarbit::Lexvana value = dict.Lookup(literals[i].c_str(), nullptr);
        found += !value.IsEmpty();
        benchmark::DoNotOptimize(value);
        i = (i + 1) & (literals.size() - 1);
    }
    if ((found == static_cast<size_t>(state.iterations())) != hit)
        state.SkipWithError("lookups did not come out");
    state.SetLabel(std::string(kFormNames[form]) + (hit ? " hit" : " miss") +
                   kPatternNames[pattern]);
}

// The fast-array store alone (FindId, then GetValue), without the literal parsing and the
// value object of the public lookup.
void BM_StoreLookup(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const bool hit = state.range(1) != 0;
    const int pattern = static_cast<int>(state.range(2));
    const std::string& file = CachedFile(kCompiled21, n);
    quarbit_private::RefCountPtr<quarbit_private::FastArray> store(
        quarbit_private::FastArray::Make());
    {
        const size_t header = 21 + 3 + 1 + 4;  // 2.1 header, empty header text
        std::istringstream in(file.substr(header));
        store->Read(in, 0, quarbit::kLittleEndian);
    }
    std::vector<std::string> keys = Literals(n, hit, pattern);
    for (std::string& key : keys) key.erase(0, 3);
    size_t i = 0, found = 0;
    for (auto _ : state) {
        const std::string& key = keys[i];
        const unsigned id =
            store->FindId(reinterpret_cast<const unsigned char*>(key.data()), key.size());
        quarbit_private::UnicodeRun value = store->GetValue(id);
        found += !value.IsEmpty();
        benchmark::DoNotOptimize(value);
        i = (i + 1) & (keys.size() - 1);
    }
    if ((found == static_cast<size_t>(state.iterations())) != hit)
        state.SkipWithError("lookups did not come out");
    state.SetLabel(std::string(hit ? "hit" : "miss") + kPatternNames[pattern]);
}

void BM_LookupUnorderedMap(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const bool hit = state.range(1) != 0;
    const int pattern = static_cast<int>(state.range(2));
    std::unordered_map<std::string, std::u16string> map;
    for (Entry& e : MakeEntries(n)) map.emplace(std::move(e.key), std::move(e.value));
    std::vector<std::string> keys = Literals(n, hit, pattern);
    for (std::string& key : keys) key.erase(0, 3);
    size_t i = 0, found = 0;
    for (auto _ : state) {
        // Copy the value out, as a dictionary lookup hands out its own copy.
        auto it = map.find(keys[i]);
        std::u16string value = it == map.end() ? std::u16string() : it->second;
        found += !value.empty();
        benchmark::DoNotOptimize(value);
        i = (i + 1) & (keys.size() - 1);
    }
    if ((found == static_cast<size_t>(state.iterations())) != hit)
        state.SkipWithError("lookups did not come out");
    state.SetLabel(std::string(hit ? "hit" : "miss") + kPatternNames[pattern]);
}

// ---------------------------------------------------------------------------------------
// Resident memory after loading, against the file's size.

double ResidentBytes() {
    malloc_trim(0);
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

void BM_ResidentAfterLoad21(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    char path[] = "/tmp/dictionary_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    close(fd);
    double fileBytes = 0;
    {
        const std::string file = MakeFile(kCompiled21, MakeEntries(n));
        std::ofstream(path, std::ios::binary).write(file.data(), file.size());
        fileBytes = static_cast<double>(file.size());
    }
    double grown = 0;
    for (auto _ : state) {
        const double before = ResidentBytes();
        std::ifstream in(path, std::ios::binary);
        quarbit::Dictionary dict(true);
        dict.Read(&in);
        grown = ResidentBytes() - before;
        benchmark::DoNotOptimize(dict.NumKeys());
    }
    std::remove(path);
    state.counters["file_MB"] = fileBytes / 1e6;
    state.counters["resident_MB"] = grown / 1e6;
    state.counters["resident_per_file_byte"] = grown / fileBytes;
}

void BM_ResidentUnorderedMap(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<Entry> entries = MakeEntries(n);
    double grown = 0;
    for (auto _ : state) {
        const double before = ResidentBytes();
        std::unordered_map<std::string, std::u16string> map;
        for (const Entry& e : entries) map.emplace(e.key, e.value);
        grown = ResidentBytes() - before;
        benchmark::DoNotOptimize(map.size());
    }
    state.counters["resident_MB"] = grown / 1e6;
}

const std::vector<int64_t> kSizes = {1000, 10000, 100000, 1000000};

void LoadArgs(benchmark::internal::Benchmark* b) {
    for (int form : {kTextUtf8, kTextUtf16, kCompiled21, kCompiled10, kCompiled15})
        for (int64_t n : kSizes) b->Args({form, n});
}
void LookupArgs(benchmark::internal::Benchmark* b) {
    for (int form : {kCompiled21, kTextUtf16})
        for (int64_t n : kSizes)
            for (int hit : {1, 0})
                for (int pattern : {kUniform, kWorkingSet}) b->Args({form, n, hit, pattern});
}
void SizeHitArgs(benchmark::internal::Benchmark* b) {
    for (int64_t n : kSizes)
        for (int hit : {1, 0})
            for (int pattern : {kUniform, kWorkingSet}) b->Args({n, hit, pattern});
}

}  // namespace

BENCHMARK(BM_Load)->Apply(LoadArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadUnorderedMap)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Lookup)->Apply(LookupArgs);
BENCHMARK(BM_StoreLookup)->Apply(SizeHitArgs);
BENCHMARK(BM_LookupUnorderedMap)->Apply(SizeHitArgs);
BENCHMARK(BM_ResidentAfterLoad21)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResidentUnorderedMap)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
