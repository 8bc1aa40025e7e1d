/* SPDX-License-Identifier: MIT */
// quarbit_types.h -- shared public types of the Lexvana string dictionary library.
#ifndef QUARBIT_TYPES_H
#define QUARBIT_TYPES_H

#include <cstdint>

#include "qev_cxx17.h"  // needs C++17; says so clearly otherwise
#include "qev_export.h"

namespace quarbit {

// Chooses the encoding of texts handed to or out of the library. A null descriptor means
// the application's text encoding.
struct EncodingInfo {
    uint32_t useUTF8;  // 1: UTF-8; 0: the application's text encoding
};

// Byte order of compiled dictionary data.
enum EndianT : int32_t {
    kBigEndian = 0,     // data is big-endian
    kLittleEndian = 1,  // data is little-endian
    kNativeEndian = 2,  // the file records no order: data is in the host's order, never swapped
};

// True when data in `order` must be byte-swapped on the running host. Keeps no state.
QEV_EXPORT bool setEndian(EndianT order);

// When true at the first escape conversion of the process, the caret escape ^e gives U+00E9.
// Nothing in the library sets it; a host that wants it sets it before reading a dictionary.
QEV_EXPORT extern bool EnableSBHatEscapes;

}  // namespace quarbit

#endif  // QUARBIT_TYPES_H
