// Large tables of the library (the dictionary store's areas and key index): mapped on their
// own, 2 MiB aligned and advised onto transparent huge pages, which cuts the translation
// misses of random access; small ones come from the heap.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform.h"

namespace oobe_platform {

namespace {
// The huge page size of x86-64 (and of arm64 with 4 KiB base pages).
constexpr size_t kLargePage = size_t(2) << 20;
// Below this a table is served by the heap: a mapping of its own would waste most of a
// large page for little gain.
constexpr size_t kMapFrom = 2 * kLargePage;

size_t RoundUp(size_t bytes) { return (bytes + kLargePage - 1) & ~(kLargePage - 1); }
}  // namespace

void* acquireLargeArea(size_t bytes) {
    if (bytes == 0) return nullptr;
    if (bytes < kMapFrom) {
        void* p = std::calloc(1, bytes);
        if (p == nullptr) throw std::bad_alloc();
        return p;
    }
    if (bytes > SIZE_MAX - 2 * kLargePage) throw std::bad_alloc();
    const size_t size = RoundUp(bytes);
    // Map one large page more than needed and cut the ends, so that the area starts on a
    // large-page boundary and every one of its pages can be a large one.
    const size_t mapped = size + kLargePage;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (begin + kLargePage - 1) & ~uintptr_t(kLargePage - 1);
    if (aligned > begin) munmap(p, aligned - begin);
    const uintptr_t end = begin + mapped;
    if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
#ifdef MADV_HUGEPAGE
    // A refusal (no huge page support, a system set to "never") only leaves small pages.
    (void)madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

void releaseLargeArea(void* address, size_t bytes) noexcept {
    if (address == nullptr) return;
    if (bytes < kMapFrom) {
        std::free(address);
        return;
    }
    munmap(address, RoundUp(bytes));
}

}  // namespace oobe_platform
