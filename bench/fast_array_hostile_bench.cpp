// fast_array_hostile_bench.cpp -- costs of the fast-array store on inputs shaped to defeat
// its index: merging a block whose bucket records list keys under a bucket they do not hash
// to, over a store whose earlier keys crowd that bucket; and empty keys added after many keys
// of bucket 0. Both must stay linear: time per entry flat from 10^3 to 6.4 * 10^4.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "FastArray.h"
#include "HashTable.h"
#include "RefCount.h"

namespace {

using quarbit_private::FastArray;
using Store = quarbit_private::RefCountPtr<FastArray>;

void PutU32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
void PutU16(std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }

// A little-endian keyed block of `n` keys "/<prefix>NNNNNN" with one-unit values, every
// entry listed in one record under `bucket`.
std::string MisfiledBlock(uint32_t base, char prefix, uint32_t n, uint16_t bucket) {
    std::string keys, s;
    for (uint32_t j = 0; j < n; ++j) {
        std::string digits = std::to_string(1000000 + j).substr(1);
        keys += std::string{'/', prefix} + digits;
    }
    const uint32_t keyLength = 8;
    PutU32(s, base);
    s += 'Y';
    PutU32(s, n);
    PutU32(s, n);
    PutU32(s, 1);
    PutU32(s, keys.size());
    PutU32(s, 2 * n);
    for (uint32_t j = 0; j < n; ++j) PutU32(s, keyLength * j);
    for (uint32_t j = 0; j < n; ++j) PutU16(s, keyLength);
    for (uint32_t j = 0; j < n; ++j) PutU32(s, 2 * j);
    for (uint32_t j = 0; j < n; ++j) PutU16(s, 2);
    s += keys;
    for (uint32_t j = 0; j < n; ++j) s += std::string("v\0", 2);
    PutU16(s, bucket);
    PutU32(s, n);
    for (uint32_t j = 0; j < n; ++j) PutU32(s, j);
    PutU32(s, 0);
    return s;
}

void Read(const Store& store, const std::string& block) {
    std::istringstream in(block);
    store->Read(in, 0, quarbit::kLittleEndian);
}

void BM_MergeOfMisfiledRecords(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    const std::string base = MisfiledBlock(0, 'k', n, 5);
    const std::string update = MisfiledBlock(0, 'z', n, 5);
    for (auto _ : state) {
        state.PauseTiming();
        Store store(FastArray::Make());
        Read(store, base);
        state.ResumeTiming();
        Read(store, update);
        benchmark::DoNotOptimize(store->NumKeys());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_EmptyKeysAfterCrowdedBucketZero(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    std::vector<std::string> zeroKeys;
    for (uint32_t i = 0; zeroKeys.size() < n; ++i) {
        const std::string key = "/e" + std::to_string(i);
        if (HashFunc(reinterpret_cast<const unsigned char*>(key.data()), key.size()) == 0)
            zeroKeys.push_back(key);
    }
    const unsigned char value[2] = {'v', 0};
    for (auto _ : state) {
        Store store(FastArray::Make());
        for (const std::string& key : zeroKeys)
            store->Add(reinterpret_cast<const unsigned char*>(key.data()), key.size(), value, 2,
                       nullptr, 0);
        for (uint32_t i = 0; i < n; ++i) store->Add(value, 0, value, 2, nullptr, 0);
        benchmark::DoNotOptimize(store->NumKeys());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_MergeOfMisfiledRecords)->RangeMultiplier(4)->Range(1000, 64000);
BENCHMARK(BM_EmptyKeysAfterCrowdedBucketZero)->RangeMultiplier(4)->Range(1000, 16000);
