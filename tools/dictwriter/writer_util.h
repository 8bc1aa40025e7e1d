// writer_util.h -- small helpers shared by the dictionary writers (not part of the
// writers' interface): UTF-8 encoding of UTF-16 values and checked stream output.
#ifndef DICTWRITER_WRITER_UTIL_H
#define DICTWRITER_WRITER_UTIL_H

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

namespace dictwriter {
namespace detail {

// The magic text that starts every compiled dictionary (21 bytes, no terminator).
constexpr char kMagic[] = "Lexvana Binary Format";
constexpr size_t kMagicLength = 21;
constexpr unsigned kBucketCount = 1021;

// UTF-8 form of a UTF-16 text. Surrogate pairs become one 4-byte sequence. An unpaired
// surrogate has no UTF-8 form: with `what` naming the entry, it throws std::runtime_error.
inline std::string toUtf8(const std::u16string& text, const std::string& what) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            throw std::runtime_error("dictwriter: unpaired surrogate in " + what +
                                     " cannot be written as UTF-8");
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

inline void put(std::ostream& out, const void* bytes, size_t count) {
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    if (!out) throw std::runtime_error("dictwriter: write to the output stream failed");
}

inline void putU8(std::ostream& out, uint8_t v) { put(out, &v, 1); }

// Host byte order (the 1.0 table is stored as the writing host keeps its numbers).
template <typename T>
inline void putHost(std::ostream& out, T v) {
    put(out, &v, sizeof v);
}

template <typename T>
inline void putBE(std::ostream& out, T v) {
    unsigned char b[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
        b[i] = static_cast<unsigned char>(v >> (8 * (sizeof(T) - 1 - i)));
    put(out, b, sizeof b);
}

inline void putHeader(std::ostream& out, uint8_t major, uint8_t minor, uint8_t encoding) {
    put(out, kMagic, kMagicLength);
    putU8(out, major);
    putU8(out, minor);
    putU8(out, encoding);
}

}  // namespace detail
}  // namespace dictwriter

#endif  // DICTWRITER_WRITER_UTIL_H
