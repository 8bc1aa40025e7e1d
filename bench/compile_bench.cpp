// SPDX-License-Identifier: MIT
// compile_bench.cpp -- `ldct compile` of a large dictionary into every form, beside loading
// the same input, in one run:
//
//   Compile/IN/OUT/N  the whole `ldct compile --format OUT IN` as a process of its own (start,
//                     load, compile, write, exit), wall time; each iteration runs right after
//                     the two anchors below, so that all three see the same machine
//   Load/IN/N         anchor: `ldct lookup IN KEY`, the same program loading the same input
//                     and answering one lookup (start, load, exit)
//   Read/IN/N         anchor: Dictionary::Read of the input in a fresh process, timed inside
//                     it (no start, no exit)
//
// Counters: peak_rss_MB, each process's peak resident set (wait4; processes are forked from
// this one while it holds little, so its own pages count for a few MB at most), and for the
// compiles time_vs_load, time_vs_read and rss_vs_load, medians of the iterations divided by
// those of the anchors run beside them. Inputs and outputs go into OOBE_BENCH_DIR (default
// /tmp); each compile writes a new file. IN is a 2.1 file or UTF-8 text. N is 10^6 entries
// (keys /Application/SectionNNN/ItemNNNNNN, values of 20 to 40 characters, a quarter with one
// character outside ASCII); OOBE_BENCH_LARGE=1 adds 10^7. OOBE_BENCH_LDCT names another
// build of ldct to measure (an earlier one, for a before-and-after table).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dictwriter.h"
#include "quarbit_dictionary.h"

extern char** environ;

namespace {

using dictwriter::Entry;

uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A UI text of 20 to 40 characters; one in four holds an accented letter or a sign.
std::u16string TextOf(uint64_t seed) {
    static const char* const kWords[] = {"Open",    "the",    "selected", "file",      "Save",
                                         "changes", "before", "closing",  "window",    "Settings",
                                         "account", "Update", "is",       "available", "Cancel",
                                         "network", "Retry",  "later",    "Print"};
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

std::string BenchDir() {
    const char* dir = std::getenv("OOBE_BENCH_DIR");
    return dir && *dir ? dir : "/tmp";
}

// The input files of the run, made once per size and removed at exit.
class Inputs {
public:
    static Inputs& get() {
        static Inputs inputs;
        return inputs;
    }
    const std::string& path(const std::string& form, size_t n) {
        const std::string name = form + "-" + std::to_string(n);
        auto found = paths_.find(name);
        if (found != paths_.end()) return found->second;
        const std::string path = dir_ + "/" + name;
        // Made by a child of its own, so that this process never holds the entries (its
        // pages would count in the peak of every process forked from it).
        const pid_t pid = fork();
        if (pid < 0) throw std::runtime_error("cannot fork");
        if (pid == 0) {
            std::vector<Entry> entries(n);
            for (size_t i = 0; i < n; ++i) {
                entries[i].key =
                    "/Application/Section" + std::to_string(i / 100) + "/Item" + std::to_string(i);
                entries[i].value = TextOf(i);
            }
            std::ofstream out(path, std::ios::binary);
            if (form == "2.1")
                dictwriter::writeCompiled2x(out, entries, {});
            else
                dictwriter::writeText(out, entries, dictwriter::TextForm::Utf8);
            out.flush();
            _exit(out ? 0 : 1);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("cannot write " + path);
        return paths_[name] = path;
    }
    const std::string& dir() const { return dir_; }
    ~Inputs() {
        for (const auto& [name, path] : paths_) std::remove(path.c_str());
        rmdir(dir_.c_str());
    }

private:
    Inputs() {
        std::string templ = BenchDir() + "/compile-bench-XXXXXX";
        if (!mkdtemp(&templ[0])) throw std::runtime_error("cannot create " + templ);
        dir_ = templ;
    }
    std::string dir_;
    std::map<std::string, std::string> paths_;
};

struct Run {
    double seconds = 0;
    long peakKb = 0;
    int status = -1;
};

// Runs the program with `args`, its output thrown away, and times it from start to reaping.
// Forked, not spawned with a shared address space: a child's peak counts the pages of the
// address space it starts from, which is then this process's as it stands (a few MB).
Run Spawn(const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    malloc_trim(0);
    Run run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0) _exit(126);
        dup2(null, 1), dup2(null, 2);
        setenv("QEV_TEXT_ENCODING", "UTF-8", 1);  // the text inputs are UTF-8
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0) {
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKb = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// Dictionary::Read of `path` in a fresh process, timed there: seconds, or a negative number
// when the read failed. The child leaves without tearing the dictionary down.
double ReadInFreshProcess(const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    malloc_trim(0);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        close(fds[0]);
        const auto start = std::chrono::steady_clock::now();
        std::ifstream in(path, std::ios::binary);
        quarbit::Dictionary* dict = new quarbit::Dictionary(true);
        dict->Read(&in);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!dict->IsValid()) seconds = -1;
        const ssize_t written = write(fds[1], &seconds, sizeof seconds);
        _exit(written == sizeof seconds ? 0 : 1);
    }
    close(fds[1]);
    double seconds = -1;
    if (read(fds[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return seconds;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

const char* const kProbe = "/Application/Section0/Item0";

std::string Ldct() {
    const char* other = std::getenv("OOBE_BENCH_LDCT");
    return other && *other ? other : OOBE_LDCT;
}

void BM_Load(benchmark::State& state, std::string form, size_t n) {
    const std::string& input = Inputs::get().path(form, n);
    std::vector<double> peaks;
    for (auto _ : state) {
        const Run run = Spawn({Ldct(), "lookup", input, kProbe});
        if (run.status != 0) {
            state.SkipWithError("ldct lookup failed");
            return;
        }
        state.SetIterationTime(run.seconds);
        peaks.push_back(static_cast<double>(run.peakKb));
    }
    state.counters["peak_rss_MB"] = Median(peaks) / 1024;
}

void BM_Read(benchmark::State& state, std::string form, size_t n) {
    const std::string& input = Inputs::get().path(form, n);
    for (auto _ : state) {
        const double seconds = ReadInFreshProcess(input);
        if (seconds < 0) {
            state.SkipWithError("read failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_Compile(benchmark::State& state, std::string form, std::string out, size_t n) {
    const std::string& input = Inputs::get().path(form, n);
    const std::string output = Inputs::get().dir() + "/out-" + out;
    std::vector<double> times, peaks, loads, loadPeaks, reads;
    for (auto _ : state) {
        state.PauseTiming();
        const Run load = Spawn({Ldct(), "lookup", input, kProbe});
        reads.push_back(ReadInFreshProcess(input));
        std::remove(output.c_str());
        state.ResumeTiming();
        const Run run = Spawn({Ldct(), "compile", "--format", out, input, output});
        if (run.status != 0 || load.status != 0 || reads.back() < 0) {
            state.SkipWithError("ldct failed");
            return;
        }
        state.SetIterationTime(run.seconds);
        times.push_back(run.seconds);
        peaks.push_back(static_cast<double>(run.peakKb));
        loads.push_back(load.seconds);
        loadPeaks.push_back(static_cast<double>(load.peakKb));
    }
    std::remove(output.c_str());
    state.counters["peak_rss_MB"] = Median(peaks) / 1024;
    state.counters["time_vs_load"] = Median(times) / Median(loads);
    state.counters["time_vs_read"] = Median(times) / Median(reads);
    state.counters["rss_vs_load"] = Median(peaks) / Median(loadPeaks);
}

void Register(size_t n) {
    const std::string size = "/" + std::to_string(n);
    for (const char* form : {"2.1", "text-utf8"}) {
        const std::string in(form);
        benchmark::RegisterBenchmark(("Load/" + in + size).c_str(), BM_Load, in, n)
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Read/" + in + size).c_str(), BM_Read, in, n)
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
        const std::vector<const char*> outs =
            in == "2.1" ? std::vector<const char*>{"1.0", "1.5", "2.0", "2.1", "3.0", "text-utf8"}
                        : std::vector<const char*>{"2.1"};
        for (const char* out : outs)
            benchmark::RegisterBenchmark(("Compile/" + in + "/" + out + size).c_str(), BM_Compile,
                                         in, std::string(out), n)
                ->UseManualTime()
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Register(1000000);
    const char* large = std::getenv("OOBE_BENCH_LARGE");
    if (large && std::string(large) == "1") Register(10000000);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
