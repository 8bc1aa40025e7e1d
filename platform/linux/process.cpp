// Starting the OOBE application: a child made with vfork that only removes one file, if
// asked, and replaces itself with the program. Nothing is allocated between vfork and exec.
#include <unistd.h>

#include "platform.h"

namespace oobe_platform {

namespace {
// Status of a child whose program could not be started, as the shells use.
constexpr int kExecFailedStatus = 127;
}  // namespace

pid_t launchChild(const char* path, char* const argv[], const char* unlinkFirst) {
    const pid_t child = vfork();
    if (child != 0) return child < 0 ? -1 : child;
    // The child shares the parent's memory until exec: only system calls from here on.
    if (unlinkFirst) unlink(unlinkFirst);
    execv(path, argv);
    _exit(kExecFailedStatus);
}

}  // namespace oobe_platform
