// SPDX-License-Identifier: MIT
// The version marker that every source unit calls at load; it does nothing.
#include "LexvanaVersion.h"

void LexvanaLibVersion_2_7() {}
