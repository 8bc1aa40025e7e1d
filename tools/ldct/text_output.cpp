// SPDX-License-Identifier: MIT
// text_output.cpp -- UTF-8, JSON and text-form writing of dictionary keys and values.
#include "text_output.h"

#include <cstdint>
#include <cstdio>

#include "dictwriter.h"
#include "platform.h"

namespace ldct {
namespace {

// Turns dictionary keys and values, held as byte strings and UTF-16 units, into UTF-8, JSON
// literals and text-dictionary lines, and decodes UTF-8 back into units. UTF-8 output goes through
// appendUnits, which appendUtf8 calls for a whole string and jsonString for one character at a
// time. jsonString splits its input with forEachCharacter, so that a surrogate pair reaches the
// codec in one piece while a lone surrogate gets an escape instead. No state outlives a call.
bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The UTF-8 form of `count` UTF-16 units, through the library's codec (an unpaired
// surrogate becomes "?").
void appendUnits(std::string& out, const char16_t* units, std::size_t count) {
    const uint16_t* u = reinterpret_cast<const uint16_t*>(units);
    const std::size_t at = out.size();
    // The first resize makes room for the computed length so the codec can write in place behind
    // the existing text; the second cuts the string to the count the codec returns.
    out.resize(at + oobe_platform::utf8EncodedLength(u, count));
    out.resize(at + oobe_platform::utf8Encode(u, count, reinterpret_cast<unsigned char*>(&out[at]),
                                              out.size() - at));
}

// Walks `units` as characters: calls emit(unit, isLoneSurrogate, start, count) for each,
// where start and count are the character's one or two units and unit is its first.
template <typename Emit>
void forEachCharacter(const std::u16string& units, Emit emit) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        // The bounds test comes before units[i + 1], so a high surrogate in last place counts as
        // lone. D83D DE00 gives one call with count 2; D83D 0041 gives two calls, the first marked
        // lone.
        if (isHighSurrogate(u) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
            emit(u, false, &units[i], 2);
            ++i;
        } else {
            emit(u, isHighSurrogate(u) || isLowSurrogate(u), &units[i], 1);
        }
    }
}

void appendAscii(std::u16string& out, const char* text) {
    // Without the cast through unsigned char, a byte such as 0xE9 would sign-extend to 0xFFE9
    // where plain char is signed.
    for (; *text; ++text) out += char16_t(static_cast<unsigned char>(*text));
}

}  // namespace

void appendUtf8(std::string& out, const std::u16string& units) {
    appendUnits(out, units.data(), units.size());
}

std::u16string widenKey(const std::string& key) {
    std::u16string wide;
    wide.reserve(key.size());
    for (unsigned char byte : key) wide += char16_t(byte);
    return wide;
}

bool decodeUtf8(const std::string& text, std::u16string& units) {
    units.clear();
    units.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t cp;
        std::size_t extra;
        if (b < 0x80) {
            cp = b;
            extra = 0;
        } else if (b >= 0xC2 && b <= 0xDF) {
            cp = b & 0x1F;
            extra = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0F;
            extra = 2;
        } else if (b >= 0xF0 && b <= 0xF4) {
            cp = b & 0x07;
            extra = 3;
        } else {
            // Bytes 0x80 to 0xC1 and 0xF5 upwards cannot start a character: they are continuation
            // bytes, leads of overlong two-byte forms, or leads beyond U+10FFFF.
            return false;
        }
        // The last byte of the sequence sits at i + extra and must exist before the loop reads it.
        if (i + extra >= text.size() && extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC starts at 0x2, becomes 0x82, then
            // 0x20AC.
            cp = (cp << 6) | (t & 0x3F);
        }
        // Overlong forms, surrogates and values above U+10FFFF are not UTF-8.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp > 0xFFFF) {
            // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its lower
            // ten, 0x200, give DE00.
            units += char16_t(0xD800 + ((cp - 0x10000) >> 10));
            units += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            units += char16_t(cp);
        }
        i += extra + 1;
    }
    return true;
}

std::u16string decodeName(const std::string& name) {
    std::u16string units;
    return decodeUtf8(name, units) ? units : widenKey(name);
}

std::string jsonString(const std::u16string& units) {
    std::string out;
    out.reserve(units.size() + 2);
    out += '"';
    forEachCharacter(
        units, [&out](char16_t cp, bool lone, const char16_t* start, std::size_t count) {
            char escape[8];
            switch (cp) {
                case '"':
                    out += "\\\"";
                    return;
                case '\\':
                    out += "\\\\";
                    return;
                case '\n':
                    out += "\\n";
                    return;
                case '\r':
                    out += "\\r";
                    return;
                case '\t':
                    out += "\\t";
                    return;
                case '\b':
                    out += "\\b";
                    return;
                case '\f':
                    out += "\\f";
                    return;
                default:
                    break;
            }
            // The codec would turn a lone surrogate into "?", so it must be caught here. The first
            // unit of a valid pair has lone false and goes on to appendUnits with both units.
            if (cp < 0x20 || cp == 0x7F || lone) {
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
                out += escape;
                return;
            }
            appendUnits(out, start, count);
        });
    out += '"';
    return out;
}

std::u16string textLine(const std::string& key, const std::u16string& value) {
    std::u16string line;
    line.reserve(key.size() + value.size() + 8);
    line += u'"';
    appendAscii(line, "$$$");
    line += widenKey(key);
    line += u'=';
    line += dictwriter::escapeTextValue(value, true);
    line += u'"';
    line += u'\n';
    return line;
}

}  // namespace ldct
