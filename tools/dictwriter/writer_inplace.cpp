// SPDX-License-Identifier: MIT
// writer_inplace.cpp -- the compiled form 3.0 for owned entries; the writer itself is the
// template in writer_inplace.h.
#include "dictwriter.h"

namespace dictwriter {

void writeCompiled30(std::ostream& out, const std::vector<Entry>& entries) {
    inplace_writer::WriteInPlace(out, entries);
}

}  // namespace dictwriter
