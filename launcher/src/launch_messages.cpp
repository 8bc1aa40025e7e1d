// SPDX-License-Identifier: MIT
// The missing-application alert's message: the alert key for a workflow and the text the
// launcher shows for it. This is the one place where the message is decided.
#include "launch_messages.h"

#include <cstring>

#include "LexvanaVersion.h"
#include "OOBELauncherLocalizedStrings.h"
#include "launcher_constants.h"
#include "locale_match.h"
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

namespace {

// The text of `key` in the shipped dictionary of `folder`: false when there is no such
// dictionary, it cannot be read as one (std::invalid_argument), it lacks the key or gives an
// empty text, or anything else fails on the way.
bool shippedText(const char* folder, const char* key, qevlib_string* text) {
    try {
        const std::string path = getResourcePath(folder);
        if (!qev_exists(path.c_str())) return false;
        OOBELauncherLocalizedStrings table(path, kOOBEAlertKeyPrefix);
        qevlib_string found = table.getValForKey(key);
        // getValForKey's own answer for a missing key or an empty value: the person in front
        // of the screen is never shown it.
        if (found.empty() || found == kOOBEMissingLocKey) return false;
        text->swap(found);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

qevlib_string missingApplicationMessage(const char* workflow, const std::string& locale) {
    const char* key = alertKeyForWorkflow(workflow);
    qevlib_string message;
    try {
        // The locale picks a folder of the shipped table; its text never becomes part of a
        // path, so no locale ("../../x") can point the launcher at a file outside OBLRes.
        const char* folder = dictionaryFolderForLocale(locale);
        if (shippedText(folder, key, &message)) return message;
        if (std::strcmp(folder, kFallbackLocaleFolder) != 0 &&
            shippedText(kFallbackLocaleFolder, key, &message))
            return message;
    } catch (...) {
        // Out of memory on the way: the built-in text stands.
    }
    return qevlib_string(kOOBEMissingAppMessage);
}

}  // namespace oobe_launcher
