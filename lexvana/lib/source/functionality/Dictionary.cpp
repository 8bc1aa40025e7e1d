// SPDX-License-Identifier: MIT
// Dictionary.cpp -- the private dictionary: construction of its two stores, the probe that
// tells compiled files from text and hands the stream to the compiled or the text load,
// lookups with default texts, and key iteration. The text load is DictionaryText.cpp, the
// compiled forms DictionaryCompiled.cpp, carrying entries between the stores
// DictionaryLayering.cpp.
#include "Dictionary.h"

#include <cstring>
#include <memory>

#include "Buffer.h"
#include "DictionaryEntry.h"
#include "FastArray.h"
#include "Lexvana.h"
#include "LexvanaVersion.h"
#include "UnicodeUtil.h"
#include "platform.h"

namespace quarbit_private {

const char lbfidstr[] = "Lexvana Binary Format";
Dictionary* Dictionary::sMainDictionary = nullptr;

namespace {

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
// asks for it, else from the application's text encoding (a null info and a useUTF8 of 0 both
// name it; under ISO-8859-1 each byte is one character). Bytes not valid in that encoding
// throw HVErrException. UTF-8 never gives more units than it has bytes, so a buffer of
// `length` units takes it in one validating pass; a short text's buffer is on the stack, so
// that the value's body is the only allocation.
UnicodeRun DefaultText(const char* text, unsigned long length, const quarbit::EncodingInfo* info) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    const uint64_t selector = info ? info->useUTF8 : 0;
    if (selector != 1 && !(selector == 0 && oobe_platform::applicationTextEncodingIsUTF8())) {
        // The application's text encoding through the conversion layer; other nonzero values
        // size as UTF-8 but convert in that encoding, the layer's own rule.
        EncodingInfo application{selector};
        BufferHolder<uint16_t> converted(length);
        UnicodeUtil::StringToUnicode(bytes, length, converted.buffer, &application);
        return DictionaryEntry::ConvertEscapeSequences(converted.buffer.data,
                                                       converted.buffer.length);
    }
    constexpr unsigned long kOnStack = 256;
    unsigned short local[kOnStack];
    std::unique_ptr<unsigned short[]> heap;
    unsigned short* units = local;
    if (length > kOnStack) {
        heap.reset(new unsigned short[length]);
        units = heap.get();
    }
    size_t count = length;
    if (!oobe_platform::utf8DecodeValidating(bytes, length, units, &count))
        throw HVErrException(kHVErrHuh);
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
}  // namespace

void SetStateQuietly(std::istream& stream, std::ios::iostate bits) noexcept {
    try {
        stream.setstate(bits);
    } catch (const std::ios_base::failure&) {
    }
}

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
    // The read runs with the stream's exception mask set to badbit alone: the end of the
    // file is not an error, whatever exceptions() asks for, while an exception of the stream
    // buffer comes through the stream's reads as it is (std::bad_alloc stays std::bad_alloc)
    // instead of being taken for the end of the data. The mask is put back afterwards (see
    // MaskRestore).
    const std::ios::iostate mask = stream->exceptions();
    stream->exceptions(stream->bad() ? std::ios::goodbit : std::ios::badbit);
    MaskRestore restore{*stream, mask};
    try {
        ReadStream(stream);
    } catch (const std::bad_alloc&) {
        throw;  // out of memory, here or in the stream buffer
    } catch (...) {
        // Only an exception of the stream buffer (a folder, an I/O error, a buffer that
        // throws) leaves the stream bad: the read then ends as at a damaged file, with what
        // was stored before kept. Any other (a text line that cannot be converted) goes on.
        if (!stream->bad()) throw;
    }
    // A buffer that failed (badbit) is told as the stream's own reads would tell it: by
    // std::ios_base::failure when the mask asks for badbit.
    if (stream->bad()) {
        fValid = false;
        if (mask & std::ios::badbit) {
            restore.armed = false;
            stream->exceptions(mask);  // throws std::ios_base::failure
        }
    }
}

Dictionary::MaskRestore::~MaskRestore() {
    if (!armed) return;
    // Putting the mask back over a state it names (the end of the file reached) throws: the
    // stream is then as a stream read to its end leaves it, state and mask, and the read
    // itself reports nothing more.
    try {
        stream.exceptions(mask);
    } catch (const std::ios_base::failure&) {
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
        again.exceptions(std::ios::badbit);  // as the stream itself (see Read)
        try {
            ReadFromStart(&again, compiled);
        } catch (...) {
            SetStateQuietly(*stream, again.rdstate() & std::ios::badbit);
            throw;
        }
        // The stream ends as if it had been read directly (its end reached).
        SetStateQuietly(*stream, again.rdstate());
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
void Dictionary::EndIteration() {
    fLayerCursor = LayerCursor();
    fTable.iterRestart = true;
    fTable.iterBucket = 0;
    fTable.iterItem = nullptr;
    fFastArray->EndIteration();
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
    if (!fImages.empty()) {
        Lexvana value;
        if (FindInLayers(reinterpret_cast<const unsigned char*>(key), keyLength, value))
            return value;
    } else if (FindValue(key, keyLength, found)) {
        return Lexvana(std::move(found));
    }
    if (sMainDictionary && sMainDictionary != this &&
        sMainDictionary->FindValue(key, keyLength, found))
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

const FastArray* Dictionary::IteratedFastArray() const {
    return fImages.empty() && UsesFastArray() ? fFastArray : nullptr;
}

bool Dictionary::CurrentKey(std::string& key) const {
    const InPlaceImage* image;
    InPlaceImage::Entry entry;
    if (ImageEntryAtCursor(image, entry)) {
        key.assign(reinterpret_cast<const char*>(entry.key), entry.keyLength);
        return true;
    }
    return StoreKeyAtCursor(key);
}

}  // namespace quarbit_private
