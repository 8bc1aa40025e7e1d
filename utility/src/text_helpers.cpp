// SPDX-License-Identifier: MIT
// text_helpers.cpp -- UTF-16/UTF-8 strings, character search and splitting, ASCII character
// classes and hexadecimal conversion for the flat utility interface.
//
// Nothing here consults the locale: classes are ASCII over the low 8 bits of their argument.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "qev_utility.h"

namespace {

// The low 8 bits of c as 0..255, whether plain char is signed or not.
inline unsigned byteOf(char c) { return static_cast<unsigned char>(c); }

inline bool inRange(char c, unsigned first, unsigned last) {
    return byteOf(c) >= first && byteOf(c) <= last;
}

// The value of one hexadecimal digit, or -1.
int hexValue(char c) {
    const unsigned b = byteOf(c);
    if (b >= '0' && b <= '9') return static_cast<int>(b - '0');
    if (b >= 'A' && b <= 'F') return static_cast<int>(b - 'A' + 10);
    if (b >= 'a' && b <= 'f') return static_cast<int>(b - 'a' + 10);
    return -1;
}

}  // namespace

extern "C" {

QEV_EXPORT char* qev_utf8string(const uint16_t* text) {
    if (text == nullptr) return nullptr;
    size_t units = 0;
    while (text[units] != 0) ++units;
    const size_t length = oobe_platform::utf8EncodedLength(text, units);
    char* out = static_cast<char*>(std::calloc(length + 1, 1));
    if (out == nullptr) return nullptr;
    oobe_platform::utf8Encode(text, units, reinterpret_cast<unsigned char*>(out), length);
    return out;
}

QEV_EXPORT uint16_t* qev_utf16string(const char* text) {
    if (text == nullptr) return nullptr;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const size_t count = std::strlen(text);
    size_t units = 0;
    if (!oobe_platform::utf8DecodedLength(bytes, count, &units)) return nullptr;
    // units <= count < SIZE_MAX, so units + 1 cannot wrap; calloc checks the product.
    auto* out = static_cast<uint16_t*>(std::calloc(units + 1, sizeof(uint16_t)));
    if (out == nullptr) return nullptr;
    if (!oobe_platform::utf8Decode(bytes, count, out)) {
        std::free(out);
        return nullptr;
    }
    out[units] = 0;
    return out;
}

QEV_EXPORT char* qev_strpbrk(const char* s, const char* set) {
    if (s == nullptr || set == nullptr) return nullptr;
    return const_cast<char*>(std::strpbrk(s, set));
}

QEV_EXPORT char* qev_strsep(char** cursor, const char* delimiters) {
    if (cursor == nullptr) return nullptr;
    char* token = *cursor;
    if (token == nullptr) return nullptr;
    char* end = qev_strpbrk(token, delimiters != nullptr ? delimiters : "");
    if (end != nullptr) {
        *end = '\0';
        *cursor = end + 1;
    } else {
        *cursor = nullptr;
    }
    return token;
}

QEV_EXPORT int qev_islower(char c) { return inRange(c, 'a', 'z') ? 1 : 0; }
QEV_EXPORT int qev_isupper(char c) { return inRange(c, 'A', 'Z') ? 1 : 0; }
QEV_EXPORT int qev_isdigit(char c) { return inRange(c, '0', '9') ? 1 : 0; }
QEV_EXPORT int qev_isalpha(char c) { return qev_islower(c) || qev_isupper(c) ? 1 : 0; }
QEV_EXPORT int qev_isalnum(char c) { return qev_isalpha(c) || qev_isdigit(c) ? 1 : 0; }

QEV_EXPORT int qev_binToHex(const unsigned char* data, int length, char* buf) {
    // Beyond this length 2 * length + 1 no longer fits the int result.
    if (data == nullptr || length <= 0 || length > (INT_MAX - 1) / 2) return -1;
    if (buf == nullptr) return 2 * length + 1;
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < length; ++i) {
        buf[2 * i] = kDigits[data[i] >> 4];
        buf[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    buf[2 * length] = '\0';
    return 2 * length;
}

QEV_EXPORT int qev_hexToBin(const char* hex, unsigned char* buf) {
    if (hex == nullptr) return -1;
    const size_t length = std::strlen(hex);
    if (length % 2 != 0) return -2;
    // A count that does not fit the int result cannot be reported.
    if (length / 2 > static_cast<size_t>(INT_MAX)) return -1;
    const int bytes = static_cast<int>(length / 2);
    if (buf == nullptr) return bytes;
    for (int i = 0; i < bytes; ++i) {
        const int high = hexValue(hex[2 * i]);
        const int low = hexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) return -3;
        buf[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return bytes;
}

}  // extern "C"
