// SPDX-License-Identifier: MIT
// The missing-application alert's message: the alert key for a workflow and the text the
// launcher shows for it. This is the one place where the message is decided.
#include "launch_messages.h"

#include <cstring>

#include "LexvanaVersion.h"
#include "OOBELauncherLocalizedStrings.h"
#include "launcher_constants.h"
#include "qev_utility.h"

namespace oobe_launcher {

const char* alertKeyForWorkflow(const char* workflow) {
    static const char* const kKeysInOrder[] = {kOOBEValueWFFL, kOOBEValueWFUpdates,
                                               kOOBEValueWFHalvoID, kOOBEValueWFSL};
    if (!workflow) return kOOBEAlertKeyDefault;
    for (const char* key : kKeysInOrder)
        if (std::strstr(workflow, key)) return key;
    return kOOBEAlertKeyDefault;
}

qevlib_string missingApplicationMessage(const char* workflow, const std::string& locale) {
    qevlib_string message(kOOBEMissingAppMessage);
    // The locale comes from the host's parameters: only a plain folder name is looked up,
    // so that no locale ("../../x") can point the launcher at a file outside OBLRes.
    if (locale.find('/') != std::string::npos) return message;
    try {
        const std::string path = getResourcePath(locale);
        if (!qev_exists(path.c_str())) return message;
        OOBELauncherLocalizedStrings table(path, kOOBEAlertKeyPrefix);
        return table.getValForKey(alertKeyForWorkflow(workflow));
    } catch (...) {
        // No dictionary that can be read (std::invalid_argument) or any other failure on
        // the way: the built-in text stands.
        return message;
    }
}

}  // namespace oobe_launcher
