// The launcher tests' replacement of operator new: plain malloc, except for the one
// allocation a FailingAllocation picked. The library's own allocations come here too, since
// the program's operator new takes the place of the standard one in every loaded object.
#include "failing_allocations.h"

#include <cstdlib>
#include <new>

namespace {

long gCountdown = -1;  // allocations left before the failing one; -1 when none is picked
bool gFired = false;

void* allocate(std::size_t size) {
    if (gCountdown >= 0 && gCountdown-- == 0) {
        gFired = true;
        throw std::bad_alloc();
    }
    void* memory = std::malloc(size ? size : 1);
    if (!memory) throw std::bad_alloc();
    return memory;
}

}  // namespace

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
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace oobe_test {

FailingAllocation::FailingAllocation(long n) {
    gFired = false;
    gCountdown = n;
}

FailingAllocation::~FailingAllocation() { gCountdown = -1; }

bool FailingAllocation::fired() const { return gFired; }

}  // namespace oobe_test
