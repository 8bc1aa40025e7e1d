// SPDX-License-Identifier: MIT
// Bounded copies, appends, comparisons and formatting of 8-bit and 16-bit strings.
// Every destination comes with its whole size; nothing is ever written past it, and the
// safe_ results report the length the complete text would have had.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qev_utility.h"

namespace {

// Length of the text in dst within its first size bytes; size when it holds no terminator.
size_t boundedLength(const char* dst, size_t size) {
    const void* end = std::memchr(dst, '\0', size);
    return end ? static_cast<size_t>(static_cast<const char*>(end) - dst) : size;
}

// Copies at most size-1 units of src into dst and terminates it; nothing when size is 0.
// The shared core of the 16-bit copy and append.
void copyUnits(uint16_t* dst, const uint16_t* src, size_t size) {
    if (size == 0) return;
    size_t i = 0;
    for (; i < size; ++i) {
        dst[i] = src[i];
        if (src[i] == 0) return;
    }
    dst[size - 1] = 0;
}

}  // namespace

extern "C" {

size_t safe_strcpy(char* dst, const char* src, size_t size) {
    const size_t length = std::strlen(src);
    if (size == 0) return length;
    const size_t count = length < size - 1 ? length : size - 1;
    std::memcpy(dst, src, count);
    dst[count] = '\0';
    return length;
}

size_t safe_strcat(char* dst, const char* src, size_t size) {
    const size_t length = std::strlen(src);
    const size_t start = boundedLength(dst, size);
    if (start == size) return size + length;  // no terminator: the text cannot be extended
    const size_t room = size - start - 1;
    const size_t count = length < room ? length : room;
    std::memcpy(dst + start, src, count);
    dst[start + count] = '\0';
    return start + length;
}

int16_t safe_strcmp(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned char ca = static_cast<unsigned char>(a[i]);
        const unsigned char cb = static_cast<unsigned char>(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == '\0') break;
    }
    return 0;
}

int qev_vsnprintf(char* buf, size_t size, const char* format, va_list args) {
    // An argument may be buf itself, and the standard formatter must not write to a buffer
    // it is still reading. So the output is formed in scratch space first and copied after.
    char local[1024];
    va_list sizing;
    va_copy(sizing, args);
    const int length = std::vsnprintf(local, sizeof local, format, sizing);
    va_end(sizing);
    if (length < 0) {
        if (size > 0) buf[0] = '\0';
        return length;
    }
    const char* text = local;
    char* heap = nullptr;
    if (static_cast<size_t>(length) >= sizeof local) {
        heap = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
        if (!heap) {
            if (size > 0) buf[0] = '\0';
            return -1;
        }
        std::vsnprintf(heap, static_cast<size_t>(length) + 1, format, args);
        text = heap;
    }
    if (size > 0) {
        const size_t count =
            static_cast<size_t>(length) < size - 1 ? static_cast<size_t>(length) : size - 1;
        std::memmove(buf, text, count);
        buf[count] = '\0';
    }
    std::free(heap);
    return length;
}

int qev_snprintf(char* buf, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = qev_vsnprintf(buf, size, format, args);
    va_end(args);
    return length;
}

int safe_sprintf(char* buf, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = qev_vsnprintf(buf, size, format, args);
    va_end(args);
    return length;
}

char* qev_strcpy(char* dst, size_t size, const char* src) {
    safe_strcpy(dst, src, size);
    return dst;
}

char* qev_strcat(char* dst, size_t size, const char* src) {
    safe_strcat(dst, src, size);
    return dst;
}

char* qev_strncpy(char* dst, size_t dstSize, const char* src, size_t n) {
    const size_t count = dstSize < n ? dstSize : n;
    std::strncpy(dst, src, count);
    return dst;
}

char* qev_strncat(char* dst, size_t dstSize, const char* src, size_t n) {
    const size_t start = boundedLength(dst, dstSize);
    // A destination that is full or not terminated within dstSize is left alone.
    if (start + 1 >= dstSize) return dst;
    const size_t room = dstSize - start - 1;
    const size_t limit = room < n ? room : n;
    size_t count = 0;
    while (count < limit && src[count] != '\0') ++count;
    std::memcpy(dst + start, src, count);
    dst[start + count] = '\0';
    return dst;
}

char* qev_strdup(const char* s) {
    if (!s) return nullptr;
    const size_t size = std::strlen(s) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy) std::memcpy(copy, s, size);
    return copy;
}

void safe_u16strcpy(uint16_t* dst, const uint16_t* src, size_t size) { copyUnits(dst, src, size); }

void safe_u16strcat(uint16_t* dst, const uint16_t* src, size_t size) {
    size_t start = 0;
    while (start < size && dst[start] != 0) ++start;
    if (start == size) return;  // no terminator within size units
    copyUnits(dst + start, src, size - start);
}

}  // extern "C"
