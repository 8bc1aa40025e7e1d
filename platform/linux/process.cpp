// Starting the OOBE application: a child made with vfork that only removes one file, if
// asked, and replaces itself with the program. Nothing is allocated between vfork and exec.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "platform.h"

namespace oobe_platform {

namespace {

// Status of a child whose program could not be started, as the shells use.
constexpr int kExecFailedStatus = 127;

// In the child, before exec: the host's signal handlers live in memory the child shares
// with the suspended parent, so none may run there. Caught signals go back to their default.
void resetCaughtSignals() {
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action;
        if (sigaction(signal, nullptr, &action) != 0) continue;
        if (action.sa_handler == SIG_IGN || action.sa_handler == SIG_DFL) continue;
        action.sa_handler = SIG_DFL;
        action.sa_flags = 0;
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace

pid_t launchChild(const char* path, char* const argv[], const char* unlinkFirst) {
    // Every signal stays blocked from before vfork until the child has reset its handlers,
    // so no handler of the host can run on the shared stack.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = vfork();
    if (child == 0) {
        resetCaughtSignals();
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        if (unlinkFirst) unlink(unlinkFirst);
        execv(path, argv);
        _exit(kExecFailedStatus);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return child < 0 ? -1 : child;
}

}  // namespace oobe_platform
