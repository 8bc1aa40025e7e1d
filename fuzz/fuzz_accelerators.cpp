// SPDX-License-Identifier: MIT
// Fuzzes accelerator removal: arbitrary UTF-16 text, its accelerator markers removed, then
// handed out as a terminated UTF-8 string. Removal never lengthens the text and never
// changes the value that another holder of the old text sees.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Lexvana.h"
#include "UnicodeRun.h"

using quarbit_private::Lexvana;
using quarbit_private::UnicodeRun;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t count = size / 2;
    std::vector<unsigned short> units(count);
    if (count) memcpy(units.data(), data, count * 2);

    const UnicodeRun original(count ? units.data() : nullptr, count);
    Lexvana text(original);
    Lexvana other(text);  // shares the value
    text.RemoveAccelerators();
    if (text.GetRun().GetLength() > count) abort();
    if (other.GetRun().GetLength() != count) abort();
    if (count && memcmp(other.GetRun().GetData(), units.data(), count * 2) != 0) abort();

    quarbit::EncodingInfo utf8{1};
    const size_t need = text.BackDoorGetCStringSize(&utf8);
    if (need == 0) abort();
    std::vector<char> out(need + 1, '\x7f');
    text.BackDoorGetCString(out.data(), need, false, &utf8);
    if (out[need] != '\x7f' || memchr(out.data(), 0, need) == nullptr) abort();
    // A destination of one byte holds just the terminator.
    char one[2] = {'\x7f', '\x7f'};
    text.BackDoorGetCString(one, 1, false, &utf8);
    if (one[0] != '\0' || one[1] != '\x7f') abort();
    return 0;
}
