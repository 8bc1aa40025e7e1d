/* SPDX-License-Identifier: MIT */
// qevlib_stl_allocator.h -- the allocator of the strings that cross the launcher's alert
// interface, and the string type built on it.
//
// Memory comes from malloc and goes back with free, so a string made on one side of the
// library boundary can be released on the other whatever operator new each side uses.
// allocate throws std::bad_alloc when malloc fails or the byte count would overflow.
#ifndef QEVLIB_STL_ALLOCATOR_H
#define QEVLIB_STL_ALLOCATOR_H

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

#include "qev_cxx17.h"  // needs C++17; says so clearly otherwise

template <class T>
class qevlib_stl_allocator {
public:
    typedef T value_type;
    typedef std::size_t size_type;
    typedef std::ptrdiff_t difference_type;

    template <class U>
    struct rebind {
        typedef qevlib_stl_allocator<U> other;
    };

    qevlib_stl_allocator() noexcept {}
    template <class U>
    qevlib_stl_allocator(const qevlib_stl_allocator<U>&) noexcept {}

    // Room for n objects of T, uninitialised. Throws std::bad_alloc when n * sizeof(T)
    // overflows or malloc fails. A request for 0 objects still yields a unique pointer.
    T* allocate(size_type n) {
        if (n > max_size()) throw std::bad_alloc();
        void* memory = std::malloc(n == 0 ? 1 : n * sizeof(T));
        if (!memory) throw std::bad_alloc();
        return static_cast<T*>(memory);
    }

    // Gives memory from allocate back to free.
    void deallocate(T* memory, size_type) noexcept { std::free(memory); }

    size_type max_size() const noexcept {
        return std::numeric_limits<size_type>::max() / sizeof(T);
    }
};

// Every instance draws on the same heap, so any one may free what another allocated.
template <class T, class U>
bool operator==(const qevlib_stl_allocator<T>&, const qevlib_stl_allocator<U>&) noexcept {
    return true;
}
template <class T, class U>
bool operator!=(const qevlib_stl_allocator<T>&, const qevlib_stl_allocator<U>&) noexcept {
    return false;
}

// UTF-8 text handed across the alert interface.
typedef std::basic_string<char, std::char_traits<char>, qevlib_stl_allocator<char> > qevlib_string;

#endif  // QEVLIB_STL_ALLOCATOR_H
