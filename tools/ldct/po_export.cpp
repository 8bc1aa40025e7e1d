// SPDX-License-Identifier: MIT
// po_export.cpp -- `ldct export-po`: a base dictionary and its translation written as a
// gettext PO file (msgctxt the key, msgid the base's text, msgstr the translation), so that
// translators work in PO editors and check their work with gettext's own tools.
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "atomic_file.h"
#include "text_output.h"
#include "tool.h"

namespace ldct {
namespace {

// ---- printf formats ----------------------------------------------------------------------

bool isDigit(char16_t u) { return u >= u'0' && u <= u'9'; }

// Reads a positive decimal number at i followed by '$'; 0, with i unchanged, when there is
// none.
unsigned argumentNumber(const std::u16string& v, std::size_t& i) {
    std::size_t j = i;
    unsigned n = 0;
    while (j < v.size() && isDigit(v[j])) {
        if (n > 100000) return 0;
        n = n * 10 + unsigned(v[j] - u'0');
        ++j;
    }
    if (n == 0 || j == i || j >= v.size() || v[j] != u'$') return 0;
    i = j + 1;
    return n;
}

// Whether `v` is a well-formed C format string, as gettext's msgfmt -c reads c-format
// strings, with at least one conversion. Deliberately strict: a value that is anything
// less (a '%' before a space, as in "50% off"; numbered and unnumbered arguments mixed; a
// gap among the numbers; one argument of two types) gets no flag, so msgfmt compares only
// what certainly is a format.
bool isCFormat(const std::u16string& v) {
    std::map<unsigned, std::string> numbered;  // argument number -> type
    unsigned unnumbered = 0;
    std::size_t conversions = 0;
    auto take = [&](unsigned number, const std::string& type) {
        if (number == 0) {
            ++unnumbered;
            return true;
        }
        auto placed = numbered.emplace(number, type);
        return placed.second || placed.first->second == type;
    };
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != u'%') continue;
        std::size_t j = i + 1;
        if (j < v.size() && v[j] == u'%') {
            i = j;
            continue;
        }
        const unsigned number = argumentNumber(v, j);
        while (j < v.size() &&
               (v[j] == u'-' || v[j] == u'+' || v[j] == u'#' || v[j] == u'0' || v[j] == u'\''))
            ++j;
        // Width and precision: digits, or '*' (with its own argument number when the
        // conversion has one).
        for (int part = 0; part < 2; ++part) {
            if (part == 1) {
                if (j >= v.size() || v[j] != u'.') break;
                ++j;
            }
            if (j < v.size() && v[j] == u'*') {
                ++j;
                const unsigned starNumber = argumentNumber(v, j);
                if ((starNumber == 0) != (number == 0)) return false;
                if (!take(starNumber, "int")) return false;
            } else {
                while (j < v.size() && isDigit(v[j])) ++j;
            }
        }
        std::string length;
        while (j < v.size() && length.size() < 2 &&
               (v[j] == u'h' || v[j] == u'l' || v[j] == u'L' || v[j] == u'q' || v[j] == u'j' ||
                v[j] == u'z' || v[j] == u't'))
            length += static_cast<char>(v[j++]);
        if (j >= v.size()) return false;
        const char16_t c = v[j];
        std::string type;
        const bool integer =
            c == u'd' || c == u'i' || c == u'o' || c == u'u' || c == u'x' || c == u'X' || c == u'n';
        const bool floating = c == u'e' || c == u'E' || c == u'f' || c == u'F' || c == u'g' ||
                              c == u'G' || c == u'a' || c == u'A';
        if (integer) {
            if (length != "" && length != "hh" && length != "h" && length != "l" &&
                length != "ll" && length != "q" && length != "j" && length != "z" && length != "t")
                return false;
            type = (c == u'n'                  ? "count "
                    : (c == u'd' || c == u'i') ? "int "
                                               : "unsigned ") +
                   (length == "q" ? std::string("ll") : length);
        } else if (floating) {
            if (length != "" && length != "l" && length != "L") return false;
            type = length == "L" ? "long double" : "double";
        } else if (c == u'c' || c == u's') {
            if (length != "" && length != "l") return false;
            type = std::string(c == u'c' ? "char " : "string ") + length;
        } else if (c == u'p') {
            if (!length.empty()) return false;
            type = "pointer";
        } else {
            return false;
        }
        if (!take(number, type)) return false;
        ++conversions;
        i = j;
    }
    if (!numbered.empty()) {
        if (unnumbered) return false;
        // gettext requires the numbers 1 to N without a gap.
        if (numbered.rbegin()->first != numbered.size()) return false;
    }
    return conversions > 0;
}

// ---- PO text -----------------------------------------------------------------------------

// What a PO string cannot carry: an unpaired surrogate (no UTF-8 for it) or U+0000 (PO
// strings end there). Empty when the value can be written.
std::string unwritable(const std::u16string& v) {
    for (std::size_t i = 0; i < v.size(); ++i) {
        const char16_t u = v[i];
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", unsigned(u));
        if (u == 0) return "U+0000, which a PO string cannot hold";
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < v.size() && v[i + 1] >= 0xDC00 && v[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            return std::string("an unpaired surrogate ") + code + ", which UTF-8 cannot carry";
        }
        if (u >= 0xDC00 && u <= 0xDFFF)
            return std::string("an unpaired surrogate ") + code + ", which UTF-8 cannot carry";
    }
    return std::string();
}

// A PO string body (without quotation marks) of UTF-8 text: the backslash, the quotation
// mark, line feed, tab and carriage return escaped as gettext writes them; other control
// characters stay as they are, which gettext reads too, where readers of the common escapes
// only (as many PO libraries are) would take "\b" for a backslash and a letter.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// One keyword with its string, each line after `prefix` ("" or "#~ "). A text with a line
// feed before its end is written as gettext writes it: an empty first string, then one
// string per line.
void appendField(std::string& out, const std::string& prefix, const char* keyword,
                 const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos || nl + 1 == text.size()) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl + 1 - start));
        start = nl + 1;
    }
    out += prefix + keyword + " \"";
    if (lines.size() == 1) {
        out += escaped(lines[0]) + "\"\n";
        return;
    }
    out += "\"\n";
    for (const std::string& line : lines) out += prefix + "\"" + escaped(line) + "\"\n";
}

std::string utf8Of(const std::u16string& units) {
    std::string out;
    appendUtf8(out, units);
    return out;
}

std::string header(const Invocation& inv) {
    std::string text =
        "Project-Id-Version: \n"
        "PO-Revision-Date: \n"
        "Last-Translator: \n"
        "Language-Team: \n"
        "Language: " +
        inv.language +
        "\n"
        "MIME-Version: 1.0\n"
        "Content-Type: text/plain; charset=UTF-8\n"
        "Content-Transfer-Encoding: 8bit\n";
    std::string out = "# The strings of " + utf8Of(decodeName(inv.dictionary)) +
                      ", one entry per key (msgctxt), made by ldct export-po.\n";
    // A file name with a line end would end the comment early.
    for (std::size_t i = 0; i + 1 < out.size(); ++i)
        if (out[i] == '\n' || out[i] == '\r') out[i] = '?';
    out += "msgid \"\"\nmsgstr \"\"\n";
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        out += "\"" + escaped(text.substr(start, nl + 1 - start)) + "\"\n";
        start = nl + 1;
    }
    return out;
}

bool readInvalid(const Invocation& inv, DictionarySession& dict, const std::string& what) {
    if (dict.isValid()) return false;
    message(inv, what + " is not a valid dictionary; '" + inv.output + "' was not written");
    return true;
}

}  // namespace

int runExportPo(const Invocation& inv) {
    std::vector<std::string> basePaths{inv.dictionary};
    basePaths.insert(basePaths.end(), inv.also.begin(), inv.also.end());
    std::vector<std::string> all(basePaths);
    if (!inv.translation.empty()) all.push_back(inv.translation);
    // Every file is opened before anything is read, so a missing one gives no output.
    std::vector<std::unique_ptr<InputFile>> inputs;
    if (!openInputs(inv, all, inputs)) return kExitTrouble;
    std::vector<std::unique_ptr<InputFile>> translationInputs;
    if (!inv.translation.empty()) {
        translationInputs.push_back(std::move(inputs.back()));
        inputs.pop_back();
    }

    DictionarySession base(!inv.hashTable);
    readAll(inv, base, inputs, true);
    if (readInvalid(inv, base,
                    "'" + inv.dictionary + "'" + (inv.also.empty() ? "" : " with --also files")))
        return kExitInvalid;
    const std::vector<ListedEntry> baseEntries = base.reachableEntries().entries;

    std::vector<ListedEntry> translated;
    if (!translationInputs.empty()) {
        DictionarySession translation(!inv.hashTable);
        readAll(inv, translation, translationInputs, true);
        if (readInvalid(inv, translation, "'" + inv.translation + "'")) return kExitInvalid;
        translated = translation.reachableEntries().entries;
    }
    std::unordered_map<std::string, const std::u16string*> translations;
    for (const ListedEntry& entry : translated) translations.emplace(entry.key, &entry.value);

    // Every value is checked before anything is written: OUT is all or nothing.
    auto refuse = [&](const std::string& key, const std::string& where,
                      const std::string& problem) {
        message(inv, "key " + jsonString(widenKey(key)) + ": its value in " + where + " holds " +
                         problem + "; '" + inv.output + "' was not written");
        return kExitTrouble;
    };
    std::string out = header(inv);
    std::set<std::string> inBase;
    for (const ListedEntry& entry : baseEntries) {
        inBase.insert(entry.key);
        std::string problem = unwritable(entry.value);
        if (!problem.empty()) return refuse(entry.key, "'" + inv.dictionary + "'", problem);
        const auto found = translations.find(entry.key);
        const std::u16string none;
        const std::u16string& msgstr = found == translations.end() ? none : *found->second;
        problem = unwritable(msgstr);
        if (!problem.empty()) return refuse(entry.key, "'" + inv.translation + "'", problem);
        out += "\n";
        if (isCFormat(entry.value)) out += "#, c-format\n";
        appendField(out, "", "msgctxt", utf8Of(widenKey(entry.key)));
        appendField(out, "", "msgid", utf8Of(entry.value));
        appendField(out, "", "msgstr", utf8Of(msgstr));
    }
    // The translation's keys that the base no longer has, as msgmerge keeps them.
    for (const ListedEntry& entry : translated) {
        if (inBase.count(entry.key)) continue;
        const std::string problem = unwritable(entry.value);
        if (!problem.empty()) return refuse(entry.key, "'" + inv.translation + "'", problem);
        out += "\n";
        appendField(out, "#~ ", "msgctxt", utf8Of(widenKey(entry.key)));
        appendField(out, "#~ ", "msgid", std::string());
        appendField(out, "#~ ", "msgstr", utf8Of(entry.value));
    }
    std::string error;
    if (!replaceFile(inv.output, out, error)) {
        message(inv, error);
        return kExitTrouble;
    }
    return kExitValid;
}

}  // namespace ldct
