/* SPDX-License-Identifier: MIT */
// dictionary_session.h -- ldct's view of one dictionary: the files read into it, in order,
// what each read found, and the entries, lookups and key count of the result. This is
// the only part of the tool that talks to the dictionary library.
#ifndef LDCT_DICTIONARY_SESSION_H
#define LDCT_DICTIONARY_SESSION_H

#include <istream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dictwriter.h"
#include "input_file.h"
#include "quarbit_types.h"

namespace quarbit_private {
class Dictionary;
}

namespace ldct {

// What reading one file found.
struct FileRead {
    std::string path;
    std::string form;   // "text UTF-16LE", "compiled 2.1, big-endian", ...
    bool text = false;  // a text form (rejected lines apply)
    std::string failure;       // what stopped the read early, if anything
    bool conversionFailed = false;  // a multibyte line could not be converted
    bool madeInvalid = false;  // the dictionary was valid before this read, not after
};

// One entry of the key iteration.
struct ListedEntry {
    std::string key;
    std::u16string value;
};

// An entry of the iteration that no lookup gives.
struct UnreachableEntry {
    std::string key;
    std::u16string value;
    // Why: no lookup of the key finds anything here (the entry is filed where lookups of its
    // key do not look, or the key holds "=" or NUL, which no literal can hold), or lookups
    // of the key give another entry of the same key.
    bool shadowed = false;
};

// The entries lookups give, each key once, in the order the iteration first yields the key,
// and the entries of the iteration that no lookup gives.
struct ReachableEntries {
    std::vector<ListedEntry> entries;
    std::vector<UnreachableEntry> leftOut;
};

// What reachableEntries gives, without copies of the values: each entry a view of key bytes
// that `keep` holds and of the value where the dictionary holds it (`keep` holds a share of
// it too). The views stay valid as long as `keep` lives, whatever the dictionary does
// meanwhile.
struct ReachableViews {
    std::vector<dictwriter::EntryView> entries;
    std::vector<UnreachableEntry> leftOut;
    std::shared_ptr<void> keep;
};

class DictionarySession {
public:
    explicit DictionarySession(bool useFastArray);
    ~DictionarySession();
    DictionarySession(const DictionarySession&) = delete;
    DictionarySession& operator=(const DictionarySession&) = delete;

    // Reads one more file into the dictionary. `stream` is open in binary mode at its
    // start. Never throws for bad content; a failure shows in the result and IsValid.
    // Running out of memory throws std::bad_alloc: it says nothing of the dictionary.
    FileRead read(const std::string& path, std::istream& stream);

    // True when read() would take `input` as text: no 3.0 file is laid over the store
    // (which a text read would first have to carry into it) and the input does not start
    // as a compiled file does.
    bool readsAsText(const InputFile& input) const;

    // False when the dictionary cleared its valid flag, or a read stopped early.
    bool isValid() const;
    // The header text of the last compiled fast-array file read, or empty.
    std::string headerText() const;
    long numKeys();

    // Every key the iteration yields, in its order, each with the value stored at that
    // position (a key yielded twice comes twice, each with its own value). Positions the
    // dictionary has no key for (deleted or key-less entries) are left out.
    std::vector<ListedEntry> entries();

    // Every key the iteration yields, once, at its first position, with the value a lookup
    // of exactly its bytes gives (for a key holding "=" or NUL too), or the value first
    // listed for it when no lookup finds it: the entries a text of them reads back to.
    // `repeated` gets each key the iteration yields more than once, with how often, in the
    // same order.
    std::vector<ListedEntry> distinctEntries(
        std::vector<std::pair<std::string, std::size_t>>* repeated);

    // What lookups of the dictionary give, and what of the iteration they never give.
    ReachableEntries reachableEntries();
    // The same as views, in one pass over the iteration and mostly one lookup a key: what a
    // compile of a large dictionary writes from.
    ReachableViews reachableViews();

    // The value a lookup of exactly these key bytes gives; false on a miss. A key holding
    // "=" or NUL cannot be written in a lookup literal, so no lookup finds it.
    bool findValue(const std::string& key, std::u16string& value);

    // True when lookups and iteration use the fast-array store.
    bool usesFastArray() const;

    // The value of a lookup literal as the dictionary holds it, in UTF-8. Throws
    // std::runtime_error when the literal's default text cannot be converted.
    std::string lookupUtf8(const std::string& literal, const quarbit::EncodingInfo* info);
    // The same for the key bytes `key` and the default text `fallback` (empty: none); also
    // for a key that no literal can hold ("=" or NUL), looked up by its bytes.
    std::string lookupKeyUtf8(const std::string& key, const std::string& fallback,
                              const quarbit::EncodingInfo* info);

private:
    std::unique_ptr<quarbit_private::Dictionary> dict_;
    bool readStopped_ = false;
};

}  // namespace ldct

#endif  // LDCT_DICTIONARY_SESSION_H
