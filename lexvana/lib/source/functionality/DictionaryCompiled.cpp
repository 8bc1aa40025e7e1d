// SPDX-License-Identifier: MIT
// DictionaryCompiled.cpp -- the compiled dictionary forms: the common header, the header
// text of the fast-array form, and the readers of the 1.0 and 1.5 hash-table tables.
//
// Files are outside input. Every count and length is checked against the bytes the stream
// still holds before it is used to allocate or index, so a damaged or hostile file yields
// an invalid dictionary, never a crash or an allocation out of proportion to the file.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Dictionary.h"
#include "DictionaryEntry.h"
#include "DictionaryReader.h"
#include "FastArray.h"
#include "LexvanaVersion.h"
#include "StreamSeek.h"
#include "UnicodeUtil.h"

namespace quarbit_private {
namespace {

constexpr int kTableFailed = -1;
constexpr int kTableUnknownVersion = 1;

// Reads from a stream while keeping count of the bytes it still holds. For a stream that
// cannot tell its size (a pipe), a claimed length is read in bounded pieces instead, so
// memory grows only with the bytes that really arrive.
class CountedInput {
public:
    explicit CountedInput(std::istream& in) : fIn(in), fKnown(false), fRemaining(0) {
        const std::istream::pos_type here = in.tellg();
        if (here == std::istream::pos_type(-1)) {
            in.clear();
            return;
        }
        in.seekg(0, std::ios::end);
        const std::istream::pos_type end = in.tellg();
        if (!SeekBack(in, here) || end == std::istream::pos_type(-1) || end < here) {
            in.clear();
            return;
        }
        fKnown = true;
        fRemaining = static_cast<uint64_t>(end - here);
    }

    // True when `count` more bytes may still be there.
    bool Holds(uint64_t count) const { return !fKnown || count <= fRemaining; }
    // The bytes still there, when the stream can tell (0 when it cannot).
    uint64_t KnownRemaining() const { return fKnown ? fRemaining : 0; }

    // Exactly `count` bytes into `out` (which has room for them), or false.
    bool Read(void* out, size_t count) {
        if (!Holds(count)) return false;
        if (count == 0) return true;
        fIn.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
        const uint64_t got = static_cast<uint64_t>(fIn.gcount());
        if (fKnown) fRemaining -= got <= fRemaining ? got : fRemaining;
        return got == count && !fIn.fail();
    }

    // Exactly `count` bytes into `out`, resized to them, or false.
    bool ReadBytes(std::vector<unsigned char>& out, uint64_t count) {
        if (!Holds(count) || count > SIZE_MAX) return false;
        if (fKnown) {
            out.resize(static_cast<size_t>(count));
            return Read(out.data(), out.size());
        }
        constexpr size_t kPiece = 1 << 16;
        out.clear();
        while (out.size() < count) {
            const size_t piece =
                static_cast<size_t>(std::min<uint64_t>(kPiece, count - out.size()));
            const size_t at = out.size();
            out.resize(at + piece);
            if (!Read(out.data() + at, piece)) return false;
        }
        return true;
    }

    template <typename T>
    bool ReadHost(T& value) {
        return Read(&value, sizeof value);
    }

    bool ReadBE32(uint32_t& value) {
        unsigned char b[4];
        if (!Read(b, 4)) return false;
        value = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
        return true;
    }

    // `count` big-endian words, the claim checked first.
    bool ReadBE32Array(std::vector<uint32_t>& out, uint64_t count) {
        std::vector<unsigned char> bytes;
        if (count > SIZE_MAX / 4 || !ReadBytes(bytes, count * 4)) return false;
        out.resize(static_cast<size_t>(count));
        for (size_t i = 0; i < out.size(); ++i) {
            const unsigned char* b = &bytes[i * 4];
            out[i] = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
        }
        return true;
    }

private:
    std::istream& fIn;
    bool fKnown;
    uint64_t fRemaining;
};

// The value of one stored entry as UTF-16 bytes in host order: converted from the encoding
// the header's byte names (1: UTF-8), or taken as UTF-16 (host order in 1.0, big-endian in
// 1.5). Returns false when the bytes cannot be decoded. `value` is set to the decoded bytes:
// `stored` itself when they need no change, else `out`.
bool DecodeValue(const std::vector<unsigned char>& stored, char encoding, bool bigEndianUnits,
                 std::vector<unsigned char>& out, const std::vector<unsigned char>*& value) {
    value = &out;
    if (encoding != 0) {
        EncodingInfo info{
            static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(encoding)))};
        try {
            const size_t units = UnicodeUtil::ToUnicodeSize(stored.data(), stored.size(), &info);
            // A conversion never yields more units than it has bytes to decode; a size query
            // that claims more is not trusted with an allocation.
            if (units > stored.size()) return false;
            // Owns the buffer's array, whichever one it is when the conversion returns or
            // throws (StringToUnicode may replace it when it grows the buffer).
            struct Holder {
                Buffer<uint16_t> buffer;
                ~Holder() { delete[] buffer.data; }
            } holder{{new uint16_t[units == 0 ? 1 : units], units == 0 ? 1 : units, 0}};
            Buffer<uint16_t>& buffer = holder.buffer;
            UnicodeUtil::StringToUnicode(stored.data(), stored.size(), buffer, &info);
            const size_t kept = std::min(units, buffer.length);
            out.resize(kept * 2);
            if (kept != 0) std::memcpy(out.data(), buffer.data, kept * 2);
        } catch (const HVErrException&) {
            return false;
        } catch (const OSStatusException&) {
            return false;
        }
        return true;
    }
    if (!(bigEndianUnits && quarbit::setEndian(quarbit::kBigEndian))) {
        value = &stored;
        return true;
    }
    out.resize(stored.size());
    // Whole units are swapped; an odd last byte stays and is not counted as a unit.
    size_t i = 0;
    for (; i + 1 < stored.size(); i += 2) {
        out[i] = stored[i + 1];
        out[i + 1] = stored[i];
    }
    if (i < stored.size()) out[i] = stored[i];
    return true;
}

// Makes the entry of one key and stored value and stages it in the current record; false
// when the value cannot be decoded.
bool StageStoredEntry(HashTable<ByteRunKey, DictionaryEntry>& table, StagedTable& staged,
                      const std::vector<unsigned char>& key,
                      const std::vector<unsigned char>& stored, char encoding, bool bigEndianUnits,
                      std::vector<unsigned char>& decoded) {
    const std::vector<unsigned char>* value;
    if (!DecodeValue(stored, encoding, bigEndianUnits, decoded, value)) return false;
    staged.Take(table.MakeEntry(key.data(), key.size(), value->data(), value->size()));
    return true;
}

}  // namespace

int HashTable<ByteRunKey, DictionaryEntry>::Read(std::istream& in, char major, char minor,
                                                 char encoding) {
    StagedTable staged;
    const int result = Stage(in, major, minor, encoding, staged);
    if (result == 0) Commit(staged);
    return result;
}

int HashTable<ByteRunKey, DictionaryEntry>::read_ver10(std::istream& in, char encoding) {
    StagedTable staged;
    const int result = stage_ver10(in, encoding, staged);
    if (result == 0) Commit(staged);
    return result;
}

int HashTable<ByteRunKey, DictionaryEntry>::read_ver15(std::istream& in, char encoding) {
    StagedTable staged;
    const int result = stage_ver15(in, encoding, staged);
    if (result == 0) Commit(staged);
    return result;
}

int HashTable<ByteRunKey, DictionaryEntry>::Stage(std::istream& in, char major, char minor,
                                                  char encoding, StagedTable& staged) {
    if (!(major == 1 && (minor == 5 || minor == 0))) return kTableUnknownVersion;
    return minor == 5 ? stage_ver15(in, encoding, staged) : stage_ver10(in, encoding, staged);
}

StagedTable::~StagedTable() {
    for (Record& record : records) {
        for (HashItem* entry = record.first; entry != nullptr;) {
            HashItem* next = entry->next;
            delete entry;
            entry = next;
        }
    }
}

void HashTable<ByteRunKey, DictionaryEntry>::Commit(StagedTable& staged) noexcept {
    // An index that could not be made before is tried anew from the chains afterwards.
    const bool rebuild = !indexed;
    // The slots' ids tell this read's records apart: numbers a text load left there go.
    if (idsNumberEntries) {
        index.ClearIds();
        idsNumberEntries = false;
    }
    ReserveReadEntries(staged.entries);
    // Each record's entries go in file order ahead of what their bucket held, so that a
    // later record's entry of a key answers before an earlier one's, and within a record
    // the first entry of a key answers.
    for (StagedTable::Record& record : staged.records) {
        BeginReadRecord();
        if (record.first == nullptr) continue;
        for (HashItem* entry = record.first; entry != nullptr; entry = entry->next)
            IndexReadEntry(entry, record.bucket);
        record.last->next = buckets[record.bucket];
        buckets[record.bucket] = record.first;
        record.first = record.last = nullptr;
    }
    staged.records.clear();
    staged.entries = 0;
    FinishRead(rebuild);
}

int HashTable<ByteRunKey, DictionaryEntry>::stage_ver10(std::istream& in, char encoding,
                                                        StagedTable& staged) {
    CountedInput input(in);
    uint16_t recordCount;
    if (!input.ReadHost(recordCount)) return kTableFailed;
    if (recordCount == 0) return 0;  // no directory, no entries
    constexpr size_t kRecordBytes = 6;
    std::vector<unsigned char> directory;
    if (!input.ReadBytes(directory, uint64_t(recordCount) * kRecordBytes)) return kTableFailed;
    auto bucketOf = [&](size_t i) {
        uint16_t b;
        std::memcpy(&b, &directory[i * kRecordBytes], 2);
        return b;
    };
    auto positionOf = [&](size_t i) {
        uint32_t p;
        std::memcpy(&p, &directory[i * kRecordBytes + 2], 4);
        return p;
    };
    // Every record but the end record names a bucket; refuse the file before making
    // anything when one is out of range.
    for (size_t i = 0; i + 1 < recordCount; ++i) {
        if (bucketOf(i) >= kBucketCount) return kTableFailed;
    }
    staged.records.reserve(recordCount - 1u);
    std::vector<unsigned char> key, stored, decoded;
    uint32_t pos = positionOf(0);
    for (size_t i = 0; i + 1 < recordCount; ++i) {
        const unsigned bucket = bucketOf(i);
        staged.BeginRecord(static_cast<uint16_t>(bucket));
        const uint32_t end = positionOf(i + 1);
        // Each entry takes at least 16 bytes of the stream, so the loop ends with the file.
        while (pos < end) {
            uint64_t keyLength, valueLength;
            if (!input.ReadHost(keyLength) || !input.ReadBytes(key, keyLength)) return kTableFailed;
            if (!input.ReadHost(valueLength) || !input.ReadBytes(stored, valueLength))
                return kTableFailed;
            pos = static_cast<uint32_t>(pos + 16 + keyLength + valueLength);
            if (!StageStoredEntry(*this, staged, key, stored, encoding, false, decoded))
                return kTableFailed;
        }
    }
    return 0;
}

int HashTable<ByteRunKey, DictionaryEntry>::stage_ver15(std::istream& in, char encoding,
                                                        StagedTable& staged) {
    CountedInput input(in);
    uint32_t recordCount;
    if (!input.ReadBE32(recordCount)) return kTableFailed;
    if (recordCount == 0) return 0;
    std::vector<uint32_t> ends;
    if (!input.ReadBE32Array(ends, recordCount)) return kTableFailed;
    const uint32_t wordCount = ends[recordCount - 1];
    // Two length words per entry; no record may reach past the lengths table.
    if (wordCount % 2 != 0) return kTableFailed;
    for (uint32_t e : ends) {
        if (e > wordCount) return kTableFailed;
    }
    std::vector<uint32_t> lengths;
    if (!input.ReadBE32Array(lengths, wordCount)) return kTableFailed;
    std::vector<unsigned char> bucketBytes;
    if (!input.ReadBytes(bucketBytes, uint64_t(recordCount) * 2)) return kTableFailed;
    std::vector<uint16_t> buckets(recordCount);
    for (size_t i = 0; i < recordCount; ++i) {
        buckets[i] = static_cast<uint16_t>((bucketBytes[i * 2] << 8) | bucketBytes[i * 2 + 1]);
        if (buckets[i] >= kBucketCount) return kTableFailed;
    }
    // The entries' bytes must all be there before the first one is made.
    uint64_t entryBytes = 0;
    for (uint32_t length : lengths) entryBytes += length;
    if (!input.Holds(entryBytes)) return kTableFailed;
    // The ends, read whole, bound the records to come.
    staged.records.reserve(recordCount);
    std::vector<unsigned char> key, stored, decoded;
    uint32_t k = 0;
    for (size_t i = 0; i < recordCount; ++i) {
        staged.BeginRecord(buckets[i]);
        while (k < ends[i]) {
            if (!input.ReadBytes(key, lengths[k]) || !input.ReadBytes(stored, lengths[k + 1])) {
                return kTableFailed;
            }
            k += 2;
            if (!StageStoredEntry(*this, staged, key, stored, encoding, true, decoded))
                return kTableFailed;
        }
    }
    return 0;
}

void Dictionary::Read(std::istream& stream) {
    fReport.form = DictionaryForm::kCompiled;
    CountedInput input(stream);
    char magic[kMagicLength];
    if (!input.Read(magic, kMagicLength) || std::memcmp(magic, lbfidstr, kMagicLength) != 0) {
        fValid = false;
        return;
    }
    // A file that ends inside its header is refused as a whole.
    signed char version[3];  // major, minor, encoding
    for (int i = 0; i < 3; ++i) {
        if (!input.Read(&version[i], 1)) {
            fValid = false;
            return;
        }
        if (i == 0) fReport.major = static_cast<unsigned char>(version[0]);
        if (i == 1) fReport.minor = static_cast<unsigned char>(version[1]);
    }
    const signed char major = version[0], minor = version[1];
    const char encoding = static_cast<char>(version[2]);
    if (static_cast<unsigned char>(major) == inplace::kMajor) {
        unsigned char head[kMagicLength + 3];
        std::memcpy(head, magic, kMagicLength);
        std::memcpy(head + kMagicLength, version, 3);
        ReadInPlace(stream, head);
        return;
    }
    // Any other compiled form treats the 3.0 images read before as any entries: their entries
    // go into the store first, under the images, which give way once this file is stored.
    if (!CarryImages()) return;
    quarbit::EndianT order = quarbit::kNativeEndian;
    if (major >= 2 && minor >= 1) {
        unsigned char orderByte;
        if (!input.Read(&orderByte, 1)) {
            fValid = false;
            return;
        }
        order = (orderByte & 1) ? quarbit::kBigEndian : quarbit::kLittleEndian;
    }
    fReport.byteOrder = order;

    if (major == 2 && minor >= 0) {
        uint32_t textLength;
        std::vector<unsigned char> text;
        if (!input.ReadHost(textLength)) {
            fValid = false;
            return;
        }
        if (quarbit::setEndian(order)) textLength = __builtin_bswap32(textLength);
        if (!input.ReadBytes(text, textLength)) {
            fValid = false;
            return;
        }
        if (ReadFastArrayForm(stream, encoding, order, text)) ReleaseImages();
        return;
    }
    if (ReadTableForm(stream, major, minor, encoding)) ReleaseImages();
}

bool Dictionary::ReadFastArrayForm(std::istream& stream, char encoding, quarbit::EndianT order,
                                   const std::vector<unsigned char>& text) {
    // Everything is made before the dictionary changes: the header text and, with the hash
    // table in use, a new fast array holding its entries (which the block is then read over
    // as over any entries of that store, merged or appended by its base id). When they
    // cannot all move, nothing of this file is stored.
    const bool carrying = !UsesFastArray();
    std::vector<const DictionaryEntry*> carried;
    if (carrying && !TableFitsFastArray(&carried)) {
        fReport.layering = Layering::kRefused;
        fValid = false;
        return false;
    }
    std::unique_ptr<char[]> headerText(new char[text.size() + 1]);
    if (!text.empty()) std::memcpy(headerText.get(), text.data(), text.size());
    headerText[text.size()] = 0;
    RefCountPtr<FastArray> store(carrying ? CarriedFastArray(carried) : fFastArray);
    // The store is changed only by a block read whole; a damaged one leaves it as it was.
    if (store->Read(stream, encoding, order) != kReadOk) {
        fValid = false;
        return false;
    }

    // Commit: nothing below can fail.
    delete[] fHeaderText;
    fHeaderText = headerText.release();
    if (carrying) {
        ClearTable();
        UseFastArray(store.get());
        if (!carried.empty()) fReport.layering = Layering::kCarried;
    }
    fStoreMajor = 2;
    fStoreMinor = 7;
    return true;
}

bool Dictionary::ReadTableForm(std::istream& stream, signed char major, signed char minor,
                               char encoding) {
    // The table is read whole before anything changes; -1 (cut short or damaged) and any
    // other result (a version this library does not know) leave the dictionary as it was.
    StagedTable staged;
    if (fTable.Stage(stream, major, minor, encoding, staged) != 0) {
        fValid = false;
        return false;
    }
    // With the fast array in use the table is empty; the fast array's entries go behind
    // this file's, so that the file's values answer first, as a 1.x table read over a hash
    // table does. They are made first; when they cannot all move, nothing of this file is
    // kept.
    const bool fromFastArray = UsesFastArray();
    CarriedEntries carried;
    RefCountPtr<FastArray> emptied;
    if (fromFastArray && fFastArray->NumIds() != 0) {
        if (!FastArrayFitsTable()) {
            fReport.layering = Layering::kRefused;
            fValid = false;
            return false;
        }
        PrepareCarryIntoTable(carried);
        emptied = FastArray::Make();
    }

    // Commit: nothing below can fail.
    if (fromFastArray) ClearTable();
    fTableIndexStale = true;
    fTable.Commit(staged);
    if (emptied) {
        CommitCarryIntoTable(carried);
        UseFastArray(emptied.get());
        fReport.layering = Layering::kCarried;
    }
    fStoreMajor = 1;
    fStoreMinor = static_cast<unsigned char>(minor);
    return true;
}

}  // namespace quarbit_private
