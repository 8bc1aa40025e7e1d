// The default alert presenter on Linux: a zenity dialog in a graphical session, standard
// error everywhere else. Texts go to zenity as separate arguments, never through a shell,
// and are shown without markup.
#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform.h"

extern char** environ;

namespace oobe_platform {

namespace {

bool inGraphicalSession() {
    const char* x11 = setting("DISPLAY");
    const char* wayland = setting("WAYLAND_DISPLAY");
    return (x11 && x11[0]) || (wayland && wayland[0]);
}

// Shows the dialog and waits until it is dismissed. False when zenity could not be started
// or could not show anything (it ends with a status other than OK, closed or timed out).
bool showWithZenity(const char* title, const char* message) {
    std::string titleOption = std::string("--title=") + title;
    std::string textOption = std::string("--text=") + message;
    char* argv[] = {const_cast<char*>("zenity"),
                    const_cast<char*>("--warning"),
                    const_cast<char*>("--no-markup"),
                    &titleOption[0],
                    &textOption[0],
                    nullptr};
    pid_t child = -1;
    if (posix_spawnp(&child, "zenity", nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) return true;  // reaped elsewhere (SIGCHLD ignored): it did run
    if (!WIFEXITED(status)) return false;
    const int code = WEXITSTATUS(status);
    return code == 0 || code == 1 || code == 5;
}

void writeToStandardError(const char* title, const char* message) {
    const size_t length = std::strlen(message);
    std::string line = std::string(title) + ": " + message;
    if (length == 0 || message[length - 1] != '\n') line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

int presentAlertDefault(const char* title, const char* message, const char* /*button*/) {
    if (!title) title = "";
    if (!message) message = "";
    if (inGraphicalSession() && showWithZenity(title, message)) return 0;
    writeToStandardError(title, message);
    return 0;
}

}  // namespace oobe_platform
