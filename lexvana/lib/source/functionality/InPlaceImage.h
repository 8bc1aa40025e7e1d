/* SPDX-License-Identifier: MIT */
// InPlaceImage.h -- one compiled 3.0 dictionary used where its bytes lie: a read-only
// mapping of its file, or one buffer holding the bytes of a stream. Nothing is built from
// it: a lookup hashes the key, reads the slots of its probe run and compares the key with
// the record a matching tag names (a hit touches the slot's cache line and the record's
// first ones; a miss usually the slot's line alone).
//
// Nothing in the bytes is trusted. Opening checks the header (its own check value, the
// sizes, the slot table inside the file) and nothing per entry; every lookup checks the
// record offset and lengths it meets against the bytes there before it reads them, and
// never looks at more slots than the probe limit or the slot count. A damaged record is a
// miss. Whether a record's UTF-8 form may be handed out is checked at its first hit and
// remembered in private memory, one bit a slot. Values handed out share the image (striped shares,
// as the fast array's do), so the bytes live as long as the last value. Const operations change
// nothing and may run on any number of threads at once.
#ifndef QUARBIT_INPLACEIMAGE_H
#define QUARBIT_INPLACEIMAGE_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "InPlaceFormat.h"
#include "RefCount.h"
#include "UnicodeRun.h"

namespace oobe_platform {
class FileMapping;
class ZeroedPages;
}  // namespace oobe_platform

namespace quarbit_private {

class InPlaceImage : public RefCountObj {
public:
    // One record, as pointers into the image.
    struct Entry {
        const unsigned char* key = nullptr;
        uint32_t keyLength = 0;
        const unsigned char* utf8 = nullptr;  // the value in UTF-8
        uint32_t utf8Length = 0;
        const unsigned char* units = nullptr;  // the value in UTF-16, little-endian, 2-aligned
        uint32_t unitCount = 0;
    };

    // True when the first bytes (at least kAtMinor + 1 of them) name major version 3.
    static bool NamesThisForm(const unsigned char* bytes, size_t count);
    // True when `size` bytes at `bytes` (8-aligned) carry a header this reader accepts.
    static bool HeaderAccepted(const unsigned char* bytes, uint64_t size);

    // An image over the whole mapping, or null (the mapping freed) when its header is
    // refused. Count 0: the caller takes the first reference.
    static InPlaceImage* FromMapping(std::unique_ptr<oobe_platform::FileMapping> mapping);
    // The same over `size` bytes in `words` (owned from now on).
    static InPlaceImage* FromBytes(std::unique_ptr<uint64_t[]> words, uint64_t size);

    ~InPlaceImage() override;
    InPlaceImage(const InPlaceImage&) = delete;
    InPlaceImage& operator=(const InPlaceImage&) = delete;

    // The entry of `key`; false on a miss (also for a damaged record on its probe run).
    bool Find(const unsigned char* key, size_t length, Entry& entry) const {
        return FindSlot(key, length, entry) != kNoSlot;
    }
    // The same, and whether the entry's UTF-8 form may be handed out (Utf8Usable, false for
    // an empty value). A form found usable is remembered for its slot, so that later hits
    // of the key skip the check (the image's bytes never change while it is in use).
    bool FindForHandOut(const unsigned char* key, size_t length, Entry& entry,
                        bool& utf8Usable) const;
    // The value of an entry as a run that shares this image.
    UnicodeRun Value(const Entry& entry) const;
    // True when the entry's UTF-8 form may be handed out for its value: valid UTF-8 that
    // decodes to as many units as the UTF-16 form holds (a damaged file whose two forms
    // disagree otherwise is handed out from its UTF-16 form).
    static bool Utf8Usable(const Entry& entry);

    uint32_t SlotCount() const { return fSlotCount; }
    // The entry of slot `slot` when it holds one that lookups of its key find there; false
    // for a free slot, a damaged record, and a record lookups reach elsewhere or never (so
    // a walk over the slots yields every key once, with the value a lookup gives).
    bool ListedAt(uint32_t slot, Entry& entry) const;

    const unsigned char* Bytes() const { return fBytes; }
    uint64_t Size() const { return fSize; }

private:
    static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
    InPlaceImage(const unsigned char* bytes, uint64_t size);
    uint32_t FindSlot(const unsigned char* key, size_t length, Entry& entry) const;
    // The record at `offset8` x 8, checked against the file; false when it does not fit.
    bool RecordAt(uint32_t offset8, Entry& entry) const;

    const unsigned char* fBytes;
    uint64_t fSize;
    uint64_t fSeed;
    uint32_t fSlotCount;
    uint32_t fMask;
    uint32_t fProbeLimit;
    uint64_t fRecordsStart;
    std::unique_ptr<oobe_platform::FileMapping> fMapping;  // one of the two owns the bytes
    std::unique_ptr<uint64_t[]> fWords;
    // One bit a slot, set (atomically, by any thread) once the UTF-8 form of its record was
    // found usable; null when no memory could be had for it (every hit then checks). Marks
    // of kMarksInPages bytes or more are pages of their own, the system's zero pages until a
    // lookup marks a slot in them; smaller ones are heap words.
    static constexpr size_t kMarksInPages = size_t(64) << 10;
    std::unique_ptr<oobe_platform::ZeroedPages> fUsableMarkPages;
    std::unique_ptr<uint64_t[]> fUsableMarkWords;
    uint64_t* fUsableMarks = nullptr;
};

}  // namespace quarbit_private

#endif  // QUARBIT_INPLACEIMAGE_H
