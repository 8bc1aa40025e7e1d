// SPDX-License-Identifier: MIT
// Fuzzes the hexadecimal conversions: any text to bytes, and the bytes back to text.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qev_utility.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // the functions read up to the first NUL

    const int needed = qev_hexToBin(text.c_str(), nullptr);
    if (text.size() % 2 != 0) {
        if (needed != -2) abort();
        return 0;
    }
    if (needed != static_cast<int>(text.size() / 2)) abort();
    std::vector<unsigned char> bytes(static_cast<size_t>(needed) + 1, 0xA5);
    const int stored = qev_hexToBin(text.c_str(), bytes.data());
    if (bytes[static_cast<size_t>(needed)] != 0xA5) abort();  // wrote past the bytes it owns
    if (stored != needed && stored != -3) abort();
    if (stored <= 0) return 0;

    // Valid text: converting back gives the same digits, upper case.
    std::vector<char> hex(static_cast<size_t>(2 * stored) + 2, '\x7f');
    if (qev_binToHex(bytes.data(), stored, nullptr) != 2 * stored + 1) abort();
    if (qev_binToHex(bytes.data(), stored, hex.data()) != 2 * stored) abort();
    if (hex[static_cast<size_t>(2 * stored) + 1] != '\x7f') abort();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        if (hex[i] != c) abort();
    }
    return 0;
}
