// SPDX-License-Identifier: MIT
// DictionaryInPlace.cpp -- compiled 3.0 files in a dictionary: ReadFile (a 3.0 file mapped,
// any other read as from a file stream), the read of a 3.0 file from a stream into one
// buffer, and the images laid over the store in use: lookups, key iteration and key count
// across them, and carrying them into the store when anything else is read after them.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "Dictionary.h"
#include "DictionaryEntry.h"
#include "FastArray.h"
#include "InPlaceImage.h"
#include "Lexvana.h"
#include "LexvanaVersion.h"
#include "StreamSeek.h"
#include "platform.h"

namespace quarbit_private {
namespace {

using namespace inplace;

// The header bytes the compiled reader has taken when it hands a 3.0 stream over: the magic
// and the major, minor and encoding bytes.
constexpr size_t kHeadTaken = kMagicLength + 3;
// A stream that cannot tell its size (a pipe) is read in pieces of this many bytes, so that
// memory grows only with the bytes that really arrive.
constexpr size_t kPipePiece = size_t(1) << 20;

// The bytes still in the stream after its position, when it can tell; the stream is back
// where it was either way.
bool RemainingBytes(std::istream& in, uint64_t& remaining) {
    std::streambuf* source = in.rdbuf();
    if (!source) return false;
    const std::streampos here = source->pubseekoff(0, std::ios::cur, std::ios::in);
    if (here == std::streampos(-1)) return false;
    const std::streampos end = source->pubseekoff(0, std::ios::end, std::ios::in);
    if (!SeekBack(source, here) || end == std::streampos(-1) || end < here) return false;
    remaining = static_cast<uint64_t>(end - here);
    return true;
}

bool ReadExactly(std::istream& in, unsigned char* out, uint64_t count) {
    while (count > 0) {
        const std::streamsize piece =
            static_cast<std::streamsize>(std::min<uint64_t>(count, uint64_t(1) << 30));
        in.read(reinterpret_cast<char*>(out), piece);
        if (in.gcount() != piece) return false;
        out += piece;
        count -= static_cast<uint64_t>(piece);
    }
    return true;
}

const unsigned char* UnitBytes(const UnicodeRun& run) {
    static const unsigned short kNoUnits[1] = {0};
    const unsigned short* units = run.GetData();
    return reinterpret_cast<const unsigned char*>(units ? units : kNoUnits);
}

}  // namespace

bool Dictionary::ReadFile(const char* path) {
    oobe_platform::ReadableFile file;
    if (file.open(path) != oobe_platform::ReadableFile::Opened::kRegular) return false;
    unsigned char head[kHeaderBytes];
    const long long got = file.readAt(head, sizeof head, 0);
    if (got > 0 && InPlaceImage::NamesThisForm(head, static_cast<size_t>(got))) {
        auto mapping = std::make_unique<oobe_platform::FileMapping>();
        if (mapping->map(file, file.size())) {
            EndIteration();
            fReport = ReadReport();
            fReport.form = DictionaryForm::kCompiled;
            fReport.major = head[kAtMajor];
            fReport.minor = head[kAtMinor];
            fReport.byteOrder = quarbit::kLittleEndian;
            InPlaceImage* image = InPlaceImage::FromMapping(std::move(mapping));
            if (!image) {
                fValid = false;
                return true;
            }
            AddImage(image);
            return true;
        }
        // The system would not map it: its bytes are read instead, with the same answers.
    }
    // Every other file is read as from a binary file stream (whose buffer this is).
    const int fd = file.release();
    __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::in | std::ios::binary);
    if (!buffer.is_open()) {
        ::close(fd);
        std::istream none(nullptr);
        Read(&none);
        return true;
    }
    std::istream stream(&buffer);
    Read(&stream);
    return true;
}

void Dictionary::ReadInPlace(std::istream& stream, const unsigned char* head) {
    fReport.byteOrder = quarbit::kLittleEndian;
    std::unique_ptr<uint64_t[]> words;
    uint64_t size = 0;
    uint64_t remaining = 0;
    if (RemainingBytes(stream, remaining)) {
        // One read of the whole rest into a buffer of the file's size; the header then
        // decides whether it is kept.
        size = kHeadTaken + remaining;
        if (size < kHeaderBytes || size > SIZE_MAX - 8) {
            fValid = false;
            return;
        }
        words.reset(new uint64_t[(size + 7) / 8]);
        unsigned char* bytes = reinterpret_cast<unsigned char*>(words.get());
        std::memcpy(bytes, head, kHeadTaken);
        if (!ReadExactly(stream, bytes + kHeadTaken, remaining)) {
            fValid = false;
            return;
        }
    } else {
        // A pipe: the header first, and no more bytes than it claims, in pieces.
        alignas(8) unsigned char header[kHeaderBytes];
        std::memcpy(header, head, kHeadTaken);
        if (!ReadExactly(stream, header + kHeadTaken, kHeaderBytes - kHeadTaken)) {
            fValid = false;
            return;
        }
        const uint64_t claimed = Load64(header + kAtFileSize);
        if (Load32(header + kAtHeaderCheck) != HeaderCheck(header) || claimed < kHeaderBytes ||
            claimed > SIZE_MAX - 8) {
            fValid = false;
            return;
        }
        std::vector<uint64_t> grown(kHeaderBytes / 8);
        std::memcpy(grown.data(), header, kHeaderBytes);
        uint64_t have = kHeaderBytes;
        while (have < claimed) {
            const uint64_t piece = std::min<uint64_t>(kPipePiece, claimed - have);
            grown.resize(static_cast<size_t>((have + piece + 7) / 8));
            if (!ReadExactly(stream, reinterpret_cast<unsigned char*>(grown.data()) + have,
                             piece)) {
                fValid = false;
                return;
            }
            have += piece;
        }
        // A file longer than its header says is not this form either. (Asked of the buffer,
        // so that the stream's state and exception mask stay out of it.)
        if (!stream.rdbuf() || stream.rdbuf()->sgetc() != std::char_traits<char>::eof()) {
            fValid = false;
            return;
        }
        size = claimed;
        words.reset(new uint64_t[grown.size()]);
        std::memcpy(words.get(), grown.data(), grown.size() * 8);
    }
    InPlaceImage* image = InPlaceImage::FromBytes(std::move(words), size);
    if (!image) {
        fValid = false;
        return;
    }
    AddImage(image);
}

void Dictionary::AddImage(InPlaceImage* image) {
    image->AddReference();
    try {
        fImages.push_back(image);
    } catch (...) {
        image->RemoveReference();
        throw;
    }
    fLayeredKeys = -1;
    // Nothing changes the store while images lie over it (anything that would carries them
    // into it first), so whether it is empty is known from here on.
    fStoreEmpty = UsesFastArray()
                      ? fFastArray->NumIds() == 0
                      : std::all_of(std::begin(fTable.buckets), std::end(fTable.buckets),
                                    [](const HashItem* head) { return head == nullptr; });
    EndIteration();
}

void Dictionary::ReleaseImages() {
    for (InPlaceImage* image : fImages) image->RemoveReference();
    fImages.clear();
    fLayeredKeys = -1;
}

bool Dictionary::FindInImages(const unsigned char* key, size_t length, UnicodeRun& value) const {
    InPlaceImage::Entry entry;
    for (size_t i = fImages.size(); i-- > 0;) {
        if (fImages[i]->Find(key, length, entry)) {
            value = fImages[i]->Value(entry);
            return true;
        }
    }
    return false;
}

bool Dictionary::FindInLayers(const unsigned char* key, size_t length, Lexvana& value) const {
    InPlaceImage::Entry entry;
    for (size_t i = fImages.size(); i-- > 0;) {
        const InPlaceImage* image = fImages[i];
        bool utf8Usable = false;
        if (!image->FindForHandOut(key, length, entry, utf8Usable)) continue;
        if (utf8Usable)
            value = Lexvana(image->Value(entry), entry.utf8, entry.utf8Length);
        else
            value = Lexvana(image->Value(entry));
        return true;
    }
    if (fStoreEmpty) return false;
    UnicodeRun found;
    const bool hit =
        UsesFastArray() ? fFastArray->Find(key, length, found) : fTable.Search(key, length, found);
    if (hit) value = Lexvana(std::move(found));
    return hit;
}

bool Dictionary::HeldAbove(const unsigned char* key, size_t length, size_t below) const {
    InPlaceImage::Entry entry;
    for (size_t i = below; i < fImages.size(); ++i)
        if (fImages[i]->Find(key, length, entry)) return true;
    return false;
}

bool Dictionary::CarryImages() {
    if (fImages.empty()) return true;
    if (CarryImagesInto(UsesFastArray())) return true;
    fReport.layering = Layering::kRefused;
    fValid = false;
    return false;
}

bool Dictionary::SettleImages() {
    if (!CarryImages()) return false;
    ReleaseImages();
    return true;
}

bool Dictionary::CarryImagesInto(bool fastArray) {
    InPlaceImage::Entry entry;
    // The fast array's lengths are 16-bit and an empty key there marks a deleted entry: every
    // entry must fit before anything moves.
    if (fastArray) {
        for (const InPlaceImage* image : fImages)
            for (uint32_t slot = 0; slot < image->SlotCount(); ++slot)
                if (image->ListedAt(slot, entry) &&
                    (entry.keyLength == 0 || entry.keyLength > kMaxEntryBytes ||
                     uint64_t(entry.unitCount) * 2 > kMaxEntryBytes))
                    return false;
    }
    // The images still answer first while their entries go in, and until the caller lets
    // them go: the store's entries of their keys are not seen, so lookups, the iteration
    // and the key count stay as they were if this stops half-way (ids running out, memory)
    // or the read that follows fails.
    fLayeredKeys = -1;
    EndIteration();
    for (const InPlaceImage* image : fImages) {
        for (uint32_t slot = 0; slot < image->SlotCount(); ++slot) {
            if (!image->ListedAt(slot, entry)) continue;
            const UnicodeRun value = image->Value(entry);
            const unsigned long bytes = value.GetLength() * 2;
            if (fastArray) {
                if (fFastArray->Add(entry.key, entry.keyLength, UnitBytes(value),
                                    static_cast<unsigned>(bytes), nullptr, 0) == kNoId)
                    return false;
                continue;
            }
            StoreTableEntry(std::unique_ptr<DictionaryEntry>(fTable.MakeEntry(
                                entry.key, entry.keyLength, UnitBytes(value), bytes)),
                            entry.keyLength != 0 ? KeyIndex::Hash(entry.key, entry.keyLength) : 0);
        }
    }
    if (!fastArray) ReleaseTableLinks();
    fStoreEmpty = false;
    return true;
}

void Dictionary::EndStoreIteration() {
    fTable.iterRestart = true;
    fTable.iterBucket = 0;
    fTable.iterItem = nullptr;
    fFastArray->EndIteration();
}

bool Dictionary::StoreKeyAtCursor(std::string& key) const {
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
        std::vector<unsigned char> bytes(kMaxEntryBytes + 1);
        if (!fFastArray->GetData(id, bytes.data(), static_cast<unsigned>(bytes.size()), &length))
            return false;
        key.assign(reinterpret_cast<const char*>(bytes.data()), length);
        return true;
    }
    const ByteRunKey* item = static_cast<const ByteRunKey*>(fTable.CurrentItem());
    if (!item) return false;
    key.assign(reinterpret_cast<const char*>(item->GetData()), item->GetLength());
    return true;
}

bool Dictionary::LayeredHasMoreKey() {
    LayerCursor& cursor = fLayerCursor;
    if (cursor.restart) {
        cursor = LayerCursor();
        cursor.restart = false;
        EndStoreIteration();
    } else if (cursor.onImage) {
        ++cursor.slot;
    }
    cursor.onImage = false;
    InPlaceImage::Entry entry;
    while (cursor.layer < fImages.size()) {
        const size_t index = fImages.size() - 1 - cursor.layer;
        const InPlaceImage* image = fImages[index];
        for (; cursor.slot < image->SlotCount(); ++cursor.slot) {
            if (image->ListedAt(cursor.slot, entry) &&
                !HeldAbove(entry.key, entry.keyLength, index + 1)) {
                cursor.onImage = true;
                return true;
            }
        }
        ++cursor.layer;
        cursor.slot = 0;
    }
    std::string key;
    for (;;) {
        const bool more = UsesFastArray() ? fFastArray->HasMoreItem() : fTable.HasMoreItem();
        if (!more) break;
        if (StoreKeyAtCursor(key) &&
            HeldAbove(reinterpret_cast<const unsigned char*>(key.data()), key.size(), 0))
            continue;
        return true;
    }
    cursor = LayerCursor();
    return false;
}

bool Dictionary::ImageEntryAtCursor(const InPlaceImage*& image, InPlaceImage::Entry& entry) const {
    const LayerCursor& cursor = fLayerCursor;
    if (!cursor.onImage || cursor.layer >= fImages.size()) return false;
    image = fImages[fImages.size() - 1 - cursor.layer];
    return image->ListedAt(cursor.slot, entry);
}

long Dictionary::LayeredNumKeys() {
    if (fLayeredKeys >= 0) return fLayeredKeys;
    long count = 0;
    InPlaceImage::Entry entry;
    for (size_t i = 0; i < fImages.size(); ++i) {
        const InPlaceImage* image = fImages[i];
        for (uint32_t slot = 0; slot < image->SlotCount(); ++slot)
            if (image->ListedAt(slot, entry) && !HeldAbove(entry.key, entry.keyLength, i + 1))
                ++count;
    }
    // The store's keys, less those an image holds (they answer from the image).
    long store = 0, shadowed = 0;
    if (UsesFastArray()) {
        store = static_cast<long>(fFastArray->NumKeys());
        std::vector<unsigned char> key(kMaxEntryBytes + 1);
        for (unsigned id = 0; id < fFastArray->NumIds(); ++id) {
            unsigned short length = 0;
            if (fFastArray->ValidId(id) &&
                fFastArray->GetData(id, key.data(), static_cast<unsigned>(key.size()), &length) &&
                HeldAbove(key.data(), length, 0))
                ++shadowed;
        }
    } else {
        store = fTable.NumItems();
        for (const HashItem* head : fTable.buckets)
            for (const HashItem* item = head; item; item = item->next) {
                const auto* key = static_cast<const ByteRunKey*>(item);
                if (HeldAbove(key->GetData(), key->GetLength(), 0)) ++shadowed;
            }
    }
    fLayeredKeys = count + store - shadowed;
    return fLayeredKeys;
}

}  // namespace quarbit_private
