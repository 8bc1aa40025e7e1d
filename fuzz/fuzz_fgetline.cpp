// SPDX-License-Identifier: MIT
// Fuzzes line reading: arbitrary bytes read line by line with buffers of every small size.
// Every call must terminate its buffer within the size given and return a count below it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qev_utility.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the buffer size (1 to 64); the rest is the stream.
    const int bufSize = 1 + data[0] % 64;
    // fmemopen refuses an empty buffer, so an empty stream comes from /dev/null.
    FILE* stream = size == 1 ? fopen("/dev/null", "rb")
                             : fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb");
    if (!stream) return 0;

    std::vector<char> buf(static_cast<size_t>(bufSize) + 1, '\x7f');
    size_t lines = 0;
    for (;;) {
        buf[static_cast<size_t>(bufSize)] = '\x7f';  // guard byte just past the size given
        int n = qev_fgetline(stream, buf.data(), bufSize);
        if (buf[static_cast<size_t>(bufSize)] != '\x7f') abort();  // wrote past the buffer
        if (n == -1) break;
        if (n < 0 || n > bufSize - 1 || buf[static_cast<size_t>(n)] != '\0') abort();
        if (++lines > size + 1) abort();  // more lines than bytes: not making progress
    }
    fclose(stream);
    return 0;
}
