// SPDX-License-Identifier: MIT
// The launcher's localized-string table on dictionary files of the test's own, the
// resource lookup of the library, and the dictionaries the library ships.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "OOBELauncherLocalizedStrings.h"
#include "test_support.h"

namespace {

using oobe_test::ScopedEnv;
using oobe_test::ScopedTempDir;
using oobe_test::writeFile;

// The trailing slash matters, because the table joins prefix and key with nothing in between.
// Without it the key "Default" would be looked up as "/oobe/provisioningDefault".
constexpr const char* kPrefix = "/oobe/provisioning/";
// getValForKey hands this text out both for a key the dictionary lacks and for a key whose value
// is empty, so the two cases look the same to a caller.
constexpr const char* kMissing = "<<missing loc key>>";
// Keys as callers pass them, without the prefix. The shipped dictionaries are checked for exactly
// these five, so a new key also changes the count asserted there.
const char* const kAlertKeys[] = {"First_Launch", "Updater", "HalvoID", "Subsequent_Launch",
                                  "Default"};

std::string str(const qevlib_string& s) { return std::string(s.data(), s.size()); }

// A dictionary file in the text form, one entry per line, in a fresh folder.
class TextDictionary {
public:
    // The file is complete once the constructor returns, so a table can be built on path()
    // straight away. The last entry ends in a newline too.
    explicit TextDictionary(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        writeFile(path(), text);
    }
    std::string path() const { return dir_.file("oobe_launcher.ldct"); }

private:
    // Initialized before the constructor body runs, which already needs it through path().
    ScopedTempDir dir_;
};

// The links under /proc/self/fd show paths with symbolic links resolved, so a path must pass
// through here before it is compared with openFiles(). The file has to exist at that moment:
// realpath fails otherwise and the result is empty, which matches no open file.
std::string resolved(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// Paths of every file this process holds open.
std::vector<std::string> openFiles() {
    std::vector<std::string> files;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return files;
    while (dirent* entry = readdir(dir)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink writes no terminator, so its return value serves as the length. The entries "."
        // and ".." are not links, fail with -1 and are dropped by the test on n.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0) files.emplace_back(target, static_cast<size_t>(n));
    }
    closedir(dir);
    return files;
}

// The shipped text sources: locale -> key (without prefix) -> text.
std::map<std::string, std::map<std::string, std::string>> shippedSources() {
    std::map<std::string, std::map<std::string, std::string>> sources;
    const std::string root = std::string(OOBE_SOURCE_DIR) + "/resources/OBLRes";
    DIR* dir = opendir(root.c_str());
    if (!dir) return sources;
    while (dirent* entry = readdir(dir)) {
        const std::string locale = entry->d_name;
        if (locale[0] == '.') continue;
        // A folder without this file gives a failed stream and no lines. The locale then gets no
        // entry at all, since one is created only when a line matches.
        std::ifstream in(root + "/" + locale + "/oobe_launcher.txt");
        const std::string head = std::string("\"$$$") + kPrefix;
        for (std::string line; std::getline(in, line);) {
            // The order of the two tests matters: back() is undefined on an empty string, and an
            // empty line has already been skipped by the comparison with the head.
            if (line.compare(0, head.size(), head) != 0 || line.back() != '"') continue;
            // The first equals sign divides key from text, so a text may contain further ones. For
            // the key Updater with text Hi, the head is 23 characters, eq is 30 and the line is 34
            // long: the key is 7 characters from 23, the text 34 - 30 - 2 = 2 characters from 31,
            // without the closing quote.
            const size_t eq = line.find('=');
            sources[locale][line.substr(head.size(), eq - head.size())] =
                line.substr(eq + 1, line.size() - eq - 2);
        }
    }
    closedir(dir);
    return sources;
}

TEST(LocalizedStrings, LooksUpThePrefixFollowedDirectlyByTheKey) {
    // Near misses of one another, each with its own text. A lookup that merged slashes, added one
    // or ignored case would return a neighbour's text and fail.
    TextDictionary dict({
        "\"$$$/oobe/provisioning/Default=joined\"",
        "\"$$$/oobe/provisioning//Default=doubled slash\"",
        "\"$$$/oobe/provisioningDefault=no slash\"",
        "\"$$$/oobe/provisioning/default=lower case\"",
        "\"$$$/p/x=with slash\"",
        "\"$$$/px=other prefix\"",
    });
    struct Case {
        const char* prefix;
        const char* key;
        const char* text;
    } cases[] = {
        {kPrefix, "Default", "joined"},     {kPrefix, "/Default", "doubled slash"},
        {kPrefix, "default", "lower case"}, {"/oobe/provisioning", "Default", "no slash"},
        {"/p", "x", "other prefix"},        {"/p/", "x", "with slash"},
        {"", "/px", "other prefix"},
    };
    // The prefix is fixed at construction, so each case needs its own table on the same file.
    for (const Case& c : cases) {
        OOBELauncherLocalizedStrings table(dict.path(), c.prefix);
        EXPECT_EQ(str(table.getValForKey(c.key)), c.text) << c.prefix << " + " << c.key;
    }
}

TEST(LocalizedStrings, HandsOutTextsWithoutAcceleratorsAndWithEscapesResolved) {
    // A marker before a letter disappears, a doubled one becomes a single ampersand, and one
    // before a space stays. The form in parentheses goes as a whole but leaves the space ahead of
    // it, hence "Open " with a trailing blank.
    TextDictionary dict({
        "\"$$$/t/file=&File\"",
        "\"$$$/t/exit=Save && Exit\"",
        "\"$$$/t/open=Open (&O)\"",
        "\"$$$/t/fish=Fish & Chips\"",
        "\"$$$/t/copy=Copy ^C 2026\"",
        "\"$$$/t/accent=Caf#{U+00E9} \\\"quoted\\\"\"",
        "\"$$$/t/only=(&X)\"",
        "\"$$$/t/empty=\"",
    });
    OOBELauncherLocalizedStrings table(dict.path(), "/t/");
    // The empty key asks for the bare prefix "/t/", which is not an entry of the dictionary.
    struct Case {
        const char* key;
        const char* text;
    } cases[] = {
        {"file", "File"},
        {"exit", "Save & Exit"},
        {"open", "Open "},
        {"fish", "Fish & Chips"},
        {"copy", "Copy \xC2\xA9 2026"},
        {"accent", "Caf\xC3\xA9 \"quoted\""},
        // A value that is there but holds nothing once its marker is gone.
        {"only", ""},
        // An empty value counts as missing, as does an absent key.
        {"empty", kMissing},
        {"absent", kMissing},
        {"", kMissing},
    };
    for (const Case& c : cases) EXPECT_EQ(str(table.getValForKey(c.key)), c.text) << c.key;
}

TEST(LocalizedStrings, KeyForTextIsTheLastKeyHoldingItWithoutThePrefix) {
    TextDictionary dict({
        "\"$$$/oobe/provisioning/First_Launch=Shared text\"",
        "\"$$$/oobe/provisioning/Updater=Update &text\"",
        "\"$$$/oobe/provisioning/HalvoID=Shared text\"",
        "\"$$$/oobe/provisioning/Default=Shared text\"",
        "\"$$$/oobe=Short key\"",
        "\"$$$/oobe/provisioning/Blank=\"",
    });
    // The order in which the dictionary lists its keys decides which key wins.
    std::string lastSharing;
    {
        // The expected winner is read from the library's own listing of the same file instead of
        // being written down here, so the test does not depend on how the library orders keys.
        quarbit::Dictionary order(true);
        std::ifstream in(dict.path(), std::ios::binary);
        order.Read(&in);
        while (order.HasMoreKey()) {
            char* key = order.NextKey();
            // The key is copied before Release takes the pointer back, and a null key is read as
            // empty.
            const std::string k = key ? key : "";
            order.Release(&key);
            for (const char* sharing : {"First_Launch", "HalvoID", "Default"})
                if (k == std::string(kPrefix) + sharing) lastSharing = sharing;
        }
    }
    // An empty result is also what getKeyForVal gives for an unknown text, so without this check
    // the comparison below could pass with nothing found.
    ASSERT_FALSE(lastSharing.empty());

    OOBELauncherLocalizedStrings table(dict.path(), kPrefix);
    EXPECT_EQ(table.getKeyForVal("Shared text"), lastSharing);
    // Texts are matched as handed out, after the marker is removed.
    EXPECT_EQ(table.getKeyForVal("Update text"), "Updater");
    EXPECT_EQ(table.getKeyForVal("Update &text"), "");
    // A key shorter than the prefix leaves nothing once the prefix length is cut.
    EXPECT_EQ(table.getKeyForVal("Short key"), "");
    // No key has these texts, on the first call and on later ones.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(table.getKeyForVal("Nobody says this"), "");
        // The entry Blank has an empty value, yet searching for the empty text does not yield its
        // key.
        EXPECT_EQ(table.getKeyForVal(""), "");
    }
    EXPECT_EQ(table.getAsArray(), nullptr);
}

// A text line's key character U+013D keeps "=" as its byte: the key then reads as a literal
// whose default text (here a lone byte E9) is not UTF-8. The reverse map skips it.
TEST(LocalizedStrings, KeyForTextSkipsAKeyThatReadsAsALiteralWithAnInvalidDefault) {
    ScopedEnv encoding("QEV_TEXT_ENCODING", "UTF-8");
    TextDictionary dict({
        "\"$$$/oobe/provisioning/k\xC4\xBD\xC3\xA9=unreachable\"",
        "\"$$$/oobe/provisioning/HalvoID=Halvo text\"",
    });
    OOBELauncherLocalizedStrings table(dict.path(), kPrefix);
    EXPECT_EQ(table.getKeyForVal("Halvo text"), "HalvoID");
    EXPECT_EQ(table.getKeyForVal("unreachable"), "");
}

TEST(LocalizedStrings, RefusesPathsThatHoldNoDictionaryAndLeavesNoFileOpen) {
    ScopedTempDir dir;
    // The signature and a single byte after it, so the file ends inside the version field.
    const std::string headerCut = std::string("Lexvana Binary Format") + '\x02';
    // Version 2.1, little-endian, then a header text said to be 4096 bytes long that is
    // not there.
    const std::string blockCut = std::string("Lexvana Binary Format") +
                                 std::string("\x02\x01\x00\x00", 4) +
                                 std::string("\x00\x10\x00\x00", 4) + "abc";
    struct Case {
        const char* name;
        // Held with its length because some contents include zero bytes. Their literals pass an
        // explicit size for the same reason; otherwise they would end at the first zero.
        std::string bytes;
    } cases[] = {
        {"rejected line", "\"$$$/oobe/provisioning/Default=fine\"\n$$/oobe/provisioning/x=y\n"},
        {"cut header", headerCut},
        {"cut header text", blockCut},
        {"unknown version", std::string("Lexvana Binary Format") + std::string("\x07\x00\x00", 3)},
        {"not UTF-8", "\"$$$/oobe/provisioning/Default=caf\xE9\"\n"},
    };
    // Under UTF-8 the byte 0xE9 must be followed by continuation bytes, so a quote after it is
    // malformed. A single-byte encoding such as Latin-1 would accept it as a letter.
    oobe_test::ScopedEnv utf8("QEV_TEXT_ENCODING", "UTF-8");
    for (const Case& c : cases) {
        const std::string path = dir.file(std::string(c.name) + ".ldct");
        writeFile(path, c.bytes);
        try {
            OOBELauncherLocalizedStrings table(path, kPrefix);
            ADD_FAILURE() << c.name << ": constructed";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "OOBELauncherLocalizedStrings - invalid lexvana dictionary")
                << c.name;
        }
        // The destructor does not run for an object whose constructor threw, so a file opened
        // during construction has to be released on the way out.
        for (const std::string& open : openFiles())
            EXPECT_NE(open, resolved(path)) << c.name << " is still open";
    }
    // A folder is there but cannot be read as a file.
    EXPECT_THROW(OOBELauncherLocalizedStrings(dir.path(), kPrefix), std::invalid_argument);
    for (const std::string& open : openFiles()) EXPECT_NE(open, resolved(dir.path()));
}

TEST(LocalizedStrings, MissingPathIsReportedAsSuch) {
    ScopedTempDir dir;
    // The empty path counts as missing too. The message differs from the one for a file that
    // exists but holds no dictionary.
    for (const std::string& path : {dir.file("none.ldct"), std::string()}) {
        try {
            OOBELauncherLocalizedStrings table(path, kPrefix);
            ADD_FAILURE() << "constructed on '" << path << "'";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "OOBELauncherLocalizedStrings: path doesn't exist");
        }
    }
}

TEST(LocalizedStrings, EmptyFileIsADictionaryWithoutKeys) {
    ScopedTempDir dir;
    writeFile(dir.file("empty.ldct"), "");
    OOBELauncherLocalizedStrings table(dir.file("empty.ldct"), kPrefix);
    EXPECT_EQ(str(table.getValForKey("Default")), kMissing);
    EXPECT_EQ(table.getKeyForVal("anything"), "");
}

TEST(LocalizedStrings, TheTableKeepsItsFileOpenUntilDestroyed) {
    TextDictionary dict({"\"$$$/oobe/provisioning/Default=text\""});
    // Resolved once while the file exists, then compared against fresh listings.
    const std::string file = resolved(dict.path());
    auto isOpen = [&] {
        for (const std::string& open : openFiles())
            if (open == file) return true;
        return false;
    };
    {
        // The inner block destroys the table before the second check. The first check also shows
        // that isOpen can detect the file, which gives the later negative result its meaning.
        OOBELauncherLocalizedStrings table(dict.path(), kPrefix);
        EXPECT_TRUE(isOpen());
    }
    EXPECT_FALSE(isOpen());
}

TEST(ResourceLookup, DictionaryPathsLieInTheLibrarysResourceFolder) {
    EXPECT_STREQ(strDict, "oobe_launcher.ldct");
    char* folder = createPathContainingRegLocFolder();
    ASSERT_NE(folder, nullptr);
    const std::string folderText(folder);
    std::free(folder);
    // The test links build/lib/liboobelauncher.so, whose resources are build/share/oobelauncher
    // (in a multiarch build tree build/lib/<triplet>/ and the same resources).
    EXPECT_EQ(folderText, resolved(std::string(OOBE_BUILD_DIR) + "/" OOBE_RESOURCE_SUBDIR));

    EXPECT_EQ(getResourcePath("fr_FR"), folderText + "/OBLRes/fr_FR/oobe_launcher.ldct");
    EXPECT_EQ(getResourcePath(""), folderText + "/OBLRes//oobe_launcher.ldct");
    EXPECT_EQ(getResourcePath("xx_XX"), folderText + "/OBLRes/xx_XX/oobe_launcher.ldct");
}

TEST(ShippedDictionaries, EveryLocaleGivesItsOwnTextForEveryAlertKey) {
    const auto sources = shippedSources();
    const char* const expectedLocales[] = {"en_US", "en_GB", "fr_FR", "de_DE", "es_ES",
                                           "it_IT", "pt_BR", "nl_NL", "sv_SE", "ru_RU",
                                           "ja_JP", "ko_KR", "zh_CN", "zh_TW"};
    for (const char* locale : expectedLocales) EXPECT_EQ(sources.count(locale), 1u) << locale;

    // The checks above do not end the test, so a missing en_US must not reach at(), which would
    // throw.
    const std::string english = sources.count("en_US") ? sources.at("en_US").at("Default") : "";
    // Runs over the locales found in the source folder, including ones outside the expected list.
    // The size check here and the count checks below together prove that a locale has the five
    // alert keys and no others.
    for (const auto& [locale, texts] : sources) {
        SCOPED_TRACE(locale);
        ASSERT_EQ(texts.size(), 5u);
        // The sources are plain text: nothing in them is meant as an escape or a marker.
        for (const auto& [key, text] : texts)
            EXPECT_THAT(text, testing::Not(testing::AnyOf(
                                  testing::HasSubstr("&"), testing::HasSubstr("^"),
                                  testing::HasSubstr("\\"), testing::HasSubstr("#{"))))
                << key;
        // The English variants may share wording. For another locale, a text equal to the en_US
        // one would mean an untranslated copy.
        if (std::string(locale).compare(0, 3, "en_") != 0) {
            EXPECT_NE(texts.at("Default"), english);
        }

        OOBELauncherLocalizedStrings table(getResourcePath(locale), kPrefix);
        for (const char* key : kAlertKeys) {
            ASSERT_EQ(texts.count(key), 1u) << key;
            EXPECT_EQ(str(table.getValForKey(key)), texts.at(key)) << key;
            // Holds only while the five texts of a locale differ from each other, because
            // getKeyForVal returns the last key that holds a text.
            EXPECT_EQ(table.getKeyForVal(texts.at(key)), key);
        }
    }
}

}  // namespace
