// Alerts: the host's presenter receives every alert, the null presenter restores the
// default, and the default presenter passes texts through untouched, to zenity as single
// arguments or to standard error.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "launcher_test_support.h"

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
