/* SPDX-License-Identifier: MIT */
// Fixtures of the dictionary tests: reading a dictionary from bytes, its values as UTF-16,
// a dump of everything the key iteration yields, and byte builders for hand-made files.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Dictionary.h"
#include "Lexvana.h"
#include "dictwriter.h"

namespace dicttest {

using quarbit_private::Dictionary;

// Read gives no result here, so a test must ask the dictionary whether the bytes were accepted.
// The stream is gone when the function returns.
inline std::unique_ptr<Dictionary> readDict(const std::string& bytes, bool useFastArray) {
    auto dict = std::make_unique<Dictionary>(useFastArray);
    std::istringstream in(bytes, std::ios::in | std::ios::binary);
    dict->Read(&in);
    return dict;
}

// Serves a string but cannot seek, like a pipe: readers can neither rewind it nor ask for
// the remaining size.
class PipeBuf : public std::streambuf {
public:
    // The bytes are copied, so the argument may be a temporary. The whole copy is the get area,
    // and since underflow and the seek functions keep their defaults, reading ends at its last
    // byte and seeking fails.
    explicit PipeBuf(const std::string& bytes) : fBytes(bytes) {
        char* p = &fBytes[0];
        setg(p, p, p + fBytes.size());
    }

private:
    std::string fBytes;
};

// Serves a string and seeks by offsets (seekoff) only, as many stream buffers written for
// memory do: absolute positions (seekpos) are refused, which std::streambuf does by default.
class OffsetSeekBuf : public PipeBuf {
public:
    using PipeBuf::PipeBuf;

protected:
    pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode) override {
        const off_type base = dir == std::ios::beg   ? 0
                              : dir == std::ios::cur ? gptr() - eback()
                                                     : egptr() - eback();
        if (base + off < 0 || base + off > egptr() - eback()) return pos_type(off_type(-1));
        setg(eback(), eback() + base + off, egptr());
        return pos_type(base + off);
    }
};

inline std::unique_ptr<Dictionary> readPipe(const std::string& bytes, bool useFastArray) {
    auto dict = std::make_unique<Dictionary>(useFastArray);
    PipeBuf pipe(bytes);
    std::istream in(&pipe);
    dict->Read(&in);
    return dict;
}

// Reads on top of what the dictionary already holds, which makes layered updates possible;
// readDict starts from an empty one.
inline void readMore(Dictionary& dict, const std::string& bytes) {
    std::istringstream in(bytes, std::ios::in | std::ios::binary);
    dict.Read(&in);
}

// A run without data becomes an empty string, so a missing value and an empty one look alike to
// the caller.
inline std::u16string units(const quarbit_private::UnicodeRun& run) {
    const char16_t* data = reinterpret_cast<const char16_t*>(run.GetData());
    return data ? std::u16string(data, run.GetLength()) : std::u16string();
}

// The units are copied before the temporary returned by Lookup is destroyed at the end of the
// statement.
inline std::u16string lookup(Dictionary& dict, const char* literal,
                             const quarbit::EncodingInfo* info = nullptr) {
    return units(dict.Lookup(literal, info).GetRun());
}

// Every (key, value) the iteration yields, in order; a key yielded twice appears twice.
inline std::vector<std::pair<std::string, std::u16string>> dumpAll(Dictionary& dict) {
    // The value belongs to the key just yielded, so it is fetched before the next NextKey. A null
    // key is left out of the list but still passed to Release. If a pass is already under way,
    // only its remaining keys are listed.
    std::vector<std::pair<std::string, std::u16string>> out;
    while (dict.HasMoreKey()) {
        char* key = dict.NextKey();
        quarbit_private::UnicodeRun value;
        const bool hasValue = dict.CurrentValue(value);
        if (key) out.emplace_back(std::string(key), hasValue ? units(value) : u"<no value>");
        Dictionary::Release(&key);
    }
    return out;
}

// The same as a map (for comparing dictionaries without duplicate keys).
inline std::map<std::string, std::u16string> contents(Dictionary& dict) {
    std::map<std::string, std::u16string> out;
    // If a key is yielded twice, the later value replaces the earlier one.
    for (auto& [key, value] : dumpAll(dict)) out[key] = value;
    return out;
}

// UTF-16 bytes of a text, without a mark.
inline std::string utf16(const std::u16string& text, bool bigEndian) {
    // The bytes are split by shifting, so the result does not depend on the machine: U+20AC gives
    // AC 20 in little-endian and 20 AC in big-endian order.
    std::string out;
    for (char16_t u : text) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}
inline std::string utf16le(const std::u16string& text) { return "\xFF\xFE" + utf16(text, false); }
inline std::string utf16be(const std::u16string& text) { return "\xFE\xFF" + utf16(text, true); }

// Little builders for hand-made compiled files.
inline std::string magic() { return std::string("Lexvana Binary Format", 21); }
// Gives the bytes in the order of the machine running the test. The width is that of T, so the
// caller must pass a value of exactly the field's type.
template <typename T>
inline std::string host(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}
// Gives the highest byte first on any machine: for the 16-bit value 0x1234 the shifts are 8 and 0,
// giving 12 34. Widening to 64 bits keeps the shifts defined for narrow types.
template <typename T>
inline std::string be(T v) {
    std::string out;
    for (size_t i = 0; i < sizeof(T); ++i)
        out += static_cast<char>((uint64_t(v) >> (8 * (sizeof(T) - 1 - i))) & 0xFF);
    return out;
}

inline std::string text(const std::vector<dictwriter::Entry>& entries, dictwriter::TextForm form) {
    std::ostringstream out(std::ios::out | std::ios::binary);
    dictwriter::writeText(out, entries, form);
    return out.str();
}
inline std::string compiled10(const std::vector<dictwriter::Entry>& entries, bool utf8 = false) {
    std::ostringstream out(std::ios::out | std::ios::binary);
    dictwriter::writeCompiled10(out, entries, utf8);
    return out.str();
}
inline std::string compiled15(const std::vector<dictwriter::Entry>& entries, bool utf8 = false) {
    std::ostringstream out(std::ios::out | std::ios::binary);
    dictwriter::writeCompiled15(out, entries, utf8);
    return out.str();
}
inline std::string records10(const std::vector<dictwriter::Record>& records, bool utf8 = false) {
    std::ostringstream out(std::ios::out | std::ios::binary);
    dictwriter::writeCompiled10Records(out, records, utf8);
    return out.str();
}
inline std::string records15(const std::vector<dictwriter::Record>& records, bool utf8 = false) {
    std::ostringstream out(std::ios::out | std::ios::binary);
    dictwriter::writeCompiled15Records(out, records, utf8);
    return out.str();
}
// The header text is set on each call, so files built here carry one; the base id stays at the
// default of the options.
inline std::string compiled2x(const std::vector<dictwriter::Entry>& entries, int minor = 1,
                              bool bigEndian = false) {
    std::ostringstream out(std::ios::out | std::ios::binary);
    dictwriter::FastArrayOptions options;
    options.minor = minor;
    options.bigEndian = bigEndian;
    options.headerText = "test header";
    dictwriter::writeCompiled2x(out, entries, options);
    return out.str();
}

inline std::string compiled30(const std::vector<dictwriter::Entry>& entries) {
    std::ostringstream out(std::ios::out | std::ios::binary);
    dictwriter::writeCompiled30(out, entries);
    return out.str();
}

// The hash covers the key's bytes without a terminator, and the cast keeps its low 16 bits.
inline uint16_t bucketOf(const std::string& key) {
    return static_cast<uint16_t>(
        HashFunc(reinterpret_cast<const unsigned char*>(key.data()), key.size()));
}

}  // namespace dicttest
