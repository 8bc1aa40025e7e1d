// The missing-application alert's message: the alert key for a workflow and the text the
// launcher shows for it. This is the one place where the message is decided.
#include "launch_messages.h"

#include <cstring>

#include "LexvanaVersion.h"
#include "launcher_constants.h"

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
    // The built-in English text stands until the launcher's localized strings for the
    // locale supply the text under kOOBEAlertKeyPrefix + alertKeyForWorkflow(workflow).
    (void)workflow;
    (void)locale;
    return qevlib_string(kOOBEMissingAppMessage);
}

}  // namespace oobe_launcher
