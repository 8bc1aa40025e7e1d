// SPDX-License-Identifier: MIT
// Fuzzes text conversion both ways, in UTF-8 and in the application's text encoding
// (a single-byte and a double-byte one), with destinations of every small size. No
// conversion may write past the size it was given; failures are HVErrException only.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Buffer.h"
#include "UnicodeUtil.h"
#include "qev_utility.h"

using quarbit_private::Buffer;
using quarbit_private::UnicodeUtil;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // First byte: the application's encoding and the selector; second: a destination size.
    static const char* const kEncodings[] = {"UTF-8", "MACINTOSH", "SHIFT_JIS", "ISO-8859-1"};
    setenv("QEV_TEXT_ENCODING", kEncodings[data[0] & 3], 1);
    EncodingInfo info{static_cast<uint64_t>((data[0] >> 2) % 3)};  // 0, 1 or 2
    const EncodingInfo* infos[] = {&info, nullptr};
    const size_t dstSize = data[1];
    const uint8_t* text = data + 2;
    const size_t count = size - 2;
    std::vector<unsigned char> bytes(text, text + count);  // exact size: reads past it are caught

    for (const EncodingInfo* which : infos) {
        // Bytes to UTF-16.
        Buffer<uint16_t> out{new uint16_t[1], 1, 0};
        try {
            UnicodeUtil::StringToUnicode(bytes.data(), count, out, which);
            if (out.length > out.capacity) abort();
        } catch (const HVErrException&) {
        } catch (const quarbit_private::OSStatusException&) {
        }

        // The same bytes as UTF-16 units, to bytes.
        std::vector<uint16_t> units(count / 2);
        if (!units.empty()) memcpy(units.data(), bytes.data(), units.size() * 2);
        try {
            size_t need = UnicodeUtil::FromUnicodeSize(units.data(), units.size(), which);
            (void)need;
            std::vector<char> dst(dstSize + 1, '\x7f');
            UnicodeUtil::UnicodeToCString(units.data(), units.size(),
                                          dstSize ? dst.data() : nullptr, dstSize, which);
            if (dst[dstSize] != '\x7f') abort();
            if (dstSize && memchr(dst.data(), 0, dstSize) == nullptr) abort();
        } catch (const HVErrException&) {
        } catch (const quarbit_private::OSStatusException&) {
        }
        delete[] out.data;
    }

    // The flat UTF-8 and UTF-16 helpers on the same input.
    std::vector<char> cstr(bytes.begin(), bytes.end());
    cstr.push_back('\0');
    if (uint16_t* u16 = qev_utf16string(cstr.data())) {
        if (char* back = qev_utf8string(u16)) {
            // Valid UTF-8 comes back byte for byte (up to its first NUL).
            if (strcmp(back, cstr.data()) != 0) abort();
            free(back);
        }
        free(u16);
    }
    std::vector<uint16_t> units(count / 2 + 1, 0);
    if (count / 2) memcpy(units.data(), bytes.data(), (count / 2) * 2);
    free(qev_utf8string(units.data()));
    return 0;
}
