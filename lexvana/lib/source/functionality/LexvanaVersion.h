/* SPDX-License-Identifier: MIT */
// The library's version marker. Every source unit of the dictionary library and of the
// launcher includes this header once; the include calls the marker during static
// initialisation, so the units of one library version are always linked together.
#ifndef LEXVANA_VERSION_H
#define LEXVANA_VERSION_H

#include <iostream>  // sets up the standard streams for the unit

void LexvanaLibVersion_2_7();

namespace {
[[maybe_unused]] const bool kLexvanaUnitMarked = (LexvanaLibVersion_2_7(), true);
}

#endif  // LEXVANA_VERSION_H
