// SPDX-License-Identifier: MIT
// Starting the OOBE application clean, seeing whether it started, and leaving nothing for the
// host to reap.
//
// Two processes are made, each sharing the caller's memory until it execs or ends (as vfork
// does), so the caller learns what happened from plain memory, not from a pipe that a fork of
// another host thread could hold open:
//   - an intermediate, made with no exit signal: no SIGCHLD reaches the host, the host's wait
//     calls (without __WALL or __WCLONE) never see it, so only the launcher reaps it;
//   - the program's process, made by the intermediate. It removes the update workflow's file,
//     closes every descriptor above 2, restores default dispositions and an empty signal mask,
//     and execs. The intermediate ends as soon as the exec is done, so the program is adopted
//     by init (or the nearest subreaper) and is never a child of the host.
// Both run on stacks of their own and make raw system calls only. The sanitizer runtimes
// intercept clone, vfork, sigaction, close and _exit and keep their records in memory these
// processes share with the caller, so none of their code may run here; neither may anything
// of the C library that keeps state.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <new>

#include "platform.h"

extern char** environ;

// The C library's clone under the name no sanitizer runtime intercepts (clone is a weak alias
// of it).
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);

// Code that runs in the shared-memory processes: no sanitizer instrumentation (it would update
// the suspended caller's records), never inlined into instrumented code.
#if defined(__has_attribute)
#if __has_attribute(disable_sanitizer_instrumentation)
#define OOBE_CHILD_CODE __attribute__((disable_sanitizer_instrumentation, noinline))
#endif
#endif
#ifndef OOBE_CHILD_CODE
#define OOBE_CHILD_CODE __attribute__((noinline))
#endif

namespace oobe_platform {

namespace {

// Status of a program's process whose exec failed, as the shells use.
constexpr int kExecFailedStatus = 127;

// Each process gets this much stack, with a guard page below it.
constexpr size_t kStackSize = 64 * 1024;

// The kernel's struct sigaction and signal set (64 signals) for rt_sigaction on x86-64 and
// AArch64, which both have the restorer field.
#if defined(__x86_64__) || defined(__aarch64__)
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};
constexpr int kKernelSignals = 64;
#else
#error "the raw signal calls of the child process are written for x86-64 and AArch64"
#endif

// Everything the two processes need, prepared by the caller; and what they report back.
struct Launch {
    const char* path;
    char* const* argv;
    char* const* envp;
    const char* unlinkFirst;
    unsigned long descriptorLimit;  // closed one by one up to here when nothing better works
    void* programStack;             // top of the program process's stack
    // Written by the children, read by the caller once the intermediate has ended.
    int programCloneError;  // the intermediate could not make the program's process
    int execError;          // exec failed with this error number
};

OOBE_CHILD_CODE long rawCall(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
    return syscall(number, a, b, c, d);
}

// Whether a /proc/self/fd entry name is a number (the descriptor, in *fd) above 2.
OOBE_CHILD_CODE bool descriptorAboveStandard(const char* name, long* fd) {
    long value = 0;
    if (*name == '\0') return false;
    for (; *name; ++name) {
        if (*name < '0' || *name > '9' || value > INT_MAX / 10) return false;
        value = value * 10 + (*name - '0');
    }
    *fd = value;
    return value > 2;
}

OOBE_CHILD_CODE long openDescriptorList() {
    return rawCall(SYS_openat, AT_FDCWD, (long)"/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Closes every descriptor above 2 where close_range is missing (older kernels) or refused (a
// seccomp policy): each one /proc/self/fd lists, which also finds descriptors the host opened
// above a limit it lowered afterwards. When the list cannot be opened (no /proc, or every
// descriptor below the limit in use), those below the limit are closed one by one first, and
// the list is tried again for any above it.
OOBE_CHILD_CODE void closeAboveStandard(const Launch* launch) {
    long dir = openDescriptorList();
    if (dir < 0) {
        for (unsigned long fd = 3; fd < launch->descriptorLimit; ++fd) rawCall(SYS_close, (long)fd);
        dir = openDescriptorList();
        if (dir < 0) return;
    }
    // Entries are listed in descriptor order and a listing goes on from the last descriptor
    // listed, so closing them as they come skips none.
    struct Entry {
        uint64_t inode;
        int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
    };
    alignas(8) char buffer[2048];
    for (;;) {
        const long got = rawCall(SYS_getdents64, dir, (long)buffer, sizeof buffer);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            const Entry* entry = reinterpret_cast<const Entry*>(buffer + at);
            long fd = 0;
            if (descriptorAboveStandard(entry->name, &fd) && fd != dir) rawCall(SYS_close, fd);
            at += entry->length;
        }
    }
    rawCall(SYS_close, dir);
}

// The program's process: shares memory with the suspended intermediate and caller.
OOBE_CHILD_CODE int runProgram(void* data) {
    Launch* launch = static_cast<Launch*>(data);
    if (launch->unlinkFirst) rawCall(SYS_unlinkat, AT_FDCWD, (long)launch->unlinkFirst, 0);

    // Only 0, 1 and 2 go on: whatever else the host left without close-on-exec stays its own.
    if (rawCall(SYS_close_range, 3, (long)~0u, 0) != 0) closeAboveStandard(launch);

    // Default dispositions first (every signal is still blocked, so no handler of the host can
    // run here), then the empty mask. Exec resets caught signals itself but keeps ignored ones.
    KernelSigaction byDefault;
    byDefault.handler = SIG_DFL;
    byDefault.flags = 0;
    byDefault.restorer = nullptr;
    byDefault.mask = 0;
    for (int signal = 1; signal <= kKernelSignals; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        rawCall(SYS_rt_sigaction, signal, (long)&byDefault, 0, sizeof byDefault.mask);
    }
    unsigned long empty = 0;
    rawCall(SYS_rt_sigprocmask, SIG_SETMASK, (long)&empty, 0, sizeof empty);

    rawCall(SYS_execve, (long)launch->path, (long)launch->argv, (long)launch->envp);
    launch->execError = errno ? errno : ENOEXEC;
    rawCall(SYS_exit_group, kExecFailedStatus);
    return kExecFailedStatus;
}

// The intermediate: makes the program's process and ends once that has exec'd or ended.
OOBE_CHILD_CODE int runIntermediate(void* data) {
    Launch* launch = static_cast<Launch*>(data);
    const int program =
        __clone(&runProgram, launch->programStack, CLONE_VM | CLONE_VFORK | SIGCHLD, launch);
    if (program < 0) {
        launch->programCloneError = errno ? errno : EAGAIN;
    } else if (launch->execError != 0) {
        // Reaped here, so that a failed start leaves nothing for init or a subreaper.
        rawCall(SYS_wait4, program, 0, __WALL, 0);
    }
    rawCall(SYS_exit_group, 0);
    return 0;
}

// Two stacks with a guard page below each, unmapped on every way out.
class ChildStacks {
public:
    ChildStacks() {
        const long page = sysconf(_SC_PAGESIZE);
        page_ = page > 0 ? static_cast<size_t>(page) : 4096;
        size_ = 2 * (page_ + kStackSize);
        void* area = mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (area == MAP_FAILED) return;
        area_ = static_cast<char*>(area);
        if (mprotect(area_, page_, PROT_NONE) != 0 ||
            mprotect(area_ + page_ + kStackSize, page_, PROT_NONE) != 0) {
            munmap(area_, size_);
            area_ = nullptr;
        }
    }
    ~ChildStacks() {
        if (area_) munmap(area_, size_);
    }
    ChildStacks(const ChildStacks&) = delete;
    ChildStacks& operator=(const ChildStacks&) = delete;

    bool ok() const { return area_ != nullptr; }
    // Tops (stacks grow down), 16-byte aligned as the ABIs want.
    void* first() const { return area_ + page_ + kStackSize; }
    void* second() const { return area_ + size_; }

private:
    char* area_ = nullptr;
    size_t page_ = 0;
    size_t size_ = 0;
};

}  // namespace

ChildStart startProgram(const char* path, char* const argv[], const char* unlinkFirst) {
    ChildStart result;
    ChildStacks stacks;
    if (!stacks.ok()) throw std::bad_alloc();  // memory ran out; no process was made
    struct rlimit limit;
    unsigned long descriptorLimit = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        descriptorLimit = limit.rlim_cur < INT_MAX ? limit.rlim_cur : INT_MAX;

    Launch launch{path, argv, environ, unlinkFirst, descriptorLimit, stacks.second(), 0, 0};

    // Every signal stays blocked from before the intermediate exists until the program's
    // process has reset its dispositions, so no handler of the host runs on memory it shares.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    // No exit signal: the host neither hears of the intermediate nor can reap it.
    const int intermediate =
        __clone(&runIntermediate, stacks.first(), CLONE_VM | CLONE_VFORK, &launch);
    const int cloneError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    if (intermediate < 0) {
        result.outcome = ChildStart::NoChild;
        result.error = cloneError;
        return result;
    }
    // It has ended already (or is ending: the caller resumes as it lets go of the memory).
    int status = 0;
    while (waitpid(intermediate, &status, __WCLONE) < 0 && errno == EINTR) {
    }

    if (launch.programCloneError != 0) {
        result.outcome = ChildStart::NoChild;
        result.error = launch.programCloneError;
    } else if (launch.execError != 0) {
        result.outcome = ChildStart::ExecFailed;
        result.error = launch.execError;
    } else {
        result.outcome = ChildStart::Started;
    }
    return result;
}

}  // namespace oobe_platform
