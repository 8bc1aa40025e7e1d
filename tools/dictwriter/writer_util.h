/* SPDX-License-Identifier: MIT */
// writer_util.h -- small helpers shared by the dictionary writers (not part of the
// writers' interface): UTF-8 encoding of UTF-16 values and checked stream output.
#ifndef DICTWRITER_WRITER_UTIL_H
#define DICTWRITER_WRITER_UTIL_H

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

#include "Dictionary.h"
#include "HashTable.h"
#include "platform.h"

namespace dictwriter {
namespace detail {

// The magic text that starts every compiled dictionary and the bucket count of the formats
// are the reader's own, so writer and reader cannot drift apart.
using quarbit_private::kBucketCount;
using quarbit_private::kMagicLength;
inline const char* const kMagic = quarbit_private::lbfidstr;

// UTF-8 form of a UTF-16 text, through the library's codec. Surrogate pairs become one
// 4-byte sequence. An unpaired surrogate has no UTF-8 form: with `what` naming the entry,
// it throws std::runtime_error (the codec would write "?", which would not read back).
inline std::string toUtf8(const std::u16string& text, const std::string& what) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            throw std::runtime_error("dictwriter: unpaired surrogate in " + what +
                                     " cannot be written as UTF-8");
        }
    }
    const uint16_t* units = reinterpret_cast<const uint16_t*>(text.data());
    std::string out(oobe_platform::utf8EncodedLength(units, text.size()), '\0');
    out.resize(oobe_platform::utf8Encode(units, text.size(),
                                         reinterpret_cast<unsigned char*>(&out[0]), out.size()));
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
