/* SPDX-License-Identifier: MIT */
// Counts what operator new hands out while a measurement is running, so a test can bound
// the memory a reader asks for against the size of its input.
#pragma once

#include <cstddef>

namespace oobe_test {

// Bytes requested through operator new (all forms) since the last reset, the largest
// single request, and the number of requests.
struct AllocationTotals {
    size_t bytes;
    size_t largest;
    size_t count;
};

void resetAllocationCounter();
AllocationTotals allocationTotals();

}  // namespace oobe_test
