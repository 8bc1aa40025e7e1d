// SPDX-License-Identifier: MIT
// text_lint.cpp -- the line-by-line report of `ldct check` on a text dictionary.
#include "text_lint.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "Dictionary.h"
#include "DictionaryEntry.h"
#include "DictionaryReader.h"
#include "UnicodeRun.h"
#include "UnicodeUtil.h"
#include "platform.h"
#include "quarbit_types.h"
#include "text_output.h"

namespace ldct {
namespace {

using quarbit_private::DictionaryEntry;
using quarbit_private::UnicodeRun;

constexpr char16_t kQuote = u'"';
constexpr char16_t kBackslash = u'\\';
constexpr char16_t kCaret = u'^';
// The limit is odd, so a UTF-16 value fits up to 32767 units (65534 bytes); one unit more makes
// 65536 and is over. Keys are measured at one byte per unit.
constexpr unsigned long kStoreLimit = 65535;  // bytes of a key or value in the fast-array store
// A rejected line is shown up to this many code units, so that a report stays readable (and
// small) whatever the length of the line.
constexpr std::size_t kShownLineUnits = 200;

// The two halves of a UTF-16 pair. The checks below use them to keep a pair whole when a text is
// cut, named or quoted in a message.
bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
// White space around the quotation marks, where it is harmless; a byte-order mark there has
// a warning of its own.
bool isSpace(char16_t u) { return u == u' ' || u == u'\t' || u == 0xFEFF; }

// The count is explicit because callers pass slices from the middle of a line, which no zero unit
// ends.
std::string utf8(const char16_t* units, std::size_t count) {
    std::string out;
    appendUtf8(out, std::u16string(units, count));
    return out;
}
std::string utf8(const std::u16string& units) { return utf8(units.data(), units.size()); }

// At most `limit` units of a text for a message, with "..." when it was cut.
std::string excerpt(const char16_t* units, std::size_t count, std::size_t limit = 40) {
    if (count <= limit) return utf8(units, count);
    std::size_t cut = limit;
    // If the last unit kept is the first half of a surrogate pair, the cut moves back by one so
    // that no lone half reaches the UTF-8 output. With a limit of 40 such a text shows 39 units.
    // This reads the unit before the cut, so the limit must be at least 1.
    if (isHighSurrogate(units[cut - 1])) --cut;
    return utf8(units, cut) + "...";
}

// Pads to four hex digits and grows beyond that: 0x141 gives U+0141, 0x1F600 gives U+1F600. Even
// eight digits fit the 16-byte buffer with the ending zero.
std::string codePointName(uint32_t cp) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
    return text;
}

// What the library makes of an escape character followed by `unit`: the one unit the pair
// becomes, or -1 when the pair matches no escape and stays as written. Asked of the
// library's own conversion, once per pair.
class EscapeOracle {
public:
    // The result is wider than a unit so that -1 can't collide with a real one, which lies between
    // 0 and 65535.
    int32_t resolve(char16_t escape, char16_t unit) {
        // Both units are packed into one map key, the escape character in the high half, so the
        // same letter after a backslash and after a caret is cached separately.
        const uint32_t pair = (uint32_t(escape) << 16) | unit;
        auto found = cache_.find(pair);
        if (found != cache_.end()) return found->second;
        const unsigned short units[2] = {escape, unit};
        const UnicodeRun run = DictionaryEntry::ConvertEscapeSequences(units, 2);
        // Two units go in, so a result of length one means that the library replaced the pair. Any
        // other length is taken as no escape.
        const int32_t result = run.GetLength() == 1 ? int32_t(run.GetData()[0]) : -1;
        cache_.emplace(pair, result);
        return result;
    }
    // Whether the text from a '#' to the first '}' after it is one reference.
    static bool referenceResolves(const char16_t* units, std::size_t count) {
        // The caller passes at least three units, '#', '{' and '}', so a result of one unit can
        // only come from a conversion. Text that the library leaves alone keeps its length.
        const UnicodeRun run = DictionaryEntry::ConvertEscapeSequencesISO(
            reinterpret_cast<const unsigned short*>(units), count);
        return run.GetLength() == 1;
    }

private:
    std::unordered_map<uint32_t, int32_t> cache_;
};

// What a raw look at the bytes tells: the byte-order mark, a UTF-16 look without one, a
// UTF-8 mark, and whether a NUL ends the text before the end of the file.
struct RawFacts {
    bool unicode = false;  // a UTF-16 byte-order mark
    const char* utf16Guess = nullptr;  // "little-endian" or "big-endian", without a mark
    bool utf8Mark = false;
    bool endsAtNul = false;
    unsigned long long bytesAfterNul = 0;
    bool nonAscii = false;  // multibyte text with a byte above 0x7F (before any ending NUL)
    bool validUtf8 = true;  // ... and all of it is well-formed UTF-8
};

// A UTF-8 check fed one byte at a time: no overlong forms, surrogates, values above
// U+10FFFF or cut sequences.
class Utf8Check {
public:
    void feed(unsigned char b) {
        if (!valid_) return;
        if (need_ == 0) {
            if (b < 0x80) return;
            if (b >= 0xC2 && b <= 0xDF) {
                need_ = 1;
            } else if (b >= 0xE0 && b <= 0xEF) {
                need_ = 2;
                low_ = b == 0xE0 ? 0xA0 : 0x80;
                high_ = b == 0xED ? 0x9F : 0xBF;
                return;
            } else if (b >= 0xF0 && b <= 0xF4) {
                need_ = 3;
                low_ = b == 0xF0 ? 0x90 : 0x80;
                high_ = b == 0xF4 ? 0x8F : 0xBF;
                return;
            } else {
                valid_ = false;
                return;
            }
            low_ = 0x80;
            high_ = 0xBF;
            return;
        }
        if (b < low_ || b > high_) {
            valid_ = false;
            return;
        }
        --need_;
        low_ = 0x80;
        high_ = 0xBF;
    }
    // The same for `count` bytes; says whether any of them is above 0x7F. Runs of ASCII
    // between characters go eight bytes at a time.
    bool feedRun(const unsigned char* bytes, std::size_t count) {
        bool nonAscii = false;
        std::size_t i = 0;
        while (i < count) {
            if (need_ == 0) {
                while (i + 8 <= count) {
                    uint64_t word;
                    std::memcpy(&word, bytes + i, 8);
                    if (word & 0x8080808080808080ull) break;
                    i += 8;
                }
                if (i == count) break;
            }
            if (bytes[i] >= 0x80) {
                nonAscii = true;
                // A text already found not to be UTF-8 has nothing more to tell but this.
                if (!valid_) break;
            }
            feed(bytes[i++]);
        }
        return nonAscii;
    }
    bool valid() const { return valid_ && need_ == 0; }

private:
    bool valid_ = true;
    int need_ = 0;
    unsigned char low_ = 0x80, high_ = 0xBF;
};

RawFacts rawScan(std::istream& in) {
    RawFacts facts;
    std::vector<unsigned char> head(64);
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    head.resize(static_cast<std::size_t>(in.gcount()));
    bool swap = false;
    std::size_t start = 0;
    if (head.size() >= 2) {
        const bool littleEndianHost = !quarbit::setEndian(quarbit::kLittleEndian);
        const unsigned short unit = littleEndianHost ? uint16_t(head[0] | (head[1] << 8))
                                                     : uint16_t((head[0] << 8) | head[1]);
        if (unit == 0xFEFF || unit == 0xFFFE) {
            facts.unicode = true;
            swap = unit == 0xFFFE;
            start = 2;
        }
    }
    if (!facts.unicode) {
        facts.utf8Mark = head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF;
        // Text of UTF-16 without a mark has a zero byte in every pair of mostly-ASCII
        // text; in multibyte text a zero byte ends a line or the text.
        const std::size_t pairs = head.size() / 2;
        std::size_t low = 0, high = 0;
        for (std::size_t i = 0; i < pairs; ++i) {
            const unsigned char a = head[2 * i], b = head[2 * i + 1];
            if (a != 0 && b == 0) ++low;
            if (a == 0 && b != 0) ++high;
        }
        if (pairs > 0 && high == 0 && low * 2 >= pairs && head[1] == 0)
            facts.utf16Guess = "little-endian";
        if (pairs > 0 && low == 0 && high * 2 >= pairs && head[0] == 0)
            facts.utf16Guess = "big-endian";
    }
    // The readers end the text at a zero unit (byte) at the start of a line; a zero inside
    // a line only ends that line.
    in.clear();
    in.seekg(static_cast<std::streamoff>(start), std::ios::beg);
    bool atLineStart = true;
    char chunk[1 << 16];
    int pending = -1;  // first byte of a unit cut by the chunk's end
    Utf8Check utf8;
    for (;;) {
        in.read(chunk, sizeof chunk);
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        if (!facts.unicode) {
            // Multibyte text a run at a time: only a NUL byte, and the line end before it,
            // matter beyond the UTF-8 check.
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(chunk);
            std::size_t i = 0;
            const std::size_t count = static_cast<std::size_t>(got);
            while (i < count) {
                if (facts.endsAtNul) {
                    facts.bytesAfterNul += count - i;
                    break;
                }
                const void* nul = std::memchr(bytes + i, 0, count - i);
                const std::size_t end =
                    nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - bytes)
                        : count;
                if (end > i) {
                    if (utf8.feedRun(bytes + i, end - i)) facts.nonAscii = true;
                    atLineStart = bytes[end - 1] == 0x0A || bytes[end - 1] == 0x0D;
                }
                if (!nul) break;
                utf8.feed(0);
                if (atLineStart) facts.endsAtNul = true;
                atLineStart = true;
                i = end + 1;
            }
            continue;
        }
        for (std::streamsize i = 0; i < got; ++i) {
            const unsigned char byte = static_cast<unsigned char>(chunk[i]);
            if (facts.endsAtNul) {
                ++facts.bytesAfterNul;
                continue;
            }
            unsigned unit;
            if (facts.unicode) {
                if (pending < 0) {
                    pending = byte;
                    continue;
                }
                const bool littleEndianHost = !quarbit::setEndian(quarbit::kLittleEndian);
                unit = littleEndianHost ? unsigned(pending | (byte << 8))
                                        : unsigned((pending << 8) | byte);
                if (swap) unit = ((unit & 0xFF) << 8) | (unit >> 8);
                pending = -1;
            } else {
                unit = byte;
                if (byte >= 0x80) facts.nonAscii = true;
                utf8.feed(byte);
            }
            if (unit == 0) {
                if (atLineStart) facts.endsAtNul = true;
                atLineStart = true;
            } else {
                atLineStart = unit == 0x0A || unit == 0x0D ||
                              (facts.unicode && (unit == 0x2028 || unit == 0x2029));
            }
        }
    }
    if (facts.endsAtNul && facts.bytesAfterNul == 0) facts.endsAtNul = false;
    facts.validUtf8 = utf8.valid();
    return facts;
}

class Linter {
public:
    Linter(const InputFile& input, const LintOptions& options, KeyRegistry& registry,
           const std::function<std::string(std::size_t)>& fileName,
           const std::function<void(const std::string&)>& emit)
        : input_(input), options_(options), registry_(registry), fileName_(fileName),
          emit_(emit) {}

    LintCounts run() {
        RawFacts facts;
        {
            std::unique_ptr<std::istream> raw = input_.stream();
            facts = rawScan(*raw);
        }
        // Read as multibyte text, UTF-16 falls apart into lines of a character or two; what
        // each of them would be warned of only follows from that one mistake.
        quiet_ = facts.utf16Guess != nullptr;
        if (facts.utf16Guess)
            warn(1,
                 std::string("the file looks like UTF-16 ") + facts.utf16Guess +
                     " text without a byte-order mark; it was read as multibyte text, "
                     "where a zero byte ends a line or the text (save it with a "
                     "byte-order mark)",
                 true);
        if (facts.utf8Mark)
            warn(1, "a UTF-8 byte-order mark starts the file; it is read as part of the first "
                    "line (save the file without it)");
        // A UTF-8 file read in a legacy encoding gives no error, only wrong characters (two
        // or three for each one meant); its bytes tell it apart from most legacy text.
        if (!facts.unicode && !facts.utf16Guess && facts.nonAscii && facts.validUtf8 &&
            !options_.encodingNamed && !oobe_platform::applicationTextEncodingIsUTF8()) {
            const std::string name = oobe_platform::applicationTextEncoding();
            warn(1,
                 "the file is UTF-8 (its non-ASCII bytes are all well-formed UTF-8) but was "
                 "read as " +
                     name +
                     ", the application's text encoding; name the file's encoding with "
                     "--input-encoding UTF-8 (or --input-encoding " +
                     name + " to keep this reading)");
        }
        std::unique_ptr<std::istream> stream = input_.stream();
        std::unique_ptr<quarbit_private::DictionaryReader> reader(
            quarbit_private::DictionaryReader::Make(stream.get()));
        unsigned long lineNumber = 1;
        bool afterCarriageReturn = false;
        bool endedAtNul = false;
        bool stopped = false;
        for (;;) {
            unsigned short* line = nullptr;
            try {
                line = reader->ReadALine();
            } catch (const HVErrException&) {
                counts_.conversionFailureFound = true;
                error(lineNumber, "this line cannot be converted from " + encodingName() +
                                      "; it and the rest of the file were not read");
                stopped = true;
                break;
            } catch (const quarbit_private::OSStatusException&) {
                counts_.conversionFailureFound = true;
                error(lineNumber,
                      encodingName() + " cannot be used; the rest of the file was not read");
                stopped = true;
                break;
            }
            if (!line) break;
            const unsigned short lineEnd = reader->LastLineEnd();
            // The empty "line" between a carriage return and its line feed is no line.
            if (afterCarriageReturn && line[0] == 0 && lineEnd == 0x000A) {
                afterCarriageReturn = false;
                continue;
            }
            const std::size_t length = quarbit_private::UnicodeUtil::StringLength(line);
            if (endedAtNul && length > 0)
                warn(lineNumber, "a NUL character inside this line ends it; the text after "
                                 "it is read as a line of its own");
            if (length > 0) lintLine(reinterpret_cast<const char16_t*>(line), length, lineNumber);
            if (lineEnd != 0) ++lineNumber;
            endedAtNul = lineEnd == 0;
            afterCarriageReturn = lineEnd == 0x000D;
        }
        if (!stopped && facts.endsAtNul)
            warn(lineNumber, "a NUL character at the start of this line ends the text; the "
                             "rest of the file (" +
                                 std::to_string(facts.bytesAfterNul) + " bytes) was not read");
        if (counts_.rejectedLines > options_.shownRejectedLines)
            emit_(input_.name() + ": " +
                  std::to_string(counts_.rejectedLines - options_.shownRejectedLines) +
                  " more rejected lines not shown");
        return counts_;
    }

private:
    // `explains`: a warning that explains the rejected or unconvertible lines after it, given
    // also when other warnings are not.
    void warn(unsigned long line, const std::string& text, bool explains = false) {
        // With warnings off, two kinds still pass: those marked as explaining, and the report of a
        // conversion failure.
        if (!options_.warnings && !counts_.conversionFailureFound && !explains) return;
        // In quiet mode the first warning passes because the count is still zero. Later ones are
        // neither shown nor counted.
        if (quiet_ && counts_.warnings > 0) return;
        ++counts_.warnings;
        emit_(input_.name() + ":" + std::to_string(line) + ": warning: " + text);
    }

    // A line the library stops reading at: reported in every mode.
    void error(unsigned long line, const std::string& text) {
        ++counts_.errors;
        emit_(input_.name() + ":" + std::to_string(line) + ": error: " + text);
    }

    // The encoding multibyte text is read in, for a message.
    std::string encodingName() const {
        const std::string name = oobe_platform::applicationTextEncoding();
        return options_.encodingNamed ? name : "the application's text encoding (" + name + ")";
    }

    void reject(unsigned long line, const std::string& reason, const char16_t* text,
                std::size_t length) {
        // Counted before the limit is tested, so the total covers the lines that are not shown as
        // well.
        ++counts_.rejectedLines;
        if (counts_.rejectedLines > options_.shownRejectedLines) return;
        emit_(input_.name() + ":" + std::to_string(line) + ": rejected line (" + reason +
              "): " + excerpt(text, length, kShownLineUnits));
    }

    // The place of a key for a message about a later line.
    std::string placeText(const KeyRegistry::Place& place) const {
        if (place.file == options_.fileIndex) return "line " + std::to_string(place.line);
        const std::string name = fileName_(place.file);
        return place.line ? name + ":" + std::to_string(place.line) : name;
    }

    void lintLine(const char16_t* line, std::size_t length, unsigned long number) {
        // The entry text, as the library finds it: between the first quotation mark that
        // no backslash precedes and the next such mark.
        auto isMark = [line](std::size_t i) {
            return line[i] == kQuote && (i == 0 || line[i - 1] != kBackslash);
        };
        std::size_t open = 0;
        while (open < length && !isMark(open)) ++open;
        std::size_t entryStart = 0, entryEnd = length;
        bool unterminated = false;
        std::size_t close = length;
        if (open < length) {
            close = open + 1;
            while (close < length && !isMark(close)) ++close;
            entryStart = open + 1;
            entryEnd = close;
            unterminated = close == length;
        }
        const unsigned short* key;
        const unsigned short* value;
        unsigned long keyLength, valueLength;
        if (!quarbit_private::Dictionary::ParseEntry(reinterpret_cast<const unsigned short*>(line),
                                                     key, keyLength, value, valueLength)) {
            std::size_t dollars = 0;
            while (entryStart + dollars < entryEnd && dollars < 3 &&
                   line[entryStart + dollars] == u'$')
                ++dollars;
            reject(number,
                   std::string("starts with \"") + std::string(dollars, '$') +
                       "\" instead of \"$$$\"",
                   line, length);
            return;
        }
        if (options_.fastArrayStore) {
            if (keyLength > kStoreLimit) {
                reject(number, "its key is longer than 65535 bytes, the most the store holds", line,
                       length);
                return;
            }
            if (valueLength * 2 > kStoreLimit) {
                const UnicodeRun resolved =
                    DictionaryEntry::ConvertEscapeSequences(value, valueLength);
                if (resolved.GetLength() * 2 > kStoreLimit) {
                    reject(number,
                           "its value is longer than 65535 bytes in UTF-16, the most the store "
                           "holds",
                           line, length);
                    return;
                }
            }
        }
        if (!options_.warnings) return;
        if (unterminated) {
            const bool escapedLast =
                length >= 2 && line[length - 1] == kQuote && line[length - 2] == kBackslash;
            warn(number, std::string("no closing quotation mark; the entry runs to the end of "
                                     "the line") +
                             (escapedLast ? " (a quotation mark after a backslash does not close "
                                            "it)"
                                          : ""));
        }
        if (open < length) {
            std::size_t a = 0, b = open;
            while (a < b && isSpace(line[a])) ++a;
            while (b > a && isSpace(line[b - 1])) --b;
            if (a < b)
                warn(number, "text before the opening quotation mark is ignored: " +
                                 excerpt(line + a, b - a));
            if (!unterminated) {
                a = close + 1;
                b = length;
                while (a < b && isSpace(line[a])) ++a;
                while (b > a && isSpace(line[b - 1])) --b;
                if (a < b)
                    warn(number, "text after the closing quotation mark is ignored: " +
                                     excerpt(line + a, b - a));
            }
        }
        // A line with neither quotation marks, nor "$$$", nor an equals sign is most often a
        // note or a comment, which the form does not have: it becomes a key of its own.
        if (open == length && keyLength == length &&
            std::u16string(line, length).find_first_not_of(u" \t") != std::u16string::npos)
            warn(number,
                 "a line without quotation marks or an equals sign is a key with an "
                 "empty value (there are no comments): key " +
                     jsonString(std::u16string(line, length)));
        // The first '=' ends the key; nothing around it is trimmed, so a space that pads it
        // belongs to the key (which a lookup then misses) or to the value.
        const bool hasEquals =
            key + keyLength < reinterpret_cast<const unsigned short*>(line) + entryEnd &&
            key[keyLength] == u'=';
        if (hasEquals && keyLength > 0 &&
            (key[keyLength - 1] == u' ' || key[keyLength - 1] == u'\t'))
            warn(number,
                 "a space before the = belongs to the key: key " +
                     jsonString(std::u16string(reinterpret_cast<const char16_t*>(key), keyLength)) +
                     " ends with it");
        if (hasEquals && valueLength > 0 && (value[0] == u' ' || value[0] == u'\t'))
            warn(number, "a space after the = belongs to the value: value " +
                             jsonString(std::u16string(reinterpret_cast<const char16_t*>(value),
                                                       std::min<std::size_t>(valueLength, 40))) +
                             (valueLength > 40 ? "..." : "") + " starts with it");
        lintKey(reinterpret_cast<const char16_t*>(key), keyLength, valueLength, number);
        lintValue(reinterpret_cast<const char16_t*>(value), valueLength, number);
    }

    void lintKey(const char16_t* key, std::size_t keyLength, std::size_t valueLength,
                 unsigned long number) {
        // One buffer for every line's key bytes: a line costs no allocation of its own.
        std::string& bytes = keyBytes_;
        bytes.resize(keyLength);
        std::size_t wide = keyLength;  // index of the first unit above U+00FF
        for (std::size_t i = 0; i < keyLength; ++i) {
            bytes[i] = static_cast<char>(key[i] & 0xFF);
            if (key[i] > 0xFF && wide == keyLength) wide = i;
        }
        const std::u16string_view writtenUnits(key, keyLength);
        auto written = [writtenUnits] { return std::u16string(writtenUnits); };
        if (keyLength == 0) {
            warn(number, "the key is empty");
        } else if (valueLength == 0 &&
                   writtenUnits.find_first_not_of(u" \t") == std::u16string_view::npos) {
            warn(number, "the line holds only white space; it is stored as a key of spaces "
                         "with an empty value");
        }
        if (wide < keyLength) {
            uint32_t cp = key[wide];
            if (isHighSurrogate(key[wide]) && wide + 1 < keyLength &&
                isLowSurrogate(key[wide + 1]))
                cp = 0x10000 + ((cp - 0xD800) << 10) + (key[wide + 1] - 0xDC00);
            warn(number, "key character " + codePointName(cp) +
                             " is above U+00FF and keeps only its low byte: key " +
                             jsonString(written()) + " becomes " + shownKeyBytes(bytes));
        }
        KeyRegistry::Place here{options_.fileIndex, number,
                                wide < keyLength ? written() : std::u16string()};
        KeyRegistry::Place before;
        if (!registry_.record(bytes, std::move(here), before)) return;
        const bool sameFile = before.file == options_.fileIndex;
        if (!sameFile && !options_.crossFileDuplicates) return;
        const std::u16string& earlier = before.written.empty() ? widenKey(bytes) : before.written;
        if (earlier == writtenUnits) {
            if (sameFile)
                warn(number, "key " + jsonString(written()) + " again (first at " +
                                 placeText(before) + "); this line's value replaces that one");
            else
                warn(number,
                     "key " + jsonString(written()) + " is also defined in " + placeText(before));
        } else if (sameFile) {
            warn(number, "key " + jsonString(written()) + " is stored as " + shownKeyBytes(bytes) +
                             ", the key of " + placeText(before) + " (written " +
                             jsonString(earlier) + " there); this line's value replaces that one");
        } else {
            warn(number, "key " + jsonString(written()) + " is stored as " + shownKeyBytes(bytes) +
                             ", also defined in " + placeText(before) + " (written " +
                             jsonString(earlier) + " there)");
        }
    }

    void lintValue(const char16_t* value, std::size_t length, unsigned long number) {
        // First pass as the library makes it: backslash and caret escapes.
        // One buffer for every line's value, as for the key bytes.
        std::u16string& first = valueUnits_;
        first.clear();
        first.reserve(length);
        bool pending = false;
        char16_t escape = 0;
        for (std::size_t i = 0; i < length; ++i) {
            const char16_t u = value[i];
            if (pending) {
                pending = false;
                const int32_t result = oracle_.resolve(escape, u);
                if (result >= 0) {
                    first += char16_t(result);
                    continue;
                }
                std::u16string pair{escape, u};
                if (isHighSurrogate(u) && i + 1 < length && isLowSurrogate(value[i + 1]))
                    pair += value[i + 1];
                std::string text = utf8(pair) + " is not an escape";
                if (escape == kCaret && u == u'e')
                    text += " here (it gives \xC3\xA9 only where the host turns caret e on)";
                warn(number, text + "; kept as written");
                first += escape;
                first += u;
                continue;
            }
            if (u == kBackslash || u == kCaret) {
                pending = true;
                escape = u;
                continue;
            }
            first += u;
        }
        if (pending) {
            warn(number, std::string("a ") + (escape == kCaret ? "^" : "\\") +
                             " at the end of the value escapes nothing; kept as written");
            first += escape;
        }
        // Second pass: references #{...}.
        const std::size_t n = first.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (first[i] != u'#' || i + 1 >= n || first[i + 1] != u'{') continue;
            const std::size_t closeBrace = first.find(u'}', i + 2);
            if (closeBrace == std::u16string::npos) {
                warn(number, excerpt(&first[i], n - i, 20) +
                                 " has no closing brace; kept as written");
                continue;
            }
            const std::size_t count = closeBrace - i + 1;
            if (EscapeOracle::referenceResolves(&first[i], count)) {
                i = closeBrace;
                continue;
            }
            warn(number, excerpt(&first[i], count) +
                             " is neither a character name nor a code point of one to four "
                             "hex digits; kept as written");
        }
    }

    const InputFile& input_;
    const LintOptions& options_;
    KeyRegistry& registry_;
    const std::function<std::string(std::size_t)>& fileName_;
    const std::function<void(const std::string&)>& emit_;
    EscapeOracle oracle_;
    std::string keyBytes_;
    std::u16string valueUnits_;
    LintCounts counts_;
    bool quiet_ = false;  // only the first warning and the rejected lines
};

}  // namespace

uint32_t KeyRegistry::tagOf(const char* bytes, std::size_t size) {
    const uint64_t h = std::hash<std::string_view>()(std::string_view(bytes, size));
    return static_cast<uint32_t>(h ^ (h >> 32));
}

std::size_t KeyRegistry::slotOf(const char* bytes, std::size_t size, uint32_t tag) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = tag & mask;; at = (at + 1) & mask) {
        const uint64_t slot = slots_[at];
        if (slot == 0) return at;
        if (static_cast<uint32_t>(slot >> 32) != tag) continue;
        const Key& k = keys_[static_cast<uint32_t>(slot) - 1];
        if (k.size == size && (size == 0 || std::memcmp(k.bytes, bytes, size) == 0)) return at;
    }
}

KeyRegistry::Place KeyRegistry::placeOf(uint32_t index) const {
    const Key& k = keys_[index];
    Place place{k.file, k.line, std::u16string()};
    const auto written = written_.find(index);
    if (written != written_.end()) place.written = written->second;
    return place;
}

const char* KeyRegistry::keep(const std::string& key) {
    if (key.empty()) return nullptr;
    if (key.size() > blockSize_ - blockUsed_) {
        constexpr std::size_t kBlock = std::size_t(1) << 20;
        const std::size_t size = std::max(key.size(), kBlock);
        blocks_.emplace_back(new char[size]);
        blockSize_ = size;
        blockUsed_ = 0;
    }
    char* at = blocks_.back().get() + blockUsed_;
    std::memcpy(at, key.data(), key.size());
    blockUsed_ += key.size();
    return at;
}

void KeyRegistry::grow() {
    std::vector<uint64_t> larger(slots_.empty() ? 1024 : slots_.size() * 2, 0);
    const std::size_t mask = larger.size() - 1;
    for (const uint64_t slot : slots_) {
        if (slot == 0) continue;
        std::size_t at = static_cast<uint32_t>(slot >> 32) & mask;
        while (larger[at] != 0) at = (at + 1) & mask;
        larger[at] = slot;
    }
    slots_.swap(larger);
}

bool KeyRegistry::record(const std::string& key, Place place, Place& before) {
    const uint32_t tag = tagOf(key.data(), key.size());
    // At most half full, so that probes stay short; numbers stay below 2^32 - 1.
    if ((keys_.size() + 1) * 2 > slots_.size()) {
        if (keys_.size() >= 0xFFFFFFFEu) throw std::bad_alloc();
        grow();
    }
    const std::size_t at = slotOf(key.data(), key.size(), tag);
    if (slots_[at] != 0) {
        const uint32_t index = static_cast<uint32_t>(slots_[at]) - 1;
        before = placeOf(index);
        Key& k = keys_[index];
        k.file = place.file;
        k.line = place.line;
        if (place.written.empty())
            written_.erase(index);
        else
            written_[index] = std::move(place.written);
        return true;
    }
    const uint32_t index = static_cast<uint32_t>(keys_.size());
    // Everything that can fail (the copy of the key, the record) comes before the slot.
    if (!place.written.empty()) written_[index] = std::move(place.written);
    try {
        keys_.push_back(Key{keep(key), key.size(), place.file, place.line});
    } catch (...) {
        written_.erase(index);
        throw;
    }
    slots_[at] = (uint64_t(tag) << 32) | (uint64_t(index) + 1);
    return false;
}

void KeyRegistry::clear() {
    blocks_.clear();
    blockSize_ = blockUsed_ = 0;
    keys_.clear();
    slots_.clear();
    written_.clear();
}

bool KeyRegistry::find(const std::string& key, Place& place) const {
    if (slots_.empty()) return false;
    const std::size_t at = slotOf(key.data(), key.size(), tagOf(key.data(), key.size()));
    if (slots_[at] == 0) return false;
    place = placeOf(static_cast<uint32_t>(slots_[at]) - 1);
    return true;
}

std::string shownKeyBytes(const std::string& key) { return jsonString(widenKey(key)); }

// Each call makes a new linter with its own counts and escape cache. Only the registry carries
// over, so passing the same one for several files is what makes duplicates between them visible.
LintCounts lintText(const InputFile& input, const LintOptions& options, KeyRegistry& registry,
                    const std::function<std::string(std::size_t)>& fileName,
                    const std::function<void(const std::string&)>& emit) {
    return Linter(input, options, registry, fileName, emit).run();
}

}  // namespace ldct
