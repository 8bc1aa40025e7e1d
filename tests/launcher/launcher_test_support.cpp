// SPDX-License-Identifier: MIT
// The launcher tests' fixtures: the parameter-file watch, host vectors, the sandbox with
// the stand-in OOBE application, and reading the stand-in's report.
#include "launcher_test_support.h"

#include <errno.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace oobe_test {

namespace fs = std::filesystem;

std::string shippedAlertText(const std::string& folder, const std::string& key) {
    std::ifstream in(std::string(OOBE_SOURCE_DIR) + "/resources/OBLRes/" + folder +
                     "/oobe_launcher.txt");
    const std::string head = "\"$$$/oobe/provisioning/" + key + "=";
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, head.size(), head) == 0)
            return line.substr(head.size(), line.size() - head.size() - 1);
    ADD_FAILURE() << "no " << key << " in the " << folder << " source";
    return std::string();
}

// Non-blocking mode lets drain read until the queue is empty instead of waiting for more, and
// close-on-exec keeps the descriptor out of the applications that a launch starts.
ParameterFileWatch::ParameterFileWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || inotify_add_watch(fd_, "/tmp", IN_CREATE | IN_CLOSE_WRITE | IN_DELETE) < 0)
        throw std::runtime_error("cannot watch /tmp");
}

ParameterFileWatch::~ParameterFileWatch() { close(fd_); }

// Moves the queued events into events_, which is never emptied, so each query sees the whole
// history since construction.
void ParameterFileWatch::drain() {
    alignas(struct inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        // Ends both on an empty queue, where the read fails with EAGAIN, and on any other error.
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            std::string name = event->len ? event->name : "";
            if (name.rfind("oobelib_", 0) == 0) events_.push_back({event->mask, name});
            // Records vary in length: a 16-byte header followed by len bytes of name, padding
            // included. With len 32 the next record starts 48 bytes on.
            at += sizeof(struct inotify_event) + event->len;
        }
    }
}

// Follows each name from its first creation through the stages created (1), written and closed (2)
// and deleted (3). A deletion seen at stage 1 does not count, so create, delete, close ends at 2
// and the name is left out.
std::vector<std::string> ParameterFileWatch::createdWrittenAndDeleted() {
    drain();
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const Event& e : events_) {
        // A name created again is skipped, because the scan from its first creation already covers
        // the later events.
        if (!(e.mask & IN_CREATE) || !seen.insert(e.name).second) continue;
        int stage = 1;
        bool started = false;
        for (const Event& f : events_) {
            // Compares addresses to find where e stands in the list, so f must be a reference into
            // events_ and not a copy.
            if (&f == &e) started = true;
            if (!started || f.name != e.name) continue;
            if (stage == 1 && (f.mask & IN_CLOSE_WRITE))
                stage = 2;
            else if (stage == 2 && (f.mask & IN_DELETE))
                stage = 3;
        }
        if (stage == 3) names.push_back(e.name);
    }
    return names;
}

std::vector<std::string> ParameterFileWatch::created() {
    drain();
    std::vector<std::string> names;
    for (const Event& e : events_)
        if (e.mask & IN_CREATE) names.push_back(e.name);
    return names;
}

// The signal is ignored before the limit drops, so no write can end the process in between. Only
// the soft limit is lowered; the untouched hard limit lets the destructor raise it again without
// privileges.
ScopedFileSizeLimit::ScopedFileSizeLimit(unsigned long bytes) {
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    oldSoft_ = limit.rlim_cur;
    limit.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("cannot limit file sizes");
}

// Reverses the constructor's order: the limit goes up before the old signal handling returns.
ScopedFileSizeLimit::~ScopedFileSizeLimit() {
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = oldSoft_;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, oldHandler_);
}

// Pointers are taken only once storage_ is complete, since a growing vector moves its strings and
// short ones keep their characters inside the object. A null item is stored as "" to keep the
// indexes in step: {"a", nullptr} gives a pointer, a null and the closing null.
ParamVector::ParamVector(std::initializer_list<const char*> items) {
    std::vector<bool> isNull;
    for (const char* item : items) {
        storage_.push_back(item ? item : "");
        isNull.push_back(item == nullptr);
    }
    for (size_t i = 0; i < storage_.size(); ++i)
        pointers_.push_back(isNull[i] ? nullptr : &storage_[i][0]);
    pointers_.push_back(nullptr);
}

ParamVector::ParamVector(const std::vector<std::string>& items) : storage_(items) {
    for (std::string& s : storage_) pointers_.push_back(&s[0]);
    pointers_.push_back(nullptr);
}

std::vector<CapturedAlert> LaunchSandbox::alerts;

// Registered without user data, so it can reach only the static list; the texts are copied into
// strings there.
int LaunchSandbox::capture(const char* title, const char* message, const char* button, void*) {
    alerts.push_back({title, message, button});
    return 0;
}

// dir_ is declared before the environment members and is therefore ready when they ask it for
// paths.
LaunchSandbox::LaunchSandbox()
    : common_("QEV_COMMON_FILES_DIR", dir_.file("common").c_str()),
      report_("MOXEL_STANDIN_REPORT", dir_.file("report").c_str()),
      display_("DISPLAY", nullptr),
      wayland_("WAYLAND_DISPLAY", nullptr) {
    alerts.clear();
    OOBE_SetAlertPresenter(&LaunchSandbox::capture, nullptr);
    // The stand-ins are orphans once started; adopted here they are reaped below instead of
    // being left to an init that may never reap them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// Reaping comes before the subreaper role is given up, while orphans still come back to this
// process, and before dir_ is destroyed along with the members.
LaunchSandbox::~LaunchSandbox() {
    OOBE_SetAlertPresenter(nullptr, nullptr);
    reapAdopted();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

void LaunchSandbox::reapAdopted() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        // Tries again at once after a reaped child; zero means some are still running. Running out
        // of time returns quietly and fails no test.
        if (pid > 0) continue;
        if (pid < 0 && errno == ECHILD) return;
        if (std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string LaunchSandbox::executablePath() const {
    return commonFiles() + "/Halvo/OOBE/Moxel/core/Moxel.app/Contents/MacOS/Moxel";
}

void LaunchSandbox::installStandIn() {
    const fs::path target = executablePath();
    fs::create_directories(target.parent_path());
    fs::copy_file(std::string(OOBE_BIN_DIR) + "/moxel-standin", target,
                  fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms(0755));
}

bool LaunchSandbox::reportExists() const { return fs::exists(reportPath()); }

namespace {

// Undoes the report's one-line form: a backslash and n become a line feed, a backslash before
// another character yields that character, and a lone one at the end stays.
std::string unescaped(const std::string& line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            out += line[i + 1] == 'n' ? '\n' : line[i + 1];
            ++i;
        } else {
            out += line[i];
        }
    }
    return out;
}

}  // namespace

StandInReport LaunchSandbox::waitForReport() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!reportExists()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the stand-in never reported");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Read once and not retried, so the report must be complete as soon as its name appears.
    const std::string text = readFile(reportPath());
    // Lets the next launch of the same test wait for its own report instead of finding this one.
    fs::remove(reportPath());

    StandInReport report;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    const std::string countPrefix = "== arguments ";
    if (line.rfind(countPrefix, 0) != 0) throw std::runtime_error("bad report: " + text);
    const int count = std::stoi(line.substr(countPrefix.size()));
    for (int i = 0; i < count && std::getline(in, line); ++i)
        report.arguments.push_back(unescaped(line));
    std::getline(in, line);
    const std::string descriptorsPrefix = "== descriptors ";
    // This section is optional; without it the line already read is the one about the parameter
    // file.
    if (line.rfind(descriptorsPrefix, 0) == 0) {
        report.descriptors = line.substr(descriptorsPrefix.size());
        std::getline(in, line);
        std::istringstream signals(line);
        std::string word;
        while (signals >> word) {
            if (word == "blocked") signals >> report.blockedSignals;
            if (word == "ignored") signals >> report.ignoredSignals;
        }
        std::getline(in, line);
    }
    const std::string filePrefix = "== parameter file ";
    const std::string missingSuffix = " does not exist";
    if (line == "== no parameter file option") {
        report.file = StandInReport::NoOption;
    } else if (line.rfind(filePrefix, 0) == 0 && line.size() >= missingSuffix.size() &&
               line.compare(line.size() - missingSuffix.size(), missingSuffix.size(),
                            missingSuffix) == 0) {
        report.file = StandInReport::Missing;
        report.filePath = unescaped(
            line.substr(filePrefix.size(), line.size() - filePrefix.size() - missingSuffix.size()));
    } else if (line.rfind(filePrefix, 0) == 0) {
        report.file = StandInReport::Present;
        report.filePath = unescaped(line.substr(filePrefix.size()));
        // The contents are cut out by offset, as they may hold line feeds or even the end mark.
        // With start at 100, a 325-byte report and the 25-byte mark leave 200 bytes.
        const size_t start = static_cast<size_t>(in.tellg());
        const std::string endMark = "== end of parameter file\n";
        if (text.size() < start + endMark.size() ||
            text.compare(text.size() - endMark.size(), endMark.size(), endMark) != 0)
            throw std::runtime_error("bad report end: " + text);
        report.fileBytes = text.substr(start, text.size() - endMark.size() - start);
    } else {
        throw std::runtime_error("bad report: " + text);
    }
    return report;
}

void LaunchSandbox::forget(const StandInReport& report) {
    // The prefix check makes this a no-op for reports with an empty path.
    if (report.filePath.rfind("/tmp/oobelib_", 0) == 0) unlink(report.filePath.c_str());
}

}  // namespace oobe_test
