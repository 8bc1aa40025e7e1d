/* SPDX-License-Identifier: MIT */
/* A host of the installed library through its flat interface, built by the install tests
 * as C89, C99 and C++ (14, 17, 20) with -Wall -Wextra -pedantic-errors -Wwrite-strings
 * -Werror. Prints the language it was compiled as, and fails unless the version macros,
 * the run-time version and EXPECTED_VERSION (the version of the package it was built
 * against) all agree and a few utility calls give their documented results. */
#include <stdio.h>
#include <string.h>

#include "oobe_launcher.h"
#include "qev_utility.h"

#ifndef EXPECTED_VERSION
#error "build with -DEXPECTED_VERSION=\"MAJOR.MINOR.PATCH\""
#endif

static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "c_host: %s\n", what);
        failures++;
    }
}

int main(void) {
    char macros[64];
    char copy[4];
    static char element_a[] = "a", element_b[] = "b";
    char* values[3];
    const char* language;

#if defined(__cplusplus)
    language = "C++";
    printf("C++ %ld\n", (long)__cplusplus);
#elif defined(__STDC_VERSION__)
    language = "C";
    printf("C %ld\n", (long)__STDC_VERSION__);
#else
    language = "C";
    printf("C 1989\n");
#endif

    sprintf(macros, "%d.%d.%d", OOBELAUNCHER_VERSION_MAJOR, OOBELAUNCHER_VERSION_MINOR,
            OOBELAUNCHER_VERSION_PATCH);
    check(strcmp(macros, OOBELAUNCHER_VERSION_STRING) == 0,
          "the numeric version macros do not make OOBELAUNCHER_VERSION_STRING");
    check(strcmp(OOBELAUNCHER_VERSION_STRING, EXPECTED_VERSION) == 0,
          "OOBELAUNCHER_VERSION_STRING is not the package's version");
    check(OOBE_GetVersion() != NULL && strcmp(OOBE_GetVersion(), EXPECTED_VERSION) == 0,
          "OOBE_GetVersion() is not the package's version");

    check(safe_strcpy(copy, "abcdef", sizeof copy) == 6 && strcmp(copy, "abc") == 0,
          "safe_strcpy does not cut to the buffer");
    values[0] = element_a;
    values[1] = element_b;
    values[2] = NULL;
    check(OOBE_GetArgs(values) == 4 && strcmp(gArgs, " a b") == 0,
          "OOBE_GetArgs does not join the vector");

    printf("%s host: library %s, %s\n", language, OOBE_GetVersion(),
           failures == 0 ? "ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}
