// SPDX-License-Identifier: MIT
// xml_depth.cpp -- follows XML text the way TinyXML's parser does, without recursion, to
// find how deeply it would nest elements before the parser is trusted with it.
//
// The walk only needs to agree with TinyXML where TinyXML succeeds: where TinyXML would stop
// with an error it recurses no deeper, so walking on is harmless, and where this walk sees
// an error or an ambiguity it refuses the text.
#include "xml_depth.h"

#include <cstring>

namespace oobe_xml {
namespace {

using Byte = unsigned char;

// How TinyXML takes multi-byte text: byte by byte until the document is known to be UTF-8.
enum class Mode { Unknown, Utf8, Legacy };

// Where the walk stands after one step: going on, at the end of the text, or refused.
enum class Step { Go, End, Refuse };

// TinyXML's white space is isspace() plus CR and LF; in the C locale that is these six.
// (A locale may count further bytes above 0x7F; those are refused wherever it matters.)
bool isSpace(Byte c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isAsciiAlpha(Byte c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// TinyXML takes every byte from 0x7F up as a letter.
bool isNameStart(Byte c) { return c >= 0x7F || isAsciiAlpha(c) || c == '_'; }

bool isNameChar(Byte c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

bool startsWith(const Byte* p, const char* prefix) {
    return std::strncmp(reinterpret_cast<const char*>(p), prefix, std::strlen(prefix)) == 0;
}

// ASCII case-insensitive prefix test; p is never read past its terminator.
bool startsWithNoCase(const Byte* p, const char* prefix) {
    for (; *prefix; ++p, ++prefix) {
        Byte c = *p;
        if (c >= 'A' && c <= 'Z') c = static_cast<Byte>(c - 'A' + 'a');
        if (c != static_cast<Byte>(*prefix)) return false;
    }
    return true;
}

const Byte* find(const Byte* p, Byte c) {
    return reinterpret_cast<const Byte*>(std::strchr(reinterpret_cast<const char*>(p), c));
}

const Byte* find(const Byte* p, const char* text) {
    return reinterpret_cast<const Byte*>(std::strstr(reinterpret_cast<const char*>(p), text));
}

bool isQuote(Byte c) { return c == '"' || c == '\''; }

// Bytes TinyXML takes as one character from a lead byte on in UTF-8 (its byte table: 0xC2
// to 0xDF two, 0xE0 to 0xEF three, 0xF0 to 0xF4 four, every other byte one).
unsigned utf8Span(Byte c) {
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 1;
}

// The first byte at or after a position that is one of a set, remembered: the walk only
// moves forward, so each byte of the text is searched over about once, however many
// character references ask.
class NextOf {
public:
    explicit NextOf(const char* set) : set_(set) {}

    // The first byte of the set at or after p, or null when there is none.
    const Byte* from(const Byte* p) {
        if (!searched_ || p < searchedFrom_ || (found_ && p > found_)) {
            searched_ = true;
            searchedFrom_ = p;
            found_ =
                reinterpret_cast<const Byte*>(std::strpbrk(reinterpret_cast<const char*>(p), set_));
        }
        return found_;
    }

private:
    const char* set_;
    bool searched_ = false;
    const Byte* searchedFrom_ = nullptr;
    const Byte* found_ = nullptr;
};

// What the walk looks ahead for at character references.
struct Lookahead {
    NextOf semicolon{";"};
    NextOf textEnd{"<\"'"};
};

// Text that TinyXML reads character by character (element text, quoted attribute values),
// from p up to `end` or the terminator. Two things there may swallow bytes: a character
// reference "&#...;", which TinyXML may skip up to the first ';' after it, and in UTF-8 a
// lead byte, which takes the next bytes with it whatever they are. Either is harmless unless
// a swallowed byte would have ended the text or a quoted value, or was the terminator.
Step readText(const Byte*& p, Byte end, Mode mode, Lookahead& ahead) {
    for (; *p && *p != end; ++p) {
        if (*p == '&' && p[1] == '#') {
            const Byte* semicolon = ahead.semicolon.from(p + 2);
            if (!semicolon) continue;
            const Byte* stop = ahead.textEnd.from(p + 2);
            if (stop && stop < semicolon) return Step::Refuse;
        } else if (mode == Mode::Utf8 && utf8Span(*p) > 1) {
            for (unsigned i = 1; i < utf8Span(*p); ++i)
                if (p[i] == '\0' || p[i] == '<' || isQuote(p[i])) return Step::Refuse;
        }
    }
    return *p ? Step::Go : Step::End;
}

void skipSpace(const Byte*& p) {
    while (isSpace(*p)) ++p;
}

// One attribute, name="value", name='value' or name=value, from its name on. The encoding
// attribute of a declaration passes its raw value out through `value`.
Step attribute(const Byte*& p, Mode mode, Lookahead& ahead, const Byte** valueStart,
               const Byte** valueEnd) {
    if (!isNameStart(*p)) return Step::Refuse;
    while (isNameChar(*p)) ++p;
    skipSpace(p);
    if (!*p) return Step::End;
    if (*p != '=') return Step::Refuse;
    ++p;
    skipSpace(p);
    if (!*p) return Step::End;
    if (isQuote(*p)) {
        const Byte quote = *p++;
        if (valueStart) *valueStart = p;
        const Step step = readText(p, quote, mode, ahead);
        if (step != Step::Go) return step;
        if (valueEnd) *valueEnd = p;
        ++p;  // the closing quote
        return *p ? Step::Go : Step::End;
    }
    if (valueStart) *valueStart = p;
    for (; *p && !isSpace(*p) && *p != '/' && *p != '>'; ++p)
        if (isQuote(*p) || *p >= 0x80) return Step::Refuse;
    if (valueEnd) *valueEnd = p;
    return *p ? Step::Go : Step::End;
}

// A start tag after its '<': the name, the attributes, then '>' (the element is open) or
// "/>" (it is empty).
Step startTag(const Byte*& p, Mode mode, Lookahead& ahead, bool* open) {
    while (isNameChar(*p)) ++p;
    for (unsigned attributes = 0;; ++attributes) {
        // TinyXML looks each new attribute up among those before it.
        if (attributes > kMaxAttributes) return Step::Refuse;
        skipSpace(p);
        if (!*p) return Step::End;
        if (*p == '/') {
            if (p[1] != '>') return Step::Refuse;
            p += 2;
            *open = false;
            return Step::Go;
        }
        if (*p == '>') {
            ++p;
            *open = true;
            return Step::Go;
        }
        const Step step = attribute(p, mode, ahead, nullptr, nullptr);
        if (step != Step::Go) return step;
    }
}

// The encoding a declaration's raw encoding value gives the rest of the document. A value
// that needs decoding, or that a locale could read differently, counts as UTF-8, the mode
// with more to check.
Mode modeForEncoding(const Byte* begin, const Byte* end) {
    if (begin == end) return Mode::Utf8;
    for (const Byte* q = begin; q < end; ++q)
        if (!isAsciiAlpha(*q) && !(*q >= '0' && *q <= '9') && *q != '-' && *q != '_' && *q != '.')
            return Mode::Utf8;
    if (startsWithNoCase(begin, "utf-8") || startsWithNoCase(begin, "utf8")) return Mode::Utf8;
    return Mode::Legacy;
}

// A declaration after "<?xml": TinyXML reads the attributes version, encoding and standalone
// (by name prefix) and steps over any other word, up to '>'.
Step declaration(const Byte*& p, Mode mode, Lookahead& ahead, Mode* declared) {
    const Byte* encodingStart = nullptr;
    const Byte* encodingEnd = nullptr;
    for (;;) {
        if (*p == '>') {
            ++p;
            break;
        }
        skipSpace(p);
        if (!*p) return Step::End;
        if (*p == '>') continue;
        if (startsWith(p, "version") || startsWith(p, "standalone")) {
            const Step step = attribute(p, mode, ahead, nullptr, nullptr);
            if (step != Step::Go) return step;
        } else if (startsWith(p, "encoding")) {
            encodingStart = encodingEnd = nullptr;
            const Step step = attribute(p, mode, ahead, &encodingStart, &encodingEnd);
            if (step != Step::Go) return step;
        } else if (startsWithNoCase(p, "version") || startsWithNoCase(p, "standalone") ||
                   startsWithNoCase(p, "encoding")) {
            return Step::Refuse;  // matched by TinyXML only as far as the locale's tolower agrees
        } else {
            for (; *p && *p != '>' && !isSpace(*p); ++p)
                if (*p >= 0x80) return Step::Refuse;
        }
    }
    *declared = encodingStart ? modeForEncoding(encodingStart, encodingEnd) : Mode::Utf8;
    return *p ? Step::Go : Step::End;
}

// Moves p past the first `text` after it; End when there is none.
Step skipPast(const Byte*& p, const char* text) {
    const Byte* found = find(p, text);
    if (!found) return Step::End;
    p = found + std::strlen(text);
    return *p ? Step::Go : Step::End;
}

Step skipPast(const Byte*& p, Byte c) {
    const Byte* found = find(p, c);
    if (!found) return Step::End;
    p = found + 1;
    return *p ? Step::Go : Step::End;
}

}  // namespace

bool parsesWithinDepth(const char* text, bool forcedUtf8, unsigned maxDepth) {
    if (!text) return false;
    const Byte* p = reinterpret_cast<const Byte*>(text);
    Mode mode = forcedUtf8 || startsWith(p, "\xEF\xBB\xBF") ? Mode::Utf8 : Mode::Unknown;
    unsigned depth = 0;
    Lookahead ahead;
    for (;;) {
        Step step = readText(p, '<', mode, ahead);
        if (step == Step::Go) {
            if (p[1] == '/') {
                // An end tag; at the top level TinyXML reads it as an unknown node.
                if (depth > 0) --depth;
                step = skipPast(p, '>');
            } else if (startsWithNoCase(p, "<?xml")) {
                // Inside an element a declaration is no XML; only the top level is followed.
                if (depth > 0) return false;
                p += 5;
                Mode declared = mode;
                step = declaration(p, mode, ahead, &declared);
                if (mode == Mode::Unknown) mode = declared;
            } else if (startsWith(p, "<!--")) {
                p += 4;
                step = skipPast(p, "-->");
            } else if (startsWith(p, "<![CDATA[")) {
                p += 9;
                step = skipPast(p, "]]>");
            } else if (isNameStart(p[1])) {
                ++p;
                bool open = false;
                step = startTag(p, mode, ahead, &open);
                if (step == Step::Go && open && ++depth > maxDepth) return false;
            } else {
                // "<!DOCTYPE", "<?target" and anything else: TinyXML's unknown node, to '>'.
                step = skipPast(p, '>');
            }
        }
        if (step == Step::End) return true;
        if (step == Step::Refuse) return false;
    }
}

}  // namespace oobe_xml
