// SPDX-License-Identifier: MIT
// The run-time version query: the version this library file was built as, from the
// generated version header, so the two cannot disagree.
#include "oobe_launcher.h"
#include "oobelauncher_version.h"

extern "C" const char* OOBE_GetVersion(void) { return OOBELAUNCHER_VERSION_STRING; }
