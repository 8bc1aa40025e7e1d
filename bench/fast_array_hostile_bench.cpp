// SPDX-License-Identifier: MIT
// fast_array_hostile_bench.cpp -- costs of the fast-array store on inputs shaped to defeat
// its index: merging a block whose bucket records list keys under a bucket they do not hash
// to, over a store whose earlier keys crowd that bucket; empty keys added after many keys of
// bucket 0; and keys built so that an index hash without a secret would give them all one
// hash. Each must stay linear: time per entry flat from 10^3 to 6.4 * 10^4.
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

// Inverse of the index's 64-bit finaliser (x ^= x >> 33; x *= c1; x ^= x >> 33; x *= c2;
// x ^= x >> 33).
uint64_t UnMix64(uint64_t x) {
    auto inverse = [](uint64_t a) {  // of an odd number, modulo 2^64 (Newton steps)
        uint64_t y = a;
        for (int i = 0; i < 6; ++i) y *= 2 - a * y;
        return y;
    };
    x ^= x >> 33;
    x *= inverse(0xc4ceb9fe1a85ec53ULL);
    x ^= x >> 33;
    x *= inverse(0xff51afd7ed558ccdULL);
    x ^= x >> 33;
    return x;
}

// 2^bits keys of 16 * bits bytes that one hash shape cannot tell apart: per 8-byte word
// h = rotl((h ^ Mix64(v)) * odd, 27). A word pair (a, b) and the pair (a', b') with
// Mix64(a') = Mix64(a) ^ 2^63 and Mix64(b') = Mix64(b) ^ 2^26 leave h the same, whatever h
// was; a key picks one of the two pairs for each of its `bits` positions.
std::vector<std::string> SameHashShapeKeys(int bits) {
    std::vector<std::string> keys;
    for (uint32_t pick = 0; pick < (1u << bits); ++pick) {
        std::string key;
        for (int i = 0; i < bits; ++i) {
            const uint64_t ma = 0x0123456789abcdefULL * (i + 1),
                           mb = 0x0fedcba987654321ULL * (i + 3);
            const bool other = (pick >> i) & 1;
            const uint64_t a = UnMix64(other ? ma ^ (1ULL << 63) : ma);
            const uint64_t b = UnMix64(other ? mb ^ (1ULL << 26) : mb);
            key.append(reinterpret_cast<const char*>(&a), 8);
            key.append(reinterpret_cast<const char*>(&b), 8);
        }
        keys.push_back(key);
    }
    return keys;
}

void BM_AddKeysOfOneHashShape(benchmark::State& state) {
    int bits = 0;
    while ((1 << bits) < state.range(0)) ++bits;
    const std::vector<std::string> keys = SameHashShapeKeys(bits);
    const unsigned char value[2] = {'v', 0};
    for (auto _ : state) {
        Store store(FastArray::Make());
        for (const std::string& key : keys)
            store->Add(reinterpret_cast<const unsigned char*>(key.data()), key.size(), value, 2,
                       nullptr, 0);
        benchmark::DoNotOptimize(store->NumKeys());
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

}  // namespace

BENCHMARK(BM_AddKeysOfOneHashShape)->RangeMultiplier(4)->Range(1024, 65536);
BENCHMARK(BM_MergeOfMisfiledRecords)->RangeMultiplier(4)->Range(1000, 64000);
BENCHMARK(BM_EmptyKeysAfterCrowdedBucketZero)->RangeMultiplier(4)->Range(1000, 16000);
