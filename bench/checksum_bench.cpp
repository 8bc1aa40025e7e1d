// SPDX-License-Identifier: MIT
// checksum_bench.cpp -- qev_checksum against zlib's crc32 over the same page-cached files of
// 4 KiB, 1 MiB and 1 GiB in the same run, plus the bare kernels over buffers in memory.
//
// Each file is made on first use in OOBE_BENCH_DIR (default /tmp), read once to put it in
// the page cache, and removed at exit. A whole call on each side is timed: qev_checksum(path)
// against what a host would write with zlib: open the file, read it to its end into a buffer
// of the same size as the library's large-file block, run crc32 over each piece, close. The
// zlib side gets its buffer for free (made once, outside the timing), so the comparison
// favours it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "crc32_engine.h"
#include "qev_utility.h"

namespace {

constexpr size_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
constexpr size_t kZlibBlock = 64 * kKiB;  // the block qev_checksum reads larger files in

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

// zlib's crc32 over the file, read to its end; returns the checksum in the convention of
// qev_checksum (register from 0, no final inversion), or 0 when the file cannot be opened.
uint32_t zlibFileChecksum(const char* path, unsigned char* block) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    uLong crc = 0xFFFFFFFFul;
    ssize_t got;
    while ((got = ::read(fd, block, kZlibBlock)) > 0)
        crc = crc32(crc, block, static_cast<uInt>(got));
    ::close(fd);
    return static_cast<uint32_t>(crc ^ 0xFFFFFFFFul);
}

// The benchmark files by size, made on first use and removed when the program ends.
class BenchFiles {
public:
    static const std::string& path(size_t size) {
        static BenchFiles files;
        auto it = files.paths_.find(size);
        if (it == files.paths_.end()) it = files.paths_.emplace(size, make(size)).first;
        return it->second;
    }
    ~BenchFiles() {
        for (const auto& entry : paths_) std::remove(entry.second.c_str());
    }

private:
    static std::string make(size_t size) {
        const char* dir = std::getenv("OOBE_BENCH_DIR");
        std::string path = std::string(dir && *dir ? dir : "/tmp") + "/oobe-checksum-XXXXXX";
        const int fd = mkstemp(&path[0]);
        if (fd < 0) throw std::runtime_error("cannot create a benchmark file in " + path);
        std::vector<unsigned char> chunk(size < kMiB ? size : kMiB);
        uint64_t state = 0x9E3779B97F4A7C15ull ^ size;
        for (size_t written = 0; written < size; written += chunk.size()) {
            fillRandom(chunk.data(), chunk.size(), state);
            if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
                throw std::runtime_error("cannot write the benchmark file " + path);
        }
        ::close(fd);
        std::vector<unsigned char> block(kZlibBlock);
        zlibFileChecksum(path.c_str(), block.data());  // the file is in the page cache now
        return path;
    }
    std::map<size_t, std::string> paths_;
};

void BM_QevChecksumFile(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const char* path = BenchFiles::path(size).c_str();
    std::vector<unsigned char> block(kZlibBlock);
    if (qev_checksum(path) != zlibFileChecksum(path, block.data())) {
        state.SkipWithError("qev_checksum disagrees with zlib");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(qev_checksum(path));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_ZlibCrc32File(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const char* path = BenchFiles::path(size).c_str();
    std::vector<unsigned char> block(kZlibBlock);
    for (auto _ : state) benchmark::DoNotOptimize(zlibFileChecksum(path, block.data()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

// The kernels alone, over a buffer that stays in cache.
std::vector<unsigned char> memoryBlock(size_t size) {
    std::vector<unsigned char> block(size);
    uint64_t seed = 42;
    fillRandom(block.data(), block.size(), seed);
    return block;
}

template <uint32_t (*Kernel)(uint32_t, const unsigned char*, size_t), bool (*Available)()>
void BM_Kernel(benchmark::State& state) {
    if (!Available()) {
        state.SkipWithError("this processor lacks the instructions");
        return;
    }
    const std::vector<unsigned char> block = memoryBlock(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Kernel(0, block.data(), block.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}

bool always() { return true; }

void BM_KernelZlib(benchmark::State& state) {
    const std::vector<unsigned char> block = memoryBlock(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            crc32(0xFFFFFFFFul, block.data(), static_cast<uInt>(block.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}

}  // namespace

// Whole calls, each size beside zlib, in real time: much of a call is spent in the kernel
// (open, read, close).
BENCHMARK(BM_QevChecksumFile)->Arg(4 * kKiB)->UseRealTime();
BENCHMARK(BM_ZlibCrc32File)->Arg(4 * kKiB)->UseRealTime();
BENCHMARK(BM_QevChecksumFile)->Arg(kMiB)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ZlibCrc32File)->Arg(kMiB)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_QevChecksumFile)
    ->Arg(kGiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK(BM_ZlibCrc32File)->Arg(kGiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

BENCHMARK_TEMPLATE(BM_Kernel, oobe_crc::update, always)
    ->Name("BM_KernelDispatched")
    ->Arg(4 * kKiB)
    ->Arg(256 * kKiB);
BENCHMARK_TEMPLATE(BM_Kernel, oobe_crc::updateClmul512, oobe_crc::processorHasClmul512)
    ->Name("BM_KernelClmul512")
    ->Arg(4 * kKiB)
    ->Arg(256 * kKiB);
BENCHMARK_TEMPLATE(BM_Kernel, oobe_crc::updateClmul256, oobe_crc::processorHasClmul256)
    ->Name("BM_KernelClmul256")
    ->Arg(4 * kKiB)
    ->Arg(256 * kKiB);
BENCHMARK_TEMPLATE(BM_Kernel, oobe_crc::updateClmul, oobe_crc::processorHasClmul)
    ->Name("BM_KernelClmul")
    ->Arg(4 * kKiB)
    ->Arg(256 * kKiB);
BENCHMARK_TEMPLATE(BM_Kernel, oobe_crc::updatePortable, always)
    ->Name("BM_KernelPortable")
    ->Arg(4 * kKiB)
    ->Arg(256 * kKiB);
BENCHMARK(BM_KernelZlib)->Arg(4 * kKiB)->Arg(256 * kKiB);
