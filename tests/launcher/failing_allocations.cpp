// SPDX-License-Identifier: MIT
// The launcher tests' replacement of operator new: plain malloc, except for the one
// allocation a FailingAllocation picked. The library's own allocations come here too, since
// the program's operator new takes the place of the standard one in every loaded object.
#include "failing_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

// ThreadSanitizer's runtime defines the allocation functions itself, and a program linked with
// it cannot replace them: in that build (which runs the Threads suites only) none fails.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OOBE_RUNTIME_OWNS_ALLOCATION 1
#endif
#endif

namespace {

long gCountdown = -1;  // allocations left before the failing one; -1 when none is picked
bool gFired = false;
std::atomic<long> gLive{0};  // blocks handed out and not given back

[[maybe_unused]] void* allocate(std::size_t size) {
    if (gCountdown >= 0 && gCountdown-- == 0) {
        gFired = true;
        throw std::bad_alloc();
    }
    void* memory = std::malloc(size ? size : 1);
    if (!memory) throw std::bad_alloc();
    gLive.fetch_add(1, std::memory_order_relaxed);
    return memory;
}

[[maybe_unused]] void release(void* memory) noexcept {
    if (!memory) return;
    gLive.fetch_sub(1, std::memory_order_relaxed);
    std::free(memory);
}

}  // namespace

#ifndef OOBE_RUNTIME_OWNS_ALLOCATION
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { release(memory); }
#endif

namespace oobe_test {

FailingAllocation::FailingAllocation(long n) {
    gFired = false;
    gCountdown = n;
}

FailingAllocation::~FailingAllocation() { gCountdown = -1; }

bool FailingAllocation::fired() const { return gFired; }

long liveAllocations() { return gLive.load(std::memory_order_relaxed); }

}  // namespace oobe_test
