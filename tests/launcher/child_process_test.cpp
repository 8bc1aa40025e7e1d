// SPDX-License-Identifier: MIT
// The OOBE application's process as a hostile host would see it: what the stand-in inherits
// (descriptors, signal mask, dispositions), a program at the path that cannot be started, and
// what a host that launches many times is left to reap.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <type_traits>

#include "launcher_test_support.h"

namespace {

using namespace oobe_test;
namespace fs = std::filesystem;

const char* const kNoSignals = "0000000000000000";

void onSignal(int) {}

// The sanitizer runtimes need free descriptors of their own in the host (the undefined-behaviour
// checks probe memory through a pipe), so a host that holds every descriptor is tried only in
// builds without them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Host state that must not reach the child, set for one scope: descriptors opened without
// close-on-exec (a pipe, a socket pair, a file, one far up), SIGTERM blocked on this thread,
// SIGINT and SIGPIPE ignored, SIGUSR1 caught.
class HostileHostState {
public:
    HostileHostState() {
        if (pipe(pipe_) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, sockets_) != 0)
            throw std::runtime_error("pipe");
        file_ = open("/proc/self/exe", O_RDONLY);
        high_ = dup2(file_, 987);
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &term, &oldMask_);
        struct sigaction ignore = {}, catcher = {};
        ignore.sa_handler = SIG_IGN;
        catcher.sa_handler = &onSignal;
        sigaction(SIGINT, &ignore, &oldInt_);
        sigaction(SIGPIPE, &ignore, &oldPipe_);
        sigaction(SIGUSR1, &catcher, &oldUsr1_);
    }
    ~HostileHostState() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGPIPE, &oldPipe_, nullptr);
        sigaction(SIGUSR1, &oldUsr1_, nullptr);
        pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
        for (int fd : {pipe_[0], pipe_[1], sockets_[0], sockets_[1], file_, high_}) close(fd);
    }
    int pipeRead() const { return pipe_[0]; }
    int pipeWrite() const { return pipe_[1]; }

private:
    int pipe_[2] = {-1, -1}, sockets_[2] = {-1, -1};
    int file_ = -1, high_ = -1;
    sigset_t oldMask_;
    struct sigaction oldInt_, oldPipe_, oldUsr1_;
};

// The standard descriptors this test process has open, as the stand-in lists them.
std::string standardDescriptorsOpen() {
    std::string out;
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) != -1) out += (out.empty() ? "" : " ") + std::to_string(fd);
    return out;
}

class ChildProcess : public LaunchSandbox {
protected:
    ScopedEnv state_{"MOXEL_STANDIN_STATE", "1"};
};

TEST_F(ChildProcess, GetsOnlyTheStandardDescriptorsAnEmptyMaskAndDefaultDispositions) {
    installStandIn();
    for (const char* workflow : {"First_Launch", "Updater"}) {
        SCOPED_TRACE(workflow);
        {
            HostileHostState host;
            EXPECT_EQ(halvo_oobe_launcher(nullptr, nullptr, workflow), 0);
            // The host's pipe ends when the host closes its own end: the application holds
            // no copy of it.
            close(host.pipeWrite());
            char byte;
            EXPECT_EQ(read(host.pipeRead(), &byte, 1), 0);
        }
        const StandInReport report = waitForReport();
        EXPECT_EQ(report.descriptors, standardDescriptorsOpen());
        EXPECT_EQ(report.blockedSignals, kNoSignals);
        EXPECT_EQ(report.ignoredSignals, kNoSignals);
        forget(report);
    }
}

// Makes close_range fail with `error` in this process and everything it starts, as on a kernel
// without it (ENOSYS) or under a container's seccomp policy that refuses it (EPERM).
bool refuseCloseRange(int error) {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                                 filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0 &&
           syscall(SYS_close_range, 3, 3, 0) == -1 && errno == error;
}

// Without close_range the descriptors are still all closed, also one the host opened above the
// descriptor limit it lowered afterwards, and also when the host holds every descriptor below
// that limit (none is free at first to list the others with). Each host is a process of its
// own, since a seccomp filter stays for good.
TEST_F(ChildProcess, DescriptorsAreClosedWithoutCloseRangeAndAboveALoweredLimit) {
    installStandIn();
    struct Case {
        int error;  // of close_range; 0: it works
        bool belowLimitFull;
    };
    for (const Case c : {Case{0, false}, Case{ENOSYS, false}, Case{EPERM, false}, Case{0, true},
                         Case{ENOSYS, true}, Case{EPERM, true}}) {
        SCOPED_TRACE(c.error == 0 ? "close_range works" : std::strerror(c.error));
        SCOPED_TRACE(c.belowLimitFull ? "every descriptor below the limit in use" : "some free");
        if (c.belowLimitFull && kSanitized) continue;
        const pid_t host = fork();
        ASSERT_GE(host, 0);
        if (host == 0) {
            HostileHostState state;
            const int high = dup2(state.pipeRead(), 700);
            struct rlimit limit = {64, 64};
            if (high != 700 || setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
            if (c.error != 0 && !refuseCloseRange(c.error)) _exit(3);
            if (c.belowLimitFull)
                while (dup(state.pipeRead()) >= 0) {
                }
            _exit(halvo_oobe_launcher(nullptr, nullptr, "Updater") == 0 ? 0 : 4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(host, &status, 0), host);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        const StandInReport report = waitForReport();
        EXPECT_EQ(report.descriptors, standardDescriptorsOpen());
        EXPECT_EQ(report.blockedSignals, kNoSignals);
    }
}

// Runs `body` in a host of its own (a forked process, so that what it changes, starts and
// reaps stays its own) and hands back the result it returned, sent through a pipe. False when
// the host could not be made or reaped, or sent less than a whole result.
template <class Result, class Body>
bool resultOfHost(Body body, Result* result) {
    static_assert(std::is_trivially_copyable<Result>::value, "sent as its bytes");
    int ends[2];
    if (pipe(ends) != 0) return false;
    const pid_t host = fork();
    if (host < 0) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    if (host == 0) {
        close(ends[0]);
        const Result sent = body();
        _exit(write(ends[1], &sent, sizeof sent) == static_cast<ssize_t>(sizeof sent) ? 0 : 1);
    }
    close(ends[1]);
    const ssize_t got = read(ends[0], result, sizeof *result);
    close(ends[0]);
    int status = 0;
    return waitpid(host, &status, 0) == host && got == static_cast<ssize_t>(sizeof *result);
}

// A host that has closed its standard input and keeps a string table of the launcher open
// (the table holds its dictionary file for its whole life, so the file takes descriptor 0):
// the OOBE application gets the host's other standard descriptors, never the library's file.
TEST_F(ChildProcess, StringTableOnAClosedStandardDescriptorStaysTheLibrarys) {
    installStandIn();
    const std::string dictionary = getResourcePath("en_US");
    ASSERT_EQ(access(dictionary.c_str(), R_OK), 0) << dictionary;
    struct Line {
        char text[64];
    } line = {};
    ASSERT_TRUE(resultOfHost(
        [&] {
            close(STDIN_FILENO);
            const std::string before = standardDescriptorsOpen();
            int result = 2;
            {
                OOBELauncherLocalizedStrings table(dictionary, "/oobe/provisioning/");
                if (fcntl(STDIN_FILENO, F_GETFD) != -1)  // the table's file is at 0
                    result = halvo_oobe_launcher(nullptr, nullptr, "Updater");
            }
            Line sent = {};
            std::snprintf(sent.text, sizeof sent.text, "%d|%s", result, before.c_str());
            return sent;
        },
        &line));
    ASSERT_GT(std::strlen(line.text), 0u);
    const std::string hostSaw(line.text);
    ASSERT_EQ(hostSaw.substr(0, 2), "0|") << "launch result, or the table's file not at 0";
    const StandInReport report = waitForReport();
    EXPECT_EQ(report.descriptors, hostSaw.substr(2));
    forget(report);
}

// A host that has reached its process limit (RLIMIT_NPROC, as `prlimit --nproc` sets it)
// launches: no process can be made, the alert says so, the parameter file is gone, the result
// is 1, and the host goes on after the call. A root host is not held to the limit by the
// kernel, so the host gives up root first (its sandbox readable by the user it becomes).
TEST_F(ChildProcess, ProcessLimitReachedShowsTheAlertAndTheHostGoesOn) {
    installStandIn();
    for (const std::string& dir : {dir_.path(), commonFiles()})
        fs::permissions(dir, fs::perms(0755));
    struct HostSaw {
        int limitHeld;  // a fork of the host's own was refused as well
        int result;
        int wentOn;
        int alerts;
        char title[64], message[128], button[8];
    } saw = {};
    for (const char* workflow : {"First_Launch", "Updater"}) {
        SCOPED_TRACE(workflow);
        const std::string token = "token-nproc-" + std::to_string(getpid()) + "-" + workflow;
        ParamVector host(std::vector<std::string>{"AppName", "Studio", "Token", token});
        ParameterFileWatch watch;
        ASSERT_TRUE(resultOfHost(
            [&] {
                HostSaw sent = {};
                sent.result = -1;
                if (geteuid() == 0 &&
                    (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                     setresuid(65534, 65534, 65534) != 0))
                    return sent;
                const struct rlimit none = {0, 0};
                if (prlimit(0, RLIMIT_NPROC, &none, nullptr) != 0) return sent;
                const pid_t probe = fork();
                if (probe == 0) _exit(0);
                if (probe > 0) {
                    waitpid(probe, nullptr, 0);
                    return sent;
                }
                sent.limitHeld = 1;
                alerts.clear();
                sent.result = halvo_oobe_launcher(host.data(), nullptr, workflow);
                sent.wentOn = 1;
                sent.alerts = static_cast<int>(alerts.size());
                if (!alerts.empty()) {
                    std::snprintf(sent.title, sizeof sent.title, "%s", alerts[0].title.c_str());
                    std::snprintf(sent.message, sizeof sent.message, "%s",
                                  alerts[0].message.c_str());
                    std::snprintf(sent.button, sizeof sent.button, "%s", alerts[0].button.c_str());
                }
                return sent;
            },
            &saw));
        // A machine where the host can neither give up root nor be held to the limit cannot
        // show the case.
        if (saw.limitHeld != 1) GTEST_SKIP() << "the process limit does not hold for the host";
        EXPECT_EQ(saw.result, 1);
        EXPECT_EQ(saw.wentOn, 1);
        EXPECT_EQ(saw.alerts, 1);
        EXPECT_STREQ(saw.title, "Halvo OOBE Launcher");
        EXPECT_STREQ(saw.message, "Failed to fork a process to launch Moxel\n");
        EXPECT_STREQ(saw.button, "");
        // The file was written and removed, and nothing of this launch is left in /tmp.
        EXPECT_FALSE(watch.createdWrittenAndDeleted().empty());
        for (const std::string& name : watch.created()) {
            const std::string path = "/tmp/" + name;
            if (access(path.c_str(), R_OK) != 0) continue;
            EXPECT_EQ(readFile(path).find(token), std::string::npos) << path;
        }
        EXPECT_FALSE(reportExists());
    }
}

TEST_F(ChildProcess, ProgramThatCannotBeStartedIsReportedAsMissing) {
    struct Case {
        const char* name;
        const char* workflow;
        const char* key;
        enum { Folder, NotExecutable, ArgumentTooLong } kind;
    } cases[] = {
        {"a folder at the path", "First_Launch", "First_Launch", Case::Folder},
        {"a file without execute permission", "First_Launch", "First_Launch", Case::NotExecutable},
        {"update workflow, no execute permission", "Updater", "Updater", Case::NotExecutable},
        {"an argument longer than the kernel takes", "First_Launch", "First_Launch",
         Case::ArgumentTooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(commonFiles());
        installStandIn();
        if (c.kind == Case::Folder) {
            fs::remove(executablePath());
            fs::create_directory(executablePath());
        } else if (c.kind == Case::NotExecutable) {
            fs::permissions(executablePath(), fs::perms(0644));
        }
        // 200 KiB: above the kernel's limit of 128 KiB for one argument.
        const std::string locale =
            c.kind == Case::ArgumentTooLong ? std::string(200 * 1024, 'l') : "zz_ZZ";
        const std::string token = "token-" + std::to_string(getpid()) + "-" + c.name;
        ParamVector host(std::vector<std::string>{"AppName", "Studio", "AppRunningLocale", locale,
                                                  "--appLocale=", locale, "Token", token});
        alerts.clear();
        ParameterFileWatch watch;
        EXPECT_EQ(halvo_oobe_launcher(host.data(), nullptr, c.workflow), 1);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].title, "Studio");
        // No shipped dictionary is for these locales: the en_US text.
        EXPECT_EQ(alerts[0].message, shippedAlertText("en_US", c.key));
        EXPECT_EQ(alerts[0].button, "OK");
        // The file was written and is gone (other processes' files may come and go too;
        // ours is known by its token).
        EXPECT_FALSE(watch.createdWrittenAndDeleted().empty());
        for (const std::string& name : watch.created()) {
            const std::string path = "/tmp/" + name;
            if (access(path.c_str(), R_OK) != 0) continue;
            EXPECT_EQ(readFile(path).find(token), std::string::npos) << path;
        }
        EXPECT_FALSE(reportExists());
    }
}

// Zombie children of `parent` other than `except`, from /proc.
int zombieChildren(pid_t parent, pid_t except) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (std::stoi(name) == except) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // pid (comm) state ppid ...: comm may hold anything, so read after its last ')'.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
        if (state == 'Z' && ppid == parent) ++count;
    }
    return count;
}

// Results of the host process, passed back through a pipe.
struct HostResults {
    int failedLaunches;
    int zombies;
    int ownChildStillReapable;
    int nothingElseToReap;
};

class Zombies : public LaunchSandbox {
protected:
    ScopedEnv noReport_{"MOXEL_STANDIN_REPORT", nullptr};
};

// A host (a process of its own, so its children can be counted) with a child of its own that
// has ended launches 1,000 times: it is left with no zombie of the launcher's, its own child is
// still there for it to reap, and nothing else is.
TEST_F(Zombies, ThousandLaunchesLeaveNothingToReapAndTheHostsOwnChildAlone) {
    installStandIn();
    HostResults r = {};
    ASSERT_TRUE(resultOfHost(
        [] {
            HostResults sent = {0, -1, 0, 0};
            const pid_t own = fork();
            if (own == 0) _exit(7);
            // Until it is a zombie, so that a stray reap would take it.
            siginfo_t info;
            waitid(P_PID, own, &info, WEXITED | WNOWAIT);
            for (int i = 0; i < 1000; ++i)
                if (halvo_oobe_launcher(nullptr, nullptr, "Updater") != 0) ++sent.failedLaunches;
            sent.zombies = zombieChildren(getpid(), own);
            int status = 0;
            sent.ownChildStillReapable =
                waitpid(own, &status, 0) == own && WIFEXITED(status) && WEXITSTATUS(status) == 7;
            sent.nothingElseToReap = waitpid(-1, &status, WNOHANG | __WALL) < 0 && errno == ECHILD;
            return sent;
        },
        &r));
    EXPECT_EQ(r.failedLaunches, 0);
    EXPECT_EQ(r.zombies, 0);
    EXPECT_TRUE(r.ownChildStillReapable);
    EXPECT_TRUE(r.nothingElseToReap);
}

// Hosts that reap every child they can: a SIGCHLD handler with a waitpid(-1) loop, and a thread
// blocked in waitpid(-1, __WALL), which also takes clone children. Each launch still gives the
// result it had (0 started, 1 with the alert for a program that cannot run), and the host's own
// child reaches the host's reaper with its status.
std::atomic<int> ownChildStatus{-1};
std::atomic<pid_t> ownChild{0};

void noteReaped(pid_t pid, int status) {
    if (pid == ownChild && WIFEXITED(status)) ownChildStatus = WEXITSTATUS(status);
}

void reapEverything(int) {
    const int saved = errno;
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) noteReaped(pid, status);
    errno = saved;
}

TEST_F(Zombies, HostsThatReapEverythingStillSeeEachLaunchAsItWent) {
    installStandIn();
    enum Reaper { SignalHandler, WaitingThread };
    for (const Reaper reaper : {SignalHandler, WaitingThread}) {
        SCOPED_TRACE(reaper == SignalHandler ? "SIGCHLD handler" : "thread in waitpid(__WALL)");
        fs::permissions(executablePath(), fs::perms(0755));
        // Wrong results, alerts, the own child's status.
        std::array<int, 3> r = {-1, -1, -1};
        ASSERT_TRUE(resultOfHost(
            [&] {
                if (reaper == SignalHandler) {
                    struct sigaction onChild = {};
                    onChild.sa_handler = &reapEverything;
                    onChild.sa_flags = SA_RESTART | SA_NOCLDSTOP;
                    sigaction(SIGCHLD, &onChild, nullptr);
                } else {
                    std::thread([] {
                        for (;;) {
                            int status = 0;
                            const pid_t pid = waitpid(-1, &status, __WALL);
                            if (pid > 0) noteReaped(pid, status);
                            if (pid < 0 && errno == ECHILD) usleep(1000);
                        }
                    }).detach();
                }
                // The own child ends only once its pid is known here: a reaper that took it
                // sooner could not tell it apart.
                int go[2];
                if (pipe(go) != 0) _exit(1);
                const pid_t own = fork();
                if (own == 0) {
                    char byte;
                    close(go[1]);
                    _exit(read(go[0], &byte, 1) == 0 ? 7 : 8);
                }
                ownChild = own;
                close(go[0]);
                close(go[1]);
                std::array<int, 3> sent = {0, 0, 0};
                for (int i = 0; i < 50; ++i)
                    if (halvo_oobe_launcher(nullptr, nullptr, "Updater") != 0) ++sent[0];
                fs::permissions(executablePath(), fs::perms(0644));
                alerts.clear();
                for (int i = 0; i < 20; ++i)
                    if (halvo_oobe_launcher(nullptr, nullptr, "Updater") != 1) ++sent[0];
                sent[1] = static_cast<int>(alerts.size());
                for (int i = 0; i < 2000 && ownChildStatus < 0; ++i) usleep(1000);
                sent[2] = ownChildStatus;
                return sent;
            },
            &r));
        EXPECT_EQ(r[0], 0);
        EXPECT_EQ(r[1], 20);
        EXPECT_EQ(r[2], 7);
    }
}

}  // namespace
