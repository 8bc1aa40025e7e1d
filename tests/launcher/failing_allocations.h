/* SPDX-License-Identifier: MIT */
// Makes one allocation through operator new fail, for tests of what the library leaves
// behind when memory runs out part way through a call.
#pragma once

namespace oobe_test {

// While it lives, the allocation numbered `n` (0 = the next one) through any form of
// operator new throws std::bad_alloc; every other allocation is served as usual.
class FailingAllocation {
public:
    explicit FailingAllocation(long n);
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    // Whether the allocation was reached and failed.
    bool fired() const;
};

// Blocks handed out through operator new (any form) and not given back yet; stays 0 in a
// build whose runtime owns the allocation functions.
long liveAllocations();

}  // namespace oobe_test
