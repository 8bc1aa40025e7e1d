/* SPDX-License-Identifier: MIT */
// DictionaryEntry.h -- one dictionary entry (byte-string key, UTF-16 value) and the escape
// processing that resolves hand-written values.
//
// Texts written by hand carry backslash escapes (\n \r \t \b \"), caret escapes for
// typographic characters (^C gives the copyright sign, ...) and references #{name},
// #{U+XXXX}, #{uXXXX} or #{XXXX} to one character. ConvertEscapeSequences resolves them
// once, when the entry is made; values of the compiled forms are stored as read.
#ifndef QUARBIT_DICTIONARYENTRY_H
#define QUARBIT_DICTIONARYENTRY_H

#include <ostream>

#include "EscapeTables.h"
#include "HashTable.h"
#include "UnicodeRun.h"
#include "quarbit_types.h"

namespace quarbit_private {

// The key decides the bucket and equality (Hash and operator== of ByteRunKey).
class DictionaryEntry : public ByteRunKey {
public:
    // Value = the bytes as they are (no escape processing); for the compiled forms. The
    // key's bytes are copied whether or not `key` owns them.
    DictionaryEntry(const ByteRunKey& key, const unsigned char* bytes, unsigned long byteCount);
    // Value = ConvertEscapeSequences(units, count); for text entries.
    DictionaryEntry(const ByteRunKey& key, const unsigned short* units, unsigned long count);
    // The bytes-as-they-are entry in one block with its key and value bytes, which it
    // borrows from its own block: what the loads make by the million, with no allocation of
    // its own (a slab's block) and no value body. Its value (GetValue) shows the block's
    // bytes without keeping them: such a value lives no longer than the entry, so whoever
    // hands it out beyond that holds a share of the store's keeper instead (HashTable's
    // HandOut), which keeps the entry as long as the value is out. Throws std::bad_alloc and
    // leaves nothing allocated when memory fails.
    static DictionaryEntry* Make(EntrySlabs& slabs, const unsigned char* key, size_t keyLength,
                                 const unsigned char* bytes, unsigned long byteCount);
    // Every entry's block starts with an EntrySlabs::BlockHeader: entries made with new get
    // a block of their own, those made by Make one from a slab, and delete gives each back
    // where it came from.
    // Not copied: the value of an entry made by Make shows its own block.
    DictionaryEntry(const DictionaryEntry&) = delete;
    DictionaryEntry& operator=(const DictionaryEntry&) = delete;
    static void* operator new(size_t size);
    static void operator delete(void* p) noexcept;

    // The value. For an entry made by Make it shows the entry's own bytes and keeps
    // nothing (GetByteRun().GetValue() is null): copies of it must not outlive the entry.
    const UnicodeRun& GetValue() const { return value; }
    // The value shows bytes of the entry's own block (made by Make).
    bool BorrowsValue() const { return !value.IsEmpty() && value.GetByteRun().GetValue() == nullptr; }

    // Key part, then value part; returns the sum of both results. The text form of an entry
    // with a non-empty key is one line of a UTF-16 text dictionary: "key=value" and a line
    // feed, in host order, without a byte-order mark.
    unsigned Serialize(std::ostream& out, bool binary,
                       const quarbit::EncodingInfo* info) const override;
    // Key part only (ByteRunKey::Serialize).
    unsigned SerializeKey(std::ostream& out, bool binary,
                          const quarbit::EncodingInfo* info) const override;
    // Value part. In the raw form with a byte order that needs a swap on this host
    // (quarbit::setEndian), every unit is written with its bytes exchanged, info ignored,
    // and the result is twice the unit count; otherwise UnicodeRun::Serialize.
    unsigned SerializeValue(std::ostream& out, bool binary, const quarbit::EncodingInfo* info,
                            quarbit::EndianT order) const override;
    ~DictionaryEntry() override;

    // Both escape passes: backslash and caret escapes, then character references. Never
    // fails on any input; the result is never longer than the text.
    static UnicodeRun ConvertEscapeSequences(const unsigned short* text, unsigned long count);
    // False when ConvertEscapeSequences would return the text unchanged (it holds no caret,
    // backslash or #), so a caller may store the text itself. Makes the first-use choice of
    // the caret table just as a conversion does.
    static bool NeedsEscapeConversion(const unsigned short* text, unsigned long count);
    // The #{...} reference pass alone.
    static UnicodeRun ConvertEscapeSequencesISO(const unsigned short* text, unsigned long count);
    static UnicodeRun ConvertEscapeSequencesISO(const UnicodeRun& text);
    // Parses the inside of a numeric reference: a prefix "U+", "u" or none (the first that
    // matches with at least one unit after it wins), then 1 to 4 hex digits. Sets *value to
    // the number and *consumed to the units of prefix and digits (both 0 first). Returns the
    // matched row of charEntityReferenceCharByCodePoint, or null when no digit followed.
    static const CharEntityRow* FindCharEntityReferencePairCharByCodePoint(
        const unsigned short* text, unsigned long count, unsigned long* value,
        unsigned long* consumed);

private:
    struct InlineKeyTag {};
    // Key and value bytes lie in the entry's block already.
    DictionaryEntry(InlineKeyTag, const unsigned char* key, size_t keyLength,
                    const unsigned char* bytes, unsigned long byteCount)
        : ByteRunKey(key, keyLength, false) {
        if (byteCount != 0) value = UnicodeRun(nullptr, bytes, byteCount);
    }

    UnicodeRun value;
};

}  // namespace quarbit_private

#endif  // QUARBIT_DICTIONARYENTRY_H
