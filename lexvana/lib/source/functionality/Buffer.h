/* SPDX-License-Identifier: MIT */
// Buffer.h -- the growable element array of the text readers and the encoding converter.
//
// A plain aggregate: whoever makes a Buffer allocates `data` with new[] for `capacity`
// elements, sets `length` (usually 0) and frees `data` with delete[] when done.
#ifndef QUARBIT_BUFFER_H
#define QUARBIT_BUFFER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

namespace quarbit_private {

template <class T>
struct Buffer {
    T* data;          // array of `capacity` elements (new[])
    size_t capacity;  // allocated element count
    size_t length;    // elements in use

    // Makes the capacity at least minCapacity, keeping `length` and the elements in use.
    // The capacity grows by a factor of 1.5 (4, 6, 9, 13, ...) until it is large enough; a
    // capacity of 0 or 1, which that factor cannot enlarge, grows straight to minCapacity,
    // and so does a capacity too large to grow by half again. Does nothing when the capacity
    // already suffices. Throws std::bad_alloc (the buffer is then unchanged).
    void Grow(unsigned long minCapacity) {
        if (capacity >= minCapacity) return;
        size_t c = capacity;
        while (c < minCapacity) {
            if (c < 2 || c > SIZE_MAX / 2) {
                c = minCapacity;
                break;
            }
            c = static_cast<size_t>(static_cast<double>(c) * 1.5);
        }
        // Refuse element counts whose byte size does not fit size_t, instead of leaving the
        // product to the allocator.
        if (c > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        T* grown = new T[c];
        size_t keep = std::min(length, capacity);
        if (keep != 0) std::copy(data, data + keep, grown);
        delete[] data;
        data = grown;
        capacity = c;
    }
};

}  // namespace quarbit_private

#endif  // QUARBIT_BUFFER_H
