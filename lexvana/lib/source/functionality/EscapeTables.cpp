// SPDX-License-Identifier: MIT
// The escape and character-reference tables of the escape processing, the caret-table
// switch of the public interface, and the start-up construction of the entity names.
#include "EscapeTables.h"

#include "LexvanaVersion.h"
#include "quarbit_types.h"

namespace quarbit {

// Supplies the data that turns escape sequences and character references into UTF-16 units, and
// makes one run-time decision: which caret table applies. The pair tables are compile-time
// constants, while the rows holding names are filled during static initialisation through
// MakeChar16, so an initialiser in another source file may still find those rows zeroed.
// HatEscapeTableInForce reads this flag only while no caret table is stored. The flag therefore
// has to be set before the first call, as later changes have no effect.
bool EnableSBHatEscapes = false;

}  // namespace quarbit

namespace quarbit_private {

// Works in two passes, first counting and then copying, so the array is exactly as long as the
// text plus its end. L"tab" gives four units: 0x0074, 0x0061, 0x0062, 0. No surrogate pairs are
// formed: where wchar_t has 32 bits, U+1F600 would become the single unit 0xF600. The names in the
// tables below are plain ASCII and lose nothing.
uint16_t* MakeChar16(const wchar_t* text) {
    size_t n = 0;
    // This test also protects the copy loop: a null text leaves n at 0, so text is not read there
    // either.
    if (text != nullptr)
        while (text[n] != L'\0') ++n;
    // At least one unit is allocated, so even an empty text gives a non-null pointer. The
    // reference tables depend on this, because a null name marks their end row.
    uint16_t* units = new uint16_t[n + 1];
    for (size_t i = 0; i < n; ++i) units[i] = static_cast<uint16_t>(text[i]);
    // new leaves the units uninitialised and the loop fills only the first n, so the terminator
    // has to be written separately.
    units[n] = 0;
    return units;
}

// The const tables here get external linkage from their extern declarations in EscapeTables.h;
// without that include they would be local to this source file. There is no pair for a second
// backslash, and a new pair has to go before the closing (0, 0).
const EscapePair sBackslashEscapeTable[] = {
    {u'"', 0x0022}, {u'n', 0x000A}, {u'r', 0x000D}, {u't', 0x0009}, {u'b', 0x0008}, {0, 0},
};

// The pair for e must stay first, because NVRHatEscapeTable leaves it out by starting one pair
// later. A pair inserted above it would be the one left out, and ^e would then be in both tables.
// Case matters: R gives U+00AE, while r gives U+000D.
const EscapePair HatEscapeTable[] = {
    {u'e', 0x00E9},  // e acute: only with EnableSBHatEscapes
    {u'Q', 0x0022},  // quotation mark
    {u'[', 0x201C},  // left double quotation mark
    {u']', 0x201D},  // right double quotation mark
    {u'{', 0x2018},  // left single quotation mark
    {u'}', 0x2019},  // right single quotation mark
    {u'C', 0x00A9},  // copyright sign
    {u'R', 0x00AE},  // registered sign
    {u'T', 0x2122},  // trade mark sign
    {u'D', 0x00B0},  // degree sign
    {u'B', 0x2022},  // bullet
    {u'#', 0x2318},  // place of interest sign (command key)
    {u'!', 0x00AC},  // not sign
    {u'I', 0x2206},  // increment
    {u'S', 0x2211},  // n-ary summation
    {u'n', 0x000A},  // line feed
    {u'r', 0x000D},  // carriage return
    {0, 0},
};

const EscapePair* const SBHatEscapeTable = HatEscapeTable;
// Points into the same array rather than to a copy, so it begins at the pair for Q, holds 16 of
// the 17 pairs and shares the end pair. An edit to the array changes both tables.
const EscapePair* const NVRHatEscapeTable = HatEscapeTable + 1;
// Null can stand for "not chosen yet" because both candidates point into a real array. The initial
// value is a constant, so it is in place before any code runs at load.
std::atomic<const EscapePair*> sHatEscapeTable{nullptr};

// The common path is a single atomic load. Only callers that find null go on to read the flag and
// try to store their choice, so no lock is needed.
const EscapePair* HatEscapeTableInForce() {
    const EscapePair* table = sHatEscapeTable.load(std::memory_order_acquire);
    if (table != nullptr) return table;
    const EscapePair* chosen = quarbit::EnableSBHatEscapes ? SBHatEscapeTable : NVRHatEscapeTable;
    // On success the null is replaced by chosen. On failure the call writes the pointer already
    // stored into table, which is why table can be returned below. The strong form matters: a weak
    // exchange may fail spuriously with table still null, and the caller would then get a null
    // table.
    if (sHatEscapeTable.compare_exchange_strong(table, chosen, std::memory_order_acq_rel,
                                                std::memory_order_acquire))
        return chosen;
    return table;  // another thread chose first
}

// Built during static initialisation (MakeChar16 runs at load); the lengths are constants.
CharEntityRow charEntityReference[kCharEntityCount + 1] = {
    {4, MakeChar16(L"endl"), 0x0000},
    {3, MakeChar16(L"tab"), 0x0009},
    {2, MakeChar16(L"cr"), 0x000D},
    {2, MakeChar16(L"lf"), 0x000A},
    {4, MakeChar16(L"nbsp"), 0x00A0},
    {5, MakeChar16(L"iexcl"), 0x00A1},
    {4, MakeChar16(L"cent"), 0x00A2},
    {5, MakeChar16(L"pound"), 0x00A3},
    {6, MakeChar16(L"curren"), 0x00A4},
    {3, MakeChar16(L"yen"), 0x00A5},
    {6, MakeChar16(L"brvbar"), 0x00A6},
    {4, MakeChar16(L"sect"), 0x00A7},
    {3, MakeChar16(L"uml"), 0x00A8},
    {4, MakeChar16(L"copy"), 0x00A9},
    {4, MakeChar16(L"ordf"), 0x00AA},
    {5, MakeChar16(L"laquo"), 0x00AB},
    {3, MakeChar16(L"not"), 0x00AC},
    {3, MakeChar16(L"shy"), 0x00AD},
    {3, MakeChar16(L"reg"), 0x00AE},
    {4, MakeChar16(L"macr"), 0x00AF},
    {3, MakeChar16(L"deg"), 0x00B0},
    {6, MakeChar16(L"plusmn"), 0x00B1},
    {4, MakeChar16(L"sup2"), 0x00B2},
    {4, MakeChar16(L"sup3"), 0x00B3},
    {5, MakeChar16(L"acute"), 0x00B4},
    {5, MakeChar16(L"micro"), 0x00B5},
    {4, MakeChar16(L"para"), 0x00B6},
    {6, MakeChar16(L"middot"), 0x00B7},
    {5, MakeChar16(L"cedil"), 0x00B8},
    {4, MakeChar16(L"sup1"), 0x00B9},
    {4, MakeChar16(L"ordm"), 0x00BA},
    {5, MakeChar16(L"raquo"), 0x00BB},
    {6, MakeChar16(L"frac14"), 0x00BC},
    {6, MakeChar16(L"frac12"), 0x00BD},
    {6, MakeChar16(L"frac34"), 0x00BE},
    {6, MakeChar16(L"iquest"), 0x00BF},
    {6, MakeChar16(L"Agrave"), 0x00C0},
    {6, MakeChar16(L"Aacute"), 0x00C1},
    {5, MakeChar16(L"Acirc"), 0x00C2},
    {6, MakeChar16(L"Atilde"), 0x00C3},
    {4, MakeChar16(L"Auml"), 0x00C4},
    {5, MakeChar16(L"Aring"), 0x00C5},
    {5, MakeChar16(L"AElig"), 0x00C6},
    {6, MakeChar16(L"Ccedil"), 0x00C7},
    {6, MakeChar16(L"Egrave"), 0x00C8},
    {6, MakeChar16(L"Eacute"), 0x00C9},
    {5, MakeChar16(L"Ecirc"), 0x00CA},
    {4, MakeChar16(L"Euml"), 0x00CB},
    {6, MakeChar16(L"Igrave"), 0x00CC},
    {6, MakeChar16(L"Iacute"), 0x00CD},
    {5, MakeChar16(L"Icirc"), 0x00CE},
    {4, MakeChar16(L"Iuml"), 0x00CF},
    {3, MakeChar16(L"ETH"), 0x00D0},
    {6, MakeChar16(L"Ntilde"), 0x00D1},
    {6, MakeChar16(L"Ograve"), 0x00D2},
    {6, MakeChar16(L"Oacute"), 0x00D3},
    {5, MakeChar16(L"Ocirc"), 0x00D4},
    {6, MakeChar16(L"Otilde"), 0x00D5},
    {4, MakeChar16(L"Ouml"), 0x00D6},
    {5, MakeChar16(L"times"), 0x00D7},
    {6, MakeChar16(L"Oslash"), 0x00D8},
    {6, MakeChar16(L"Ugrave"), 0x00D9},
    {6, MakeChar16(L"Uacute"), 0x00DA},
    {5, MakeChar16(L"Ucirc"), 0x00DB},
    {4, MakeChar16(L"Uuml"), 0x00DC},
    {6, MakeChar16(L"Yacute"), 0x00DD},
    {5, MakeChar16(L"THORN"), 0x00DE},
    {5, MakeChar16(L"szlig"), 0x00DF},
    {6, MakeChar16(L"agrave"), 0x00E0},
    {6, MakeChar16(L"aacute"), 0x00E1},
    {5, MakeChar16(L"acirc"), 0x00E2},
    {6, MakeChar16(L"atilde"), 0x00E3},
    {4, MakeChar16(L"auml"), 0x00E4},
    {5, MakeChar16(L"aring"), 0x00E5},
    {5, MakeChar16(L"aelig"), 0x00E6},
    {6, MakeChar16(L"ccedil"), 0x00E7},
    {6, MakeChar16(L"egrave"), 0x00E8},
    {6, MakeChar16(L"eacute"), 0x00E9},
    {5, MakeChar16(L"ecirc"), 0x00EA},
    {4, MakeChar16(L"euml"), 0x00EB},
    {6, MakeChar16(L"igrave"), 0x00EC},
    {6, MakeChar16(L"iacute"), 0x00ED},
    {5, MakeChar16(L"icirc"), 0x00EE},
    {4, MakeChar16(L"iuml"), 0x00EF},
    {3, MakeChar16(L"eth"), 0x00F0},
    {6, MakeChar16(L"ntilde"), 0x00F1},
    {6, MakeChar16(L"ograve"), 0x00F2},
    {6, MakeChar16(L"oacute"), 0x00F3},
    {5, MakeChar16(L"ocirc"), 0x00F4},
    {6, MakeChar16(L"otilde"), 0x00F5},
    {4, MakeChar16(L"ouml"), 0x00F6},
    {6, MakeChar16(L"divide"), 0x00F7},
    {6, MakeChar16(L"oslash"), 0x00F8},
    {6, MakeChar16(L"ugrave"), 0x00F9},
    {6, MakeChar16(L"uacute"), 0x00FA},
    {5, MakeChar16(L"ucirc"), 0x00FB},
    {4, MakeChar16(L"uuml"), 0x00FC},
    {6, MakeChar16(L"yacute"), 0x00FD},
    {5, MakeChar16(L"thorn"), 0x00FE},
    {4, MakeChar16(L"yuml"), 0x00FF},
    {4, MakeChar16(L"quot"), 0x0022},
    {3, MakeChar16(L"amp"), 0x0026},
    {2, MakeChar16(L"lt"), 0x003C},
    {2, MakeChar16(L"gt"), 0x003E},
    {5, MakeChar16(L"OElig"), 0x0152},
    {5, MakeChar16(L"oelig"), 0x0153},
    {6, MakeChar16(L"Scaron"), 0x0160},
    {6, MakeChar16(L"scaron"), 0x0161},
    {4, MakeChar16(L"Yuml"), 0x0178},
    {4, MakeChar16(L"circ"), 0x02C6},
    {5, MakeChar16(L"tilde"), 0x02DC},
    {4, MakeChar16(L"ensp"), 0x2002},
    {4, MakeChar16(L"emsp"), 0x2003},
    {6, MakeChar16(L"thinsp"), 0x2009},
    {4, MakeChar16(L"zwnj"), 0x200C},
    {3, MakeChar16(L"zwj"), 0x200D},
    {3, MakeChar16(L"lrm"), 0x200E},
    {3, MakeChar16(L"rlm"), 0x200F},
    {5, MakeChar16(L"ndash"), 0x2013},
    {5, MakeChar16(L"mdash"), 0x2014},
    {5, MakeChar16(L"lsquo"), 0x2018},
    {5, MakeChar16(L"rsquo"), 0x2019},
    {5, MakeChar16(L"sbquo"), 0x201A},
    {5, MakeChar16(L"ldquo"), 0x201C},
    {5, MakeChar16(L"rdquo"), 0x201D},
    {5, MakeChar16(L"bdquo"), 0x201E},
    {6, MakeChar16(L"dagger"), 0x2020},
    {6, MakeChar16(L"Dagger"), 0x2021},
    {6, MakeChar16(L"permil"), 0x2030},
    {6, MakeChar16(L"lsaquo"), 0x2039},
    {6, MakeChar16(L"rsaquo"), 0x203A},
    {4, MakeChar16(L"euro"), 0x20AC},
    {0, nullptr, 0},
};

// The row of length 0 comes last because a prefix of no units fits any text; placed earlier, it
// would hide "U+" and "u". It differs from the end row only in its name pointer, which is not
// null, so a loop over this table must stop on the null name and not on a zero length.
CharEntityRow charEntityReferenceCharByCodePoint[4] = {
    {2, MakeChar16(L"U+"), 0},
    {1, MakeChar16(L"u"), 0},
    {0, MakeChar16(L""), 0},
    {0, nullptr, 0},
};

// Indexed by a character code: 0..15 for 0-9, A-F and a-f, 0xFF for everything else;
// one line per 16 codes, from 0x00 to 0xF0.
const uint8_t hexDigitTab[256] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

// Written as separate units so that it is a constant of type uint16_t, ready before static
// initialisation runs and needing no MakeChar16 call. The prefix itself is two units long; the
// third is the terminator.
const uint16_t escapeSequencePrefix[3] = {u'#', u'{', 0};

}  // namespace quarbit_private
