/* SPDX-License-Identifier: MIT */
// EscapeTables.h -- the tables of the escape processing: backslash and caret escape pairs,
// the named character references and the prefixes of numeric references.
#ifndef QUARBIT_ESCAPETABLES_H
#define QUARBIT_ESCAPETABLES_H

#include <atomic>
#include <cstdint>

namespace quarbit_private {

// One escape: the unit after the escape character and what the pair becomes. A table ends
// with the pair (0, 0).
struct EscapePair {
    uint16_t escaped;
    uint16_t result;
};

// Backslash escapes: \" \n \r \t \b.
extern const EscapePair sBackslashEscapeTable[];
// Caret escapes, 17 pairs, the first being ^e (U+00E9).
extern const EscapePair HatEscapeTable[];
// The whole caret table, and the caret table without ^e.
extern const EscapePair* const SBHatEscapeTable;
extern const EscapePair* const NVRHatEscapeTable;
// The caret table in force: null until the first escape conversion, which chooses
// SBHatEscapeTable when quarbit::EnableSBHatEscapes is true, else NVRHatEscapeTable. The
// choice is made once, also when several threads convert their first texts at the same
// time (the first to store it wins; the others use what it stored).
extern std::atomic<const EscapePair*> sHatEscapeTable;
// The caret table in force, chosen now if no conversion has chosen it yet.
const EscapePair* HatEscapeTableInForce();

// One named character: the name's length in units, the name (NUL-terminated UTF-16) and
// its code point. A table ends with a row whose name is null.
struct CharEntityRow {
    uint64_t length;
    const uint16_t* name;
    uint16_t codePoint;
};

// Number of named rows in charEntityReference (the end row not counted).
constexpr int kCharEntityCount = 132;
// "endl" (a reference gives U+000D), "tab", "cr", "lf", then the HTML 4.01 Latin-1 and
// special entity sets in their standard order. No name is a prefix of another. The names
// are made at load by MakeChar16 and kept for the life of the process.
extern CharEntityRow charEntityReference[kCharEntityCount + 1];
// Prefixes of numeric references in the order tried: "U+", "u", "" (code points unused).
extern CharEntityRow charEntityReferenceCharByCodePoint[4];
// Hex digit value of a character code (0..15), 0xFF for every other code.
extern const uint8_t hexDigitTab[256];
// "#{", NUL-terminated.
extern const uint16_t escapeSequencePrefix[3];

// A new[] array of the wide string's characters truncated to 16 bits, terminator included
// (a null text gives just the terminator). Never freed by the library.
uint16_t* MakeChar16(const wchar_t* text);

}  // namespace quarbit_private

#endif  // QUARBIT_ESCAPETABLES_H
