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

// A unit that stands for itself in any value (none of those the switch below escapes).
bool passesAsItIs(char16_t u) {
    if (u >= 0xD800 && u <= 0xDFFF) return false;  // surrogates: see below
    switch (u) {
        case u'\\':
        case u'^':
        case u'"':
        case u'\n':
        case u'\r':
        case u'#':
        case 0x0000:
        case 0x2028:
        case 0x2029:
            return false;
        default:
            return true;
    }
}

void appendEscaped(std::u16string& out, std::u16string_view value, bool utf8) {
    for (size_t i = 0; i < value.size(); ++i) {
        // Units that stand for themselves go in whole runs.
        size_t plain = i;
        while (plain < value.size() && passesAsItIs(value[plain])) ++plain;
        if (plain != i) {
            out.append(value.data() + i, plain - i);
            i = plain;
            if (i == value.size()) break;
        }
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
}

// Keys are stored as bytes with no escape processing, so some bytes cannot be written:
// "=" (ends the key), NUL, CR and LF (end the line), and a quotation mark that no backslash
// precedes (would close the entry).
const char* keyProblem(std::string_view key) {
    for (size_t i = 0; i < key.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        if (c == '=') return "an equals sign";
        if (c == 0 || c == '\n' || c == '\r') return "a NUL, carriage return or line feed";
        if (c == '"' && (i == 0 || key[i - 1] != '\\'))
            return "a quotation mark not preceded by a backslash";
    }
    return nullptr;
}

}  // namespace

std::u16string escapeTextValue(const std::u16string& value, bool utf8) {
    std::u16string out;
    out.reserve(value.size() + value.size() / 8 + 4);
    appendEscaped(out, value, utf8);
    return out;
}

// Keys are stored as bytes with no escape processing, so some bytes cannot be written:
// "=" (ends the key), NUL, CR and LF (end the line), and a quotation mark that no backslash
// precedes (would close the entry).
std::string textKeyProblem(const std::string& key) {
    const char* problem = keyProblem(key);
    return problem ? std::string(problem) : std::string();
}

void writeText(std::ostream& out, const std::vector<Entry>& entries, TextForm form) {
    writeText(out, viewsOf(entries), form);
}

void writeText(std::ostream& out, std::initializer_list<Entry> entries, TextForm form) {
    writeText(out, std::vector<Entry>(entries), form);
}

void writeText(std::ostream& stream, const std::vector<EntryView>& entries, TextForm form) {
    for (const EntryView& entry : entries) {
        if (const char* problem = keyProblem(entry.key)) {
            throw std::runtime_error("dictwriter: the text form cannot hold a key with " +
                                     std::string(problem) + " (key \"" + std::string(entry.key) +
                                     "\")");
        }
    }
    detail::Sink out(stream);
    if (form == TextForm::Utf16LE) out.bytes("\xFF\xFE", 2);
    if (form == TextForm::Utf16BE) out.bytes("\xFE\xFF", 2);
    const bool utf8 = form == TextForm::Utf8;
    std::u16string line;
    for (const EntryView& entry : entries) {
        // "$$$" always: it keeps a key that starts with a dollar sign intact.
        line.assign(u"\"$$$");
        // Each key byte is the code unit of the same value; the reader keeps the low byte.
        for (unsigned char c : entry.key) line += static_cast<char16_t>(c);
        line += u'=';
        appendEscaped(line, entry.value, utf8);
        line += u"\"\n";
        // Escaped for UTF-8, the line holds no unpaired surrogate.
        if (utf8)
            out.utf8(line);
        else
            out.units(line, form == TextForm::Utf16BE);
    }
    out.finish();
}

}  // namespace dictwriter
