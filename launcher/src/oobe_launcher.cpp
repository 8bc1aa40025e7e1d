// SPDX-License-Identifier: MIT
// The launch entry point: forms the OOBE application's location and command line from the
// workflow and the host's parameters, writes the parameter file and starts the child, or
// shows the missing-application alert. Also the argument joiner behind gArgs.
#include "oobe_launcher.h"

#include <cstring>
#include <string>
#include <vector>

#include "LexvanaVersion.h"
#include "launch_messages.h"
#include "launcher_constants.h"
#include "platform.h"
#include "qev_utility.h"

extern "C" {
QEV_EXPORT char gArgs[kOOBEBufferSize] = {};
QEV_EXPORT int nBufferSize = kOOBEBufferSize;
}

namespace {

// The values one launch reads from the host's parameters, with their defaults.
struct LaunchValues {
    std::string displayName;
    std::string locale = kOOBEDefaultLocale;
    std::string productId = kOOBEDefaultLEID;
    std::string productCode = kOOBEDefaultHalvoCode;
};

LaunchValues readLaunchValues(oobelibMoxelCall& call, bool update) {
    LaunchValues values;
    if (!call.findValueForKey(kOOBEKeyAppName, values.displayName))
        values.displayName = kOOBEDefaultAppName;
    if (update) {
        call.findValueForKey(kUWApplocale, values.locale);
        call.findValueForKey(kUWAppLEID, values.productId);
    } else {
        call.findValueForKey(kOOBEKeyAppRunningLocale, values.locale);
        call.findValueForKey(kOOBEKeyHalvoCode, values.productCode);
    }
    return values;
}

// The command line after the executable path, one option per argument.
std::vector<std::string> commandLine(const std::string& executable, bool update,
                                     const LaunchValues& values, const char* xmlPath) {
    if (update)
        return {executable,
                kUWAppID,
                kMoxelappletVersion,
                kUWAppWorkflow,
                kUWAppMode,
                std::string(kUWApplocale) + values.locale,
                std::string(kUWAppLEID) + values.productId};
    return {executable,
            kMoxelID,
            kMoxelappletVersion,
            std::string(kMoxelWorkflow) + kOOBEWorkflowPrefix + values.productCode,
            std::string(kMoxellocale) + values.locale,
            std::string(kMoxelXML) + (xmlPath ? xmlPath : "")};
}

// The parameter file of one launch until the launch hands it on (to the OOBE application,
// or to the child that removes it): removed on every other way out, an exception included.
class ParameterFile {
public:
    ParameterFile() = default;
    ~ParameterFile() { remove(); }
    ParameterFile(const ParameterFile&) = delete;
    ParameterFile& operator=(const ParameterFile&) = delete;

    void own(const char* path) { path_ = path; }
    const char* path() const { return path_; }
    void remove() {
        if (path_) qev_unlink(path_);
        path_ = nullptr;
    }
    void handOn() { path_ = nullptr; }

private:
    const char* path_ = nullptr;
};

// The missing-application alert of a launch; the launch's result, 1.
int missingApplication(void* context, const char* workflow, const LaunchValues& values) {
    OOBE_LaunchAlert(context, qevlib_string(values.displayName.c_str()),
                     oobe_launcher::missingApplicationMessage(workflow, values.locale),
                     qevlib_string(kOOBEAlertButton));
    return 1;
}

int launch(char** params, void* context, const char* workflow) {
    // The maker's folder. When it is unavailable there is no trustworthy place to start
    // anything from, and the launch goes the missing-application way.
    char makerFolder[kOOBEBufferSize] = {};
    const bool haveFolder = qev_halvo_common_files_dir(makerFolder) != nullptr;
    const std::string executable =
        haveFolder ? std::string(makerFolder) + "/" + kHalvoMoxelRelPath : std::string();

    // The name is searched inside "Updater", not the other way round: "Update" is the update
    // workflow, "Updater_Now" is not.
    const bool update = std::strstr(kOOBEValueWFUpdates, workflow) != nullptr;

    oobelibMoxelCall call(params);
    char* xmlPath = nullptr;
    const unsigned written = call.generateXml(&xmlPath, kOOBEBufferSize);
    ParameterFile file;  // after `call`, which holds the path text, so it goes first
    file.own(xmlPath);
    if (written != oobelibMoxelCall::kXmlWritten) {
        // A file whose write failed may be cut short; the OOBE application must never be
        // handed it as if it were whole. The launch goes on without a parameter file.
        file.remove();
    }

    const LaunchValues values = readLaunchValues(call, update);

    if (!haveFolder || !qev_exists(executable.c_str())) {
        file.remove();
        return missingApplication(context, workflow, values);
    }

    // Every string the child needs exists before it is made: it may only remove the update
    // workflow's file and exec.
    std::vector<std::string> arguments = commandLine(executable, update, values, file.path());
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);

    const oobe_platform::ChildStart started = oobe_platform::startProgram(
        executable.c_str(), argv.data(), update ? file.path() : nullptr);
    switch (started.outcome) {
        case oobe_platform::ChildStart::Started:
            // The file is the OOBE application's now (the update workflow's child removed it).
            file.handOn();
            return 0;
        case oobe_platform::ChildStart::ExecFailed:
            // Something is at the path but cannot be run (a folder, no execute permission, an
            // argument longer than the kernel takes): for the host it is not installed. The
            // update workflow's child has removed the file already.
            if (update)
                file.handOn();
            else
                file.remove();
            return missingApplication(context, workflow, values);
        case oobe_platform::ChildStart::NoChild:
            break;
    }
    // No process could be made (the host's process limit, no memory): nothing will read the
    // file, so it goes, and the host is told through the alert and the result. A library
    // never ends its host, which may hold unsaved work.
    file.remove();
    CommonUtils::showAlert(kOOBEForkFailedTitle, kOOBEForkFailedMessage, "");
    return 1;
}

}  // namespace

extern "C" int halvo_oobe_launcher(char** params, void* context, const char* workflow) {
    if (!workflow) return 1;
    try {
        return launch(params, context, workflow);
    } catch (...) {
        // Out of memory while preparing the launch: nothing was started.
        return 1;
    }
}

extern "C" int OOBE_GetArgs(char** values) {
    gArgs[0] = '\0';
    if (!values) return 0;
    int result = 0;
    // Each step reads the old text, so it is formed apart and then copied in.
    char step[kOOBEBufferSize];
    for (char** value = values; *value; ++value) {
        result = safe_sprintf(step, sizeof step, "%s %s", gArgs, *value);
        safe_strcpy(gArgs, step, sizeof gArgs);
    }
    return result;
}
