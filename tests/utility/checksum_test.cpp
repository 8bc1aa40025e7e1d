// SPDX-License-Identifier: MIT
// Checksum, hash and stopwatch: the CRC table and qev_checksum against zlib, the signed-byte
// ELF hash, and the process-wide stopwatch.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qev_utility.h"
#include "test_support.h"

namespace {

using oobe_test::ScopedTempDir;
using oobe_test::writeFile;

// zlib's crc32 inverts the register before and after; starting it at 0xFFFFFFFF makes its
// register start at 0, and inverting its result undoes the final inversion. So the
// checksum here (register starting at 0, no final inversion) is crc32(~0, data) ^ ~0.
uint32_t expectedChecksum(const std::string& bytes) {
    const uLong zlib = crc32(0xFFFFFFFFul, reinterpret_cast<const Bytef*>(bytes.data()),
                             static_cast<uInt>(bytes.size()));
    return static_cast<uint32_t>(zlib ^ 0xFFFFFFFFul);
}

uint32_t checksumOf(const std::string& bytes) {
    ScopedTempDir dir;
    writeFile(dir.file("data"), bytes);
    return qev_checksum(dir.file("data").c_str());
}

TEST(CrcTable, IsTheTableOfTheCommonCrc32) {
    const z_crc_t* zlibTable = get_crc_table();
    for (int n = 0; n < 256; ++n) ASSERT_EQ(zlibTable[n], gCRCTable[n]) << n;
}

TEST(Checksum, GivesTheCheckValues) {
    EXPECT_EQ(0x2DFD2D88u, checksumOf("123456789"));
    EXPECT_EQ(0xCA6598D0u, checksumOf("abc"));
    EXPECT_EQ(0u, checksumOf(""));
}

TEST(Checksum, AgreesWithZlibOnRandomDataOfManyLengths) {
    std::mt19937 random(12345);
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= 300; ++n) lengths.push_back(n);
    // Around the kernels' 64- and 256-byte steps, the one-step read of small files
    // (16 KiB), the read block of larger ones (64 KiB), and beyond.
    for (size_t n : {511, 512, 513, 4095, 4096, 16383, 16384, 16385, 65535, 65536, 65537, 65543,
                     262143, 262144, 262145, 524288 + 77, 3 * 1024 * 1024 + 5})
        lengths.push_back(n);
    ScopedTempDir dir;
    for (size_t n : lengths) {
        std::string bytes(n, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        writeFile(dir.file("data"), bytes);
        ASSERT_EQ(expectedChecksum(bytes), qev_checksum(dir.file("data").c_str())) << n;
    }
    // Long runs of one byte value, where a fold constant error cancels least.
    for (char fill : {'\0', '\xFF'}) {
        const std::string bytes(100000, fill);
        EXPECT_EQ(expectedChecksum(bytes), checksumOf(bytes)) << int(fill);
    }
}

TEST(Checksum, FailuresGiveZero) {
    ScopedTempDir dir;
    EXPECT_EQ(0u, qev_checksum(nullptr));
    EXPECT_EQ(0u, qev_checksum(""));
    EXPECT_EQ(0u, qev_checksum(dir.file("missing").c_str()));
    EXPECT_EQ(0u, qev_checksum(dir.path().c_str())) << "a folder has no contents";
    // A FIFO has no size; with no writer, opening it must not wait for one.
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    EXPECT_EQ(0u, qev_checksum(fifo.c_str()));
}

TEST(Checksum, BytesMissingAtTheEndCountAsZeros) {
    // sysfs reports a size of one page for attributes that hold a few bytes: the file ends
    // before the size its status gave.
    const char* path = "/sys/devices/system/cpu/online";
    struct stat info;
    const std::string text = oobe_test::readFile(path);
    if (stat(path, &info) != 0 || text.empty() || info.st_size <= (off_t)text.size())
        GTEST_SKIP() << "no sysfs attribute with a short read here";
    std::string padded = text;
    padded.resize(static_cast<size_t>(info.st_size), '\0');
    EXPECT_EQ(expectedChecksum(padded), qev_checksum(path));
}

TEST(ElfHash, TakesBytesAsSigned) {
    struct Case {
        std::string data;
        uint32_t hash;
    } cases[] = {
        {"", 0},
        {"abc", 0x6783},
        {"printf", 0x77905A6},
        {"\xE9", 0x0FFFFF19},
        {"\x80", 0x0FFFFF70},
        {"\xFF", 0x0FFFFF0F},
        {"a\xE9", 0x000005F9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.hash, qev_elf_hash(c.data.data(), c.data.size())) << c.data;
    EXPECT_EQ(0u, qev_elf_hash(nullptr, 0));

    const std::string high(1000, '\xF7');
    EXPECT_LT(qev_elf_hash(high.data(), high.size()), 0x10000000u);
}

TEST(Stopwatch, MeasuresMillisecondsFromTheLastReset) {
    ASSERT_EQ(0, qev_reset_timer());
    const float start = qev_time_report();
    EXPECT_GE(start, 0.0f);
    EXPECT_LT(start, 50.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const float first = qev_time_report();
    EXPECT_GE(first, 199.0f);
    EXPECT_LT(first, 1000.0f);
    // A report does not move the start.
    EXPECT_GE(qev_time_report(), first);
    ASSERT_EQ(0, qev_reset_timer());
    EXPECT_LT(qev_time_report(), first);
}

}  // namespace
