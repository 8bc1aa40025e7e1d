// SPDX-License-Identifier: MIT
// A host of the installed library's C++ interface, built by the install tests as C++17 and
// C++20 (and as C++14 through pkg-config, where the headers must stop with the #error that
// names the requirement). quarbit::Dictionary::Lookup returns a quarbit::Lexvana, which can
// be neither copied nor moved, so this is the call that needs C++17.
#include <oobelauncher/quarbit_dictionary.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "oobe_launcher.h"

int main() {
    std::istringstream text("\"$$$/host/greeting=Hello ^C\"\n",
                            std::ios::in | std::ios::binary);
    quarbit::Dictionary dictionary(true);
    dictionary.Read(&text);
    const quarbit::EncodingInfo utf8 = {1};
    quarbit::Lexvana hit = dictionary.Lookup("$$$/host/greeting=missing", &utf8);
    quarbit::Lexvana miss = dictionary.Lookup("$$$/host/other=Default #{euro}", &utf8);
    char hitText[64];
    char missText[64];
    hit.GetCString(hitText, sizeof hitText, false, &utf8);
    miss.GetCString(missText, sizeof missText, false, &utf8);

    const std::string resources = getResourcePath("fr_FR");
    const std::string tail = "/OBLRes/fr_FR/oobe_launcher.ldct";
    const bool ok = dictionary.IsValid() && std::strcmp(hitText, "Hello \xC2\xA9") == 0 &&
                    std::strcmp(missText, "Default \xE2\x82\xAC") == 0 &&
                    resources.size() > tail.size() &&
                    resources.compare(resources.size() - tail.size(), tail.size(), tail) == 0 &&
                    std::strcmp(OOBE_GetVersion(), OOBELAUNCHER_VERSION_STRING) == 0;
    std::printf("C++ %ld host: '%s', '%s', %s: %s\n", static_cast<long>(__cplusplus), hitText,
                missText, resources.c_str(), ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
