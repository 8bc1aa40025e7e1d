// SPDX-License-Identifier: MIT
// oobe-launch from the outside: usage errors, the help text, and parameters passed on to
// the launcher as whole pairs in the order given, against a sandbox with the stand-in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

// Runs the built programs as child processes and judges them by exit status, captured output and a
// report file. runTool starts a program, waits for it and hands back a ToolRun. The fixture
// changes the environment of the test process itself, and the child receives it through environ,
// so the overrides must be in place before runTool is called. The launching test polls for the
// report instead of expecting it to be there as soon as oobe-launch exits.
extern char** environ;

namespace {

using oobe_test::ScopedEnv;
using oobe_test::ScopedTempDir;
namespace fs = std::filesystem;

struct ToolRun {
    // Stays -1 when the spawn fails or the child is ended by a signal, so neither can pass for an
    // expected exit status.
    int status = -1;
    std::string out, err;
};

// Runs `program` (oobe-launch by default) with `args`, standard output and error into files
// of `dir`.
ToolRun runTool(const ScopedTempDir& dir, const std::vector<std::string>& args,
                const char* program = "oobe-launch") {
    const std::string tool = std::string(OOBE_BIN_DIR) + "/" + program;
    // argv will point into these strings, so the vector is filled before any pointer is taken;
    // growing it later could move the strings and leave the pointers dangling.
    std::vector<std::string> storage = {tool};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC lets several runs share one directory without leftovers from a longer earlier
    // output.
    posix_spawn_file_actions_addopen(&actions, 1, dir.file("out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, dir.file("err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = -1;
    ToolRun run;
    const int spawned = posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    // The files are read only after this wait, when the child has finished writing.
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = oobe_test::readFile(dir.file("out"));
    run.err = oobe_test::readFile(dir.file("err"));
    return run;
}

class OobeLaunch : public ::testing::Test {
protected:
    // Must stay the first member: common_ and report_ build their paths from it during
    // construction, and destruction in reverse order ends the overrides before the directory
    // object.
    ScopedTempDir dir_;
    ScopedEnv common_{"QEV_COMMON_FILES_DIR", dir_.file("common").c_str()};
    ScopedEnv report_{"MOXEL_STANDIN_REPORT", dir_.file("report").c_str()};
    ScopedEnv display_{"DISPLAY", nullptr};
    ScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
};

TEST_F(OobeLaunch, UsageErrorsExitWithTwo) {
    // In turn: no workflow at all, a pair without its value, a whole pair but no workflow, an
    // option without its pair, two workflows, and an unknown option.
    const std::vector<std::vector<std::string>> cases = {
        {},          {"-p", "HalvoCode"},         {"-p", "HalvoCode", "1234"},
        {"--param"}, {"First_Launch", "Updater"}, {"--bogus", "First_Launch"},
    };
    for (const auto& args : cases) {
        const ToolRun run = runTool(dir_, args);
        EXPECT_EQ(run.status, 2) << testing::PrintToString(args);
        // rfind limited to position 0 is a prefix test, so the message has to start with the
        // program's name.
        EXPECT_EQ(run.err.rfind("oobe-launch: ", 0), 0u) << run.err;
    }
    EXPECT_FALSE(fs::exists(dir_.file("common")));  // nothing was launched or looked for
}

TEST_F(OobeLaunch, HelpNamesTheUsage) {
    const ToolRun run = runTool(dir_, {"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("usage: oobe-launch [-p KEY VALUE]... WORKFLOW"), std::string::npos);
}

TEST_F(OobeLaunch, PassesPairsInOrderAndExitsWithTheResult) {
    const std::string moxel =
        dir_.file("common/Halvo/OOBE/Moxel/core/Moxel.app/Contents/MacOS/Moxel");
    // Not installed: the alert on standard error and status 1.
    ToolRun run = runTool(dir_, {"-p", "AppName", "Tool Test", "First_Launch"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Tool Test: "), std::string::npos) << run.err;

    fs::create_directories(fs::path(moxel).parent_path());
    fs::copy_file(std::string(OOBE_BIN_DIR) + "/moxel-standin", moxel);
    fs::permissions(moxel, fs::perms(0755));
    // Keys holding "=" and a key that looks like an option; the first "--appLocale=" wins.
    run = runTool(dir_, {"-p", "--appLocale=", "pt_BR", "--param", "--appLEID=", "ID=1 2", "-p",
                         "--appLocale=", "xx_XX", "--", "Updater"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The time limit turns a report that never appears into a failed comparison instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(dir_.file("report")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string report = oobe_test::readFile(dir_.file("report"));
    // Seven counts the program path and six options. Key and value are joined as they are:
    // "--appLEID=" and "ID=1 2" become one argument that keeps its second equals sign and its
    // space, while xx_XX must not appear.
    EXPECT_EQ(report, "== arguments 7\n" + moxel +
                          "\n--appletID=UWA_UI\n--appletVersion=1.0\n--workflow=Updater\n"
                          "--mode=Manual\n--appLocale=pt_BR\n--appLEID=ID=1 2\n"
                          "== no parameter file option\n");
}

// The stand-in's report shows any parameter file whole and closed by its end line, an empty
// one and one without a final line feed included.
TEST(MoxelStandIn, ReportsEveryParameterFileWhole) {
    ScopedTempDir dir;
    ScopedEnv report("MOXEL_STANDIN_REPORT", dir.file("report").c_str());
    const struct {
        const char* name;
        // What goes into the file, against what the report shows: the four bytes "<a/>" gain a
        // line feed, so that the end line starts on a line of its own.
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"empty", "", ""},
        {"no final line feed", "<a/>", "<a/>\n"},
        {"lines", "<a>\n</a>\n", "<a>\n</a>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file("params.xml");
        oobe_test::writeFile(file, c.bytes);
        const ToolRun run = runTool(dir, {"--qevlibXMLFile=" + file}, "moxel-standin");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(oobe_test::readFile(dir.file("report")),
                  "== arguments 2\n" + std::string(OOBE_BIN_DIR) + "/moxel-standin\n" +
                      "--qevlibXMLFile=" + file + "\n== parameter file " + file + "\n" + c.shown +
                      "== end of parameter file\n");
    }
}

}  // namespace
