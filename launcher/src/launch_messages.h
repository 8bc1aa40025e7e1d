/* SPDX-License-Identifier: MIT */
// The text of the alert shown when the OOBE application is missing: the alert key chosen by
// the workflow name, and the message for that key in the launch's locale.
#ifndef OOBE_LAUNCH_MESSAGES_H
#define OOBE_LAUNCH_MESSAGES_H

#include <string>

#include "qevlib_stl_allocator.h"

namespace oobe_launcher {

// The alert key for a workflow name: the first of "First_Launch", "Updater", "HalvoID",
// "Subsequent_Launch" that the name contains, else "Default".
const char* alertKeyForWorkflow(const char* workflow);

// The message of the missing-application alert for `workflow` in `locale`: the text of
// alertKeyForWorkflow(workflow) in the shipped dictionary that dictionaryFolderForLocale
// picks (locale_match.h); when that dictionary cannot be read, lacks the key or its text is
// empty, the text of the en_US dictionary; else the built-in English message. Never throws
// for a missing or unreadable dictionary.
qevlib_string missingApplicationMessage(const char* workflow, const std::string& locale);

}  // namespace oobe_launcher

#endif  // OOBE_LAUNCH_MESSAGES_H
