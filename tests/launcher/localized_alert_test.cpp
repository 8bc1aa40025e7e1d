// SPDX-License-Identifier: MIT
// The missing-application alert through the real launcher: the localized text for each
// workflow from the dictionaries the build ships, and what is shown when the locale's
// dictionary is absent, empty, damaged or lacks the key.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "OOBELauncherLocalizedStrings.h"
#include "launcher_test_support.h"
#include "oobe_launcher.h"
#include "test_support.h"

namespace {

using oobe_test::readFile;
using oobe_test::ScopedEnv;
using oobe_test::ScopedTempDir;
using oobe_test::writeFile;

constexpr const char* kBuiltIn = oobe_test::kBuiltInAlertText;
constexpr const char* kMissing = "<<missing loc key>>";

struct Alert {
    std::string title, message, button;
    int count = 0;
};

int capture(const char* title, const char* message, const char* button, void* userData) {
    Alert* alert = static_cast<Alert*>(userData);
    alert->title = title;
    alert->message = message;
    alert->button = button;
    ++alert->count;
    return 0;
}

// A common files folder without the OOBE application, and a presenter that records the
// alert; both undone at the end of the scope.
class MissingApplication {
public:
    MissingApplication() : env_("QEV_COMMON_FILES_DIR", common_.path().c_str()) {
        OOBE_SetAlertPresenter(capture, &alert_);
    }
    ~MissingApplication() { OOBE_SetAlertPresenter(nullptr, nullptr); }

    // Launches `workflow` with the locale under the key its workflow reads; returns the
    // launcher's result.
    int launch(const char* workflow, const std::string& locale) {
        alert_ = Alert();
        const bool update = std::string("Updater").find(workflow) != std::string::npos;
        std::vector<std::string> texts = {"AppName", "Test Product",
                                          update ? "--appLocale=" : "AppRunningLocale", locale};
        std::vector<char*> params;
        for (std::string& text : texts) params.push_back(&text[0]);
        params.push_back(nullptr);
        return halvo_oobe_launcher(params.data(), nullptr, workflow);
    }
    const Alert& alert() const { return alert_; }

private:
    ScopedTempDir common_;
    ScopedEnv env_;
    Alert alert_;
};

std::string shippedText(const std::string& folder, const std::string& key) {
    return oobe_test::shippedAlertText(folder, key);
}

// Printable for a trace: control and non-ASCII bytes as \xNN, long texts cut.
std::string shown(const std::string& text) {
    std::string out;
    for (unsigned char c : text.substr(0, 80)) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : hex;
    }
    return "'" + out +
           (text.size() > 80 ? "'... (" + std::to_string(text.size()) + " bytes)" : "'");
}

TEST(LocalizedAlert, EachWorkflowShowsItsTextInTheLaunchLocale) {
    struct Workflow {
        const char* name;
        const char* key;
    } workflows[] = {
        {"First_Launch", "First_Launch"}, {"Updater", "Updater"},
        {"HalvoID", "HalvoID"},           {"Subsequent_Launch", "Subsequent_Launch"},
        {"Updater_Now", "Updater"},       {"Something_Else", "Default"},
    };
    MissingApplication app;
    for (const char* locale : {"en_US", "de_DE", "ja_JP", "ru_RU", "zh_TW"}) {
        for (const Workflow& w : workflows) {
            SCOPED_TRACE(std::string(locale) + " " + w.name);
            EXPECT_EQ(app.launch(w.name, locale), 1);
            EXPECT_EQ(app.alert().count, 1);
            EXPECT_EQ(app.alert().title, "Test Product");
            EXPECT_EQ(app.alert().message, shippedText(locale, w.key));
            EXPECT_EQ(app.alert().button, "OK");
        }
    }
}

// Locale strings as hosts pass them, against the shipped folder whose text the alert shows.
TEST(LocalizedAlert, LocaleStringsPickTheBestShippedDictionary) {
    std::string manySubtags = "fr-CA";
    for (int i = 0; i < 2000; ++i) manySubtags += "-x" + std::to_string(i % 10);
    const struct Case {
        std::string locale;
        const char* folder;
    } cases[] = {
        // POSIX names: territory, codeset, modifier, both; a language with a codeset.
        {"fr_FR", "fr_FR"},
        {"fr_FR.UTF-8", "fr_FR"},
        {"fr_FR@euro", "fr_FR"},
        {"fr_FR.ISO-8859-15@euro", "fr_FR"},
        {"de_DE.utf8", "de_DE"},
        {"ja_JP.eucJP", "ja_JP"},
        {"ru_RU.KOI8-R", "ru_RU"},
        {"de.UTF-8", "de_DE"},
        {"fr_CA.UTF-8", "fr_FR"},
        {"en_US_POSIX", "en_US"},
        // BCP 47: territory, script, both, extensions and private use after them.
        {"fr-FR", "fr_FR"},
        {"fr-CA", "fr_FR"},
        {"zh-Hant-TW", "zh_TW"},
        {"zh-Hans-CN", "zh_CN"},
        {"en-US-u-ca-gregory", "en_US"},
        {"de-DE-1996", "de_DE"},
        {"ja-JP-x-private", "ja_JP"},
        {"ko-Kore-KR", "ko_KR"},
        {"es-419", "es_ES"},
        {"zh-cmn-Hans-CN", "zh_CN"},
        {"zh-yue-HK", "zh_TW"},
        {manySubtags, "fr_FR"},
        // A bare language.
        {"fr", "fr_FR"},
        {"de", "de_DE"},
        {"pt", "pt_BR"},
        {"ja", "ja_JP"},
        // Letter case does not matter.
        {"FR_fr", "fr_FR"},
        {"ZH-HANT-tw", "zh_TW"},
        {"zh-hant", "zh_TW"},
        {"EN-gb", "en_GB"},
        {"Pt_pT.Utf-8", "pt_BR"},
        // A script that decides, given or implied by the territory; it is asked before the
        // territory implies one.
        {"zh-Hant", "zh_TW"},
        {"zh-Hans", "zh_CN"},
        {"zh_HK", "zh_TW"},
        {"zh_MO.UTF-8", "zh_TW"},
        {"zh-Hant-HK", "zh_TW"},
        {"zh_SG", "zh_CN"},
        {"zh-Hans-HK", "zh_CN"},
        {"zh-Hant-US", "zh_TW"},
        // The same language: English outside the US and Canada, a bare zh, every other
        // language the one it ships.
        {"en", "en_US"},
        {"en_CA", "en_US"},
        {"en-AU", "en_GB"},
        {"en_IN.UTF-8", "en_GB"},
        {"en_IE@euro", "en_GB"},
        {"en-001", "en_GB"},
        {"en-Latn", "en_US"},
        {"zh", "zh_CN"},
        {"zh_US", "zh_CN"},
        {"zh-Latn", "zh_CN"},
        {"pt_PT", "pt_BR"},
        {"de_AT", "de_DE"},
        {"de-CH", "de_DE"},
        {"fr_BE", "fr_FR"},
        {"es_MX.UTF-8", "es_ES"},
        {"it_CH", "it_IT"},
        {"nl_BE", "nl_NL"},
        {"sv_FI", "sv_SE"},
        {"ru_UA", "ru_RU"},
        {"ko_KP", "ko_KR"},
        // No shipped language, C, POSIX, empty, and what does not parse: en_US.
        {"xx_XX", "en_US"},
        {"sr_RS@latin", "en_US"},
        {"fra_FR", "en_US"},
        {"und", "en_US"},
        {"C", "en_US"},
        {"C.UTF-8", "en_US"},
        {"POSIX", "en_US"},
        {"", "en_US"},
        {"f", "en_US"},
        {"frFR", "en_US"},
        {"fr__FR", "en_US"},
        {"fr_", "en_US"},
        {"_FR", "en_US"},
        {"fr-", "en_US"},
        {"fr_FR.", "en_US"},
        {"fr_FR@", "en_US"},
        {"fr_FR@euro.UTF-8", "en_US"},
        {"fr_FR.UTF-8.UTF-8", "en_US"},
        {" fr_FR", "en_US"},
        {"fr_FR ", "en_US"},
        {"fr-verylongsubtag", "en_US"},
        {"x-private", "en_US"},
        {"i-klingon", "en_US"},
        // Hostile: very long, paths, control bytes, non-ASCII.
        {std::string(100000, 'a'), "en_US"},
        {"fr_FR." + std::string(100000, 'A'), "fr_FR"},
        {"fr_FR.UTF-8" + std::string(100000, '@'), "en_US"},
        {"../en_GB", "en_US"},
        {"../../../../../etc", "en_US"},
        {"en_GB/../fr_FR", "en_US"},
        {"fr_FR/", "en_US"},
        {"fr_FR\n", "en_US"},
        {"fr_FR\r\n", "en_US"},
        {"fr\tFR", "en_US"},
        {"fr_FR\x01", "en_US"},
        {"\x1b[31mfr_FR", "en_US"},
        {"fr_FR\x7f", "en_US"},
        {"fr_FR.UTF-8\xC3\xA9", "en_US"},
        {"\xEF\xBD\x86\xEF\xBD\x92_FR", "en_US"},  // fullwidth "fr"
        {"zh_TW\xE2\x80\x8B", "en_US"},            // a zero-width space after it
        {"\xFF\xFE", "en_US"},
        {"fr_F\xC3\x85", "en_US"},
    };
    MissingApplication app;
    for (const Case& c : cases) {
        SCOPED_TRACE(shown(c.locale) + " -> " + c.folder);
        for (const char* workflow : {"First_Launch", "Updater"}) {
            EXPECT_EQ(app.launch(workflow, c.locale), 1);
            EXPECT_EQ(app.alert().count, 1);
            EXPECT_EQ(app.alert().message, shippedText(c.folder, std::string(workflow)));
        }
    }
}

// Every folder the library ships is chosen by its own name, in both spellings: a folder that
// the choice does not know of would never be shown.
TEST(LocalizedAlert, EveryShippedFolderAnswersForItsOwnName) {
    MissingApplication app;
    int folders = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(OOBE_SOURCE_DIR) + "/resources/OBLRes")) {
        if (!entry.is_directory()) continue;
        const std::string folder = entry.path().filename();
        ++folders;
        std::string tag = folder;
        tag[2] = '-';
        for (const std::string& locale : {folder, tag, folder + ".UTF-8"}) {
            SCOPED_TRACE(locale);
            EXPECT_EQ(app.launch("HalvoID", locale), 1);
            EXPECT_EQ(app.alert().message, shippedText(folder, "HalvoID"));
        }
    }
    EXPECT_GT(folders, 0);
}

TEST(LocalizedAlert, LocaleIsNeverAPathOutOfTheResourceFolder) {
    // A dictionary planted outside the library's resources, and a locale that climbs
    // there from OBLRes.
    ScopedTempDir planted;
    writeFile(planted.file("oobe_launcher.ldct"),
              "\"$$$/oobe/provisioning/First_Launch=planted\"\n");
    std::string climb;
    for (int i = 0; i < 32; ++i) climb += "../";
    const std::string locale = climb + planted.path().substr(1);
    ASSERT_TRUE(std::ifstream(getResourcePath(locale)).good());

    MissingApplication app;
    EXPECT_EQ(app.launch("First_Launch", locale), 1);
    EXPECT_EQ(app.alert().message, shippedText("en_US", "First_Launch"));
}

// A copy of the library and of oobe-launch beside resources of the test's own: the library
// finds its resources next to its own file, wherever that is.
class CopiedLayout {
public:
    explicit CopiedLayout(bool withResources = true) {
        makeFolders("bin");
        makeFolders(OOBE_LIB_SUBDIR);
        if (withResources) makeFolders(OOBE_RESOURCE_SUBDIR "/OBLRes");
        const std::string library = "/" OOBE_LIB_SUBDIR "/liboobelauncher.so.1";
        copy(std::string(OOBE_BUILD_DIR) + library, root_.path() + library, 0644);
        copy(std::string(OOBE_BIN_DIR) + "/oobe-launch", root_.path() + "/bin/oobe-launch", 0755);
    }

    void putDictionary(const std::string& locale, const std::string& bytes) {
        const std::string dir = root_.path() + "/" OOBE_RESOURCE_SUBDIR "/OBLRes/" + locale;
        mkdir(dir.c_str(), 0755);
        writeFile(dir + "/oobe_launcher.ldct", bytes);
    }

    // Runs the copied oobe-launch with no OOBE application and no graphical session, and
    // returns what the default presenter wrote on standard error.
    std::string alertFor(const std::string& workflow, const std::string& locale, int* status) {
        ScopedTempDir common;
        const std::string err = root_.file("stderr");
        const std::string command =
            "env -u DISPLAY -u WAYLAND_DISPLAY -u LD_LIBRARY_PATH QEV_COMMON_FILES_DIR='" +
            common.path() + "' '" + root_.path() +
            "/bin/oobe-launch' -p AppName Copy -p AppRunningLocale '" + locale + "' '" + workflow +
            "' 2>'" + err + "' >/dev/null";
        const int rc = std::system(command.c_str());
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        return readFile(err);
    }

private:
    // Each folder of `relative` below the root, in turn (the layout mirrors the build tree's).
    void makeFolders(const std::string& relative) {
        for (size_t end = relative.find('/');; end = relative.find('/', end + 1)) {
            mkdir((root_.path() + "/" + relative.substr(0, end)).c_str(), 0755);
            if (end == std::string::npos) break;
        }
    }

    static void copy(const std::string& from, const std::string& to, mode_t mode) {
        writeFile(to, readFile(from));
        chmod(to.c_str(), mode);
    }
    ScopedTempDir root_;
};

// What each kind of shipped file gives, with the en_US dictionary whole, lacking the key, and
// absent: a dictionary that cannot be read, lacks the key or holds it empty gives way to the
// en_US text, and the built-in text is shown only when that one fails too.
TEST(LocalizedAlert, TextsMissingFromADictionaryComeFromEnUSThenTheBuiltInText) {
    const std::string magic = "Lexvana Binary Format";
    const std::string cut = magic + std::string("\x02\x01\x00\x00\xff\xff\x00\x00", 8);
    const std::string line = "\"$$$/oobe/provisioning/First_Launch=";
    enum EnUS { Whole, WithoutTheKey, Absent };
    for (const EnUS enUS : {Whole, WithoutTheKey, Absent}) {
        SCOPED_TRACE(enUS == Whole    ? "en_US whole"
                     : enUS == Absent ? "no en_US"
                                      : "en_US lacks it");
        CopiedLayout layout;
        if (enUS == Whole) layout.putDictionary("en_US", line + "English fallback\"\n");
        if (enUS == WithoutTheKey)
            layout.putDictionary("en_US", "\"$$$/oobe/provisioning/Default=only the default\"\n");
        layout.putDictionary("fr_FR", line + "Custom ^C text\"\n");
        layout.putDictionary("de_DE", "");
        layout.putDictionary("it_IT", "\"$$$/oobe/provisioning/Default=only the default\"\n");
        layout.putDictionary("ko_KR", line + "\"\n");
        layout.putDictionary("es_ES", line + "loaded\"\n$$/rejected=line\n");
        layout.putDictionary("ja_JP", cut);
        const std::string fallback = enUS == Whole ? "English fallback" : kBuiltIn;
        const struct Case {
            const char* locale;
            std::string message;
        } cases[] = {
            {"fr_CA.UTF-8", "Custom \xC2\xA9 text"},
            // Dictionaries that read but lack the key, or hold it empty.
            {"de_DE", fallback},
            {"it_IT", fallback},
            {"ko-KR", fallback},
            // Dictionaries that cannot be read as such, and no dictionary at all.
            {"es", fallback},
            {"ja_JP", fallback},
            {"ru_RU", fallback},
            {"en_US", fallback},
            {"C", fallback},
        };
        for (const Case& c : cases) {
            int status = 0;
            const std::string shownText = layout.alertFor("First_Launch", c.locale, &status);
            EXPECT_EQ(shownText, "Copy: " + c.message + "\n") << c.locale;
            EXPECT_EQ(shownText.find(kMissing), std::string::npos) << c.locale;
            EXPECT_EQ(status, 1) << c.locale;
        }
    }
}

TEST(LocalizedAlert, LibraryWithoutResourceFolderShowsTheBuiltInText) {
    CopiedLayout layout(false);
    for (const char* locale : {"en_US", ""}) {
        int status = 0;
        EXPECT_EQ(layout.alertFor("HalvoID", locale, &status),
                  std::string("Copy: ") + kBuiltIn + "\n")
            << "'" << locale << "'";
        EXPECT_EQ(status, 1);
    }
}

}  // namespace
