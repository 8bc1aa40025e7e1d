// Counts what operator new hands out while a measurement is running, so a test can bound
// the memory a reader asks for against the size of its input.
#pragma once

#include <cstddef>

namespace oobe_test {

// Bytes requested through operator new (all forms) since the last reset, and the largest
// single request.
struct AllocationTotals {
    size_t bytes;
    size_t largest;
};

void resetAllocationCounter();
AllocationTotals allocationTotals();

}  // namespace oobe_test
