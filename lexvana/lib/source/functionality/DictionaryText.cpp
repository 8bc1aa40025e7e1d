// SPDX-License-Identifier: MIT
// DictionaryText.cpp -- the text load of the private dictionary: lines from the line
// readers, the quoted part and tag grammar of a line (shared with lookup literals), and the
// storing of text entries, in groups, into the store in use.
#include <algorithm>
#include <cstring>
#include <memory>

#include "Dictionary.h"
#include "DictionaryEntry.h"
#include "DictionaryReader.h"
#include "FastArray.h"
#include "LexvanaVersion.h"
#include "StreamSeek.h"
#include "UnicodeUtil.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUARBIT_DICTIONARY_SSE2 1
#endif

namespace quarbit_private {

namespace {

constexpr unsigned short kQuote = 0x0022;
// Lines of a text load that are parsed before they are stored.
constexpr size_t kPendingGroup = 16;
// Lines of a text read before the store makes room for the rest of it.
constexpr unsigned long kLinesBeforeReserve = 1024;
constexpr unsigned short kBackslash = 0x005C;

// The first unit of text[from..length) equal to `unit`, or length; eight units a step.
size_t FindUnit(const unsigned short* text, size_t from, size_t length, unsigned short unit) {
    size_t i = from;
#ifdef QUARBIT_DICTIONARY_SSE2
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(unit));
    for (; length - i >= 8; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(v, wanted));
        if (mask != 0)
            return i + (static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(mask))) >> 1);
    }
#endif
    for (; i < length; ++i)
        if (text[i] == unit) return i;
    return length;
}

// The low byte of each of `count` units, sixteen units a step.
void LowBytes(const unsigned short* units, size_t count, unsigned char* out) {
    size_t i = 0;
#ifdef QUARBIT_DICTIONARY_SSE2
    const __m128i low = _mm_set1_epi16(0x00FF);
    for (; count - i >= 16; i += 16) {
        const __m128i a =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i)), low);
        const __m128i b =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8)), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < count; ++i) out[i] = static_cast<unsigned char>(units[i]);
}

// The tag grammar shared by text lines and lookup literals: an optional "$$$" (one or two
// dollar signs alone refuse the text), the key up to the first "=", the value after it.
template <typename CharT>
bool ParseTag(const CharT* text, unsigned long length, const CharT*& key, unsigned long& keyLength,
              const CharT*& value, unsigned long& valueLength) {
    const CharT dollar = static_cast<CharT>('$');
    [[maybe_unused]] const CharT equals = static_cast<CharT>('=');
    if (length > 0 && text[0] == dollar) {
        if (length < 3 || text[1] != dollar || text[2] != dollar) return false;
        text += 3;
        length -= 3;
    }
    key = text;
    unsigned long i = 0;
    if constexpr (sizeof(CharT) == 1) {
        // Lookup literals: the library's memchr is far faster than a loop over the bytes.
        const void* at = length ? std::memchr(text, '=', length) : nullptr;
        i = at ? static_cast<unsigned long>(static_cast<const CharT*>(at) - text) : length;
    } else {
        i = FindUnit(text, 0, length, equals);
    }
    keyLength = i;
    if (i < length) {
        value = text + i + 1;
        valueLength = length - i - 1;
    } else {
        value = text + length;
        valueLength = 0;
    }
    return true;
}

}  // namespace

void Dictionary::LoadText(std::istream* stream) {
    std::unique_ptr<DictionaryReader> reader(DictionaryReader::Make(stream));
    const bool littleEndianHost = !quarbit::setEndian(quarbit::kLittleEndian);
    if (dynamic_cast<ByteSwapUnicodeReader*>(reader.get())) {
        fReport.form =
            littleEndianHost ? DictionaryForm::kTextUTF16BE : DictionaryForm::kTextUTF16LE;
    } else if (dynamic_cast<UnicodeReader*>(reader.get())) {
        fReport.form =
            littleEndianHost ? DictionaryForm::kTextUTF16LE : DictionaryForm::kTextUTF16BE;
    } else {
        fReport.form = DictionaryForm::kTextMultibyte;
    }
    // The links of the hash-table store serve one load only: afterwards their memory goes
    // back, and the next load into that store makes them anew from the chains.
    struct LinksRelease {
        Dictionary& dict;
        ~LinksRelease() { dict.ReleaseTableLinks(); }
    } releaseLinks{*this};
    // Bytes of the text still to come, when the stream can tell: once the first lines show
    // how long lines are, the store makes room for about as many entries as the text holds.
    uint64_t textBytes = 0;
    if (std::streambuf* source = stream ? stream->rdbuf() : nullptr) {
        const std::streampos here = source->pubseekoff(0, std::ios::cur, std::ios::in);
        if (here != std::streampos(-1)) {
            const std::streampos end = source->pubseekoff(0, std::ios::end, std::ios::in);
            if (SeekBack(source, here) && end != std::streampos(-1) && end > here)
                textBytes = static_cast<uint64_t>(end - here);
        }
    }
    // Line numbers as the author sees them: the empty "line" that the reader reports
    // between a carriage return and the line feed right after it is no line of its own.
    unsigned long lineNumber = 0;
    bool afterCarriageReturn = false;
    try {
        while (unsigned short* line = reader->ReadALine()) {
            if (lineNumber == kLinesBeforeReserve && textBytes != 0) {
                ReserveForLines(kLinesBeforeReserve, reader->BytesUsed(), textBytes);
                textBytes = 0;
            }
            const unsigned short lineEnd = reader->LastLineEnd();
            if (afterCarriageReturn && line[0] == 0 && lineEnd == 0x000A) {
                afterCarriageReturn = false;
                continue;
            }
            ++lineNumber;
            afterCarriageReturn = lineEnd == 0x000D;
            if (line[0] == 0) continue;
            // The reader knows the line's length; a 0 unit inside ends it all the same.
            const size_t length = reader->LastLineLength();
            if (!QueueLine(line, length, lineNumber) && fKeepRejectedLines) {
                fReport.rejectedLines.push_back(RejectedLine{
                    lineNumber, std::u16string(reinterpret_cast<const char16_t*>(line), length)});
            }
        }
    } catch (...) {
        // Lines read before a failure are stored, as they would have been one by one.
        AddPendingLines();
        throw;
    }
    AddPendingLines();
}

bool Dictionary::QueueLine(const unsigned short* line, size_t length, unsigned long lineNumber) {
    const unsigned short* key;
    const unsigned short* value;
    unsigned long keyLength, valueLength;
    if (!ParseEntry(line, length, key, keyLength, value, valueLength)) {
        AddPendingLines();  // the report keeps the order of the lines
        fValid = false;
        return false;
    }
    PendingLines& pending = fPending;
    PendingLines::Entry entry{lineNumber, 0, 0, pending.keysUsed, keyLength, 0, 0, 0};
    // The key bytes go behind those of the group; the buffer only grows (its bytes are
    // written here, never read before).
    if (pending.keys.size() - pending.keysUsed < keyLength)
        pending.keys.resize(std::max(pending.keysUsed + keyLength, pending.keys.size() * 2));
    LowBytes(key, keyLength, pending.keys.data() + entry.keyAt);
    pending.keysUsed += keyLength;
    entry.valueAt = pending.units.size();
    // A value without escapes is taken as it stands in the line.
    if (!DictionaryEntry::NeedsEscapeConversion(value, valueLength)) {
        pending.units.insert(pending.units.end(), value, value + valueLength);
        entry.valueLength = valueLength;
    } else {
        const UnicodeRun resolved = DictionaryEntry::ConvertEscapeSequences(value, valueLength);
        pending.units.insert(pending.units.end(), resolved.GetData(),
                             resolved.GetData() + resolved.GetLength());
        entry.valueLength = resolved.GetLength();
    }
    // The line itself is kept only where the store may still refuse it when the group is
    // added: the fast array refuses keys and values over its 16-bit lengths, and new keys
    // once its ids run out; the hash-table store takes every parsed line.
    if (fKeepRejectedLines && UsesFastArray() &&
        (keyLength > kMaxEntryBytes || entry.valueLength * 2 > kMaxEntryBytes ||
         fFastArray->NumIds() >= kNoId - 1 - kPendingGroup)) {
        entry.lineAt = pending.units.size();
        pending.units.insert(pending.units.end(), line, line + length);
        entry.lineLength = length;
    }
    const unsigned char* keyBytes = pending.keys.data() + entry.keyAt;
    if (keyLength != 0) {
        entry.keyHash = KeyIndex::Hash(keyBytes, keyLength);
        if (UsesFastArray()) {
            fFastArray->PrefetchKey(entry.keyHash);
        } else {
            fTable.PrefetchIndex(entry.keyHash);
        }
    }
    pending.entries.push_back(entry);
    if (pending.entries.size() == kPendingGroup) AddPendingLines();
    return true;
}

void Dictionary::AddPendingLines() {
    PendingLines& pending = fPending;
    struct Clear {
        PendingLines& pending;
        ~Clear() {
            pending.entries.clear();
            pending.units.clear();
            pending.keysUsed = 0;
        }
    } clear{pending};
    if (!UsesFastArray()) {
        for (const PendingLines::Entry& entry : pending.entries) {
            // The value's escapes are resolved already: it is stored as it is.
            const unsigned short* value = pending.units.data() + entry.valueAt;
            StoreTableEntry(
                std::unique_ptr<DictionaryEntry>(fTable.MakeEntry(
                    pending.keys.data() + entry.keyAt, entry.keyLength,
                    reinterpret_cast<const unsigned char*>(value), entry.valueLength * 2)),
                entry.keyHash);
        }
        return;
    }
    for (const PendingLines::Entry& entry : pending.entries) {
        // The store refuses keys and values over 65535 bytes (its lengths are 16-bit); the
        // line is then lost, and the dictionary says so.
        const unsigned long valueBytes = entry.valueLength * 2;
        const unsigned id = fFastArray->AddHashed(
            pending.keys.data() + entry.keyAt,
            static_cast<unsigned>(std::min<unsigned long>(entry.keyLength, 0xFFFFFFFFu)),
            reinterpret_cast<const unsigned char*>(pending.units.data() + entry.valueAt),
            static_cast<unsigned>(std::min<unsigned long>(valueBytes, 0xFFFFFFFFu)), entry.keyHash);
        if (id != kNoId) continue;
        fValid = false;
        if (fKeepRejectedLines) {
            const unsigned short* text = pending.units.data() + entry.lineAt;
            fReport.rejectedLines.push_back(RejectedLine{
                entry.lineNumber,
                std::u16string(reinterpret_cast<const char16_t*>(text), entry.lineLength)});
        }
    }
}

void Dictionary::ReserveForLines(unsigned long lines, uint64_t bytesUsed, uint64_t textBytes) {
    if (bytesUsed == 0 || bytesUsed >= textBytes) return;
    // Lines to come at the length of those so far; a line takes at least two bytes.
    const uint64_t rest = textBytes - bytesUsed;
    const uint64_t more = std::min<uint64_t>(rest / 2, rest * lines / bytesUsed);
    if (more > (uint64_t(1) << 30)) return;
    try {
        if (UsesFastArray()) {
            fFastArray->ReserveAdds(static_cast<size_t>(more));
            return;
        }
        if (fTableIndexStale) BuildTableLinks();
        const size_t total = fLinks.items.size() + static_cast<size_t>(more);
        fLinks.items.reserve(total);
        fLinks.before.reserve(total);
        fLinks.after.reserve(total);
        fTable.ReserveIndex(static_cast<size_t>(more));
    } catch (const std::bad_alloc&) {
        // Only room made ahead: the store grows as it goes instead.
    }
}

void Dictionary::AddEntry(unsigned short* line) {
    EndIteration();
    if (!SettleImages()) return;
    StoreLine(line);
}

bool Dictionary::StoreLine(const unsigned short* line) {
    return StoreLine(line, UnicodeUtil::StringLength(line));
}

bool Dictionary::StoreLine(const unsigned short* line, size_t length) {
    const unsigned short* key;
    const unsigned short* value;
    unsigned long keyLength, valueLength;
    if (!ParseEntry(line, length, key, keyLength, value, valueLength)) {
        fValid = false;
        return false;
    }
    // Keys are byte strings: each unit keeps its low byte.
    fKeyScratch.resize(keyLength);
    LowBytes(key, keyLength, fKeyScratch.data());
    const unsigned char* keyBytes = fKeyScratch.data();
    if (UsesFastArray()) {
        auto add = [&](const unsigned short* units, unsigned long unitCount) {
            const unsigned long byteLength = unitCount * 2;
            // The store refuses keys and values over 65535 bytes (its lengths are 16-bit);
            // the line is then lost, and the dictionary says so.
            const unsigned id = fFastArray->Add(
                keyBytes, static_cast<unsigned>(std::min<unsigned long>(keyLength, 0xFFFFFFFFu)),
                reinterpret_cast<const unsigned char*>(units),
                static_cast<unsigned>(std::min<unsigned long>(byteLength, 0xFFFFFFFFu)), nullptr,
                0);
            if (id == kNoId) {
                fValid = false;
                return false;
            }
            return true;
        };
        // A value without escapes is stored from the line itself, with no resolved copy.
        if (!DictionaryEntry::NeedsEscapeConversion(value, valueLength))
            return add(value, valueLength);
        const UnicodeRun resolved = DictionaryEntry::ConvertEscapeSequences(value, valueLength);
        return add(resolved.GetData(), resolved.GetLength());
    }
    ByteRunKey probe(keyBytes, keyLength, false);
    StoreTableEntry(
        std::unique_ptr<DictionaryEntry>(new DictionaryEntry(probe, value, valueLength)),
        keyLength != 0 ? KeyIndex::Hash(keyBytes, keyLength) : 0);
    return true;
}
bool Dictionary::ParseEntry(const unsigned short* line, const unsigned short*& key,
                            unsigned long& keyLength, const unsigned short*& value,
                            unsigned long& valueLength) {
    return ParseEntry(line, UnicodeUtil::StringLength(line), key, keyLength, value, valueLength);
}

bool Dictionary::ParseEntry(const unsigned short* line, size_t length, const unsigned short*& key,
                            unsigned long& keyLength, const unsigned short*& value,
                            unsigned long& valueLength) {
    // A quotation mark counts only when no backslash stands right before it.
    auto nextMark = [line, length](size_t from) {
        for (;;) {
            const size_t i = FindUnit(line, from, length, kQuote);
            if (i == length || i == 0 || line[i - 1] != kBackslash) return i;
            from = i + 1;
        }
    };
    const size_t open = nextMark(0);
    if (open == length) return ParseTag(line, length, key, keyLength, value, valueLength);
    const size_t close = nextMark(open + 1);
    return ParseTag(line + open + 1, close - open - 1, key, keyLength, value, valueLength);
}

bool Dictionary::ParseLiteral(const char* literal, const char*& key, unsigned long& keyLength,
                              const char*& value, unsigned long& valueLength) {
    if (!literal) return false;
    return ParseTag(literal, std::strlen(literal), key, keyLength, value, valueLength);
}
}  // namespace quarbit_private
