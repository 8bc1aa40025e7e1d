// The launcher's alerts: the process-wide alert presenter that a host may replace, and the
// exported functions that show an alert through it.
#include "LexvanaVersion.h"
#include "oobe_launcher.h"
#include "platform.h"

namespace {

// Written by OOBE_SetAlertPresenter, read by every alert; one thread at a time.
OOBEAlertPresenter gPresenter = nullptr;
void* gPresenterData = nullptr;

}  // namespace

extern "C" int OOBE_SetAlertPresenter(OOBEAlertPresenter presenter, void* userData) {
    gPresenter = presenter;
    gPresenterData = presenter ? userData : nullptr;
    return 0;
}

namespace CommonUtils {

int showAlert(qevlib_string title, qevlib_string message, qevlib_string button) {
    if (gPresenter)
        return gPresenter(title.c_str(), message.c_str(), button.c_str(), gPresenterData);
    return oobe_platform::presentAlertDefault(title.c_str(), message.c_str(), button.c_str());
}

}  // namespace CommonUtils

extern "C" int OOBE_LaunchAlert(void* /*context*/, qevlib_string title, qevlib_string message,
                                qevlib_string button) {
    try {
        CommonUtils::showAlert(std::move(title), std::move(message), std::move(button));
    } catch (...) {
        // A flat entry point reports by result only; the alert could not be shown.
    }
    return 0;
}
