// SPDX-License-Identifier: MIT
// The default alert presenter on Linux: a zenity dialog in a graphical session, standard
// error everywhere else, and standard error whenever the dialog could not be shown. Texts go to
// zenity as separate arguments, never through a shell, and are shown without markup.
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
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

// GTK's warning, printed before zenity ends with status 1 (the status of a dialog the user
// closed) when it cannot open the display. Not translated.
const char* const kDisplayFailure = "cannot open display";

// zenity's exit statuses for a dialog that was shown: OK, closed (or cancelled), timed out.
constexpr int kZenityOk = 0, kZenityClosed = 1, kZenityTimedOut = 5;

// Everything written to the memory file `fd`, from its start.
std::string readBack(int fd) {
    std::string out;
    if (lseek(fd, 0, SEEK_SET) != 0) return out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buffer, static_cast<size_t>(n));
    }
}

// Owners of the spawn settings, destroyed on every path.
struct SpawnSettings {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSettings() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
};

// Shows the dialog and waits until it is dismissed. True only when the dialog was shown:
// zenity ended with OK or timed out, or with "closed" while it printed nothing about a
// display it could not open. False when it could not be started, could not open the display,
// ended in any other way, or its end could not be seen (the host reaped it).
bool showWithZenity(const char* title, const char* message) {
    std::string titleOption = std::string("--title=") + title;
    std::string textOption = std::string("--text=") + message;
    char* argv[] = {const_cast<char*>("zenity"),
                    const_cast<char*>("--warning"),
                    const_cast<char*>("--no-markup"),
                    &titleOption[0],
                    &textOption[0],
                    nullptr};

    // zenity's standard error goes to a memory file, read once it has ended and then passed
    // on to ours as it would have gone. zenity gets no descriptor of the host's beyond 0-2,
    // an empty signal mask and default dispositions.
    const int errors = memfd_create("zenity-errors", MFD_CLOEXEC);
    SpawnSettings settings;
    if (errors >= 0) posix_spawn_file_actions_adddup2(&settings.actions, errors, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&settings.actions, STDERR_FILENO + 1);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&settings.attributes, &none);
    posix_spawnattr_setsigdefault(&settings.attributes, &all);
    posix_spawnattr_setflags(&settings.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = -1;
    if (posix_spawnp(&child, "zenity", &settings.actions, &settings.attributes, argv, environ) !=
        0) {
        if (errors >= 0) close(errors);
        return false;
    }
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);

    bool displayFailed = errors < 0;  // without its output a closed dialog cannot be told apart
    if (errors >= 0) {
        const std::string printed = readBack(errors);
        close(errors);
        std::fwrite(printed.data(), 1, printed.size(), stderr);
        displayFailed = printed.find(kDisplayFailure) != std::string::npos;
    }
    if (waited < 0 || !WIFEXITED(status)) return false;
    const int code = WEXITSTATUS(status);
    if (code == kZenityOk || code == kZenityTimedOut) return true;
    return code == kZenityClosed && !displayFailed;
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
