// SPDX-License-Identifier: MIT
// The launch entry point against a sandbox with the stand-in OOBE application: the exact
// command lines, what happens to the parameter file on each path, the missing-application
// alert, and hostile parameter values.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "failing_allocations.h"
#include "launcher_test_support.h"

namespace {

using namespace oobe_test;
namespace fs = std::filesystem;

// Each test gets a fresh sandbox, but the cases looped over inside one test share its folder and
// the static alerts list.
class Launch : public LaunchSandbox {};

// One launch and what it must yield: params is a flat key, value, key, value list, and the two
// expected strings are compared with arguments 3 and 4 of the command line.
struct MainCase {
    const char* workflow;
    std::vector<const char*> params;
    const char* workflowArgument;
    const char* localeArgument;
};

// Covers the defaults (dummy_code and en_US when a key is absent) as against keys present with an
// empty value, which must stay empty: "HalvoCode", "" gives "--workflow=Provisioning_".
TEST_F(Launch, MainWorkflowsGetTheMainCommandLineAndKeepTheFile) {
    installStandIn();
    const MainCase cases[] = {
        {"First_Launch",
         {"HalvoCode", "1234", "AppRunningLocale", "fr_FR"},
         "--workflow=Provisioning_1234",
         "--locale=fr_FR"},
        {"First_Launch", {}, "--workflow=Provisioning_dummy_code", "--locale=en_US"},
        // Contains "Updater" but does not occur inside it: the main command line.
        {"Updater_Now",
         {"HalvoCode", "9", "--appLocale=", "de_DE"},
         "--workflow=Provisioning_9",
         "--locale=en_US"},
        {"Subsequent_Launch",
         {"HalvoCode", "", "AppRunningLocale", ""},
         "--workflow=Provisioning_",
         "--locale="},
        // The update workflow's keys mean nothing here, and the first duplicate wins.
        {"HalvoID",
         {"--appLEID=", "x", "HalvoCode", "first", "HalvoCode", "second"},
         "--workflow=Provisioning_first",
         "--locale=en_US"},
    };
    for (const MainCase& c : cases) {
        SCOPED_TRACE(c.workflow);
        // A case may not hold a null entry, since a std::string cannot be built from a null
        // pointer; null entries are tested through ParamVector's other constructor.
        std::vector<std::string> items(c.params.begin(), c.params.end());
        ParamVector host(items);
        EXPECT_EQ(halvo_oobe_launcher(host.data(), nullptr, c.workflow), 0);
        const StandInReport report = waitForReport();
        // Must be an ASSERT: the lines below index up to element 5 and would read past the end of
        // a shorter list.
        ASSERT_EQ(report.arguments.size(), 6u);
        EXPECT_EQ(report.arguments[0], executablePath());
        EXPECT_EQ(report.arguments[1], "--appletID=LWA_UI");
        EXPECT_EQ(report.arguments[2], "--appletVersion=1.0");
        EXPECT_EQ(report.arguments[3], c.workflowArgument);
        EXPECT_EQ(report.arguments[4], c.localeArgument);
        EXPECT_EQ(report.arguments[5], "--qevlibXMLFile=" + report.filePath);
        ASSERT_EQ(report.file, StandInReport::Present);
        EXPECT_EQ(report.filePath.rfind("/tmp/oobelib_", 0), 0u);
        // The file is still there after the application started, unchanged.
        EXPECT_EQ(readFile(report.filePath), report.fileBytes);
        EXPECT_NE(report.fileBytes.find("<QEVLIB_Moxel"), std::string::npos);
        forget(report);
        // The list is not cleared between these cases, so an alert raised by an earlier one fails
        // here too.
        EXPECT_TRUE(alerts.empty());
    }
}

struct UpdateCase {
    const char* workflow;
    std::vector<const char*> params;
    const char* localeArgument;
    const char* productArgument;
};

// The update command line goes to a workflow name that occurs inside "Updater": "date" matches
// from its third letter. Whatever the name passed in, the application is told
// "--workflow=Updater". The second case also shows that AppRunningLocale does not override
// "--appLocale=" here.
TEST_F(Launch, UpdateWorkflowGetsTheUpdateCommandLineAndNoFile) {
    installStandIn();
    const UpdateCase cases[] = {
        {"Updater", {}, "--appLocale=en_US", "--appLEID=Sorbane-R9-Win-GM"},
        {"Update",
         {"--appLocale=", "ja_JP", "--appLEID=", "LEID-7", "AppRunningLocale", "fr_FR"},
         "--appLocale=ja_JP",
         "--appLEID=LEID-7"},
        {"date", {"--appLEID=", ""}, "--appLocale=en_US", "--appLEID="},
    };
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.workflow);
        std::vector<std::string> items(c.params.begin(), c.params.end());
        ParamVector host(items);
        // Has to exist before the launch, because inotify reports only what happens after the
        // watch is added. A new one per case keeps the files of earlier cases out of the answer.
        ParameterFileWatch watch;
        EXPECT_EQ(halvo_oobe_launcher(host.data(), nullptr, c.workflow), 0);
        // vfork holds the caller until the child has run exec, and the child removes the
        // file first: by now it was written and is gone.
        const std::vector<std::string> gone = watch.createdWrittenAndDeleted();
        EXPECT_FALSE(gone.empty());
        for (const std::string& name : gone) EXPECT_FALSE(fs::exists("/tmp/" + name));
        const StandInReport report = waitForReport();
        const std::vector<std::string> expected = {
            executablePath(), "--appletID=UWA_UI", "--appletVersion=1.0", "--workflow=Updater",
            "--mode=Manual",  c.localeArgument,    c.productArgument};
        // Comparing the whole list also rejects an additional argument, such as a parameter file
        // option.
        EXPECT_EQ(report.arguments, expected);
        EXPECT_EQ(report.file, StandInReport::NoOption);
    }
}

TEST_F(Launch, MissingApplicationShowsTheAlertAndRemovesTheFile) {
    struct Case {
        const char* workflow;
        std::vector<const char*> params;
        const char* title;
        const char* key;
    } cases[] = {
        // Locales no shipped dictionary is for, so the en_US text is shown.
        {"First_Launch", {"AppRunningLocale", "zz_ZZ"}, "Halvo Product", "First_Launch"},
        {"Updater",
         {"AppName", "Photo Studio", "--appLocale=", "zz_ZZ"},
         "Photo Studio",
         "Updater"},
        {"Updater_Now", {"AppName", "", "AppRunningLocale", "zz_ZZ"}, "", "Updater"},
        {"Something_Else",
         {"AppName", "A<b>&%s%n", "AppRunningLocale", "zz_ZZ"},
         "A<b>&%s%n",
         "Default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.workflow);
        alerts.clear();
        std::vector<std::string> items(c.params.begin(), c.params.end());
        ParamVector host(items);
        ParameterFileWatch watch;
        EXPECT_EQ(halvo_oobe_launcher(host.data(), reinterpret_cast<void*>(0x1234), c.workflow), 1);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].title, c.title);
        EXPECT_EQ(alerts[0].message, shippedAlertText("en_US", c.key));
        EXPECT_EQ(alerts[0].button, "OK");
        const std::vector<std::string> gone = watch.createdWrittenAndDeleted();
        EXPECT_FALSE(gone.empty());
        for (const std::string& name : gone) EXPECT_FALSE(fs::exists("/tmp/" + name));
    }
    EXPECT_FALSE(reportExists());
}

TEST_F(Launch, UnusableCommonFilesFolderNeverStartsAnything) {
    installStandIn();  // a stand-in in the sandbox that must not be reached
    fs::create_directories(dir_.file("ok"));
    oobe_test::writeFile(dir_.file("file"), "x");
    // Builds a path of 1020 characters whose parents all exist, so only the last component is
    // missing. From a 20-character folder the loop makes four levels of 201 characters each and
    // stops at 824, as 824 + 201 is not below 1020; the last name then gets 1020 - 824 - 1 = 195
    // letters.
    const std::string tooLongForHalvo = [&] {
        std::string path = dir_.path();
        while (path.size() + 201 < 1020) {
            path += "/" + std::string(200, 'd');
            fs::create_directory(path);
        }
        return path + "/" + std::string(1020 - path.size() - 1, 'e');
    }();
    for (const std::string& folder :
         {std::string(2000, 'a'), "/" + std::string(1100, 'b'), dir_.file("no/such/folder"),
          dir_.file("file"), std::string("relative"), tooLongForHalvo}) {
        SCOPED_TRACE(folder.substr(0, 60));
        ScopedEnv env("QEV_COMMON_FILES_DIR", folder.c_str());
        alerts.clear();
        ParameterFileWatch watch;
        EXPECT_EQ(halvo_oobe_launcher(nullptr, nullptr, "First_Launch"), 1);
        ASSERT_EQ(alerts.size(), 1u);
        // The default locale, en_US, has a dictionary.
        EXPECT_EQ(alerts[0].message,
                  OOBELauncherLocalizedStrings(getResourcePath("en_US"), "/oobe/provisioning/")
                      .getValForKey("First_Launch")
                      .c_str());
        // No file is required here, unlike in the tests that expect a non-empty list; any that did
        // go through the whole history must be gone.
        for (const std::string& name : watch.createdWrittenAndDeleted())
            EXPECT_FALSE(fs::exists("/tmp/" + name));
    }
    // "no" is the first missing part of "no/such/folder", so this shows that absent parents are
    // not created on the way.
    EXPECT_FALSE(fs::exists(dir_.file("no")));
    EXPECT_FALSE(fs::exists(tooLongForHalvo));  // neither it nor a cut maker folder is made
    EXPECT_FALSE(reportExists());
}

TEST_F(Launch, HostileValuesArriveWholeAsSingleArguments) {
    installStandIn();
    const std::string big(12000, 'v');
    // Spaces, quotes, a line feed and shell syntax would split or run if the command line passed
    // through a shell; the 12000 letters exceed any small fixed buffer.
    const std::string code = "1 2;$(rm -rf /)\t\"q\"\n'x'\\" + big;
    // Holds bytes that are not valid UTF-8 and a control character. It is compared whole on the
    // command line; in the file only its "<&>" is looked for, in escaped form.
    const std::string locale = "fr_FR\xff\xfe\x01<&>";
    ParamVector host(
        std::vector<std::string>{"HalvoCode", code, "AppRunningLocale", locale, "AppName", big});
    EXPECT_EQ(halvo_oobe_launcher(host.data(), nullptr, "First_Launch"), 0);
    const StandInReport report = waitForReport();
    ASSERT_EQ(report.arguments.size(), 6u);
    EXPECT_EQ(report.arguments[3], "--workflow=Provisioning_" + code);
    EXPECT_EQ(report.arguments[4], "--locale=" + locale);
    ASSERT_EQ(report.file, StandInReport::Present);
    EXPECT_EQ(readFile(report.filePath), report.fileBytes);

    // The file holds all three values, whole: read back they are the host's values (the
    // tab, line feed and other control characters escaped and restored by TinyXML).
    oobelibMoxelCall back(nullptr);
    // parseXml takes a writable char pointer, so it gets a copy and the const report keeps its
    // path for forget.
    std::string path = report.filePath;
    ASSERT_EQ(back.parseXml(&path[0]), 0);
    std::string value;
    ASSERT_TRUE(back.findValueForKey("AppName", value));
    EXPECT_EQ(value, big);
    ASSERT_TRUE(back.findValueForKey("HalvoCode", value));
    EXPECT_EQ(value.size(), code.size());
    EXPECT_EQ(value, code);
    EXPECT_NE(report.fileBytes.find("&lt;&amp;&gt;"), std::string::npos);
    // A real line feed directly before 'x' could only come from the code value, written without
    // escaping.
    EXPECT_EQ(report.fileBytes.find('\n' + std::string("'x'")), std::string::npos);
    forget(report);
}

TEST_F(Launch, ParameterFileCutShortIsRemovedAndNotHandedOn) {
    installStandIn();
    ParamVector host(std::vector<std::string>{"HalvoCode", "5", "Extra", std::string(20000, 'z')});
    ParameterFileWatch watch;
    {
        // Also limits the stand-in, whose report stays far below the limit.
        ScopedFileSizeLimit limit(4096);
        // The 20000-character value cannot fit under the 4096-byte limit, yet the launch still
        // returns 0: the application starts with an empty file option rather than with half a
        // file.
        EXPECT_EQ(halvo_oobe_launcher(host.data(), nullptr, "First_Launch"), 0);
    }
    const StandInReport report = waitForReport();
    ASSERT_EQ(report.arguments.size(), 6u);
    EXPECT_EQ(report.arguments[3], "--workflow=Provisioning_5");
    EXPECT_EQ(report.arguments[5], "--qevlibXMLFile=");
    EXPECT_EQ(report.file, StandInReport::Missing);
    const std::vector<std::string> gone = watch.createdWrittenAndDeleted();
    EXPECT_FALSE(gone.empty());
    for (const std::string& name : gone) EXPECT_FALSE(fs::exists("/tmp/" + name));
}

TEST_F(Launch, OddAndNullVectorsStopAtTheFirstIncompletePair) {
    installStandIn();
    // Reading stops at the null value of the second pair. The locale therefore falls back to
    // en_US, and the AppName pair behind it must not reach the file even though both its entries
    // are valid.
    ParamVector odd({"HalvoCode", "77", "AppRunningLocale", nullptr, "AppName", "never"});
    EXPECT_EQ(halvo_oobe_launcher(odd.data(), nullptr, "First_Launch"), 0);
    StandInReport report = waitForReport();
    ASSERT_EQ(report.arguments.size(), 6u);
    EXPECT_EQ(report.arguments[3], "--workflow=Provisioning_77");
    EXPECT_EQ(report.arguments[4], "--locale=en_US");
    EXPECT_EQ(report.fileBytes.find("AppName"), std::string::npos);
    EXPECT_NE(report.fileBytes.find("<key name=\"HalvoCode\">77</key>"), std::string::npos);
    forget(report);

    EXPECT_EQ(halvo_oobe_launcher(nullptr, nullptr, "First_Launch"), 0);
    report = waitForReport();
    EXPECT_EQ(report.arguments[3], "--workflow=Provisioning_dummy_code");
    EXPECT_NE(report.fileBytes.find("<qevlib_parameters />"), std::string::npos);
    forget(report);

    // A null workflow is refused with 1 and, unlike a missing application, without an alert.
    EXPECT_EQ(halvo_oobe_launcher(nullptr, nullptr, nullptr), 1);
    EXPECT_TRUE(alerts.empty());
}

// The parameter files in /tmp that hold `token`; readable ones only, so another process's
// files cannot disturb the count.
std::vector<std::string> filesHolding(const std::string& token) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/tmp")) {
        const std::string path = entry.path();
        // rfind with position 0 matches only at the start of the name.
        if (entry.path().filename().string().rfind("oobelib_", 0) != 0) continue;
        if (access(path.c_str(), R_OK) != 0) continue;
        if (readFile(path).find(token) != std::string::npos) found.push_back(path);
    }
    return found;
}

// Memory that runs out at any allocation of a launch ends it with 1, and no file with the
// host's parameters is left in /tmp; only the launch that succeeds leaves its file.
TEST_F(Launch, OutOfMemoryAnywhereLeavesNoParameterFile) {
    // The process id keeps the files of another run of this test, going on at the same time, out
    // of the search.
    const std::string token = "oom-token-" + std::to_string(getpid());
    ParamVector host({"AppName", token.c_str(), "HalvoCode", "1"});
    for (bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "application installed" : "application missing");
        if (installed) installStandIn();
        // Fails a later allocation on each pass until a launch ends without reaching number n. A
        // launch that makes three allocations fails for n = 0, 1 and 2 and completes at n = 3,
        // which ends the loop.
        for (long n = 0;; ++n) {
            int result = -1;
            bool fired = false;
            {
                // Kept to a scope of its own so that the checks below, which allocate too, cannot
                // be hit by the failure; fired() has to be read before the scope ends.
                FailingAllocation failing(n);
                result = halvo_oobe_launcher(host.data(), nullptr, "First_Launch");
                fired = failing.fired();
            }
            if (!fired) {
                EXPECT_EQ(result, installed ? 0 : 1);
                break;
            }
            EXPECT_EQ(result, 1) << "allocation " << n;
            EXPECT_EQ(filesHolding(token), std::vector<std::string>()) << "allocation " << n;
        }
    }
    const StandInReport report = waitForReport();
    // Exactly one file may hold the token: the one handed to the application by the last launch.
    EXPECT_EQ(filesHolding(token), std::vector<std::string>{report.filePath});
    forget(report);
}

}  // namespace
