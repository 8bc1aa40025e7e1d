// dictionary_session.h -- ldct's view of one dictionary: the files read into it, in order,
// what each read found, and the entries, lookups and key count of the result. This is
// the only part of the tool that talks to the dictionary library.
#ifndef LDCT_DICTIONARY_SESSION_H
#define LDCT_DICTIONARY_SESSION_H

#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "quarbit_types.h"

namespace quarbit_private {
class Dictionary;
}

namespace ldct {

// A text line that the tag grammar refused (it starts with $ but not with $$$).
struct RejectedLine {
    unsigned long lineNumber;  // 1-based
    std::u16string text;
};

// What reading one file found.
struct FileRead {
    std::string path;
    std::string form;   // "text UTF-16LE", "compiled 2.1, big-endian", ...
    bool text = false;  // a text form (rejected lines apply)
    std::vector<RejectedLine> rejected;
    std::string failure;       // what stopped the read early, if anything
    bool madeInvalid = false;  // the dictionary was valid before this read, not after
};

// One entry of the key iteration.
struct ListedEntry {
    std::string key;
    std::u16string value;
};

class DictionarySession {
public:
    explicit DictionarySession(bool useFastArray);
    ~DictionarySession();
    DictionarySession(const DictionarySession&) = delete;
    DictionarySession& operator=(const DictionarySession&) = delete;

    // Reads one more file into the dictionary. `stream` is open in binary mode at its
    // start. Never throws for bad content; a failure shows in the result and IsValid.
    FileRead read(const std::string& path, std::istream& stream);

    // False when the dictionary cleared its valid flag, or a read stopped early.
    bool isValid() const;
    // The header text of the last compiled fast-array file read, or empty.
    std::string headerText() const;
    long numKeys();

    // Every key the iteration yields, in its order, each with the value stored at that
    // position (a key yielded twice comes twice, each with its own value). Positions the
    // dictionary has no key for (deleted or key-less entries) are left out.
    std::vector<ListedEntry> entries();

    // The value of a lookup literal as the dictionary holds it, in UTF-8. Throws
    // std::runtime_error when the literal's default text cannot be converted.
    std::string lookupUtf8(const std::string& literal, const quarbit::EncodingInfo* info);

private:
    std::unique_ptr<quarbit_private::Dictionary> dict_;
    bool readStopped_ = false;
};

}  // namespace ldct

#endif  // LDCT_DICTIONARY_SESSION_H
