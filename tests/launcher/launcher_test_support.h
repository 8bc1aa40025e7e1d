/* SPDX-License-Identifier: MIT */
// Fixtures of the launcher tests: a watch on the temporary folder that sees parameter files
// come and go, a sandbox common files folder with the stand-in OOBE application installed,
// a captured alert presenter, and the stand-in's report read back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oobe_launcher.h"
#include "test_support.h"

namespace oobe_test {

// Records what happens to entries named "oobelib_*" in /tmp from construction on. Other
// processes may create such files too; assertions look for one name that went through a
// given history, which another process's file cannot fake for us.
class ParameterFileWatch {
public:
    ParameterFileWatch();
    ~ParameterFileWatch();
    ParameterFileWatch(const ParameterFileWatch&) = delete;
    ParameterFileWatch& operator=(const ParameterFileWatch&) = delete;

    // Names seen created, written and closed, and deleted, in that order, since the start.
    std::vector<std::string> createdWrittenAndDeleted();
    // Names seen created since the start.
    std::vector<std::string> created();

private:
    void drain();
    int fd_;
    struct Event {
        unsigned mask;
        std::string name;
    };
    std::vector<Event> events_;
};

// Limits the size of files this process (and children it starts) may write, for one
// scope, so that writing a larger parameter file fails part way. SIGXFSZ is ignored
// meanwhile, so the failed write reports EFBIG instead of ending the process.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(unsigned long bytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    unsigned long oldSoft_;
    void (*oldHandler_)(int);
};

// A key/value vector as the host passes it: owns the strings, ends with a null pointer.
// A null entry in `items` stays a null pointer in the vector.
class ParamVector {
public:
    ParamVector(std::initializer_list<const char*> items);
    explicit ParamVector(const std::vector<std::string>& items);
    char** data() { return pointers_.data(); }

private:
    std::vector<std::string> storage_;
    std::vector<char*> pointers_;
};

// The text of the alert key `key` ("First_Launch", "Default", ...) in the shipped source of
// the dictionary folder `folder` (resources/OBLRes/FOLDER/oobe_launcher.txt).
std::string shippedAlertText(const std::string& folder, const std::string& key);

// The missing-application alert's built-in English text, shown when no dictionary has one.
constexpr const char* kBuiltInAlertText =
    "Your application install seems to be damaged, Please reinstall the application.";

struct CapturedAlert {
    std::string title, message, button;
};

// What the stand-in recorded.
struct StandInReport {
    std::vector<std::string> arguments;
    enum { NoOption, Missing, Present } file = NoOption;
    std::string filePath;
    std::string fileBytes;
    // Only when the stand-in ran with MOXEL_STANDIN_STATE=1: its open descriptors ("0 1 2")
    // and the kernel's masks of blocked and ignored signals (16 hex digits each).
    std::string descriptors, blockedSignals, ignoredSignals;
};

// The sandbox of one launch test: QEV_COMMON_FILES_DIR under a fresh temporary folder, the
// stand-in's report variable, no graphical session, a presenter that captures alerts, and
// the test process as the subreaper of what it starts.
class LaunchSandbox : public ::testing::Test {
protected:
    LaunchSandbox();
    ~LaunchSandbox() override;

    std::string commonFiles() const { return dir_.file("common"); }
    std::string executablePath() const;
    void installStandIn();
    // Waits (up to 20 s) for the stand-in's report and parses it.
    StandInReport waitForReport();
    bool reportExists() const;
    // Removes the parameter files the stand-in reported, so nothing stays in /tmp.
    void forget(const StandInReport& report);
    // Waits (up to 20 s) until every process this test process adopted or started has ended,
    // and reaps them. The sandbox makes the test process a subreaper, so started OOBE
    // applications come back to it once orphaned.
    static void reapAdopted();

    std::string reportPath() const { return dir_.file("report"); }
    static std::vector<CapturedAlert> alerts;
    ScopedTempDir dir_;

private:
    static int capture(const char* title, const char* message, const char* button, void*);
    ScopedEnv common_, report_, display_, wayland_;
};

}  // namespace oobe_test
