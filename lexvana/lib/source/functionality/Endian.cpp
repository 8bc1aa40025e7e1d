// SPDX-License-Identifier: MIT
// Byte-order decisions for compiled dictionary data.
#include "LexvanaVersion.h"
#include "quarbit_types.h"

namespace quarbit {

bool setEndian(EndianT order) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return order == kBigEndian;
#else
    return order == kLittleEndian;
#endif
}

}  // namespace quarbit
