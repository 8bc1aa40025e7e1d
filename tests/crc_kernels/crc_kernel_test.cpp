// SPDX-License-Identifier: MIT
// The CRC-32 register kernels: each one (the dispatched choice, the portable lanes and the
// carry-less folding kernels the processor has) agrees with zlib from any starting register,
// at every length around its fold widths and at every alignment; appending zeros in
// O(log n) equals running a kernel over them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "crc32_engine.h"

namespace {

// zlib inverts the register on the way in and out; undo both to get the raw register.
// (data must not be null: zlib answers 0 for a null buffer whatever the register.)
uint32_t zlibRegister(uint32_t crc, const unsigned char* data, size_t length) {
    const uLong r = crc32(crc ^ 0xFFFFFFFFul, data, static_cast<uInt>(length));
    return static_cast<uint32_t>(r ^ 0xFFFFFFFFul);
}

struct KernelCase {
    const char* name;
    uint32_t (*kernel)(uint32_t, const unsigned char*, size_t);
    bool (*available)();
};

void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

bool always() { return true; }

const KernelCase kKernels[] = {
    {"Dispatched", oobe_crc::update, always},
    {"Portable", oobe_crc::updatePortable, always},
    {"Clmul", oobe_crc::updateClmul, oobe_crc::processorHasClmul},
    {"Clmul256", oobe_crc::updateClmul256, oobe_crc::processorHasClmul256},
    {"Clmul512", oobe_crc::updateClmul512, oobe_crc::processorHasClmul512},
};

class CrcKernel : public testing::TestWithParam<KernelCase> {
protected:
    void SetUp() override {
        if (!GetParam().available()) GTEST_SKIP() << "this processor lacks the instructions";
    }
};

// Random bytes with room for a start at any offset within one 64-byte register.
std::vector<unsigned char> randomBytes(size_t n, std::mt19937& random) {
    std::vector<unsigned char> data(n + 64);
    for (auto& b : data) b = static_cast<unsigned char>(random());
    return data;
}

TEST_P(CrcKernel, AgreesWithZlibAtEveryLengthAroundTheFolds) {
    const auto kernel = GetParam().kernel;
    std::mt19937 random(99);
    // Every length to past two 256-byte steps covers the folds of 16, 32, 64, 128 and 256
    // bytes, the hand-over from one to the next and every tail after each.
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 600; ++n) lengths.push_back(n);
    // Around further multiples of the fold widths and the portable kernel's three 4 KiB
    // lanes, and one large run.
    for (size_t base : {1024, 4096, 12288, 24576, 65536})
        for (size_t delta : {0, 1, 15, 16, 17, 63, 64, 65, 255, 256, 257})
            lengths.push_back(base + delta), lengths.push_back(base - delta);
    lengths.push_back(1048576 + 3);
    for (size_t n : lengths) {
        const std::vector<unsigned char> data = randomBytes(n, random);
        const size_t offset = n % 64;
        const uint32_t start = n % 3 == 0 ? 0u : static_cast<uint32_t>(random());
        ASSERT_EQ(zlibRegister(start, data.data() + offset, n),
                  kernel(start, data.data() + offset, n))
            << "length " << n << " offset " << offset << " register " << start;
    }
}

TEST_P(CrcKernel, AgreesWithZlibAtEveryAlignmentAndRegister) {
    const auto kernel = GetParam().kernel;
    std::mt19937 random(7);
    const std::vector<unsigned char> data = randomBytes(1100, random);
    for (size_t n : {31, 32, 63, 64, 127, 128, 200, 256, 511, 1000, 1031})
        for (size_t offset = 0; offset < 64; ++offset)
            for (uint32_t start : {0u, 0xFFFFFFFFu, 0x80000000u, 1u, uint32_t(random())})
                ASSERT_EQ(zlibRegister(start, data.data() + offset, n),
                          kernel(start, data.data() + offset, n))
                    << "length " << n << " offset " << offset << " register " << start;
}

TEST_P(CrcKernel, AgreesWithZlibOnRunsOfOneByte) {
    // Long runs of one value, where an error in a fold constant cancels least.
    for (unsigned char fill : {0x00, 0xFF, 0x5A}) {
        const std::vector<unsigned char> data(100000 + 13, fill);
        for (uint32_t start : {0u, 0xFFFFFFFFu})
            EXPECT_EQ(zlibRegister(start, data.data(), data.size()),
                      GetParam().kernel(start, data.data(), data.size()))
                << int(fill) << " " << start;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, CrcKernel, testing::ValuesIn(kKernels),
                         [](const testing::TestParamInfo<KernelCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(CrcKernels, AppendingZerosMatchesTheKernel) {
    std::mt19937 random(5);
    for (size_t n : {0, 1, 3, 8, 63, 64, 4096, 12289, 100000}) {
        const std::vector<unsigned char> zeros(n, 0);
        const uint32_t start = static_cast<uint32_t>(random());
        EXPECT_EQ(oobe_crc::updatePortable(start, zeros.data(), n), oobe_crc::updateZeros(start, n))
            << n;
    }
    EXPECT_EQ(0u, oobe_crc::updateZeros(0, uint64_t(1) << 40));
}

}  // namespace
