// SPDX-License-Identifier: MIT
// Fuzzes the parameter-file parser: arbitrary text through parseXmlString, then lookups.
// Pairs given at construction must survive whatever the text holds.
#include <cstdlib>
#include <string>

#include "oobelibMoxelCall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    char key[] = "AppName";
    char value[] = "seeded";
    char* params[] = {key, value, nullptr};
    oobelibMoxelCall call(params);
    const int parsed = call.parseXmlString(text.c_str());
    if (parsed != 0 && parsed != -1) abort();

    std::string found;
    // The pair given at construction always wins over the parsed ones.
    if (!call.findValueForKey("AppName", found) || found != "seeded") abort();
    call.findValueForKey("", found);
    return 0;
}
