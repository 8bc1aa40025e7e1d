/* SPDX-License-Identifier: MIT */
// text_output.h -- how ldct writes keys and values: UTF-8, JSON strings and the lines of
// the text dictionary form. Keys are byte strings (each byte is the character of the
// same value, 0 to 255); values are UTF-16 code units as the dictionary holds them.
#ifndef LDCT_TEXT_OUTPUT_H
#define LDCT_TEXT_OUTPUT_H

#include <string>

namespace ldct {

// Appends the UTF-8 form of `units`. A surrogate pair becomes one 4-byte character; an
// unpaired surrogate, which UTF-8 cannot hold, becomes "?".
void appendUtf8(std::string& out, const std::u16string& units);

// Widens key bytes to code units: byte b becomes U+00bb.
std::u16string widenKey(const std::string& key);

// Decodes strict UTF-8 (no overlong forms, surrogates or values above U+10FFFF) into
// UTF-16 code units; false, with `units` unspecified, when `text` is not such UTF-8.
bool decodeUtf8(const std::string& text, std::u16string& units);

// A file name as code units: its UTF-8 characters when it is valid UTF-8, else each byte
// as the character of the same value.
std::u16string decodeName(const std::string& name);

// A JSON string literal, quotation marks included. Characters that JSON requires to be
// escaped are; an unpaired surrogate is written as its \uXXXX escape so nothing is lost.
std::string jsonString(const std::u16string& units);

// One line of the text dictionary form in UTF-16, line feed included:
// "$$$KEY=VALUE" with the value escaped as the text writer escapes it for UTF-8
// (dictwriter::escapeTextValue). The $$$ keeps a key that
// starts with a dollar sign intact (a bare leading $ would make the line invalid).
std::u16string textLine(const std::string& key, const std::u16string& value);

}  // namespace ldct

#endif  // LDCT_TEXT_OUTPUT_H
