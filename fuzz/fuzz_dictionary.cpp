// SPDX-License-Identifier: MIT
// Fuzzes dictionary reading: arbitrary bytes read into both stores, then lookups and a full
// key iteration. The input is also read a second time into the same dictionary, the way a
// host layers an update over a base dictionary.
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "UnicodeUtil.h"
#include "quarbit_dictionary.h"
#include "quarbit_lexvana.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Multibyte text dictionaries are read in the application's encoding.
    setenv("QEV_TEXT_ENCODING", "UTF-8", 1);
    return 0;
}

static void exercise(const std::string& bytes, bool fastArray) {
    quarbit::Dictionary dict(fastArray);
    for (int pass = 0; pass < 2; ++pass) {
        std::istringstream in(bytes);
        try {
            dict.Read(&in);
        } catch (const HVErrException&) {
            // A text line that is not valid in the application's encoding.
        }
    }
    const long keys = dict.NumKeys();
    if (keys < 0 || static_cast<size_t>(keys) > 2 * bytes.size() + 2) abort();

    quarbit::EncodingInfo utf8{1};
    for (const char* literal : {"/a", "$$$/a=default", "$$/x", "", "/x=^C#{copy}"}) {
        quarbit::Lexvana v = dict.Lookup(literal, &utf8);
        char out[64];
        v.GetCString(out, sizeof out, false, &utf8);
    }

    size_t iterated = 0;
    while (dict.HasMoreKey()) {
        char* key = dict.NextKey();
        if (key) {
            try {
                quarbit::Lexvana v = dict.Lookup(key, nullptr);
                size_t n = v.GetCStringSize(&utf8);
                if (n == 0) abort();  // UTF-8 always has room for the terminator
            } catch (const HVErrException&) {
                // A key holding "=" is a literal with a default text, which need not be valid
                // in the application's encoding; nothing else may fail to convert.
                if (!std::strchr(key, '=')) abort();
            }
        }
        dict.Release(&key);
        if (key) abort();
        if (++iterated > 2 * bytes.size() + 2) abort();  // the iteration must end
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    exercise(bytes, true);
    exercise(bytes, false);
    return 0;
}
