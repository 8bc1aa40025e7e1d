// SPDX-License-Identifier: MIT
// compiled3_bench.cpp -- the compiled form 3.0 against the references a host compares it
// with, in one run, at 10^4 and 10^6 entries:
//
//   OpenFirstLookup/fresh-process/N   ReadFile of a 3.0 file and the first lookup with its
//                                     UTF-8 hand-out, timed inside a child process started
//                                     for it (nothing of the file mapped before)
//   OpenFirstLookup/same-process/N    the same, over and over in this process
//   Read/3.0/N, ReadBytes/3.0/N       Read from a std::ifstream, and reading the same
//                                     file's bytes into fresh memory
//   Lookup/3.0/N/hit|miss             Lookup plus the UTF-8 hand-out (size query, copy into
//                                     the host's buffer) in a mapped dictionary, random keys
//   UnorderedMap/N/hit|miss           std::unordered_map<std::string, std::string> find (and
//                                     the copy of the value, for hits), the same keys
//   PrivateMemory/3.0/1000000         anonymous memory (/proc/self/smaps_rollup) that
//                                     ReadFile and 10^5 lookups add, in KiB
//   Writer/3.0/1000000, Load/2.1/1000000
//                                     the 3.0 writer alone (entries to a stream that keeps
//                                     nothing), and Read of the 2.1 file of the same entries
//   Compile/FORM/1000000              ldct compile --format 3.0 of a FORM file, and a process
//                                     that only reads the same file into a dictionary (this
//                                     program, --load-only), each a process of its own: wall
//                                     time and peak resident memory
//
// Keys are shaped like real ones (/Application/Section123/Item12345); values are 20 to 40
// characters, a quarter of them with one character outside ASCII. Files are written into
// OOBE_BENCH_DIR (default /tmp) and removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "dictwriter.h"
#include "quarbit_dictionary.h"
#include "quarbit_lexvana.h"

extern char** environ;

namespace {

using dictwriter::Entry;

const quarbit::EncodingInfo kUtf8 = {1};
constexpr size_t kProbes = size_t(1) << 16;

uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::string KeyOf(size_t i) {
    return "/Application/Section" + std::to_string(i / 100) + "/Item" + std::to_string(i);
}

std::u16string TextOf(uint64_t seed) {
    static const char* const kWords[] = {"Open",    "the",    "selected", "file",      "Save",
                                         "changes", "before", "closing",  "window",    "Settings",
                                         "account", "Update", "is",       "available", "Cancel",
                                         "network", "Retry",  "later",    "Print",     "document"};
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
    if ((h >> 40) % 4 == 0) {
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

std::string BenchFolder() {
    static std::string folder = [] {
        const char* dir = std::getenv("OOBE_BENCH_DIR");
        std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/compiled3-bench-XXXXXX";
        if (!mkdtemp(&templ[0])) throw std::runtime_error("cannot create " + templ);
        return templ;
    }();
    return folder;
}

// The entries, probes and files of one size, made once.
struct DataSet {
    size_t n = 0;
    std::vector<Entry> entries;
    std::vector<std::string> hitKeys, missKeys, hitValues;
    std::string path30, path21, pathText;
    std::unique_ptr<std::unordered_map<std::string, std::string>> map;
    std::unique_ptr<quarbit::Dictionary> mapped;
    ~DataSet() {
        for (const std::string* p : {&path30, &path21, &pathText})
            if (!p->empty()) std::remove(p->c_str());
    }
};

std::string WriteFile(const std::string& name, const std::vector<Entry>& entries, int form) {
    const std::string path = BenchFolder() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    if (form == 30) dictwriter::writeCompiled30(out, entries);
    if (form == 21) dictwriter::writeCompiled2x(out, entries, {});
    if (form == 8) dictwriter::writeText(out, entries, dictwriter::TextForm::Utf8);
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

std::unique_ptr<DataSet> gSets[2];

DataSet& Data(size_t n) {
    std::unique_ptr<DataSet>& set = gSets[n > 100000 ? 1 : 0];
    if (set) return *set;
    set = std::make_unique<DataSet>();
    set->n = n;
    set->entries.resize(n);
    for (size_t i = 0; i < n; ++i) set->entries[i] = {KeyOf(i), TextOf(i), u""};
    std::mt19937_64 random(42);
    std::uniform_int_distribution<size_t> pick(0, n - 1);
    for (size_t p = 0; p < kProbes; ++p) {
        const size_t i = pick(random);
        set->hitKeys.push_back(set->entries[i].key);
        set->hitValues.push_back(Utf8(set->entries[i].value));
        set->missKeys.push_back(KeyOf(n + i));
    }
    const std::string tail = "-" + std::to_string(n);
    set->path30 = WriteFile("d30" + tail + ".ldct", set->entries, 30);
    set->path21 = WriteFile("d21" + tail + ".ldct", set->entries, 21);
    set->pathText = WriteFile("text" + tail + ".txt", set->entries, 8);
    return *set;
}

inline size_t LookupUtf8(quarbit::Dictionary& dict, const char* key, std::vector<char>& out) {
    quarbit::Lexvana value = dict.Lookup(key, &kUtf8);
    const size_t size = value.GetCStringSize(&kUtf8);
    if (size > out.size()) out.resize(size);
    value.GetCString(out.data(), size, false, &kUtf8);
    return size - 1;
}

// ---------------------------------------------------------------------------------------
// Open and first lookup

double OpenAndLookupSeconds(const DataSet& set, size_t probe) {
    std::vector<char> out(256);
    const auto start = std::chrono::steady_clock::now();
    quarbit::Dictionary dict(true);
    if (!dict.ReadFile(set.path30.c_str())) return -1;
    LookupUtf8(dict, set.hitKeys[probe].c_str(), out);
    const auto end = std::chrono::steady_clock::now();
    if (set.hitValues[probe] != out.data()) return -1;
    return std::chrono::duration<double>(end - start).count();
}

std::string SelfPath() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::string();
    self[n] = 0;
    return self;
}

// Runs a program to its end with its standard output into `out` (standard error discarded);
// wall seconds and peak resident KiB.
bool RunProgram(const std::vector<std::string>& args, std::string* out, double& seconds,
                long& peakKiB) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child;
    const int rc = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    char buffer[4096];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;)
        if (out) out->append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) return false;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peakKiB = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A process started for it (this program, --open-once) times ReadFile and the first
// lookup itself, so that neither its start nor a copy of this process counts.
void BM_OpenFirstLookupFresh(benchmark::State& state, size_t n) {
    const DataSet& set = Data(n);
    size_t probe = 0;
    for (auto _ : state) {
        std::string out;
        double wall = 0;
        long peak = 0;
        if (!RunProgram(
                {SelfPath(), "--open-once", set.path30, set.hitKeys[probe], set.hitValues[probe]},
                &out, wall, peak)) {
            state.SkipWithError("open or lookup failed");
            break;
        }
        state.SetIterationTime(std::atof(out.c_str()));
        probe = (probe + 7919) % kProbes;
    }
}

void BM_OpenFirstLookupSame(benchmark::State& state, size_t n) {
    const DataSet& set = Data(n);
    size_t probe = 0;
    for (auto _ : state) {
        const double seconds = OpenAndLookupSeconds(set, probe);
        if (seconds < 0) {
            state.SkipWithError("open or lookup failed");
            break;
        }
        state.SetIterationTime(seconds);
        probe = (probe + 7919) % kProbes;
    }
}

// ---------------------------------------------------------------------------------------
// Read against reading the bytes

void BM_Read(benchmark::State& state, size_t n) {
    const DataSet& set = Data(n);
    for (auto _ : state) {
        std::ifstream in(set.path30, std::ios::binary);
        quarbit::Dictionary dict(true);
        dict.Read(&in);
        if (!dict.IsValid()) {
            state.SkipWithError("not valid");
            break;
        }
    }
}

void BM_ReadBytes(benchmark::State& state, size_t n) {
    const DataSet& set = Data(n);
    for (auto _ : state) {
        std::ifstream in(set.path30, std::ios::binary);
        in.seekg(0, std::ios::end);
        const size_t size = static_cast<size_t>(in.tellg());
        in.seekg(0, std::ios::beg);
        // Fresh pages every time, as a reader's own buffer is.
        void* bytes =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (bytes == MAP_FAILED) {
            state.SkipWithError("no memory");
            break;
        }
        in.read(static_cast<char*>(bytes), static_cast<std::streamsize>(size));
        benchmark::DoNotOptimize(bytes);
        munmap(bytes, size);
    }
}

// ---------------------------------------------------------------------------------------
// Lookups against std::unordered_map

quarbit::Dictionary& Mapped(DataSet& set) {
    if (!set.mapped) {
        set.mapped = std::make_unique<quarbit::Dictionary>(true);
        if (!set.mapped->ReadFile(set.path30.c_str()) || !set.mapped->IsValid())
            throw std::runtime_error("cannot map " + set.path30);
    }
    return *set.mapped;
}

void BM_Lookup(benchmark::State& state, size_t n, bool hit) {
    DataSet& set = Data(n);
    quarbit::Dictionary& dict = Mapped(set);
    const std::vector<std::string>& keys = hit ? set.hitKeys : set.missKeys;
    std::vector<char> out(256);
    for (size_t p = 0; p < 16; ++p) {
        LookupUtf8(dict, keys[p].c_str(), out);
        if ((hit ? set.hitValues[p] : std::string()) != out.data()) {
            state.SkipWithError("wrong text");
            return;
        }
    }
    size_t i = 0, found = 0;
    for (auto _ : state) {
        found += LookupUtf8(dict, keys[i].c_str(), out) != 0;
        benchmark::DoNotOptimize(out.data());
        i = (i + 1) & (kProbes - 1);
    }
    if ((found == static_cast<size_t>(state.iterations())) != hit)
        state.SkipWithError("lookups did not come out");
}

void BM_UnorderedMap(benchmark::State& state, size_t n, bool hit) {
    DataSet& set = Data(n);
    if (!set.map) {
        set.map = std::make_unique<std::unordered_map<std::string, std::string>>();
        for (const Entry& e : set.entries) set.map->emplace(e.key, Utf8(e.value));
    }
    const std::unordered_map<std::string, std::string>& map = *set.map;
    const std::vector<std::string>& keys = hit ? set.hitKeys : set.missKeys;
    size_t i = 0, found = 0;
    for (auto _ : state) {
        auto it = map.find(keys[i]);
        if (it != map.end()) {
            std::string value = it->second;
            found += !value.empty();
            benchmark::DoNotOptimize(value);
        }
        i = (i + 1) & (kProbes - 1);
    }
    if ((found == static_cast<size_t>(state.iterations())) != hit)
        state.SkipWithError("lookups did not come out");
}

// ---------------------------------------------------------------------------------------
// Private memory

// The "Anonymous:" line of /proc/self/smaps_rollup, in KiB.
long AnonymousKiB() {
    std::ifstream in("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 10, "Anonymous:") == 0) return std::atol(line.c_str() + 10);
    return -1;
}

void BM_PrivateMemory(benchmark::State& state, size_t n) {
    DataSet& set = Data(n);
    std::vector<char> out(256);
    long added = 0;
    for (auto _ : state) {
        const long before = AnonymousKiB();
        quarbit::Dictionary dict(true);
        if (!dict.ReadFile(set.path30.c_str())) {
            state.SkipWithError("cannot read");
            break;
        }
        for (size_t i = 0; i < 100000; ++i)
            LookupUtf8(dict, set.hitKeys[i & (kProbes - 1)].c_str(), out);
        added = AnonymousKiB() - before;
    }
    state.counters["anon_kib_added"] = static_cast<double>(added);
}

// ---------------------------------------------------------------------------------------
// Compile against loading

std::string ToolPath() {
    const std::string self = SelfPath();
    return self.substr(0, self.rfind('/')) + "/../bin/ldct";
}

void BM_Tool(benchmark::State& state, size_t n, bool compile, bool fromText) {
    DataSet& set = Data(n);
    const std::string& input = fromText ? set.pathText : set.path21;
    const std::string output = BenchFolder() + "/compiled.ldct";
    // The load: a process of this program that reads the file into a dictionary and ends.
    // Both run under a small process of this program (--measure), so that the peak memory
    // is the program's own, not that of the process that started it.
    std::vector<std::string> args = {SelfPath(), "--measure"};
    if (compile)
        args.insert(args.end(), {ToolPath(), "compile", "--format", "3.0", input, output});
    else
        args.insert(args.end(), {SelfPath(), "--load-only", input});
    long peak = 0;
    for (auto _ : state) {
        std::string out;
        double wall = 0;
        long ignored = 0;
        if (!RunProgram(args, &out, wall, ignored)) {
            state.SkipWithError("the tool failed");
            break;
        }
        double seconds = 0;
        if (std::sscanf(out.c_str(), "%lf %ld", &seconds, &peak) != 2) {
            state.SkipWithError("no measure");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["peak_rss_mib"] = static_cast<double>(peak) / 1024.0;
    std::remove(output.c_str());
}

// The 3.0 writer alone, from the entries into a stream that keeps nothing, against reading
// the 2.1 file of the same entries into a dictionary, in this process.
class NullBuffer : public std::streambuf {
protected:
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

void BM_Writer(benchmark::State& state, size_t n) {
    DataSet& set = Data(n);
    for (auto _ : state) {
        NullBuffer sink;
        std::ostream out(&sink);
        dictwriter::writeCompiled30(out, set.entries);
    }
}

void BM_Load21(benchmark::State& state, size_t n) {
    DataSet& set = Data(n);
    for (auto _ : state) {
        std::ifstream in(set.path21, std::ios::binary);
        quarbit::Dictionary dict(true);
        dict.Read(&in);
        if (dict.NumKeys() != static_cast<long>(n)) {
            state.SkipWithError("not loaded whole");
            break;
        }
    }
}

void Register() {
    using benchmark::RegisterBenchmark;
    for (size_t n : {size_t(10000), size_t(1000000)}) {
        const std::string tail = "/" + std::to_string(n);
        RegisterBenchmark(("OpenFirstLookup/fresh-process" + tail).c_str(), BM_OpenFirstLookupFresh,
                          n)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(200);
        RegisterBenchmark(("OpenFirstLookup/same-process" + tail).c_str(), BM_OpenFirstLookupSame,
                          n)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        RegisterBenchmark(("Read/3.0" + tail).c_str(), BM_Read, n)->Unit(benchmark::kMillisecond);
        RegisterBenchmark(("ReadBytes/3.0" + tail).c_str(), BM_ReadBytes, n)
            ->Unit(benchmark::kMillisecond);
        for (bool hit : {true, false}) {
            const std::string kind = hit ? "/hit" : "/miss";
            RegisterBenchmark(("Lookup/3.0" + tail + kind).c_str(), BM_Lookup, n, hit);
            RegisterBenchmark(("UnorderedMap" + tail + kind).c_str(), BM_UnorderedMap, n, hit);
        }
    }
    RegisterBenchmark("PrivateMemory/3.0/1000000", BM_PrivateMemory, size_t(1000000))
        ->Iterations(1);
    RegisterBenchmark("Writer/3.0/1000000", BM_Writer, size_t(1000000))
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("Load/2.1/1000000", BM_Load21, size_t(1000000))
        ->Unit(benchmark::kMillisecond);
    for (bool fromText : {false, true}) {
        const std::string form = fromText ? "text-utf8" : "2.1";
        RegisterBenchmark(("Compile/" + form + "/1000000/compile-3.0").c_str(), BM_Tool,
                          size_t(1000000), true, fromText)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        RegisterBenchmark(("Compile/" + form + "/1000000/load").c_str(), BM_Tool, size_t(1000000),
                          false, fromText)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
}

}  // namespace

// The helper modes the benchmarks start as processes of their own.
int Helper(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--open-once") == 0) {
        std::vector<char> out(256);
        const auto start = std::chrono::steady_clock::now();
        quarbit::Dictionary dict(true);
        if (!dict.ReadFile(argv[2])) return 1;
        LookupUtf8(dict, argv[3], out);
        const auto end = std::chrono::steady_clock::now();
        if (std::strcmp(out.data(), argv[4]) != 0) return 1;
        std::printf("%.9f\n", std::chrono::duration<double>(end - start).count());
        return 0;
    }
    if (argc > 2 && std::strcmp(argv[1], "--measure") == 0) {
        // Starts argv[2...] from this small process and prints its wall seconds and peak
        // resident KiB.
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execv(argv[2], argv + 2);
            _exit(127);
        }
        int status = 0;
        struct rusage usage;
        if (child < 0 || wait4(child, &status, 0, &usage) != child) return 1;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
        std::printf("%.6f %ld\n", seconds, usage.ru_maxrss);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--load-only") == 0) {
        std::ifstream in(argv[2], std::ios::binary);
        quarbit::Dictionary dict(true);
        dict.Read(&in);
        return dict.IsValid() && dict.NumKeys() > 0 ? 0 : 1;
    }
    return -1;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::strncmp(argv[1], "--", 2) == 0 &&
        std::strncmp(argv[1], "--benchmark", 11) != 0)
        return Helper(argc, argv);
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto& set : gSets) set.reset();  // their files go before their folder
    rmdir(BenchFolder().c_str());
    return 0;
}
