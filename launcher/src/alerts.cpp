// SPDX-License-Identifier: MIT
// The launcher's alerts: the process-wide alert presenter that a host may replace, and the
// exported functions that show an alert through it.
#include <mutex>

#include "LexvanaVersion.h"
#include "oobe_launcher.h"
#include "platform.h"

namespace {

// The host's presenter and its data, always read and written together under the lock, so an
// alert never pairs one presenter with another one's data.
struct Presenter {
    OOBEAlertPresenter function = nullptr;
    void* userData = nullptr;
};

std::mutex& presenterLock() {
    static std::mutex lock;
    return lock;
}

Presenter& presenter() {
    static Presenter current;
    return current;
}

}  // namespace

extern "C" int OOBE_SetAlertPresenter(OOBEAlertPresenter function, void* userData) {
    std::lock_guard<std::mutex> hold(presenterLock());
    presenter().function = function;
    presenter().userData = function ? userData : nullptr;
    return 0;
}

namespace CommonUtils {

int showAlert(qevlib_string title, qevlib_string message, qevlib_string button) {
    Presenter current;
    {
        std::lock_guard<std::mutex> hold(presenterLock());
        current = presenter();
    }
    // Shown outside the lock: a dialog waits for the user, and other alerts go on meanwhile.
    if (current.function)
        return current.function(title.c_str(), message.c_str(), button.c_str(), current.userData);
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
