// The CRC-32 register kernels: the dispatched one (carry-less multiplication here) and the
// portable lanes agree with zlib from any starting register, and appending zeros in
// O(log n) equals running the kernel over them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "crc32_engine.h"

namespace {

// zlib inverts the register on the way in and out; undo both to get the raw register.
// (data must not be null: zlib answers 0 for a null buffer whatever the register.)
uint32_t zlibRegister(uint32_t crc, const unsigned char* data, size_t length) {
    const uLong r = crc32(crc ^ 0xFFFFFFFFul, data, static_cast<uInt>(length));
    return static_cast<uint32_t>(r ^ 0xFFFFFFFFul);
}

TEST(CrcKernels, AgreeWithZlibFromAnyRegisterAndAlignment) {
    std::mt19937 random(99);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    // Around the 16- and 64-byte folds and the portable kernel's three 4 KiB lanes.
    for (size_t n : {12287, 12288, 12289, 24576 + 8, 36863, 65536 + 15, 1048576 + 3})
        lengths.push_back(n);
    for (size_t n : lengths) {
        const size_t offset = n % 7;  // unaligned starts
        std::vector<unsigned char> data(n + offset + 1);
        for (auto& b : data) b = static_cast<unsigned char>(random());
        const uint32_t start = n % 3 == 0 ? 0u : static_cast<uint32_t>(random());
        const uint32_t expected = zlibRegister(start, data.data() + offset, n);
        ASSERT_EQ(expected, oobe_crc::update(start, data.data() + offset, n)) << n;
        ASSERT_EQ(expected, oobe_crc::updatePortable(start, data.data() + offset, n)) << n;
    }
}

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
