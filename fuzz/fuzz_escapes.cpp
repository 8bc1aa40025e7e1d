// SPDX-License-Identifier: MIT
// Fuzzes escape processing: arbitrary UTF-16 text through both passes, the reference pass
// alone and the numeric reference parser. Neither pass may lengthen the text.
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "DictionaryEntry.h"
#include "UnicodeRun.h"

using quarbit_private::DictionaryEntry;
using quarbit_private::UnicodeRun;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Own the units in an exactly sized heap array, so a read past the text is caught.
    const size_t count = size / 2;
    std::vector<unsigned short> units(count);
    if (count) memcpy(units.data(), data, count * 2);
    const unsigned short* text = count ? units.data() : nullptr;

    UnicodeRun both = DictionaryEntry::ConvertEscapeSequences(text, count);
    if (both.GetLength() > count) abort();
    UnicodeRun iso = DictionaryEntry::ConvertEscapeSequencesISO(text, count);
    if (iso.GetLength() > count) abort();
    UnicodeRun again = DictionaryEntry::ConvertEscapeSequencesISO(iso);
    if (again.GetLength() > iso.GetLength()) abort();

    unsigned long value = 0, consumed = 0;
    if (DictionaryEntry::FindCharEntityReferencePairCharByCodePoint(text, count, &value,
                                                                    &consumed)) {
        if (consumed == 0 || consumed > count || value > 0xFFFF) abort();
    }

    // The text form of the resolved value escapes it; writing must not fail.
    std::ostringstream out;
    both.Serialize(out, false, nullptr);
    both.Serialize(out, true, nullptr);
    return 0;
}
