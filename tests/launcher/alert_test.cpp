// SPDX-License-Identifier: MIT
// Alerts: the host's presenter receives every alert, the null presenter restores the
// default, and the default presenter passes texts through untouched, to zenity as single
// arguments or to standard error.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "launcher_test_support.h"

extern char** environ;

namespace {

using namespace oobe_test;
namespace fs = std::filesystem;

struct Seen {
    int calls = 0;
    std::string title, message, button;
    void* userData = nullptr;
};

int record(const char* title, const char* message, const char* button, void* userData) {
    Seen* seen = static_cast<Seen*>(userData);
    ++seen->calls;
    seen->title = title;
    seen->message = message;
    seen->button = button;
    seen->userData = userData;
    return 42;
}

class Alerts : public ::testing::Test {
protected:
    ~Alerts() override { OOBE_SetAlertPresenter(nullptr, nullptr); }
    ScopedEnv display_{"DISPLAY", nullptr};
    ScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
};

TEST_F(Alerts, HostPresenterGetsTextsAndUserData) {
    Seen seen;
    EXPECT_EQ(OOBE_SetAlertPresenter(&record, &seen), 0);
    EXPECT_EQ(OOBE_LaunchAlert(reinterpret_cast<void*>(0x99), "T\xc3\xa9", "50%s %n <b>", "OK"), 0);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.title, "T\xc3\xa9");
    EXPECT_EQ(seen.message, "50%s %n <b>");
    EXPECT_EQ(seen.button, "OK");
    EXPECT_EQ(seen.userData, &seen);
    // showAlert hands back the presenter's result; OOBE_LaunchAlert always 0.
    EXPECT_EQ(CommonUtils::showAlert("a", "b", ""), 42);
    EXPECT_EQ(seen.calls, 2);
}

TEST_F(Alerts, NullPresenterRestoresStandardError) {
    Seen seen;
    OOBE_SetAlertPresenter(&record, &seen);
    EXPECT_EQ(OOBE_SetAlertPresenter(nullptr, &seen), 0);
    struct Case {
        const char* title;
        const char* message;
        const char* shown;
    } cases[] = {
        {"Title", "Message", "Title: Message\n"},
        {"Halvo OOBE Launcher", "Failed to fork\n", "Halvo OOBE Launcher: Failed to fork\n"},
        {"", "", ": \n"},
        {"%s%n", "%d\\n", "%s%n: %d\\n\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(OOBE_LaunchAlert(nullptr, c.title, c.message, "OK"), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.shown);
    }
    EXPECT_EQ(seen.calls, 0);
}

// A fake zenity on PATH that records its arguments, one per line, after a short pause (so
// that returning before it ends would show), and exits with the given status.
class FakeZenity : public Alerts {
protected:
    void install(int status) {
        const std::string script = dir_.file("zenity");
        writeFile(
            script,
            "#!/bin/sh\n/bin/sleep 0.2\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                dir_.file("args.partial") + "\"\n/bin/mv \"" + dir_.file("args.partial") + "\" \"" +
                dir_.file("args") + "\"\nexit " + std::to_string(status) + "\n");
        fs::permissions(script, fs::perms(0755));
    }
    std::string recorded() {
        return fs::exists(dir_.file("args")) ? readFile(dir_.file("args")) : "<none>";
    }
    ScopedTempDir dir_;
    ScopedEnv path_{"PATH", dir_.path().c_str()};
    ScopedEnv graphical_{"DISPLAY", ":99"};
};

TEST_F(FakeZenity, GraphicalSessionRunsZenityWithPlainTextArguments) {
    install(0);
    const char* message = "Line one\n$(touch pwned) `id` <i>%s</i> ; 'q'";
    testing::internal::CaptureStderr();
    EXPECT_EQ(OOBE_LaunchAlert(nullptr, "My \"App\"", message, "OK"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The call waited for the dialog to be dismissed.
    EXPECT_EQ(recorded(),
              std::string("--warning\n--no-markup\n--title=My \"App\"\n--text=") + message + "\n");
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(FakeZenity, ZenityThatFailsOrIsAbsentFallsBackToStandardError) {
    install(255);
    testing::internal::CaptureStderr();
    OOBE_LaunchAlert(nullptr, "T", "M", "OK");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "T: M\n");
    EXPECT_NE(recorded(), "<none>");

    fs::remove(dir_.file("zenity"));
    testing::internal::CaptureStderr();
    OOBE_LaunchAlert(nullptr, "T", "M2", "OK");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "T: M2\n");
}

// A virtual X display of one test's own: Xvfb on a display number it picks itself
// (-displayfd), ended with the test.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("Xvfb"),
                        const_cast<char*>("-displayfd"),
                        const_cast<char*>("3"),
                        const_cast<char*>("-nolisten"),
                        const_cast<char*>("tcp"),
                        const_cast<char*>("-screen"),
                        const_cast<char*>("0"),
                        const_cast<char*>("640x480x24"),
                        // Without it the server resets when its last client leaves, and a
                        // client that connects meanwhile (the next dialog) is refused.
                        const_cast<char*>("-noreset"),
                        nullptr};
        const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(ready[1]);
        if (spawned != 0) {
            close(ready[0]);
            throw std::runtime_error("Xvfb cannot be started (package xvfb)");
        }
        // The display number, once the server takes connections.
        std::string number;
        struct pollfd wait = {ready[0], POLLIN, 0};
        char c;
        while (poll(&wait, 1, 20000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
        close(ready[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not start");
        name_ = ":" + number;
    }
    ~VirtualDisplay() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// The output of an xdotool command (arguments without shell meaning) on `display`.
std::string xdotool(const std::string& display, const std::string& arguments) {
    const std::string command = "DISPLAY=" + display + " xdotool " + arguments + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The real zenity under a real (virtual) X server.
class RealZenity : public Alerts {
protected:
    ScopedEnv accessibility_{"NO_AT_BRIDGE", "1"};
};

// A window titled as the alert appears and the call waits for it; it is closed with its
// button (Return: OK, status 0) or by the user (Escape: closed, status 1), and in neither case
// is the text also sent to standard error.
TEST_F(RealZenity, ReachableDisplayShowsAWindowUntilTheUserClosesIt) {
    VirtualDisplay display;
    ScopedEnv graphical("DISPLAY", display.name().c_str());
    for (const char* key : {"Return", "Escape"}) {
        SCOPED_TRACE(key);
        const std::string title = "OOBE alert " + std::to_string(getpid()) + " " + key;
        std::atomic<bool> returned{false};
        testing::internal::CaptureStderr();
        std::thread alert([&] {
            OOBE_LaunchAlert(nullptr, title.c_str(), "Message of the alert", "OK");
            returned = true;
        });
        std::string window;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (window.empty() && !returned && std::chrono::steady_clock::now() < deadline) {
            window = xdotool(display.name(), "search --name '^" + title + "$'");
            if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        window = window.substr(0, window.find('\n'));
        EXPECT_FALSE(window.empty()) << "no window titled " << title;
        EXPECT_FALSE(returned) << "the alert returned before it was closed";
        if (!window.empty()) {
            EXPECT_EQ(xdotool(display.name(), "getwindowname " + window), title);
            xdotool(display.name(), "windowfocus --sync " + window + " key " + key);
        }
        for (int n = 0; n < 400 && !returned; ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        EXPECT_TRUE(returned) << "the window did not close";
        if (!returned && !window.empty()) xdotool(display.name(), "windowkill " + window);
        alert.join();
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors.find(title + ": Message of the alert"), std::string::npos) << errors;
    }
}

// A display that cannot be opened: zenity prints GTK's warning and ends with status 1, as for
// a dialog the user closed; the text goes to standard error.
TEST_F(RealZenity, UnreachableDisplaySendsTheTextToStandardError) {
    int number = 990;
    while (number < 1100 && (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
                             fs::exists("/tmp/.X" + std::to_string(number) + "-lock")))
        ++number;
    const std::string unreachable = ":" + std::to_string(number);
    ScopedEnv graphical("DISPLAY", unreachable.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(OOBE_LaunchAlert(nullptr, "Title", "Message\n", "OK"), 0);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Title: Message\n"), std::string::npos) << errors;
    // zenity's own warning is passed on too.
    EXPECT_NE(errors.find("cannot open display"), std::string::npos) << errors;
}

TEST(GetArgs, JoinsEveryElementAfterASpace) {
    ParamVector empty(std::vector<std::string>{});
    std::strcpy(gArgs, "stale");
    EXPECT_EQ(OOBE_GetArgs(empty.data()), 0);
    EXPECT_STREQ(gArgs, "");

    ParamVector two({"a", "b"});
    EXPECT_EQ(OOBE_GetArgs(two.data()), 4);
    EXPECT_STREQ(gArgs, " a b");
    EXPECT_EQ(nBufferSize, 1024);

    ParamVector pct({"%s", "100%"});
    EXPECT_EQ(OOBE_GetArgs(pct.data()), 8);
    EXPECT_STREQ(gArgs, " %s 100%");
}

TEST(GetArgs, CutsAt1023BytesAndReturnsTheLastStepsUncutLength) {
    const std::string a(600, 'a'), b(600, 'b'), c(600, 'c');
    ParamVector values(std::vector<std::string>{a, b, c});
    // Step two cuts the text to 1023 bytes; step three starts from the cut text.
    EXPECT_EQ(OOBE_GetArgs(values.data()), 1023 + 1 + 600);
    const std::string expected = (" " + a + " " + b).substr(0, 1023);
    EXPECT_EQ(std::string(gArgs), expected);
    EXPECT_EQ(std::strlen(gArgs), 1023u);

    ParamVector exact(std::vector<std::string>{std::string(1022, 'x')});
    EXPECT_EQ(OOBE_GetArgs(exact.data()), 1023);
    EXPECT_EQ(std::string(gArgs), " " + std::string(1022, 'x'));
}

}  // namespace
