// Tests of the large-table memory of the platform layer: the dictionary store keeps its
// areas and key index there, so every size must come back zeroed, aligned and writable.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "platform.h"

namespace {

using oobe_platform::LargeArray;
using oobe_platform::makeLargeArray;

TEST(LargeArea, EverySizeIsZeroedAlignedAndWritableToItsEnd) {
    // Heap-served sizes, the first mapped size and odd sizes beyond it.
    const uint64_t sizes[] = {1, 4095, (uint64_t(4) << 20) - 1, uint64_t(4) << 20,
                              (uint64_t(9) << 20) + 7};
    for (uint64_t size : sizes) {
        LargeArray<unsigned char> area = makeLargeArray<unsigned char>(size);
        ASSERT_NE(area.get(), nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(area.get()) % alignof(std::max_align_t), 0u);
        uint64_t nonZero = 0;
        for (uint64_t i = 0; i < size; i += 4096) nonZero += area[i] != 0;
        nonZero += area[size - 1] != 0;
        EXPECT_EQ(nonZero, 0u) << size;
        area[0] = 1;
        area[size - 1] = 2;
        EXPECT_EQ(area[0], size == 1 ? 2 : 1) << size;
        EXPECT_EQ(area[size - 1], 2) << size;
    }
}

TEST(LargeArea, EmptyAndOverflowingRequests) {
    EXPECT_EQ(makeLargeArray<uint32_t>(0).get(), nullptr);
    EXPECT_THROW(makeLargeArray<uint64_t>(UINT64_MAX / 4), std::bad_alloc);
    // Moving hands the area over whole; the array frees it once.
    LargeArray<uint32_t> a = makeLargeArray<uint32_t>(uint64_t(2) << 20);
    a[(uint64_t(2) << 20) - 1] = 7;
    LargeArray<uint32_t> b = std::move(a);
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(b[(uint64_t(2) << 20) - 1], 7u);
}

}  // namespace
