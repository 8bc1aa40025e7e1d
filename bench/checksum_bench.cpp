// checksum_bench.cpp -- qev_checksum against zlib's crc32 over the same page-cached file
// of 1 GiB in the same run, plus the bare kernels over a buffer already in memory.
//
// The file is made once per run in OOBE_BENCH_DIR (default /tmp), read once to put it in
// the page cache, and removed at exit. Both file benchmarks read it in blocks of the same
// size, so they differ only in the CRC kernel.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "crc32_engine.h"
#include "qev_utility.h"

namespace {

constexpr size_t kFileSize = size_t(1) << 30;
constexpr size_t kBlock = 256 * 1024;  // the block size qev_checksum reads with

// Fast, reproducible filler: the CRC kernels do not care about the content, but a file of
// zeros could be stored sparsely.
void fillRandom(unsigned char* p, size_t n, uint64_t& state) {
    for (size_t i = 0; i + 8 <= n; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        for (int b = 0; b < 8; ++b) p[i + b] = static_cast<unsigned char>(state >> (8 * b));
    }
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// zlib's crc32 over the file, read in the same blocks; returns the checksum in the
// convention of qev_checksum (register from 0, no final inversion).
uint32_t zlibFileChecksum(const std::string& path) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) throw std::runtime_error("cannot open " + path);
    std::setvbuf(f.get(), nullptr, _IONBF, 0);
    std::vector<unsigned char> block(kBlock);
    uLong crc = 0xFFFFFFFFul;
    size_t got;
    while ((got = std::fread(block.data(), 1, block.size(), f.get())) > 0)
        crc = crc32(crc, block.data(), static_cast<uInt>(got));
    return static_cast<uint32_t>(crc ^ 0xFFFFFFFFul);
}

// The 1 GiB file, made on first use and removed when the program ends.
class BenchFile {
public:
    static const BenchFile& get() {
        static BenchFile file;
        return file;
    }
    const std::string& path() const { return path_; }
    ~BenchFile() { std::remove(path_.c_str()); }

private:
    BenchFile() {
        const char* dir = std::getenv("OOBE_BENCH_DIR");
        std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/oobe-checksum-XXXXXX";
        const int fd = mkstemp(&templ[0]);
        if (fd < 0) throw std::runtime_error("cannot create the benchmark file in " + templ);
        path_ = templ;
        File f(fdopen(fd, "wb"));
        std::vector<unsigned char> chunk(1 << 20);
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (size_t written = 0; written < kFileSize; written += chunk.size()) {
            fillRandom(chunk.data(), chunk.size(), state);
            if (std::fwrite(chunk.data(), 1, chunk.size(), f.get()) != chunk.size())
                throw std::runtime_error("cannot write the benchmark file " + path_);
        }
        f.reset();
        zlibFileChecksum(path_);  // one full read: the file is in the page cache from here
    }
    std::string path_;
};

void BM_QevChecksumFile(benchmark::State& state) {
    const std::string& path = BenchFile::get().path();
    if (qev_checksum(path.c_str()) != zlibFileChecksum(path)) {
        state.SkipWithError("qev_checksum disagrees with zlib");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(qev_checksum(path.c_str()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

void BM_ZlibCrc32File(benchmark::State& state) {
    const std::string& path = BenchFile::get().path();
    for (auto _ : state) benchmark::DoNotOptimize(zlibFileChecksum(path));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

// The kernels alone, over one block that stays in cache.
std::vector<unsigned char> memoryBlock() {
    std::vector<unsigned char> block(kBlock);
    uint64_t seed = 42;
    fillRandom(block.data(), block.size(), seed);
    return block;
}

template <uint32_t (*Kernel)(uint32_t, const unsigned char*, size_t)>
void BM_Kernel(benchmark::State& state) {
    const std::vector<unsigned char> block = memoryBlock();
    for (auto _ : state) benchmark::DoNotOptimize(Kernel(0, block.data(), block.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}

void BM_KernelZlib(benchmark::State& state) {
    const std::vector<unsigned char> block = memoryBlock();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            crc32(0xFFFFFFFFul, block.data(), static_cast<uInt>(block.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}

}  // namespace

BENCHMARK(BM_QevChecksumFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ZlibCrc32File)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK_TEMPLATE(BM_Kernel, oobe_crc::update)->Name("BM_KernelDispatched");
BENCHMARK_TEMPLATE(BM_Kernel, oobe_crc::updatePortable)->Name("BM_KernelPortable");
BENCHMARK(BM_KernelZlib);
