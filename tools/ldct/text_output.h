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

// A JSON string literal, quotation marks included. Characters that JSON requires to be
// escaped are; an unpaired surrogate is written as its \uXXXX escape so nothing is lost.
std::string jsonString(const std::u16string& units);

// The value as it must appear between "KEY=" and the closing quotation mark of a text
// dictionary line so that reading the line back resolves it to exactly `value`:
// \ becomes \\ (a final one #{U+005C}, since \" would not close the line), ^ becomes ^^,
// " becomes \", line feed \n, carriage return \r, # before { becomes #{U+0023}, and the
// characters a line cannot hold (U+0000, U+2028, U+2029, unpaired surrogates) #{U+XXXX}.
std::u16string escapeTextValue(const std::u16string& value);

// Why a key cannot be written in the text form (it holds '=', a '"' that no backslash
// precedes, a line end or a 0 byte), or an empty string when it can.
std::string textKeyProblem(const std::string& key);

// One line of the text dictionary form in UTF-16, line feed included:
// "$$$KEY=VALUE" with the value escaped by escapeTextValue. The $$$ keeps a key that
// starts with a dollar sign intact (a bare leading $ would make the line invalid).
std::u16string textLine(const std::string& key, const std::u16string& value);

}  // namespace ldct

#endif  // LDCT_TEXT_OUTPUT_H
