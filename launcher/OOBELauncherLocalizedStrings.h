/* SPDX-License-Identifier: MIT */
/* OOBELauncherLocalizedStrings.h -- the launcher's localized strings and where the library
 * keeps them.
 *
 * The library ships one compiled string dictionary per locale in its resource folder:
 *
 *     <resource folder>/OBLRes/<locale>/oobe_launcher.ldct
 *
 * where the resource folder is found from the folder of liboobelauncher.so by a path fixed
 * when the library was built for its install folders: <folder of the library>/../share/
 * oobelauncher for <prefix>/lib and <prefix>/share, <folder of the library>/../../share/
 * oobelauncher for the multiarch <prefix>/lib/x86_64-linux-gnu. The build tree keeps the
 * same layout, so a build tree and an installed tree both work without any setting. The keys of the
 * launcher's alert texts are "/oobe/provisioning/" followed by "First_Launch", "Updater",
 * "HalvoID", "Subsequent_Launch" or "Default".
 *
 * Typical use, as the launcher does when the OOBE application is missing:
 *
 *     try {
 *         OOBELauncherLocalizedStrings table(getResourcePath("fr_FR"), "/oobe/provisioning/");
 *         qevlib_string text = table.getValForKey("First_Launch");
 *     } catch (const std::invalid_argument&) {
 *         // no dictionary for the locale, or not a readable one
 *     }
 *
 * Nothing here takes a lock; a table is used by one thread at a time.
 */
#ifndef OOBE_LAUNCHER_LOCALIZED_STRINGS_H
#define OOBE_LAUNCHER_LOCALIZED_STRINGS_H

#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "qev_cxx17.h"  // needs C++17; says so clearly otherwise
#include "qev_export.h"
#include "qevlib_stl_allocator.h"
#include "quarbit_dictionary.h"

/* The file name of every locale's dictionary, "oobe_launcher.ldct". */
QEV_EXTERN_C QEV_EXPORT const char* strDict;

/* Marks this library's own code: the resource lookup starts from the file that holds it.
 * It has no members and nothing is ever done with an instance. */
class QEV_EXPORT macoobelauncherclass {};

/* The library's resource folder (absolute, symbolic links resolved) as a new string from
 * malloc, which the caller frees with free(). NULL when the folder does not exist or the
 * library's own file cannot be determined. */
QEV_EXPORT char* createPathContainingRegLocFolder();

/* The dictionary path for `locale`: the resource folder, "/OBLRes/", the locale, "/" and
 * strDict. The locale is used as it is given: an empty locale gives ".../OBLRes//" followed
 * by the file name, and no other locale is ever substituted. When the library has no
 * resource folder the result is the empty string, a path that never exists. The path is
 * only formed, never tested or opened. */
QEV_EXPORT std::string getResourcePath(std::string locale);

/* A table of localized texts read from one dictionary file.
 *
 * Texts come out as UTF-8, with the dictionary's escapes already resolved and menu
 * accelerator markers ("&File", "Open (&O)") removed. The file stays open for the life of
 * the table, close-on-exec (no program started meanwhile inherits it), and is closed by the
 * destructor; a constructor that throws closes it too, so a failed construction leaves
 * nothing behind. Not copyable. */
class QEV_EXPORT OOBELauncherLocalizedStrings {
public:
    /* Reads the dictionary at `path` (any form: compiled, UTF-16 text or text in the
     * application's encoding). `prefix` is put before every key given to getValForKey.
     * Throws std::invalid_argument with
     *   "OOBELauncherLocalizedStrings: path doesn't exist" when nothing is at `path`,
     *   "OOBELauncherLocalizedStrings can't handle a null ifstream" when no stream can be
     *     made,
     *   "OOBELauncherLocalizedStrings - invalid lexvana dictionary" when the file cannot be
     *     read (a folder, a read error), is not a valid dictionary, or is a text whose bytes
     *     are not valid in the application's text encoding.
     * std::bad_alloc passes through. An empty text file is a valid dictionary with no
     * keys. */
    OOBELauncherLocalizedStrings(const std::string& path, const std::string& prefix);
    virtual ~OOBELauncherLocalizedStrings();

    OOBELauncherLocalizedStrings(const OOBELauncherLocalizedStrings&) = delete;
    OOBELauncherLocalizedStrings& operator=(const OOBELauncherLocalizedStrings&) = delete;

    /* The text of prefix + key, looked up exactly as given (no separator is added, case
     * matters). "<<missing loc key>>" when the dictionary lacks the key or its value is
     * empty; the empty string when the value becomes empty once its accelerator markers
     * are removed. A key holding "=" is read as a lookup literal: what follows the "=" is a
     * default text in the application's text encoding, given on a miss (HVErrException when
     * its bytes are not valid there). */
    qevlib_string getValForKey(const std::string& key);

    /* The key, without its prefix, whose text (as getValForKey hands it out) is `text`;
     * the empty string when no key has it. When several keys share the text, the last in
     * the dictionary's key order wins. The first call reads every key of the dictionary
     * into a reverse map; the prefix's length is cut from each key without comparing it,
     * so a key no longer than the prefix gives the empty string. */
    std::string getKeyForVal(const std::string& text);

    /* The table has no array form: always NULL. */
    char** getAsArray() const;

private:
    quarbit::Dictionary dictionary_;
    std::map<std::string, std::string> reverse_;
    std::string prefix_;
    std::unique_ptr<std::ifstream> stream_;
};

#endif /* OOBE_LAUNCHER_LOCALIZED_STRINGS_H */
