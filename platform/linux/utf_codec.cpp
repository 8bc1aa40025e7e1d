// utf_codec.cpp -- the library's own strict UTF-8 <-> UTF-16 codec.
//
// Decoding refuses every malformed form (overlong encodings, encoded surrogates, values
// above U+10FFFF, stray or missing continuation bytes, sequences cut by the end of input),
// so a caller never gets a guess. Encoding writes "?" for an unpaired surrogate.
#include "platform.h"

namespace oobe_platform {
namespace {

constexpr uint16_t kReplacement = 0x3F;  // '?', written for an unpaired surrogate

bool isHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes the character that starts at bytes[i]. On success stores its code point and the
// number of bytes it takes; false when the sequence is malformed or cut by the end.
bool decodeOne(const unsigned char* bytes, size_t count, size_t i, uint32_t* cp, size_t* len) {
    const unsigned char b0 = bytes[i];
    if (b0 < 0x80) {
        *cp = b0;
        *len = 1;
        return true;
    }
    size_t need;
    uint32_t value;
    uint32_t minimum;
    // C0, C1 (always overlong) and F5..FF (beyond U+10FFFF) never start a sequence, nor does
    // a continuation byte 80..BF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
        value = b0 & 0x1F;
        minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        value = b0 & 0x0F;
        minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        value = b0 & 0x07;
        minimum = 0x10000;
    } else {
        return false;
    }
    if (count - i < need) return false;
    for (size_t k = 1; k < need; ++k) {
        const unsigned char b = bytes[i + k];
        if ((b & 0xC0) != 0x80) return false;
        value = (value << 6) | (b & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF) return false;
    if (value >= 0xD800 && value <= 0xDFFF) return false;
    *cp = value;
    *len = need;
    return true;
}

// Bytes of the UTF-8 form of the character starting at units[i], and the units it takes.
// An unpaired surrogate is one byte ("?").
size_t encodedSize(const uint16_t* units, size_t count, size_t i, size_t* taken) {
    const uint32_t u = units[i];
    *taken = 1;
    if (u < 0x80) return 1;
    if (u < 0x800) return 2;
    if (isHighSurrogate(u)) {
        if (i + 1 < count && isLowSurrogate(units[i + 1])) {
            *taken = 2;
            return 4;
        }
        return 1;
    }
    if (isLowSurrogate(u)) return 1;
    return 3;
}

}  // namespace

bool utf8DecodedLength(const unsigned char* bytes, size_t count, size_t* units) {
    size_t total = 0;
    size_t i = 0;
    while (i < count) {
        uint32_t cp;
        size_t len;
        if (!decodeOne(bytes, count, i, &cp, &len)) return false;
        total += cp >= 0x10000 ? 2 : 1;
        i += len;
    }
    *units = total;
    return true;
}

bool utf8Decode(const unsigned char* bytes, size_t count, uint16_t* out) {
    size_t i = 0;
    while (i < count) {
        uint32_t cp;
        size_t len;
        if (!decodeOne(bytes, count, i, &cp, &len)) return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *out++ = static_cast<uint16_t>(0xD800 | (cp >> 10));
            *out++ = static_cast<uint16_t>(0xDC00 | (cp & 0x3FF));
        } else {
            *out++ = static_cast<uint16_t>(cp);
        }
        i += len;
    }
    return true;
}

size_t utf8EncodedLength(const uint16_t* units, size_t count) {
    size_t total = 0;
    size_t i = 0;
    while (i < count) {
        size_t taken;
        total += encodedSize(units, count, i, &taken);
        i += taken;
    }
    return total;
}

size_t utf8Encode(const uint16_t* units, size_t count, unsigned char* out, size_t capacity) {
    size_t written = 0;
    size_t i = 0;
    while (i < count) {
        size_t taken;
        const size_t size = encodedSize(units, count, i, &taken);
        if (size > capacity - written) break;  // only whole characters are written
        uint32_t u = units[i];
        unsigned char* p = out + written;
        switch (size) {
            case 1:
                p[0] = static_cast<unsigned char>(u < 0x80 ? u : kReplacement);
                break;
            case 2:
                p[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
                p[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
                break;
            case 3:
                p[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
                p[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
                p[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
                break;
            default: {
                const uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                p[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
                p[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
                p[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
                p[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
                break;
            }
        }
        written += size;
        i += taken;
    }
    return written;
}

}  // namespace oobe_platform
