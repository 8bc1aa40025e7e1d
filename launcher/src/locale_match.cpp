// SPDX-License-Identifier: MIT
// The choice of the alert's dictionary for a host's locale: a parser of POSIX locale names and
// BCP 47 tags, and the table of the folders the library ships with what each answers for.
#include "locale_match.h"

#include <vector>

namespace oobe_launcher {

namespace {

// One shipped folder of OBLRes and the locales it answers for, in the order the choice asks:
// its own language and territory; the script it is written in (for a language shipped in
// more than one script); territories whose people read it although another folder of the
// language exists; and whether it is the language's folder for a bare language and for
// territories no row names.
struct ShippedFolder {
    const char* folder;
    const char* language;
    const char* territory;
    const char* script;        // "" when the language ships in one script only
    const char* alsoFor[3];    // further territories, unused ones null
    bool forBareLanguage;      // "en", "zh", "fr"
    bool forOtherTerritories;  // "en_AU", "zh_US", "fr_CA"
};

// Keep in step with resources/OBLRes/ (a test walks that folder) and the README's table.
const ShippedFolder kShippedFolders[] = {
    {"en_US", "en", "US", "", {"CA"}, true, false},
    {"en_GB", "en", "GB", "", {}, false, true},
    {"zh_CN", "zh", "CN", "Hans", {"SG"}, true, true},
    {"zh_TW", "zh", "TW", "Hant", {"HK", "MO"}, false, false},
    {"de_DE", "de", "DE", "", {}, true, true},
    {"es_ES", "es", "ES", "", {}, true, true},
    {"fr_FR", "fr", "FR", "", {}, true, true},
    {"it_IT", "it", "IT", "", {}, true, true},
    {"ja_JP", "ja", "JP", "", {}, true, true},
    {"ko_KR", "ko", "KR", "", {}, true, true},
    {"nl_NL", "nl", "NL", "", {}, true, true},
    {"pt_BR", "pt", "BR", "", {}, true, true},
    {"ru_RU", "ru", "RU", "", {}, true, true},
    {"sv_SE", "sv", "SE", "", {}, true, true},
};

// ASCII only: the locale is bytes from the host, and the C library's classification would
// follow the host's own locale.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool allLetters(const std::string& s) {
    for (char c : s)
        if (!isLetter(c)) return false;
    return true;
}

bool allDigits(const std::string& s) {
    for (char c : s)
        if (!isDigit(c)) return false;
    return true;
}

// A codeset ("UTF-8", "ISO8859-15", "eucJP") or a modifier ("euro", "latin"): not empty,
// letters, digits, '-' and '_' only.
bool isSuffix(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isLetter(c) && !isDigit(c) && c != '-' && c != '_') return false;
    return true;
}

// Splits `text` at every '-' and '_'; false when a subtag is empty, longer than eight
// characters or holds anything but letters and digits.
bool splitSubtags(const std::string& text, std::vector<std::string>* subtags) {
    std::string current;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '-' || text[i] == '_') {
            if (current.empty()) return false;
            subtags->push_back(current);
            current.clear();
            continue;
        }
        if ((!isLetter(text[i]) && !isDigit(text[i])) || current.size() == 8) return false;
        current += text[i];
    }
    return true;
}

bool isTerritory(const std::string& s) {
    return (s.size() == 2 && allLetters(s)) || (s.size() == 3 && allDigits(s));
}

bool named(const char* const* list, size_t count, const std::string& territory) {
    for (size_t i = 0; i < count; ++i)
        if (list[i] && territory == list[i]) return true;
    return false;
}

}  // namespace

bool parseLocale(const std::string& locale, LocaleParts* parts) {
    // POSIX: the codeset after '.', the modifier after '@', in that order.
    const size_t dot = locale.find('.');
    const size_t at = locale.find('@');
    if (dot != std::string::npos && at != std::string::npos && at < dot) return false;
    const size_t mainEnd = dot != std::string::npos ? dot : at;
    if (dot != std::string::npos) {
        const size_t end = at != std::string::npos ? at : locale.size();
        if (!isSuffix(locale.substr(dot + 1, end - dot - 1))) return false;
    }
    if (at != std::string::npos && !isSuffix(locale.substr(at + 1))) return false;

    std::vector<std::string> subtags;
    if (!splitSubtags(locale.substr(0, mainEnd), &subtags)) return false;
    size_t next = 0;
    const std::string& language = subtags[next++];
    if (language.size() < 2 || language.size() > 3 || !allLetters(language)) return false;
    LocaleParts found;
    for (char c : language) found.language += lower(c);
    // Extended language subtags (zh-yue): three letters, up to three of them.
    for (int extensions = 0; extensions < 3 && next < subtags.size() && subtags[next].size() == 3 &&
                             allLetters(subtags[next]);
         ++extensions)
        ++next;
    if (next < subtags.size() && subtags[next].size() == 4 && allLetters(subtags[next])) {
        const std::string& script = subtags[next++];
        found.script += upper(script[0]);
        for (size_t i = 1; i < script.size(); ++i) found.script += lower(script[i]);
    }
    if (next < subtags.size() && isTerritory(subtags[next]))
        for (char c : subtags[next++]) found.territory += upper(c);
    // What follows (variants, extensions, private use, ICU's "POSIX") does not change the
    // language a person reads.
    *parts = found;
    return true;
}

const char* dictionaryFolderForLocale(const std::string& locale) {
    LocaleParts parts;
    if (!parseLocale(locale, &parts)) return kFallbackLocaleFolder;
    const std::string& language = parts.language;
    const std::string& territory = parts.territory;
    for (const ShippedFolder& row : kShippedFolders)
        if (!territory.empty() && language == row.language && territory == row.territory)
            return row.folder;
    for (const ShippedFolder& row : kShippedFolders)
        if (!parts.script.empty() && language == row.language && parts.script == row.script)
            return row.folder;
    for (const ShippedFolder& row : kShippedFolders)
        if (!territory.empty() && language == row.language &&
            named(row.alsoFor, sizeof row.alsoFor / sizeof row.alsoFor[0], territory))
            return row.folder;
    for (const ShippedFolder& row : kShippedFolders)
        if (language == row.language &&
            (territory.empty() ? row.forBareLanguage : row.forOtherTerritories))
            return row.folder;
    return kFallbackLocaleFolder;
}

}  // namespace oobe_launcher
