// SPDX-License-Identifier: MIT
// Replacement global allocation functions that count requests and forward to malloc.
#include "allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {
// Each operator new below goes through countedAllocate, which updates these totals before calling
// malloc; the deletes only free. Totals therefore grow until a reset: 100 bytes, freed, then 40
// more gives 140 bytes, largest 100, count 2.
size_t gBytes = 0;
size_t gLargest = 0;
size_t gCount = 0;

void* countedAllocate(size_t size) {
    gBytes += size;
    ++gCount;
    if (size > gLargest) gLargest = size;
    // malloc(0) may return null, which would pass for failure here, so an empty request takes one
    // byte but adds none to gBytes.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

namespace oobe_test {
void resetAllocationCounter() { gBytes = gLargest = gCount = 0; }
AllocationTotals allocationTotals() { return {gBytes, gLargest, gCount}; }
}  // namespace oobe_test

void* operator new(size_t size) { return countedAllocate(size); }
void* operator new[](size_t size) { return countedAllocate(size); }
// A failed request is counted too, then answered with null.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedAllocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedAllocate(size);
    } catch (...) {
        return nullptr;
    }
}
// Pairs with the malloc in countedAllocate.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
