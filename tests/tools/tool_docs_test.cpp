// SPDX-License-Identifier: MIT
// The versions and manual pages of ldct and oobe-launch: --version gives the build's version;
// each page renders with man -l without a warning and names exactly the options that the
// program's help texts name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "oobelauncher_version.h"
#include "test_support.h"

// Compares what ldct and oobe-launch print about themselves with their manual pages. runProgram
// captures a program's output, pageText makes a page's source searchable, and options reduces
// either text to a set of long option names that can be compared directly. The version test reads
// the pages' title lines, and the rendering test passes the pages to man, so it needs man on PATH.
// Runs in one test share a directory and overwrite its output files, which is why each result is
// copied into a ToolRun.
extern char** environ;

namespace {

using oobe_test::readFile;
using oobe_test::ScopedTempDir;

struct ToolRun {
    // Remains -1 if the program could not be started or did not exit normally.
    int status = -1;
    std::string out, err;
};

// Runs `program` (searched on PATH when it has no slash) with `args` and extra environment
// entries, standard output and error into files of `dir`.
ToolRun runProgram(const ScopedTempDir& dir, const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::string>& env = {}) {
    std::vector<std::string> storage{program};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    // The caller's entries go before the inherited ones, so a lookup that stops at the first match
    // finds LC_ALL=C.UTF-8 even if the test process has its own LC_ALL. As with the arguments,
    // pointers are taken only once the vector is complete.
    std::vector<std::string> envStorage(env);
    for (char** e = environ; *e; ++e) envStorage.push_back(*e);
    std::vector<char*> envp;
    for (std::string& s : envStorage) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, dir.file("out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, dir.file("err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = -1;
    ToolRun result;
    // The search for a bare name such as "man" uses the PATH of the test process, not the one in
    // envp.
    const int spawned =
        posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return result;
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    result.out = readFile(dir.file("out"));
    result.err = readFile(dir.file("err"));
    return result;
}

const std::string kLdct = std::string(OOBE_BIN_DIR) + "/ldct";
const std::string kOobeLaunch = std::string(OOBE_BIN_DIR) + "/oobe-launch";
const std::string kLdctPage = std::string(OOBE_SOURCE_DIR) + "/tools/ldct/ldct.1";
const std::string kOobeLaunchPage = std::string(OOBE_SOURCE_DIR) + "/tools/oobe-launch/oobe-launch.1";

// Every long option a text names ("--name").
std::set<std::string> options(const std::string& text) {
    std::set<std::string> found;
    // The first group demands the start or a character that cannot belong to an option, so "a--b"
    // yields nothing, while "[--param=KEY]" yields "--param". Short options such as -p are not
    // matched.
    static const std::regex option("(^|[^A-Za-z0-9-])(--[A-Za-z][A-Za-z0-9-]*)");
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
        found.insert((*it)[2]);
    return found;
}

// A page's source with the escaped hyphens of troff as plain ones.
std::string pageText(const std::string& path) {
    std::string text = readFile(path);
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "\-\-help" becomes "--help", which the option pattern can match. Other backslashes are
        // kept, and the length check covers one at the very end of the text.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '-') {
            plain += '-';
            ++i;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

TEST(ToolDocs, VersionIsTheBuildsVersion) {
    ScopedTempDir dir;
    ToolRun r = runProgram(dir, kLdct, {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ldct (OOBE launcher) " OOBELAUNCHER_VERSION_STRING "\n");
    r = runProgram(dir, kOobeLaunch, {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "oobe-launch (OOBE launcher) " OOBELAUNCHER_VERSION_STRING "\n");
    EXPECT_EQ(r.err, "");
    // The pages' title lines name the same version, which man shows in the footer.
    for (const std::string& page : {kLdctPage, kOobeLaunchPage}) {
        const std::string text = readFile(page);
        // The leading line feed ties the match to the start of a line, and th is the index of that
        // line feed, not of the dot.
        const std::size_t th = text.find("\n.TH ");
        ASSERT_NE(th, std::string::npos) << page;
        // With th at 10 and the next line feed at 50, this takes 39 characters from index 11, the
        // title line without either line feed.
        const std::string title = text.substr(th + 1, text.find('\n', th + 1) - th - 1);
        EXPECT_NE(title.find("\"OOBE launcher " OOBELAUNCHER_VERSION_STRING "\""),
                  std::string::npos)
            << title;
    }
}

TEST(ToolDocs, ManRendersEachPageWithoutAWarning) {
    ScopedTempDir dir;
    for (const auto& page : {std::make_pair(kLdctPage, "LDCT(1)"),
                             std::make_pair(kOobeLaunchPage, "OOBE-LAUNCH(1)")}) {
        // Using cat as the pager keeps man from waiting for a key, and the fixed width and locale
        // keep the layout and headings independent of the user's settings. Warnings go to standard
        // error, which therefore has to be empty.
        const ToolRun r = runProgram(dir, "man", {"--warnings", "-l", page.first},
                          {"MANPAGER=cat", "PAGER=cat", "MANWIDTH=80", "LC_ALL=C.UTF-8"});
        EXPECT_EQ(r.status, 0) << page.first << "\n" << r.err;
        EXPECT_EQ(r.err, "") << page.first;
        EXPECT_EQ(r.out.rfind(page.second, 0), 0u) << r.out.substr(0, 200);
        // A line feed on both sides accepts a heading only when it stands alone and unindented on
        // its line.
        for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS"})
            EXPECT_NE(r.out.find(std::string("\n") + section + "\n"), std::string::npos)
                << page.first << ": " << section;
    }
}

TEST(ToolDocs, EachPageNamesTheOptionsOfTheHelpTexts) {
    ScopedTempDir dir;
    // ldct: the tool's help and every command's.
    std::string help = runProgram(dir, kLdct, {"--help"}).out;
    const std::string page = pageText(kLdctPage);
    for (const char* command :
         {"lookup", "dump", "check", "compile", "compare", "stats", "export-po", "import-po"}) {
        const ToolRun r = runProgram(dir, kLdct, {command, "--help"});
        ASSERT_EQ(r.status, 0) << command;
        help += r.out;
        EXPECT_NE(help.find(std::string("  ") + command + " "), std::string::npos) << command;
        EXPECT_NE(page.find(std::string(".SS ") + command + "\n"), std::string::npos) << command;
    }
    EXPECT_EQ(options(page), options(help));
    EXPECT_GE(options(help).size(), 10u);  // the pattern finds them
    // oobe-launch.
    const std::string launchHelp = runProgram(dir, kOobeLaunch, {"--help"}).out;
    const std::string launchPage = pageText(kOobeLaunchPage);
    EXPECT_EQ(options(launchPage), options(launchHelp));
    EXPECT_NE(launchPage.find(".BI -p "), std::string::npos);
    EXPECT_NE(launchHelp.find("-p "), std::string::npos);
}

}  // namespace
