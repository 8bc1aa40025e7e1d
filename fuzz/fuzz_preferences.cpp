// SPDX-License-Identifier: MIT
// Fuzzes preference files: arbitrary bytes as the application's preference file, then
// lookups of a few names as strings and as truth values. Nothing may crash or leak, and a
// value must always fit the destination it was given.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qev_utility.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("XDG_CONFIG_DIRS", "/nonexistent-oobe-fuzz", 1);
    setenv("QEV_APPLICATION_ID", "org.example.fuzz", 1);
    setenv("FUZZ_FROM_ENV", "environment value", 1);
    return 0;
}

namespace {

// The preference folder of one input, made for it and removed when it is done, so that no run
// leaves anything in /tmp however it ends (a crash leaves the input that crashed, which
// libFuzzer also keeps as its artifact).
class PreferenceFolder {
public:
    PreferenceFolder() {
        char templ[] = "/tmp/oobe-fuzz-prefs-XXXXXX";
        if (!mkdtemp(templ)) abort();
        root_ = templ;
        if (mkdir((root_ + "/preferences").c_str(), 0700) != 0) abort();
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        file_ = root_ + "/preferences/org.example.fuzz.plist";
    }
    ~PreferenceFolder() {
        unlink(file_.c_str());
        rmdir((root_ + "/preferences").c_str());
        rmdir(root_.c_str());
    }
    PreferenceFolder(const PreferenceFolder&) = delete;
    PreferenceFolder& operator=(const PreferenceFolder&) = delete;

    const std::string& file() const { return file_; }

private:
    std::string root_, file_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PreferenceFolder folder;
    FILE* f = fopen(folder.file().c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);

    static const char* const kNames[] = {"name", "FUZZ_FROM_ENV", "flag", "number", ""};
    for (const char* name : kNames) {
        for (size_t cap : {size_t{1}, size_t{4}, size_t{16}, size_t{256}}) {
            char dst[258];
            memset(dst, 0x7f, sizeof dst);
            int got = qev_getenv(name, dst, cap);
            if (dst[cap] != 0x7f) abort();                            // wrote past the size given
            if (got == 1 && memchr(dst, 0, cap) == nullptr) abort();  // stored unterminated
        }
        int b = qev_getenv_bool(name);
        if (b != 0 && b != 1) abort();
    }
    return 0;
}
