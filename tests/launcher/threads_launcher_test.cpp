// SPDX-License-Identifier: MIT
// The launcher inside a host with many threads: launches with the OOBE application missing
// (each reads the launcher's dictionary and shows the alert) beside threads that look the
// host's own strings up, on dictionaries of their own and on one they share, while the alert
// presenter is being replaced; and launches that start the OOBE application, or find a program
// at its path that cannot be started, on several threads at once. Run by the ThreadSanitizer
// build as well (suites named Threads*): besides the results checked here, any data race fails
// it there.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "launcher_test_support.h"
#include "oobe_launcher.h"
#include "test_support.h"

namespace {

using namespace oobe_test;

const char* const kPrefix = "/oobe/provisioning/";

// Alerts seen by one presenter, kept whole.
struct Sink {
    std::mutex lock;
    std::vector<std::string> seen;  // "title|message|button"
};

int record(const char* title, const char* message, const char* button, void* data) {
    Sink* sink = static_cast<Sink*>(data);
    std::lock_guard<std::mutex> hold(sink->lock);
    sink->seen.push_back(std::string(title) + "|" + message + "|" + button);
    return 0;
}

std::string UTF8(const quarbit::Lexvana& value) {
    quarbit::EncodingInfo utf8{1};
    const size_t size = value.GetCStringSize(&utf8);
    std::string out(size, '\0');
    value.GetCString(&out[0], size, false, &utf8);
    out.resize(size ? size - 1 : 0);
    return out;
}

class ThreadsLauncher : public ::testing::Test {
protected:
    ~ThreadsLauncher() override { OOBE_SetAlertPresenter(nullptr, nullptr); }
    ScopedTempDir dir_;
    // A common files folder without the OOBE application, and no graphical session.
    ScopedEnv common_{"QEV_COMMON_FILES_DIR", dir_.path().c_str()};
    ScopedEnv display_{"DISPLAY", nullptr};
    ScopedEnv wayland_{"WAYLAND_DISPLAY", nullptr};
};

TEST_F(ThreadsLauncher, MissingApplicationLaunchesBesideLookupsOnOtherThreads) {
    constexpr int kLaunchThreads = 4, kLookupThreads = 4, kLaunches = 12, kRounds = 40;
    const std::string dictionary = getResourcePath("en_US");
    const char* const keys[] = {"First_Launch", "Updater", "HalvoID", "Subsequent_Launch",
                                "Default"};
    // What every thread must see, worked out on one thread first.
    std::vector<std::string> texts;
    {
        OOBELauncherLocalizedStrings table(dictionary, kPrefix);
        for (const char* key : keys) texts.push_back(table.getValForKey(key).c_str());
    }
    for (const std::string& text : texts) ASSERT_NE(text, "<<missing loc key>>");
    // The other half of the launches pass a locale that picks the German dictionary.
    std::vector<std::string> german;
    for (const char* key : keys) german.push_back(shippedAlertText("de_DE", key));

    // One dictionary shared by the lookup threads, fully loaded before they start.
    quarbit::Dictionary shared(true);
    std::ifstream sharedFile(dictionary, std::ios::binary);
    shared.Read(&sharedFile);
    ASSERT_TRUE(shared.IsValid());
    std::vector<std::string> raw;
    for (const char* key : keys)
        raw.push_back(UTF8(shared.Lookup((std::string(kPrefix) + key).c_str(), nullptr)));

    Sink first, second;
    OOBE_SetAlertPresenter(&record, &first);
    std::atomic<int> wrong{0};
    std::atomic<bool> launching{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < kLaunchThreads; ++t) {
        threads.emplace_back([&, t] {
            // Half the launches show the en_US text, half the German one.
            const bool english = t % 2 == 0;
            const std::string title = "Host " + std::to_string(t);
            for (int n = 0; n < kLaunches; ++n) {
                const int k = (t + n) % 4;  // the four workflows with a key of their own
                char appName[] = "AppName";
                char locale[] = "AppRunningLocale";
                char updateLocale[] = "--appLocale=";
                std::string titleValue = title, localeValue = english ? "en_US" : "de-AT";
                std::string updateValue = localeValue;
                char* params[] = {appName,      &titleValue[0],  locale, &localeValue[0],
                                  updateLocale, &updateValue[0], nullptr};
                if (halvo_oobe_launcher(params, nullptr, keys[k]) != 1) ++wrong;
            }
        });
    }
    for (int t = 0; t < kLookupThreads; ++t) {
        threads.emplace_back([&, t] {
            // The host's own strings on its own table, and on the shared dictionary.
            OOBELauncherLocalizedStrings own(dictionary, kPrefix);
            for (int n = 0; n < kRounds; ++n) {
                const size_t k = static_cast<size_t>(t + n) % texts.size();
                if (own.getValForKey(keys[k]).c_str() != texts[k]) ++wrong;
                quarbit::Lexvana value =
                    shared.Lookup((std::string(kPrefix) + keys[k]).c_str(), nullptr);
                if (UTF8(value) != raw[k]) ++wrong;
                if (shared.Lookup("/oobe/provisioning/NoSuchKey", nullptr).IsEmpty() != true)
                    ++wrong;
            }
        });
    }
    // The presenter is replaced while alerts are under way.
    std::thread switcher([&] {
        for (int n = 0; launching; ++n) {
            OOBE_SetAlertPresenter(&record, n % 2 ? &first : &second);
            std::this_thread::yield();
        }
    });
    for (std::thread& thread : threads) thread.join();
    launching = false;
    switcher.join();
    EXPECT_EQ(wrong.load(), 0);

    // Every alert arrived once, whole, at one of the two presenters.
    std::vector<std::string> seen = first.seen;
    seen.insert(seen.end(), second.seen.begin(), second.seen.end());
    ASSERT_EQ(seen.size(), static_cast<size_t>(kLaunchThreads * kLaunches));
    for (int t = 0; t < kLaunchThreads; ++t) {
        for (int n = 0; n < kLaunches; ++n) {
            const int k = (t + n) % 4;
            const std::string alert =
                "Host " + std::to_string(t) + "|" + (t % 2 == 0 ? texts[k] : german[k]) + "|OK";
            const auto found = std::find(seen.begin(), seen.end(), alert);
            ASSERT_NE(found, seen.end()) << alert;
            seen.erase(found);
        }
    }
}

// Real starts: the child processes are made while other threads of the host run, allocate and
// look up. Each start is seen as a start, each program that cannot be run as missing, and no
// alert is lost or doubled.
class ThreadsChildProcess : public LaunchSandbox {
protected:
    // Many stand-ins at once: none of them writes a report.
    ScopedEnv noReport_{"MOXEL_STANDIN_REPORT", nullptr};
};

TEST_F(ThreadsChildProcess, StartsAndFailedStartsOnManyThreadsBesideLookups) {
    constexpr int kLaunchThreads = 4, kLookupThreads = 4, kLaunches = 8, kRounds = 200;
    installStandIn();
    Sink sink;
    OOBE_SetAlertPresenter(&record, &sink);
    for (const bool runnable : {true, false}) {
        SCOPED_TRACE(runnable ? "the stand-in is runnable" : "no execute permission");
        if (!runnable) std::filesystem::permissions(executablePath(), std::filesystem::perms(0644));
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kLaunchThreads; ++t) {
            threads.emplace_back([&, t] {
                char appName[] = "AppName";
                std::string title = "Host " + std::to_string(t);
                char* params[] = {appName, &title[0], nullptr};
                for (int n = 0; n < kLaunches; ++n)
                    if (halvo_oobe_launcher(params, nullptr, "Updater") != (runnable ? 0 : 1))
                        ++wrong;
            });
        }
        for (int t = 0; t < kLookupThreads; ++t) {
            threads.emplace_back([&, t] {
                quarbit::Dictionary own(t % 2 == 0);
                for (int n = 0; n < kRounds; ++n) {
                    const std::string key = "k" + std::to_string(n) + "=v" + std::to_string(n);
                    if (UTF8(own.Lookup(key.c_str(), nullptr)) != "v" + std::to_string(n)) ++wrong;
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(wrong.load(), 0);
        std::lock_guard<std::mutex> hold(sink.lock);
        EXPECT_EQ(sink.seen.size(),
                  runnable ? 0u : static_cast<size_t>(kLaunchThreads * kLaunches));
        for (const std::string& alert : sink.seen) EXPECT_EQ(alert.rfind("Host ", 0), 0u) << alert;
        sink.seen.clear();
    }
}

}  // namespace
