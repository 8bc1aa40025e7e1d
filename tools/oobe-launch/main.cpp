// SPDX-License-Identifier: MIT
// oobe-launch -- calls halvo_oobe_launcher from the command line, as a host application
// would, and exits with its result.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "oobe_launcher.h"
#include "oobelauncher_version.h"

namespace {

// Collects key and value pairs and one workflow name from the arguments, then calls
// halvo_oobe_launcher once and returns its result as the exit status. The pairs lie flat in one
// pointer list, in the order given, closed by a null pointer. Usage errors, help and version all
// return before that call.
const char* const kUsage =
    "usage: oobe-launch [-p KEY VALUE]... WORKFLOW\n"
    "       oobe-launch --help\n"
    "       oobe-launch --version\n"
    "\n"
    "Starts the OOBE application in WORKFLOW (for example First_Launch, Updater,\n"
    "HalvoID, Subsequent_Launch) through halvo_oobe_launcher, with the parameters given\n"
    "in order. Each -p (long form --param) takes the next two arguments as one key and\n"
    "its value, so a key may hold any text, \"=\" included: the update workflow reads\n"
    "the keys \"--appLocale=\" and \"--appLEID=\". \"--\" ends the options.\n"
    "\n"
    "The OOBE application is looked for under the common files folder, /opt or\n"
    "$QEV_COMMON_FILES_DIR, at Halvo/OOBE/Moxel/core/Moxel.app/Contents/MacOS/Moxel.\n"
    "\n"
    "Exit status: 0 when the OOBE application was started; 1 when it is missing or\n"
    "cannot be started, or the common files folder is unavailable (the alert was\n"
    "shown), or memory ran out; 2 for a usage error.\n";

constexpr int kUsageError = 2;

int usageError(const std::string& problem) {
    std::fprintf(stderr, "oobe-launch: %s\n", problem.c_str());
    std::fprintf(stderr, "Try 'oobe-launch --help'.\n");
    return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
    // Holds pointers into argv, not copies; argv outlives the launcher call.
    std::vector<char*> params;
    const char* workflow = nullptr;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!optionsDone && (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0)) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!optionsDone && std::strcmp(arg, "--version") == 0) {
            std::fputs("oobe-launch (OOBE launcher) " OOBELAUNCHER_VERSION_STRING "\n", stdout);
            return 0;
        }
        if (!optionsDone && (std::strcmp(arg, "-p") == 0 || std::strcmp(arg, "--param") == 0)) {
            // Both i + 1 and i + 2 must be below argc: with -p at index 1, argc must be at least
            // 4.
            if (i + 2 >= argc) return usageError(std::string(arg) + " needs a KEY and a VALUE");
            // The two arguments are taken unread, so a key or value such as "--help" or "--" is
            // data here, not an option.
            params.push_back(argv[i + 1]);
            params.push_back(argv[i + 2]);
            i += 2;
            continue;
        }
        if (!optionsDone && std::strcmp(arg, "--") == 0) {
            optionsDone = true;
            continue;
        }
        // A lone "-" passes this test and becomes the workflow, as does a name starting with a
        // dash once "--" was seen.
        if (!optionsDone && arg[0] == '-' && arg[1] != '\0')
            return usageError(std::string("unknown option '") + arg + "'");
        if (workflow)
            return usageError(std::string("more than one workflow ('") + workflow + "', '" + arg +
                              "')");
        workflow = arg;
    }
    if (!workflow) return usageError("no WORKFLOW given");
    // Pushed even when no -p was given, so the launcher gets a list holding just the terminator.
    params.push_back(nullptr);
    return halvo_oobe_launcher(params.data(), nullptr, workflow);
}
