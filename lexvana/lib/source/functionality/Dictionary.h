/* SPDX-License-Identifier: MIT */
// Dictionary.h -- the private string dictionary: two stores (a 1021-bucket hash table of
// DictionaryEntry items and a FastArray), the probe that tells compiled files from text,
// the compiled and text loads, lookups with default texts, and key iteration.
// quarbit::Dictionary (quarbit_dictionary.h) is its public face; the dictionary tool and
// the tests use this class directly for the read report and the iteration values.
#ifndef QUARBIT_PRIVATE_DICTIONARY_H
#define QUARBIT_PRIVATE_DICTIONARY_H

#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "HashTable.h"
#include "InPlaceImage.h"
#include "UnicodeRun.h"
#include "quarbit_types.h"

namespace quarbit_private {

class FastArray;
class Lexvana;
class DictionaryEntry;

// The magic text that starts every compiled dictionary, 21 bytes, stored without terminator.
extern const char lbfidstr[];
constexpr unsigned long kMagicLength = 21;

// What the last Read found in its stream.
enum class DictionaryForm {
    kNone,           // nothing read yet, or the stream was null
    kTextUTF16LE,    // text, UTF-16 little-endian (mark FF FE)
    kTextUTF16BE,    // text, UTF-16 big-endian (mark FE FF)
    kTextMultibyte,  // text in the application's text encoding (no mark)
    kCompiled,       // the magic text; see major, minor and byteOrder
};

// One text line that stored nothing and made the dictionary invalid: the tag grammar refused
// it (it starts with "$" but not with "$$$"), or the fast-array store could not hold it (a
// key or value longer than 65535 bytes).
struct RejectedLine {
    unsigned long lineNumber;  // 1-based, counted as an author counts: CR LF is one line end
    std::u16string text;       // the whole line as read, without its line end
};

// What a compiled file of the other store than the one in use did with the entries read
// before it (see quarbit_dictionary.h).
enum class Layering {
    kNone,     // the file's form uses the store in use, or nothing was read before
    kCarried,  // the earlier entries were carried into the file's store, the file read over them
    kRefused,  // they could not all be carried: nothing of the file was stored
};

// The report of the last Read. Reset by every Read.
struct ReadReport {
    DictionaryForm form = DictionaryForm::kNone;
    // Compiled forms: the version bytes as they stand in the file, 0 to 255 (the reader
    // itself compares them signed); -1 for a byte the file ended before. byteOrder is kNativeEndian
    // when the form has no byte-order byte (1.x, 2.0).
    int major = -1;
    int minor = -1;
    quarbit::EndianT byteOrder = quarbit::kNativeEndian;
    // Text forms: every rejected line, in file order.
    std::vector<RejectedLine> rejectedLines;
    Layering layering = Layering::kNone;
};

// Sets state bits of a stream without the exception its mask may ask for (the caller
// reports the state itself).
void SetStateQuietly(std::istream& stream, std::ios::iostate bits) noexcept;

class Dictionary {
public:
    // useFastArray true puts the fast-array store in use (store version 2.7), false the
    // hash-table store (store version 1.x).
    explicit Dictionary(bool useFastArray);
    ~Dictionary();
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;

    // Reads a whole dictionary, compiled or text, from a stream at its start. Adds to what
    // the dictionary holds; a compiled file of the other store carries the earlier entries
    // into its own store first, or is refused (see quarbit_dictionary.h). Problems clear the
    // valid flag (never set back). A null stream only clears the flag. HVErrException
    // leaves for a multibyte line that cannot be converted; entries stored before it stay.
    // Every Read ends the key iteration under way (as does AddEntry). A compiled file is
    // stored whole or not at all (damaged, cut, refused or out of memory: the dictionary is
    // as before); a text file keeps the lines before a failing one, each line whole. The
    // stream's exception mask is badbit alone during the read and put back afterwards;
    // std::bad_alloc (also from the stream buffer) is thrown on; any other exception of the
    // buffer ends the read as a damaged file does, sets the stream's badbit and throws
    // std::ios_base::failure when the mask asks for badbit.
    void Read(std::istream* stream);
    // Reads the file at `path` as Read would from a binary file stream on it, except that a
    // compiled 3.0 file is mapped read-only and used in place (see quarbit_dictionary.h).
    // False, with nothing changed, when the path cannot be opened or is not a regular file.
    bool ReadFile(const char* path);
    bool IsValid() const { return fValid; }

    // The value for a lookup literal "[$$$]key[=default]": the stored value on a hit, else
    // the default text resolved, else the empty string. See quarbit_dictionary.h.
    Lexvana Lookup(const char* literal, const quarbit::EncodingInfo* info);

    // Number of keys in the store in use.
    long NumKeys();
    // Advances the key iteration of the store in use; false at its end (the next call
    // starts a new pass).
    bool HasMoreKey();
    // The key at the iteration position as a new NUL-terminated array (free it with
    // Release), or null when the position holds no key. On the hash-table store it is the
    // key of the entry the iteration stands on.
    char* NextKey();
    // Frees a key from NextKey (array delete) and sets *key to null; null *key is allowed.
    static void Release(char** key);

    // The value at the iteration position (the entry that the last HasMoreKey moved to),
    // as the store holds it; false and `value` untouched when the position holds no entry.
    // Unlike Lookup it also reaches the later ones of a key yielded twice by the iteration.
    bool CurrentValue(UnicodeRun& value) const;
    // The key at the iteration position, every byte of it (NextKey's copy ends at the first
    // NUL byte a compiled key may hold); false and `key` untouched when the position holds
    // no key.
    bool CurrentKey(std::string& key) const;
    // The fast-array store when it is what the key iteration walks (no image laid over it),
    // for a tool that lists every entry through FastArray::ForEachKeyed; else null.
    const FastArray* IteratedFastArray() const;
    // Looks exactly these key bytes up in this dictionary's store in use (not the main
    // dictionary); true and `value` set on a hit. Unlike Lookup it reaches keys holding "="
    // or NUL, which no literal can spell.
    bool FindValue(const char* key, unsigned long keyLength, UnicodeRun& value) const;

    // The report of the last Read (form found, version, rejected lines).
    const ReadReport& LastReadReport() const { return fReport; }
    // Whether text reads keep the rejected lines in the report (on from construction). Each
    // kept line costs a few dozen bytes beyond its text, so a file made of short rejected
    // lines would cost many times its size; quarbit::Dictionary, which gives no report to
    // its users, turns it off.
    void KeepRejectedLines(bool keep) { fKeepRejectedLines = keep; }
    // True when lookups and iteration use the fast-array store.
    bool UsesFastArray() const { return fStoreMajor >= 2; }
    // The header text of the last fast-array compiled file read, or null.
    const char* HeaderText() const { return fHeaderText; }

    // Text entries. AddEntry parses one line (quoted part, then the tag grammar) and stores
    // it in the store in use, a later key replacing an earlier one; a refused line clears
    // the valid flag and stores nothing.
    void AddEntry(unsigned short* line);
    static bool ParseEntry(const unsigned short* line, const unsigned short*& key,
                           unsigned long& keyLength, const unsigned short*& value,
                           unsigned long& valueLength);
    static bool ParseLiteral(const char* literal, const char*& key, unsigned long& keyLength,
                             const char*& value, unsigned long& valueLength);

    // The 3.0 files read over the store in use and not yet carried into it.
    size_t InPlaceLayers() const { return fImages.size(); }

    // A dictionary that lookups missing in their own store try next (not itself), before
    // the default text. Null unless a host sets it; reset when that dictionary is destroyed.
    static Dictionary* sMainDictionary;
    static void SetMainDictionary(Dictionary* main) { sMainDictionary = main; }

private:
    // Compiled forms, the stream standing at the magic text.
    void Read(std::istream& stream);

    // Compiled 3.0 files are not turned into entries: each one read stays an image
    // (InPlaceImage) laid over the store in use, newest last. Lookups ask the images newest
    // first, then the store; the iteration walks each image's keys that no newer image
    // holds, then the store's keys that no image holds. Anything else read or added later
    // first carries the images into the store in use, oldest first, each key's value
    // replacing the one held (as a merged 2.x block does), so that the later read treats
    // them as any entries; when they cannot all be held there the later read is refused.
    std::vector<InPlaceImage*> fImages;  // one reference each
    // The rest of a 3.0 file whose first 24 bytes (`head`) the stream gave already.
    void ReadInPlace(std::istream& stream, const unsigned char* head);
    // Lays a new image (count 0) over the others; takes its first reference.
    void AddImage(InPlaceImage* image);
    // Carries the images' entries into the store in use, under the images, which keep
    // answering first (each key's value replacing the one held); false, with nothing
    // changed, the read refused and the dictionary invalid, when the store cannot hold one
    // of them. A compiled read that follows lets the images go once it has stored its file
    // (a failed one leaves them over entries they hide); SettleImages carries them and lets
    // them go at once, for text, whose lines are stored as they come.
    bool CarryImages();
    bool SettleImages();
    bool CarryImagesInto(bool fastArray);
    // The value of the newest image that holds the key; false when none does.
    bool FindInImages(const unsigned char* key, size_t length, UnicodeRun& value) const;
    // A lookup while there are images: the newest image that holds the key (its value with
    // its UTF-8 form), else the store.
    bool FindInLayers(const unsigned char* key, size_t length, Lexvana& value) const;
    bool fStoreEmpty = true;  // the store under the images holds nothing (known at AddImage)
    // True when an image newer than fImages[below] (all of them for below = size) holds it.
    bool HeldAbove(const unsigned char* key, size_t length, size_t below) const;
    void ReleaseImages();
    // The iteration over images and store (used while there are images).
    bool LayeredHasMoreKey();
    bool StoreKeyAtCursor(std::string& key) const;
    // The image entry the iteration stands on; false when it stands on none.
    bool ImageEntryAtCursor(const InPlaceImage*& image, InPlaceImage::Entry& entry) const;
    void EndStoreIteration();
    long LayeredNumKeys();
    struct LayerCursor {
        bool restart = true;
        size_t layer = 0;      // images newest first, then the store (layer == image count)
        uint32_t slot = 0;     // slot of the image key it stands on
        bool onImage = false;  // the position holds an image key
    };
    LayerCursor fLayerCursor;
    long fLayeredKeys = -1;  // LayeredNumKeys once known
    // Ends the key iteration of both stores: the next HasMoreKey starts a new pass, and the
    // position holds no key until then.
    void EndIteration();
    // The store not in use is kept empty; a compiled file of that store's form moves the
    // entries over (the later file then read over them as over entries of its own store).
    // Hash table to fast array: the entries Find returns, one per key; false (nothing
    // changed) when one cannot be held there (an empty key, or a key or value over 65535
    // bytes). Carrying then empties the table.
    bool TableFitsFastArray(std::vector<const DictionaryEntry*>* carried) const;
    // A new fast array holding the carried entries (ids 0 to n-1); the dictionary is not
    // changed. Throws std::bad_alloc.
    RefCountPtr<FastArray> CarriedFastArray(
        const std::vector<const DictionaryEntry*>& carried) const;
    // Fast array to hash table: every valid id listed in a bucket, into the same bucket in
    // list order, behind what the table holds (so Find answers as FindId did), and every
    // valid keyed id listed nowhere into a bucket its key does not hash to (iterated and
    // counted, never found, as before); deleted entries stay behind. False when a valid
    // entry has no key (a block without keys). PrepareCarryIntoTable makes the entries
    // (std::bad_alloc leaves the dictionary as it was), CommitCarryIntoTable links them
    // and cannot fail; the caller then replaces the fast array by an empty one.
    using CarriedEntries = std::vector<std::vector<std::unique_ptr<DictionaryEntry>>>;
    bool FastArrayFitsTable() const;
    void PrepareCarryIntoTable(CarriedEntries& carried) const;
    void CommitCarryIntoTable(CarriedEntries& carried) noexcept;
    // Puts `store` in the place of the fast array (one reference taken, the old one's given
    // up).
    void UseFastArray(FastArray* store) noexcept;
    // Deletes every entry of the hash table (keeping those whose values are out).
    void ClearTable() noexcept;
    // The compiled forms after the header: a fast-array block (with its header text), a
    // hash-table table. Each reads and makes everything first and changes the dictionary
    // only once the whole file has been read.
    // Both true once the file is stored (committed), false when it was refused.
    bool ReadFastArrayForm(std::istream& stream, char encoding, quarbit::EndianT order,
                           const std::vector<unsigned char>& text);
    bool ReadTableForm(std::istream& stream, signed char major, signed char minor, char encoding);
    void ReadStream(std::istream* stream);  // Read of a stream that is not null
    // Puts a stream's exception mask back when a Read ends, on every path.
    struct MaskRestore {
        std::istream& stream;
        std::ios::iostate mask;
        bool armed = true;
        ~MaskRestore();
    };
    void ReadFromStart(std::istream* stream, bool compiled);
    void LoadText(std::istream* stream);
    // Room in the store in use for the lines of a text still to come, judged by the first
    // `lines` lines, which took `bytesUsed` of its `textBytes` bytes.
    void ReserveForLines(unsigned long lines, uint64_t bytesUsed, uint64_t textBytes);
    // AddEntry; false when the line stored nothing (the tag grammar or the store refused it).
    // `length` is the line's unit count when the caller knows it.
    bool StoreLine(const unsigned short* line);
    bool StoreLine(const unsigned short* line, size_t length);
    // Text loads take lines in groups: each line is parsed and its entry waits in fPending
    // while the index memory its key will touch is fetched; the group is then stored in
    // line order, so that the memory trips of its keys overlap. QueueLine is false (and the
    // waiting entries are stored first) when the tag grammar refuses the line;
    // AddPendingLines reports the lines the store refused.
    bool QueueLine(const unsigned short* line, size_t length, unsigned long lineNumber);
    void AddPendingLines();
    struct PendingLines {
        struct Entry {
            unsigned long lineNumber;
            size_t lineAt, lineLength;    // in units (the line kept only for the report,
                                          // where the store may refuse it)
            size_t keyAt, keyLength;      // in keys
            size_t valueAt, valueLength;  // in units, escapes resolved
            uint64_t keyHash;             // KeyIndex::Hash of a key that is not empty
        };
        std::vector<Entry> entries;
        std::vector<unsigned short> units;
        std::vector<unsigned char> keys;  // keysUsed bytes in use
        size_t keysUsed = 0;
    };
    PendingLines fPending;
    static bool ParseEntry(const unsigned short* line, size_t length, const unsigned short*& key,
                           unsigned long& keyLength, const unsigned short*& value,
                           unsigned long& valueLength);
    // Hash-table store: links a text line's entry at the head of its bucket, after taking
    // out and deleting the entry of the same key that Find would return, if there is one.
    // `hash` is KeyIndex::Hash of its key (any value for an empty key).
    void StoreTableEntry(std::unique_ptr<DictionaryEntry> entry, uint64_t hash);
    void ReleaseTableLinks() noexcept;

    HashTable<ByteRunKey, DictionaryEntry> fTable;
    FastArray* fFastArray;  // one reference held
    bool fValid;
    unsigned char fStoreMajor;
    unsigned char fStoreMinor;
    char* fHeaderText;  // array new; null until a fast-array compiled file is read
    ReadReport fReport;
    bool fKeepRejectedLines;
    std::vector<unsigned char> fKeyScratch;  // key bytes of the text line being stored
    // The links of the hash-table store's chains for text lines: every entry numbered, with
    // the numbers of its neighbours in its chain, and an index from each key to the number
    // of the entry that Find returns. A text line then replaces its entry without searching
    // the bucket (keys of real dictionaries crowd into a few of the 1021 buckets, since the
    // bucket hash samples at most 9 bytes, and a search per line made a text load
    // quadratic) and unlinks it without walking the chain to the entry before it. The number
    // of the entry that Find returns for a key is the id of the key's slot in the table's own
    // lookup index, so that a line asks one index, once. Made from the chains when stale
    // (after anything else linked or unlinked entries) and given back after each text load.
    struct TableLinks {
        static constexpr uint32_t kNone = 0xFFFFFFFFu;
        std::vector<HashItem*> items;  // by number; null once the entry left its chain
        std::vector<uint32_t> before;  // number of the entry before it in its chain, or kNone
        std::vector<uint32_t> after;   // number of the entry after it, or kNone
        std::vector<uint32_t> heads;   // number of each bucket's first entry, or kNone
        uint32_t emptyKey = kNone;     // the first empty-key entry of bucket 0
    };
    void BuildTableLinks();
    // The number of the entry Find returns for the key (kNone when none), and its slot in
    // the table's index (null without one: the chain is walked instead).
    uint32_t LinkedEntryOf(const unsigned char* key, size_t length, size_t bucket, uint64_t hash,
                           KeyIndex::Slot*& slot);
    TableLinks fLinks;
    bool fTableIndexStale;  // fLinks does not describe the chains
};

}  // namespace quarbit_private

#endif  // QUARBIT_PRIVATE_DICTIONARY_H
