/* SPDX-License-Identifier: MIT */
// UnicodeRun.h -- the value type of the dictionaries: an immutable run of UTF-16 code units.
//
// The units are the bytes of one shared ByteRun taken two at a time in host byte order;
// copies share the bytes. Every default-made run shares one process-wide empty body, which
// is immortal: making and dropping empty runs changes no shared state, on any thread.
#ifndef QUARBIT_UNICODERUN_H
#define QUARBIT_UNICODERUN_H

#include <ostream>

#include "ByteRun.h"
#include "quarbit_types.h"

namespace quarbit_private {

class UnicodeRun {
public:
    // The shared empty run.
    UnicodeRun() : run(ByteRunValue::Empty()) {}
    // Copies byteCount bytes; a trailing odd byte is kept but not counted as a unit.
    UnicodeRun(const unsigned char* bytes, unsigned long byteCount);
    // Copies count code units (2 * count bytes). Throws std::bad_alloc when that overflows.
    UnicodeRun(const unsigned short* units, unsigned long count);
    // Shows `byteCount` bytes at `bytes` (2-byte aligned), kept alive and unchanged by
    // `keeper` as long as any share of it is held; takes one share and copies nothing.
    UnicodeRun(const RefCountObj* keeper, const unsigned char* bytes, size_t byteCount)
        : run(keeper, bytes, byteCount) {}
    UnicodeRun(const UnicodeRun& other) = default;
    UnicodeRun(UnicodeRun&& other) noexcept = default;
    UnicodeRun& operator=(const UnicodeRun& other);
    UnicodeRun& operator=(UnicodeRun&& other) noexcept {
        run = std::move(other.run);
        return *this;
    }
    ~UnicodeRun() = default;

    // The code units (host order); null for an empty run. Bodies come from new[], which
    // aligns them for any scalar type; stores hand out their own bytes only where they are
    // 2-byte aligned.
    const unsigned short* GetData() const {
        return reinterpret_cast<const unsigned short*>(run.GetData());
    }
    // The number of code units: the byte length divided by two.
    unsigned long GetLength() const { return run.GetLength() / 2; }
    // True when the run holds no bytes at all.
    bool IsEmpty() const { return run.GetLength() == 0; }
    // The shared bytes.
    const ByteRun& GetByteRun() const { return run; }

    // Writes the run and returns a byte count:
    //  - binary false (text form): the units with carriage return, line feed and quotation
    //    mark escaped as \r, \n, \", then the units '"' and line feed; all 16-bit host
    //    order. Returns the bytes of the (escaped) value, without the last 4 bytes.
    //  - binary true with info: the text converted to the encoding info names (UTF-8 or the
    //    application's text encoding), without a terminator. Returns the bytes written.
    //    Conversion failures throw HVErrException.
    //  - binary true without info: the raw bytes; returns the byte length.
    unsigned Serialize(std::ostream& out, bool binary, const quarbit::EncodingInfo* info) const;

    // The handle of the shared empty run, made on first use (thread-safe).
    static const ByteRun& EmptyRunInstance();

private:
    ByteRun run;
};

}  // namespace quarbit_private

#endif  // QUARBIT_UNICODERUN_H
