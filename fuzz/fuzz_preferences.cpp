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

static std::string gRoot, gPrefFile;

// The fuzzer's own folder in /tmp goes when the run ends (libFuzzer ends a run with exit, so
// this runs; a crash leaves the folder, with the input that crashed in it, for a look).
static void removeFolder() {
    unlink(gPrefFile.c_str());
    rmdir((gRoot + "/preferences").c_str());
    rmdir(gRoot.c_str());
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char templ[] = "/tmp/oobe-fuzz-prefs-XXXXXX";
    if (!mkdtemp(templ)) abort();
    gRoot = templ;
    const std::string& root = gRoot;
    if (atexit(removeFolder) != 0) abort();
    mkdir((root + "/preferences").c_str(), 0700);
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root + "/none").c_str(), 1);
    setenv("QEV_APPLICATION_ID", "org.example.fuzz", 1);
    setenv("FUZZ_FROM_ENV", "environment value", 1);
    gPrefFile = root + "/preferences/org.example.fuzz.plist";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fopen(gPrefFile.c_str(), "wb");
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
