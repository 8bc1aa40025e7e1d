/* SPDX-License-Identifier: MIT */
// text_lint.h -- the report of `ldct check` on a text dictionary: it reads the file again,
// line by line with the library's own line readers and entry parser, and says what the
// library does with each line that an author most likely did not mean: rejected lines with
// their reason, and warnings for quotation marks, escapes and references that resolve to
// nothing, keys that change or repeat, lines that cannot be converted, and files that look
// like UTF-16 without a byte-order mark. It changes nothing the library reads; it holds
// one line at a time (and the keys seen, to find repeated ones).
#ifndef LDCT_TEXT_LINT_H
#define LDCT_TEXT_LINT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "input_file.h"

namespace ldct {

// The keys seen so far, across the files of one dictionary, to report repeated keys. A
// large text file records a key per line, so the keys are kept flat: their bytes in blocks,
// one small record each and an open-addressed table of record numbers, rather than a node
// and two strings per key.
class KeyRegistry {
public:
    struct Place {
        std::size_t file;        // index of the file among those read
        unsigned long line;      // 0 for a compiled file
        std::u16string written;  // the key as written, when it differs from its bytes
    };
    KeyRegistry() = default;
    KeyRegistry(const KeyRegistry&) = delete;
    KeyRegistry& operator=(const KeyRegistry&) = delete;
    KeyRegistry(KeyRegistry&&) = default;
    KeyRegistry& operator=(KeyRegistry&&) = default;

    // The place recorded for `key` before, if any; records `place` for it.
    bool record(const std::string& key, Place place, Place& before);
    void clear();
    // The place recorded last for `key`, if any.
    bool find(const std::string& key, Place& place) const;

private:
    struct Key {
        const char* bytes;  // in blocks_
        std::size_t size;
        std::size_t file;
        unsigned long line;
    };
    static uint32_t tagOf(const char* bytes, std::size_t size);
    // The slot of `key` in slots_, or that of the empty slot where it goes.
    std::size_t slotOf(const char* bytes, std::size_t size, uint32_t tag) const;
    Place placeOf(uint32_t index) const;
    const char* keep(const std::string& key);
    void grow();

    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t blockSize_ = 0, blockUsed_ = 0;
    std::vector<Key> keys_;
    // 0 for an empty slot, else the key's tag (the low 32 bits of its hash, which also give
    // its first slot) above its number in keys_ plus one.
    std::vector<uint64_t> slots_;
    std::unordered_map<uint32_t, std::u16string> written_;  // by number, the few that have one
};

struct LintOptions {
    std::size_t fileIndex = 0;
    bool fastArrayStore = true;        // the store refuses keys and values over 65535 bytes
    bool warnings = true;              // false: rejected lines and unconvertible lines only
    bool crossFileDuplicates = false;  // also report keys defined by an earlier file
    unsigned long shownRejectedLines = 1000;
    // The encoding of multibyte text was named on the command line: a file of UTF-8 read in
    // another encoding is then what was asked for, not a mistake to warn of.
    bool encodingNamed = false;
};

struct LintCounts {
    unsigned long warnings = 0;
    unsigned long errors = 0;  // lines the library stops reading at
    unsigned long rejectedLines = 0;
    bool conversionFailureFound = false;
};

// Lints the text file `input` (read from its start, as often as needed). Each line of the
// report (without line end) goes to `emit`; `fileName` names the files of earlier indices.
// `registry` carries the keys across files. Exceptions other than the library's
// conversion errors (std::bad_alloc) pass through.
LintCounts lintText(const InputFile& input, const LintOptions& options,
                    KeyRegistry& registry, const std::function<std::string(std::size_t)>& fileName,
                    const std::function<void(const std::string&)>& emit);

// A key shown in a report: JSON-quoted, each byte as the character of the same value.
std::string shownKeyBytes(const std::string& key);

}  // namespace ldct

#endif  // LDCT_TEXT_LINT_H
