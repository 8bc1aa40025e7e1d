// text_output.cpp -- UTF-8, JSON and text-form writing of dictionary keys and values.
#include "text_output.h"

#include <cstdio>

namespace ldct {
namespace {

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void appendCodePoint(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Walks `units` as characters: calls emit(codePoint, isLoneSurrogate) for each.
template <typename Emit>
void forEachCharacter(const std::u16string& units, Emit emit) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (isHighSurrogate(u) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
            const char32_t cp =
                0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
            emit(cp, false);
            ++i;
        } else {
            emit(char32_t(u), isHighSurrogate(u) || isLowSurrogate(u));
        }
    }
}

void appendHex4(std::u16string& out, char16_t u) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) out += char16_t(kDigits[(u >> shift) & 0xF]);
}

void appendAscii(std::u16string& out, const char* text) {
    for (; *text; ++text) out += char16_t(static_cast<unsigned char>(*text));
}

}  // namespace

void appendUtf8(std::string& out, const std::u16string& units) {
    forEachCharacter(units, [&out](char32_t cp, bool lone) {
        if (lone)
            out += '?';
        else
            appendCodePoint(out, cp);
    });
}

std::u16string widenKey(const std::string& key) {
    std::u16string wide;
    wide.reserve(key.size());
    for (unsigned char byte : key) wide += char16_t(byte);
    return wide;
}

std::string jsonString(const std::u16string& units) {
    std::string out;
    out.reserve(units.size() + 2);
    out += '"';
    forEachCharacter(units, [&out](char32_t cp, bool lone) {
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
        if (cp < 0x20 || cp == 0x7F || lone) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
            out += escape;
            return;
        }
        appendCodePoint(out, cp);
    });
    out += '"';
    return out;
}

std::u16string escapeTextValue(const std::u16string& value) {
    std::u16string out;
    out.reserve(value.size() + value.size() / 8 + 2);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char16_t u = value[i];
        const bool last = i + 1 == value.size();
        const bool lone = (isHighSurrogate(u) && (last || !isLowSurrogate(value[i + 1]))) ||
                          (isLowSurrogate(u) && (i == 0 || !isHighSurrogate(value[i - 1])));
        switch (u) {
            case u'\\':
                if (last)
                    appendAscii(out, "#{U+005C}");
                else
                    appendAscii(out, "\\\\");
                continue;
            case u'^':
                appendAscii(out, "^^");
                continue;
            case u'"':
                appendAscii(out, "\\\"");
                continue;
            case u'\n':
                appendAscii(out, "\\n");
                continue;
            case u'\r':
                appendAscii(out, "\\r");
                continue;
            case u'#':
                if (!last && value[i + 1] == u'{')
                    appendAscii(out, "#{U+0023}");
                else
                    out += u;
                continue;
            default:
                break;
        }
        if (u == 0 || u == 0x2028 || u == 0x2029 || lone) {
            appendAscii(out, "#{U+");
            appendHex4(out, u);
            out += u'}';
            continue;
        }
        out += u;
    }
    return out;
}

std::string textKeyProblem(const std::string& key) {
    for (std::size_t i = 0; i < key.size(); ++i) {
        switch (static_cast<unsigned char>(key[i])) {
            case '=':
                return "it holds an equals sign, which would end the key";
            case '"':
                // Keys resolve no escapes, but a backslash before the mark keeps the mark
                // from closing the entry, and both stay in the key.
                if (i > 0 && key[i - 1] == '\\') break;
                return "it holds a quotation mark, which would end the line's entry";
            case '\n':
            case '\r':
                return "it holds a line end";
            case 0:
                return "it holds a 0 byte";
            default:
                break;
        }
    }
    return std::string();
}

std::u16string textLine(const std::string& key, const std::u16string& value) {
    std::u16string line;
    line.reserve(key.size() + value.size() + 8);
    line += u'"';
    appendAscii(line, "$$$");
    line += widenKey(key);
    line += u'=';
    line += escapeTextValue(value);
    line += u'"';
    line += u'\n';
    return line;
}

}  // namespace ldct
