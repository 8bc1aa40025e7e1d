// SPDX-License-Identifier: MIT
// env_prefs.cpp -- qev_getenv and qev_getenv_bool: a named setting from the current
// application's preferences, else from the process environment.
//
// A preference under the name decides alone, even when its kind is unusable: the
// environment is a fallback for names the preferences do not hold at all.
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "qev_utility.h"

namespace {

static_assert(sizeof(long) == sizeof(long long), "the %ld format needs a 64-bit long");

bool isUtf8(const char* text, size_t length) {
    size_t units = 0;
    return oobe_platform::utf8DecodedLength(reinterpret_cast<const unsigned char*>(text), length,
                                            &units);
}

// Copies text with its terminator when it fits in size bytes; otherwise dst is untouched.
int storeWhole(const char* text, size_t length, char* dst, size_t size) {
    if (length >= size) return 0;
    std::memcpy(dst, text, length + 1);
    return 1;
}

int fromPreference(const oobe_platform::PreferenceValue& value, char* dst, size_t size) {
    using oobe_platform::PreferenceKind;
    switch (value.kind) {
        case PreferenceKind::String:
            if (!isUtf8(value.text.c_str(), value.text.size())) return 0;
            return storeWhole(value.text.c_str(), value.text.size(), dst, size);
        case PreferenceKind::Real:
            qev_snprintf(dst, size, "%lf", value.real);  // six decimals, cut to fit
            return 1;
        case PreferenceKind::Integer:
            qev_snprintf(dst, size, "%ld", static_cast<long>(value.integer));
            return 1;
        case PreferenceKind::Boolean:
            // Cut to fit like the numbers, so "YES" in 2 bytes leaves "Y".
            qev_snprintf(dst, size, "%s", value.boolean ? "YES" : "NO");
            return 1;
        case PreferenceKind::Unusable:
        case PreferenceKind::Absent:
            break;
    }
    return 0;
}

}  // namespace

extern "C" {

QEV_EXPORT int qev_getenv(const char* name, char* dst, size_t size) {
    if (name == nullptr || dst == nullptr) return 0;
    try {
        // A name that is not UTF-8 cannot be a preference key; only the environment has it.
        if (isUtf8(name, std::strlen(name))) {
            const oobe_platform::PreferenceValue value = oobe_platform::applicationPreference(name);
            if (value.kind != oobe_platform::PreferenceKind::Absent)
                return fromPreference(value, dst, size);
        }
    } catch (...) {
        return 0;  // out of memory while reading the preferences: no value
    }
    const char* text = std::getenv(name);
    if (text == nullptr) return 0;
    return storeWhole(text, std::strlen(text), dst, size);
}

QEV_EXPORT int qev_getenv_bool(const char* name) {
    char buffer[16] = {0};
    qev_getenv(name, buffer, sizeof buffer);
    if (buffer[0] == '\0') return 0;
    static const char* const kFalseTexts[] = {"0", "NO", "no", "FALSE", "false"};
    for (const char* text : kFalseTexts)
        if (std::strcmp(buffer, text) == 0) return 0;
    return 1;
}

}  // extern "C"
