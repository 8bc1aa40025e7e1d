// SPDX-License-Identifier: MIT
// Dictionary.cpp -- the private dictionary: construction of its two stores, the probe that
// tells compiled files from text, the text load, the tag grammar, storing of text entries,
// lookups with default texts, and key iteration.
#include "Dictionary.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "DictionaryEntry.h"
#include "DictionaryReader.h"
#include "StreamSeek.h"
#include "FastArray.h"
#include "Lexvana.h"
#include "LexvanaVersion.h"
#include "UnicodeUtil.h"
#include "platform.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUARBIT_DICTIONARY_SSE2 1
#endif

namespace quarbit_private {

const char lbfidstr[] = "Lexvana Binary Format";
Dictionary* Dictionary::sMainDictionary = nullptr;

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

// Frees a Buffer's array on every path.
template <typename T>
struct BufferHolder {
    Buffer<T> buffer;
    explicit BufferHolder(size_t capacity) {
        buffer.data = new T[capacity == 0 ? 1 : capacity];
        buffer.capacity = capacity == 0 ? 1 : capacity;
        buffer.length = 0;
    }
    ~BufferHolder() { delete[] buffer.data; }
    BufferHolder(const BufferHolder&) = delete;
    BufferHolder& operator=(const BufferHolder&) = delete;
};

// The default text of a missed literal, made UTF-16: decoded from UTF-8 when the caller
// asks for it (bytes that are not UTF-8 throw HVErrException kHVErrHuh), else each byte taken
// as the code unit of the same value. UTF-8 never gives more units than it has bytes, so a
// buffer of `length` units takes it in one validating pass; a short text's buffer is on the
// stack, so that the value's body is the only allocation.
UnicodeRun DefaultText(const char* text, unsigned long length, const quarbit::EncodingInfo* info) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    constexpr unsigned long kOnStack = 256;
    unsigned short local[kOnStack];
    std::unique_ptr<unsigned short[]> heap;
    unsigned short* units = local;
    if (length > kOnStack) {
        heap.reset(new unsigned short[length]);
        units = heap.get();
    }
    size_t count = length;
    if (info && info->useUTF8 == 1) {
        if (!oobe_platform::utf8DecodeValidating(bytes, length, units, &count))
            throw HVErrException(kHVErrHuh);
    } else if (info && info->useUTF8 != 0) {
        // Other nonzero values size as UTF-8 but convert in the application's text encoding:
        // the conversion layer's own rule, taken through it.
        EncodingInfo local{info->useUTF8};
        BufferHolder<uint16_t> converted(length);
        UnicodeUtil::StringToUnicode(bytes, length, converted.buffer, &local);
        return DictionaryEntry::ConvertEscapeSequences(converted.buffer.data,
                                                       converted.buffer.length);
    } else {
        for (unsigned long i = 0; i < length; ++i) units[i] = bytes[i];
    }
    return DictionaryEntry::ConvertEscapeSequences(units, static_cast<unsigned long>(count));
}

// Serves bytes already taken from a stream that cannot seek, then the rest of that stream.
// It can go back to position 0 as long as nothing beyond those bytes has been read, which
// covers the probe of the line readers; it reports no position otherwise.
class ReplayBuffer : public std::streambuf {
public:
    ReplayBuffer(const char* bytes, size_t count, std::streambuf* rest)
        : fPrefix(bytes, count), fRest(rest), fInPrefix(true) {
        char* p = &fPrefix[0];
        setg(p, p, p + fPrefix.size());
    }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        const std::streamsize got = fRest ? fRest->sgetn(fChunk, sizeof fChunk) : 0;
        if (got <= 0) return traits_type::eof();
        fInPrefix = false;
        setg(fChunk, fChunk, fChunk + got);
        return traits_type::to_int_type(*gptr());
    }
    pos_type seekoff(off_type offset, std::ios::seekdir dir, std::ios::openmode which) override {
        if (dir == std::ios::beg) return seekpos(pos_type(offset), which);
        return pos_type(off_type(-1));
    }
    pos_type seekpos(pos_type position, std::ios::openmode) override {
        if (!fInPrefix || position != pos_type(0)) return pos_type(off_type(-1));
        char* p = &fPrefix[0];
        setg(p, p, p + fPrefix.size());
        return position;
    }

private:
    std::string fPrefix;
    std::streambuf* fRest;
    bool fInPrefix;
    char fChunk[4096];
};

std::string_view KeyView(const HashItem* item) {
    const ByteRunKey* key = static_cast<const ByteRunKey*>(item);
    return std::string_view(reinterpret_cast<const char*>(key->GetData()), key->GetLength());
}

}  // namespace

Dictionary::Dictionary(bool useFastArray)
    : fFastArray(FastArray::Make()),
      fValid(true),
      fStoreMajor(useFastArray ? 2 : 1),
      fStoreMinor(useFastArray ? 7 : 0),
      fHeaderText(nullptr),
      fKeepRejectedLines(true),
      fTableIndexStale(true) {
    fFastArray->AddReference();
}

Dictionary::~Dictionary() {
    if (sMainDictionary == this) sMainDictionary = nullptr;
    ReleaseImages();
    delete[] fHeaderText;
    fFastArray->RemoveReference();
}

void Dictionary::Read(std::istream* stream) {
    // A read may delete the entry the iteration stands on (a text line replacing it in the
    // hash table) or move the entries to the other store, so it ends the pass.
    EndIteration();
    fReport = ReadReport();
    if (!stream) {
        fValid = false;
        return;
    }
    try {
        ReadStream(stream);
    } catch (const std::ios_base::failure&) {
        // The stream buffer could not read (a folder, an I/O error): the read ends as at a
        // damaged file, with what was stored before kept. The stream learns of it as its own
        // reads would tell it, so it throws again only if its user asked it to.
        fValid = false;
        stream->setstate(std::ios::badbit);
    }
}

void Dictionary::ReadStream(std::istream* stream) {
    char probe[kMagicLength];
    stream->read(probe, kMagicLength);
    const bool compiled = stream->gcount() == static_cast<std::streamsize>(kMagicLength) &&
                          std::memcmp(probe, lbfidstr, kMagicLength) == 0;
    const std::streamsize probed = stream->gcount();
    stream->clear();
    stream->seekg(0, std::ios::beg);
    if (!*stream) {
        // A stream that cannot go back (a pipe): the probed bytes are served again ahead
        // of the rest.
        stream->clear();
        ReplayBuffer replay(probe, static_cast<size_t>(probed), stream->rdbuf());
        std::istream again(&replay);
        ReadFromStart(&again, compiled);
        if (again.bad()) stream->setstate(std::ios::badbit);
        return;
    }
    ReadFromStart(stream, compiled);
}

void Dictionary::ReadFromStart(std::istream* stream, bool compiled) {
    if (compiled) {
        fReport.form = DictionaryForm::kCompiled;
        Read(*stream);
        return;
    }
    // Text lines treat the 3.0 images read before as any entries: they go into the store.
    if (!SettleImages()) return;
    LoadText(stream);
}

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
            StoreTableEntry(std::unique_ptr<DictionaryEntry>(fTable.MakeEntry(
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

void Dictionary::EndIteration() {
    fLayerCursor = LayerCursor();
    fTable.iterRestart = true;
    fTable.iterBucket = 0;
    fTable.iterItem = nullptr;
    fFastArray->EndIteration();
}

void Dictionary::ClearTable() {
    ReleaseTableLinks();
    fTableIndexStale = true;
    // Entries whose values are out stay with those values.
    fTable.Clear();
    fTable.iterRestart = true;
    fTable.iterBucket = 0;
    fTable.iterItem = nullptr;
}

bool Dictionary::TableFitsFastArray(std::vector<const DictionaryEntry*>* carried) const {
    std::vector<const DictionaryEntry*> winners;
    std::unordered_set<std::string_view> seen;
    for (size_t bucket = 0; bucket < kBucketCount; ++bucket) {
        seen.clear();
        for (const HashItem* item = fTable.buckets[bucket]; item; item = item->next) {
            // Find searches a key's own bucket and returns the first equal entry there; any
            // other entry (a later one of the same key, or one filed under a bucket its key
            // does not hash to) is reachable by iteration only.
            if (item->Hash(kBucketCount) != bucket) continue;
            const auto* entry = static_cast<const DictionaryEntry*>(item);
            if (!seen.insert(KeyView(item)).second) continue;
            // The fast array's lengths are 16-bit, and an empty key there marks a deleted
            // entry: such an entry would not answer as it does here.
            if (entry->GetLength() == 0 || entry->GetLength() > kMaxEntryBytes ||
                entry->GetValue().GetLength() * 2 > kMaxEntryBytes)
                return false;
            winners.push_back(entry);
        }
    }
    if (carried) carried->swap(winners);
    return true;
}

void Dictionary::CarryTableIntoFastArray(const std::vector<const DictionaryEntry*>& carried) {
    try {
        for (const DictionaryEntry* entry : carried) {
            const UnicodeRun& value = entry->GetValue();
            fFastArray->Add(entry->GetData(), static_cast<unsigned>(entry->GetLength()),
                            reinterpret_cast<const unsigned char*>(value.GetData()),
                            static_cast<unsigned>(value.GetLength() * 2), nullptr, 0);
        }
    } catch (...) {
        // Out of memory: the table stays as it was, the fast array empty.
        FastArray* fresh = FastArray::Make();
        fresh->AddReference();
        fFastArray->RemoveReference();
        fFastArray = fresh;
        throw;
    }
    ClearTable();
}

bool Dictionary::FastArrayFitsTable() const {
    const unsigned ids = fFastArray->NumIds();
    unsigned long valid = 0, listedValid = 0;
    for (unsigned id = 0; id < ids; ++id)
        if (fFastArray->ValidId(id)) ++valid;
    for (unsigned bucket = 0; bucket < kBucketCount; ++bucket)
        for (uint32_t id : fFastArray->BucketIds(bucket))
            if (fFastArray->ValidId(id)) ++listedValid;
    return valid == listedValid;
}

void Dictionary::CarryFastArrayIntoTable() {
    // Everything is made before the table changes, so running out of memory changes nothing.
    std::vector<std::vector<std::unique_ptr<DictionaryEntry>>> carried(kBucketCount);
    std::vector<unsigned char> key(kMaxEntryBytes + 1);
    for (unsigned bucket = 0; bucket < kBucketCount; ++bucket) {
        for (uint32_t id : fFastArray->BucketIds(bucket)) {
            // A listed id that is not valid holds an empty key, which FindId still finds (with
            // an empty value).
            unsigned short length = 0;
            if (fFastArray->ValidId(id) &&
                !fFastArray->GetData(id, key.data(), static_cast<unsigned>(key.size()), &length))
                continue;
            const UnicodeRun value = fFastArray->GetValue(id);
            ByteRunKey probe(key.data(), length, false);
            // Owned before the list may grow, so an entry is not lost when growing fails.
            std::unique_ptr<DictionaryEntry> entry(
                new DictionaryEntry(probe, reinterpret_cast<const unsigned char*>(value.GetData()),
                                    value.GetLength() * 2));
            carried[bucket].push_back(std::move(entry));
        }
    }
    FastArray* fresh = FastArray::Make();
    fresh->AddReference();
    // Behind the file's entries, in the fast array's list order: Find then returns what
    // FindId returned for every key the file does not hold.
    for (unsigned bucket = 0; bucket < kBucketCount; ++bucket) {
        if (carried[bucket].empty()) continue;
        HashItem** tail = &fTable.buckets[bucket];
        while (*tail) tail = &(*tail)->next;
        for (std::unique_ptr<DictionaryEntry>& entry : carried[bucket]) {
            *tail = entry.release();
            tail = &(*tail)->next;
        }
    }
    fTableIndexStale = true;
    fTable.RebuildIndex();
    // Values handed out of the old store keep it alive as long as they are out.
    fFastArray->RemoveReference();
    fFastArray = fresh;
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
    StoreTableEntry(std::unique_ptr<DictionaryEntry>(new DictionaryEntry(probe, value, valueLength)),
                    keyLength != 0 ? KeyIndex::Hash(keyBytes, keyLength) : 0);
    return true;
}

void Dictionary::BuildTableLinks() {
    ReleaseTableLinks();
    TableLinks& links = fLinks;
    try {
        size_t count = 0;
        for (HashItem* head : fTable.buckets)
            for (HashItem* item = head; item; item = item->next) ++count;
        if (count >= TableLinks::kNone) throw std::bad_alloc();
        links.items.reserve(count);
        links.before.reserve(count);
        links.after.reserve(count);
        links.heads.assign(kBucketCount, TableLinks::kNone);
        for (size_t bucket = 0; bucket < kBucketCount; ++bucket) {
            uint32_t previous = TableLinks::kNone;
            for (HashItem* item = fTable.buckets[bucket]; item; item = item->next) {
                const uint32_t number = static_cast<uint32_t>(links.items.size());
                links.items.push_back(item);
                links.before.push_back(previous);
                links.after.push_back(TableLinks::kNone);
                if (previous == TableLinks::kNone)
                    links.heads[bucket] = number;
                else
                    links.after[previous] = number;
                previous = number;
                // Find searches a key's own bucket only and returns the first equal entry
                // there; an entry filed under another bucket is never the one it returns.
                if (links.emptyKey == TableLinks::kNone && bucket == 0 &&
                    static_cast<const ByteRunKey*>(item)->GetLength() == 0)
                    links.emptyKey = number;
                // The index slot of the entry Find returns carries its number.
                if (item->Hash(kBucketCount) == bucket) fTable.NumberSlotOf(item, number);
            }
        }
    } catch (...) {
        ReleaseTableLinks();
        throw;
    }
    fTableIndexStale = false;
}

uint32_t Dictionary::LinkedEntryOf(const unsigned char* key, size_t length, size_t bucket,
                                   uint64_t hash, KeyIndex::Slot*& slot) {
    TableLinks& links = fLinks;
    slot = nullptr;
    if (length == 0) return links.emptyKey;
    if (fTable.IsIndexed()) {
        slot = fTable.FindSlot(key, length, hash);
        return slot ? slot->id : TableLinks::kNone;
    }
    for (uint32_t n = links.heads[bucket]; n != TableLinks::kNone; n = links.after[n]) {
        const auto* other = static_cast<const ByteRunKey*>(links.items[n]);
        if (other->SameKey(key, length)) return n;
    }
    return TableLinks::kNone;
}

void Dictionary::ReleaseTableLinks() {
    std::vector<HashItem*>().swap(fLinks.items);
    std::vector<uint32_t>().swap(fLinks.before);
    std::vector<uint32_t>().swap(fLinks.after);
    std::vector<uint32_t>().swap(fLinks.heads);
    fLinks.emptyKey = TableLinks::kNone;
    fTableIndexStale = true;
}

void Dictionary::StoreTableEntry(std::unique_ptr<DictionaryEntry> entry, uint64_t hash) {
    if (fTableIndexStale) BuildTableLinks();
    TableLinks& links = fLinks;
    HashItem* item = entry.get();
    const unsigned char* keyBytes = entry->GetData();
    const size_t keyLength = entry->GetLength();
    const size_t bucket = item->Hash(kBucketCount);

    // Everything that can run out of memory happens before the chain changes.
    const size_t number = links.items.size();
    if (number >= TableLinks::kNone - 1) throw std::bad_alloc();
    if (links.items.capacity() == number) {
        const size_t more = std::max<size_t>(number, 16);
        links.items.reserve(number + more);
        links.before.reserve(number + more);
        links.after.reserve(number + more);
    }
    fTable.ReserveIndex(1);

    KeyIndex::Slot* slot;
    const uint32_t old = LinkedEntryOf(keyBytes, keyLength, bucket, hash, slot);

    // The new entry heads its chain: it is the one Find returns for its key.
    const uint32_t self = static_cast<uint32_t>(number);
    const uint32_t head = links.heads[bucket];
    links.items.push_back(item);
    links.before.push_back(TableLinks::kNone);
    links.after.push_back(head);
    if (head != TableLinks::kNone) links.before[head] = self;
    links.heads[bucket] = self;
    item->next = fTable.buckets[bucket];
    fTable.buckets[bucket] = entry.release();

    HashItem* unlinked = nullptr;  // the replaced entry, out of its chain
    if (old != TableLinks::kNone) {
        unlinked = links.items[old];
        const uint32_t before = links.before[old];
        const uint32_t after = links.after[old];
        if (before == TableLinks::kNone) {
            fTable.buckets[bucket] = unlinked->next;
            links.heads[bucket] = after;
        } else {
            links.items[before]->next = unlinked->next;
            links.after[before] = after;
        }
        if (after != TableLinks::kNone) links.before[after] = before;
        links.items[old] = nullptr;
    }
    // The new entry heads its bucket: the index points at it. The index compares with the
    // old entry's key, so the old entry goes only after its slot has moved to the new one.
    if (keyLength == 0) {
        links.emptyKey = self;
        fTable.SetEmptyKeyItem(item);
    } else if (slot) {
        fTable.PointSlotAt(slot, item, self);
    } else {
        fTable.IndexNewHead(item, self, hash);
    }
    fTable.Discard(unlinked);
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

bool Dictionary::FindValue(const char* key, unsigned long keyLength, UnicodeRun& value) const {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(key);
    if (!fImages.empty() && FindInImages(bytes, keyLength, value)) return true;
    if (UsesFastArray()) return fFastArray->Find(bytes, keyLength, value);
    return fTable.Search(bytes, keyLength, value);
}

Lexvana Dictionary::Lookup(const char* literal, const quarbit::EncodingInfo* info) {
    // ParseLiteral's grammar in one pass over the literal: the key ends at the first "=" or
    // at the end, and the length of the default text is needed only after a miss.
    if (!literal || !*literal) return Lexvana();
    const char* key = literal;
    if (key[0] == '$') {
        if (key[1] != '$' || key[2] != '$') return Lexvana();
        key += 3;
    }
    const char* const keyEnd = strchrnul(key, '=');
    const unsigned long keyLength = static_cast<unsigned long>(keyEnd - key);
    UnicodeRun found;
    if (FindValue(key, keyLength, found) || (sMainDictionary && sMainDictionary != this &&
                                             sMainDictionary->FindValue(key, keyLength, found)))
        return Lexvana(std::move(found));
    if (*keyEnd != '=' || keyEnd[1] == '\0') return Lexvana();
    return Lexvana(DefaultText(keyEnd + 1, std::strlen(keyEnd + 1), info));
}

long Dictionary::NumKeys() {
    if (!fImages.empty()) return LayeredNumKeys();
    if (UsesFastArray()) return static_cast<long>(fFastArray->NumKeys());
    return fTable.NumItems();
}

bool Dictionary::HasMoreKey() {
    if (!fImages.empty()) return LayeredHasMoreKey();
    if (UsesFastArray()) return fFastArray->HasMoreItem();
    return fTable.HasMoreItem();
}

char* Dictionary::NextKey() {
    const InPlaceImage* image;
    InPlaceImage::Entry entry;
    if (ImageEntryAtCursor(image, entry)) {
        char* key = new char[entry.keyLength + size_t(1)];
        if (entry.keyLength != 0) std::memcpy(key, entry.key, entry.keyLength);
        key[entry.keyLength] = 0;
        return key;
    }
    if (UsesFastArray()) {
        const unsigned id = fFastArray->NextItem();
        if (!fFastArray->ValidId(id)) return nullptr;
        return fFastArray->FindStringId(id);
    }
    const ByteRunKey* item = static_cast<const ByteRunKey*>(fTable.CurrentItem());
    if (!item) return nullptr;
    char* key = new char[item->GetLength() + 1];
    if (item->GetLength() != 0) std::memcpy(key, item->GetData(), item->GetLength());
    key[item->GetLength()] = 0;
    return key;
}

void Dictionary::Release(char** key) {
    if (!key) return;
    delete[] * key;
    *key = nullptr;
}

bool Dictionary::CurrentValue(UnicodeRun& value) const {
    const InPlaceImage* image;
    InPlaceImage::Entry entry;
    if (ImageEntryAtCursor(image, entry)) {
        value = image->Value(entry);
        return true;
    }
    if (UsesFastArray()) {
        const unsigned id = fFastArray->NextItem();
        if (!fFastArray->ValidId(id)) return false;
        value = fFastArray->GetValue(id);
        return true;
    }
    const HashItem* item = fTable.CurrentItem();
    if (!item) return false;
    value = fTable.HandOut(static_cast<const DictionaryEntry*>(item));
    return true;
}

bool Dictionary::CurrentKey(std::string& key) const {
    const InPlaceImage* image;
    InPlaceImage::Entry entry;
    if (ImageEntryAtCursor(image, entry)) {
        key.assign(reinterpret_cast<const char*>(entry.key), entry.keyLength);
        return true;
    }
    if (UsesFastArray()) {
        const unsigned id = fFastArray->NextItem();
        if (!fFastArray->ValidId(id)) return false;
        // Keys are at most 65535 bytes; most fit the small buffer.
        unsigned char small[256];
        unsigned short length = 0;
        if (fFastArray->GetData(id, small, sizeof small, &length)) {
            key.assign(reinterpret_cast<const char*>(small), length);
            return true;
        }
        std::vector<unsigned char> large(kMaxEntryBytes + 1);
        if (!fFastArray->GetData(id, large.data(), static_cast<unsigned>(large.size()), &length))
            return false;
        key.assign(reinterpret_cast<const char*>(large.data()), length);
        return true;
    }
    const ByteRunKey* item = static_cast<const ByteRunKey*>(fTable.CurrentItem());
    if (!item) return false;
    key.assign(reinterpret_cast<const char*>(item->GetData()), item->GetLength());
    return true;
}

}  // namespace quarbit_private
