// SPDX-License-Identifier: MIT
// writer_text.cpp -- the text dictionary writer: one quoted "$$$key=value" line per
// entry, in UTF-16 (either byte order, with a byte-order mark) or UTF-8 (no mark).
// Values are escaped so that the reader's escape passes give back exactly the stored
// code units.
#include <string>

#include "dictwriter.h"
#include "writer_util.h"

namespace dictwriter {
namespace {

// "#{U+XXXX}": a numeric character reference, resolved by the reader's second pass after
// the backslash and caret pass, so it is the one spelling that passes every unit through.
void appendReference(std::u16string& out, char16_t unit) {
    static const char kHex[] = "0123456789ABCDEF";
    out += u"#{U+";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += static_cast<char16_t>(kHex[(unit >> shift) & 0xF]);
    out += u'}';
}

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

// The reader resolves backslash and caret escapes first and #{...} references second, and
// finds the entry between the first and the next quotation mark that no backslash precedes;
// so:
//  - backslash, caret: doubled (a doubled escape character gives itself back);
//    a backslash as the last unit is written as a reference instead, because "\\" right
//    before the closing quotation mark would keep that mark from closing the entry;
//  - quotation mark, line feed, carriage return: \" \n \r;
//  - "#" followed by "{": the "#" becomes #{U+0023}, so no reference is formed;
//  - units that end a line or the text (U+0000, U+2028, U+2029), and, in UTF-8, unpaired
//    surrogates (which UTF-8 cannot carry): written as references.
std::u16string escapeTextValue(const std::u16string& value, bool utf8) {
    std::u16string out;
    out.reserve(value.size() + value.size() / 8 + 4);
    for (size_t i = 0; i < value.size(); ++i) {
        const char16_t u = value[i];
        const bool last = i + 1 == value.size();
        switch (u) {
            case u'\\':
                if (last) {
                    appendReference(out, u);
                } else {
                    out += u"\\\\";
                }
                continue;
            case u'^':
                out += u"^^";
                continue;
            case u'"':
                out += u"\\\"";
                continue;
            case u'\n':
                out += u"\\n";
                continue;
            case u'\r':
                out += u"\\r";
                continue;
            case u'#':
                if (!last && value[i + 1] == u'{') {
                    appendReference(out, u);
                } else {
                    out += u;
                }
                continue;
            case 0x0000:
            case 0x2028:
            case 0x2029:
                appendReference(out, u);
                continue;
            default:
                break;
        }
        if (utf8 && isHighSurrogate(u) && !last && isLowSurrogate(value[i + 1])) {
            out += u;
            out += value[++i];
            continue;
        }
        if (utf8 && (isHighSurrogate(u) || isLowSurrogate(u))) {
            appendReference(out, u);
            continue;
        }
        out += u;
    }
    return out;
}

// Keys are stored as bytes with no escape processing, so some bytes cannot be written:
// "=" (ends the key), NUL, CR and LF (end the line), and a quotation mark that no backslash
// precedes (would close the entry).
std::string textKeyProblem(const std::string& key) {
    for (size_t i = 0; i < key.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        if (c == '=') return "an equals sign";
        if (c == 0 || c == '\n' || c == '\r') return "a NUL, carriage return or line feed";
        if (c == '"' && (i == 0 || key[i - 1] != '\\'))
            return "a quotation mark not preceded by a backslash";
    }
    return std::string();
}

namespace {

void putUnits(std::ostream& out, const std::u16string& line, TextForm form) {
    std::string bytes;
    if (form == TextForm::Utf8) {
        bytes = detail::toUtf8(line, "a line");
    } else {
        bytes.reserve(line.size() * 2);
        const bool big = form == TextForm::Utf16BE;
        for (char16_t u : line) {
            const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
            bytes += big ? hi : lo;
            bytes += big ? lo : hi;
        }
    }
    detail::put(out, bytes.data(), bytes.size());
}

}  // namespace

void writeText(std::ostream& out, const std::vector<Entry>& entries, TextForm form) {
    if (form == TextForm::Utf16LE) detail::put(out, "\xFF\xFE", 2);
    if (form == TextForm::Utf16BE) detail::put(out, "\xFE\xFF", 2);
    std::u16string line;
    for (const Entry& entry : entries) {
        const std::string problem = textKeyProblem(entry.key);
        if (!problem.empty()) {
            throw std::runtime_error("dictwriter: the text form cannot hold a key with " + problem +
                                     " (key \"" + entry.key + "\")");
        }
        // "$$$" always: it keeps a key that starts with a dollar sign intact.
        line.assign(u"\"$$$");
        // Each key byte is the code unit of the same value; the reader keeps the low byte.
        for (unsigned char c : entry.key) line += static_cast<char16_t>(c);
        line += u'=';
        line += escapeTextValue(entry.value, form == TextForm::Utf8);
        line += u"\"\n";
        putUnits(out, line, form);
    }
}

}  // namespace dictwriter
