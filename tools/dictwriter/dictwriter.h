/* SPDX-License-Identifier: MIT */
// dictwriter.h -- writers for every dictionary form the library reads.
//
// The library itself only reads dictionaries; the dictionary tool (ldct), the tests, the
// benchmarks and the fuzzers' seed corpora write them with these functions. Each writer
// lays the file out exactly as the reader expects, every keyed entry under the bucket
// that HashFunc gives its key. Writers never fail silently: a stream error or an entry the
// form cannot hold throws std::runtime_error with a message naming the problem. Every
// entry is checked before the first byte goes to the stream, so an entry the form cannot
// hold leaves the stream untouched; the file then goes out a slice at a time, and no writer
// holds a whole copy of it.
#ifndef DICTWRITER_H
#define DICTWRITER_H

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace dictwriter {

// One dictionary entry: key bytes, value as UTF-16 code units (escapes already resolved),
// and an optional accelerator text (fast-array forms only; empty means none).
struct Entry {
    std::string key;
    std::u16string value;
    std::u16string accel;
};

// The same entry as views of bytes the caller keeps alive for the length of the call
// (for instance the store of a loaded dictionary), so that a large dictionary is written
// without a copy of its keys and values. Every writer takes either kind and writes the
// same bytes for the same entries. (A braced list of entries, which could make either kind,
// is taken as Entry: each writer has an overload for std::initializer_list<Entry> too.)
struct EntryView {
    std::string_view key;
    std::u16string_view value;
    std::u16string_view accel;
};
std::vector<EntryView> viewsOf(const std::vector<Entry>& entries);

// Text forms: one line per entry, "$$$key=value" inside quotation marks, ended by a line
// feed. Values are escaped so that they read back exactly, whatever units they hold:
// backslash and caret are doubled; quotation mark, line feed and carriage return become
// \" \n \r; a "#" before "{", a last unit that is a backslash, U+0000, U+2028, U+2029 and
// (in UTF-8) unpaired surrogates become numeric references #{U+XXXX}. So a value holding
// the two characters backslash and n, or caret and C, is written \\n or ^^C and reads back
// as those two characters. Limits: keys are written unescaped (the reader resolves no
// escapes in keys), so a key holding "=", NUL, CR, LF or a quotation mark that no backslash
// precedes throws std::runtime_error. The UTF-8 form reads back exactly only where the
// application's text encoding is UTF-8 (the reader converts multibyte text from it); key
// bytes are written as the characters U+0000 to U+00FF, whose low byte the reader keeps.
enum class TextForm {
    Utf16LE,  // UTF-16 little-endian with byte-order mark FF FE
    Utf16BE,  // UTF-16 big-endian with byte-order mark FE FF
    Utf8,     // UTF-8 without a mark (read back as the application's encoding set to UTF-8)
};
void writeText(std::ostream& out, const std::vector<Entry>& entries, TextForm form);
void writeText(std::ostream& out, const std::vector<EntryView>& entries, TextForm form);
void writeText(std::ostream& out, std::initializer_list<Entry> entries, TextForm form);

// The value as it stands between "KEY=" and the closing quotation mark of a text line, so
// that reading the line back resolves it to exactly `value`: \ becomes \\ (a final one
// #{U+005C}, since \" would not close the entry), ^ becomes ^^, " becomes \", line feed \n,
// carriage return \r, # before { becomes #{U+0023}, and U+0000, U+2028, U+2029 (which end a
// line or the text) #{U+XXXX}; with forUtf8, unpaired surrogates (which UTF-8 cannot carry)
// too.
std::u16string escapeTextValue(const std::u16string& value, bool forUtf8);

// What keeps `key` out of the text form ("an equals sign", "a NUL, carriage return or line
// feed", "a quotation mark not preceded by a backslash"), or the empty string when the key
// can be written. Keys are bytes and resolve no escapes.
std::string textKeyProblem(const std::string& key);

// Compiled hash-table forms. With utf8Values the encoding byte is 1 and values are stored
// as UTF-8; otherwise it is 0 and values are UTF-16 (host order in 1.0, big-endian in 1.5).
void writeCompiled10(std::ostream& out, const std::vector<Entry>& entries, bool utf8Values);
void writeCompiled15(std::ostream& out, const std::vector<Entry>& entries, bool utf8Values);
void writeCompiled10(std::ostream& out, const std::vector<EntryView>& entries, bool utf8Values);
void writeCompiled15(std::ostream& out, const std::vector<EntryView>& entries, bool utf8Values);
void writeCompiled10(std::ostream& out, std::initializer_list<Entry> entries, bool utf8Values);
void writeCompiled15(std::ostream& out, std::initializer_list<Entry> entries, bool utf8Values);
// The two writers above make one record per non-empty bucket, in ascending bucket order,
// with the bucket's entries in the order given. Lookups in these forms find the first of
// duplicate keys within a record, so with duplicate keys the first one given wins (unlike
// the text form, where the last line wins).

// The same forms with the records laid out by the caller, for fixtures that need a
// particular layout: several records for one bucket, empty records, or a bucket number
// that is not the key's (or not below 1021). Entries are written exactly as given.
struct Record {
    uint16_t bucket;
    std::vector<Entry> entries;
};
void writeCompiled10Records(std::ostream& out, const std::vector<Record>& records, bool utf8Values);
void writeCompiled15Records(std::ostream& out, const std::vector<Record>& records, bool utf8Values);
// The records writeCompiled10/15 make for `entries`: one per bucket that HashFunc gives.
std::vector<Record> recordsByBucket(const std::vector<Entry>& entries);

// Compiled fast-array form 2.minor: header, header text, one block.
struct FastArrayOptions {
    int minor = 1;           // 0: no byte-order byte (native order); 1..127: with one
    bool bigEndian = false;  // byte order when minor >= 1
    std::string headerText;  // kept by the reader, not interpreted
    uint32_t baseId = 0;     // 0 (first file, or merge) or the id count to append after
    bool withKeys = true;    // false writes a key-less ("N") block
};
void writeCompiled2x(std::ostream& out, const std::vector<Entry>& entries,
                     const FastArrayOptions& options);
void writeCompiled2x(std::ostream& out, const std::vector<EntryView>& entries,
                     const FastArrayOptions& options);
void writeCompiled2x(std::ostream& out, std::initializer_list<Entry> entries,
                     const FastArrayOptions& options);

// Compiled in-place form 3.0 (layout in InPlaceFormat.h and the README): the header, the
// exact key index and one record per key with its value in UTF-8 and in UTF-16. With
// duplicate keys the first one given is written. The same entries in the same order always
// give the same bytes. Throws std::runtime_error for more than 2^30 entries, a key or value
// longer than 2^32 - 1 bytes or units, a file over 32 GiB, or keys that collide in the index
// under every seed the writer tries (only keys made to collide do).
void writeCompiled30(std::ostream& out, const std::vector<Entry>& entries);
// The same for entries of any type whose `key` is a byte string (std::string,
// std::string_view) and whose `value` is UTF-16 (std::u16string, std::u16string_view), for
// instance views of a loaded store that the caller keeps alive for the call.
template <typename E>
void writeCompiled30(std::ostream& out, const std::vector<E>& entries);

}  // namespace dictwriter

#include "writer_inplace.h"  // the body of the template writeCompiled30

#endif  // DICTWRITER_H
