// SPDX-License-Identifier: MIT
// The missing-application alert through the real launcher: the localized text for each
// workflow from the dictionaries the build ships, and what is shown when the locale's
// dictionary is absent, empty, damaged or lacks the key.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "OOBELauncherLocalizedStrings.h"
#include "oobe_launcher.h"
#include "test_support.h"

namespace {

using oobe_test::readFile;
using oobe_test::ScopedEnv;
using oobe_test::ScopedTempDir;
using oobe_test::writeFile;

constexpr const char* kBuiltIn =
    "Your application install seems to be damaged, Please reinstall the application.";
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

// The text of `key` in the shipped source of `locale`.
std::string shippedText(const std::string& locale, const std::string& key) {
    std::ifstream in(std::string(OOBE_SOURCE_DIR) + "/resources/OBLRes/" + locale +
                     "/oobe_launcher.txt");
    const std::string head = "\"$$$/oobe/provisioning/" + key + "=";
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, head.size(), head) == 0)
            return line.substr(head.size(), line.size() - head.size() - 1);
    ADD_FAILURE() << "no " << key << " in the " << locale << " source";
    return std::string();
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

TEST(LocalizedAlert, LocaleWithoutDictionaryShowsTheBuiltInText) {
    MissingApplication app;
    for (const char* locale : {"xx_XX", "", "fr", "en_us"}) {
        EXPECT_EQ(app.launch("First_Launch", locale), 1) << locale;
        EXPECT_EQ(app.alert().message, kBuiltIn) << "'" << locale << "'";
    }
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
    EXPECT_EQ(app.alert().message, kBuiltIn);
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

TEST(LocalizedAlert, DictionariesOfAnotherResourceFolderDecideTheText) {
    CopiedLayout layout;
    const std::string magic = "Lexvana Binary Format";
    layout.putDictionary("qa_OK", "\"$$$/oobe/provisioning/First_Launch=Custom ^C text\"\n");
    layout.putDictionary("qa_EMPTY", "");
    layout.putDictionary("qa_NOKEY", "\"$$$/oobe/provisioning/Default=only the default\"\n");
    layout.putDictionary("qa_BADLINE",
                         "\"$$$/oobe/provisioning/First_Launch=loaded\"\n$$/rejected=line\n");
    layout.putDictionary("qa_CUT", magic + std::string("\x02\x01\x00\x00\xff\xff\x00\x00", 8));
    struct Case {
        const char* locale;
        std::string message;
    } cases[] = {
        {"qa_OK", "Custom \xC2\xA9 text"},
        // A dictionary that reads but lacks the key.
        {"qa_EMPTY", kMissing},
        {"qa_NOKEY", kMissing},
        // Dictionaries that cannot be read as such, and no dictionary at all.
        {"qa_BADLINE", kBuiltIn},
        {"qa_CUT", kBuiltIn},
        {"en_US", kBuiltIn},
    };
    for (const Case& c : cases) {
        int status = 0;
        EXPECT_EQ(layout.alertFor("First_Launch", c.locale, &status), "Copy: " + c.message + "\n")
            << c.locale;
        EXPECT_EQ(status, 1) << c.locale;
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
