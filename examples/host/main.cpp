// SPDX-License-Identifier: MIT
// An example host of the OOBE launcher library: starts the OOBE application in a workflow
// and shows the launcher's alerts in its own way, on standard error, through the alert
// presenter a host installs with OOBE_SetAlertPresenter.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "oobe_launcher.h"

namespace {

// A host with its own toolkit would open its own dialog here; this one prints the alert.
int printAlert(const char* title, const char* message, const char* button, void* userData) {
    const char* host = static_cast<const char*>(userData);
    std::fprintf(stderr, "[%s alert] %s: %s [%s]\n", host, title, message, button);
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: oobe_example_host [--locale LOCALE] [--app-name NAME] WORKFLOW\n"
                 "       oobe_example_host --resource-path LOCALE\n"
                 "Starts the OOBE application in WORKFLOW (First_Launch, Subsequent_Launch,\n"
                 "HalvoID or Updater). When it is not installed, the library's localized\n"
                 "alert is printed on standard error. --resource-path prints where the\n"
                 "library keeps the dictionary of the folder LOCALE (fr_FR; the alert picks\n"
                 "the shipped folder that best fits the launch's locale).\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string locale = "en_US";
    std::string appName = "Example Host";
    const char* workflow = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--resource-path") == 0 && i + 1 < argc) {
            std::printf("%s\n", getResourcePath(argv[i + 1]).c_str());
            return 0;
        }
        if (std::strcmp(arg, "--locale") == 0 && i + 1 < argc) {
            locale = argv[++i];
        } else if (std::strcmp(arg, "--app-name") == 0 && i + 1 < argc) {
            appName = argv[++i];
        } else if (arg[0] != '-' && workflow == nullptr) {
            workflow = arg;
        } else {
            return usage();
        }
    }
    if (workflow == nullptr) return usage();

    static char hostName[] = "example host";
    OOBE_SetAlertPresenter(printAlert, hostName);

    // Key/value pairs, ended by a null key. The update workflow names its locale with the
    // key "--appLocale="; every other workflow with "AppRunningLocale".
    const bool update = std::strstr("Updater", workflow) != nullptr;
    std::vector<std::string> texts = {
        "AppName", appName,     update ? "--appLocale=" : "AppRunningLocale",
        locale,    "HalvoCode", "EXMP"};
    std::vector<char*> params;
    for (std::string& text : texts) params.push_back(text.data());
    params.push_back(nullptr);
    params.push_back(nullptr);

    const int result = halvo_oobe_launcher(params.data(), nullptr, workflow);
    std::printf(
        "halvo_oobe_launcher returned %d (%s)\n", result,
        result == 0 ? "the OOBE application was started" : "the OOBE application is missing");
    return result == 0 ? 0 : 1;
}
