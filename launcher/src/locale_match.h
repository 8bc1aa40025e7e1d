/* SPDX-License-Identifier: MIT */
// Which shipped dictionary folder speaks to a person in the locale a host passed: parses the
// locale (POSIX names, BCP 47 tags, a bare language) and picks a folder from the table of
// shipped folders. The result is always a folder of that table, never text of the locale.
#ifndef OOBE_LOCALE_MATCH_H
#define OOBE_LOCALE_MATCH_H

#include <string>

namespace oobe_launcher {

// The folder every locale falls back to, and whose texts stand in for a missing key.
constexpr const char* kFallbackLocaleFolder = "en_US";

// The parts of a locale string that the choice looks at, normalised: language in lower case
// ("fr"), script in title case ("Hant", or empty), territory in upper case ("CA", "419", or
// empty).
struct LocaleParts {
    std::string language, script, territory;
};

// Parses `locale` as one of
//   ll[_CC][.codeset][@modifier]                         POSIX (codeset and modifier ignored)
//   ll[-ext]...[-Script][-CC][-more]...                  BCP 47 (extended languages, variants,
//                                                        extensions and private use ignored)
// in any letter case, '_' and '-' both separating subtags. ll is two or three letters, Script
// four letters, CC two letters or three digits, every other subtag one to eight letters or
// digits. False for anything else ("", "C", "POSIX", control bytes, non-ASCII, paths).
bool parseLocale(const std::string& locale, LocaleParts* parts);

// The shipped folder for `locale` (see the table in locale_match.cpp and the README): an exact
// language and territory match, then a script that decides, then the folder of the same
// language, else kFallbackLocaleFolder. Never null; a static string.
const char* dictionaryFolderForLocale(const std::string& locale);

}  // namespace oobe_launcher

#endif  // OOBE_LOCALE_MATCH_H
