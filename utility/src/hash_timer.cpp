// SPDX-License-Identifier: MIT
// hash_timer.cpp -- the string hash (System V ELF hash over signed bytes) and the
// process-wide stopwatch of the flat utility interface.
#include <sys/time.h>

#include "qev_utility.h"

namespace {

// The stopwatch start: the epoch until the first qev_reset_timer. One per process, without
// a lock; callers on several threads share it.
struct StopwatchStart {
    int64_t seconds;
    int32_t microseconds;
};
StopwatchStart t1 = {0, 0};

}  // namespace

extern "C" {

QEV_EXPORT uint32_t qev_elf_hash(const char* data, size_t length) {
    uint32_t h = 0;
    if (data == nullptr) return 0;
    for (size_t i = 0; i < length; ++i) {
        // Each byte enters as a signed 8-bit value (0x80..0xFF add -128..-1), whatever the
        // signedness of plain char on this processor; unsigned arithmetic wraps at 32 bits.
        const auto byte = static_cast<int8_t>(static_cast<unsigned char>(data[i]));
        h = (h << 4) + static_cast<uint32_t>(static_cast<int32_t>(byte));
        const uint32_t g = h & 0xF0000000u;
        if (g != 0) h = (h ^ (g >> 24)) & ~g;
    }
    return h;
}

QEV_EXPORT int qev_reset_timer(void) {
    struct timeval now;
    const int result = gettimeofday(&now, nullptr);
    if (result == 0) {
        t1.seconds = static_cast<int64_t>(now.tv_sec);
        t1.microseconds = static_cast<int32_t>(now.tv_usec);
    }
    return result;
}

QEV_EXPORT float qev_time_report(void) {
    struct timeval now = {0, 0};
    gettimeofday(&now, nullptr);
    // The whole seconds pass through single precision, as callers of this stopwatch have
    // always seen them: whole milliseconds stay exact up to 2^24 ms (about 4.7 hours).
    const auto seconds = static_cast<float>((static_cast<int64_t>(now.tv_sec) - t1.seconds) * 1000);
    const double micro = (static_cast<int32_t>(now.tv_usec) - t1.microseconds) / 1000.0;
    return static_cast<float>(static_cast<double>(seconds) + micro);
}

}  // extern "C"
