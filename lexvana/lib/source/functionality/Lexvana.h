/* SPDX-License-Identifier: MIT */
// Lexvana.h -- the library's own string value: a looked-up dictionary text held as a shared
// UTF-16 run, which can strip menu accelerator markers and hand itself out as a
// NUL-terminated string in UTF-8 or the application's text encoding.
#ifndef LEXVANA_LEXVANA_H
#define LEXVANA_LEXVANA_H

#include <cstddef>
#include <utility>

#include "UnicodeRun.h"
#include "quarbit_types.h"

namespace quarbit_private {

class Lexvana {
public:
    // The empty string; shares the library's empty run.
    Lexvana() = default;
    // Holds `run`; the value is shared, not copied.
    explicit Lexvana(const UnicodeRun& run) : run(run) {}
    explicit Lexvana(UnicodeRun&& run) noexcept : run(std::move(run)) {}
    // Holds `run` and, beside it, `utf8Length` bytes at `utf8` that are exactly the UTF-8
    // hand-out of its text (valid UTF-8, an unpaired surrogate as "?"), kept alive and
    // unchanged by the same keeper as the run's bytes; the UTF-8 hand-outs then copy them
    // instead of converting. A compiled 3.0 file stores its values so.
    Lexvana(UnicodeRun&& run, const unsigned char* utf8, size_t utf8Length) noexcept
        : run(std::move(run)), utf8(utf8), utf8Length(utf8Length) {}
    // `count` bytes decoded to UTF-16 in the encoding `info` names (null: the application's
    // text encoding). Throws HVErrException for bytes that cannot be decoded, and
    // OSStatusException when no converter for the application's encoding can be made.
    Lexvana(const unsigned char* bytes, size_t count, const quarbit::EncodingInfo* info);
    // Copies and assignments share the value.
    Lexvana(const Lexvana&) = default;
    Lexvana(Lexvana&&) noexcept = default;
    Lexvana& operator=(const Lexvana&) = default;
    Lexvana& operator=(Lexvana&&) noexcept = default;
    Lexvana& operator=(const UnicodeRun& value) {
        run = value;
        utf8 = nullptr;
        utf8Length = 0;
        return *this;
    }

    // The bytes decoded into a new run, through a scratch buffer of `count` units that grows
    // when the text needs more; the scratch buffer is freed on every path.
    static UnicodeRun StringToPooledUnicode(const unsigned char* bytes, size_t count,
                                            const quarbit::EncodingInfo* info);

    const UnicodeRun& GetRun() const { return run; }
    // True when the text has no UTF-16 unit.
    bool IsEmpty() const { return run.GetLength() == 0; }

    // Linux desktops write the ellipsis as the character U+2026 or as three dots, as the
    // dictionaries do; the text is left as it is.
    void EllipsisToHostEllipsis() {}

    // Strips menu accelerator markers: "&File" -> "File", "Save && Exit" -> "Save & Exit",
    // "Open (&O)" -> "Open ", a trailing '&' goes, "& " stays; a space followed by U+0008
    // ends the text. When something changes, the string gets a new value and other holders
    // of the old one keep it; a text without markers keeps its value. Throws std::bad_alloc
    // with the old value kept.
    void RemoveAccelerators();

    // Bytes of the NUL-terminated string in the encoding `info` names, terminator included:
    // 1 for the empty text, 0 when the application-encoding size query fails (the text does
    // not fit its scratch area). Throws OSStatusException when no converter can be made.
    size_t BackDoorGetCStringSize(const quarbit::EncodingInfo* info) const;

    // Writes at most size - 1 bytes of text and a terminator into dst. With strict false a
    // destination that is too small (or missing) is not an error: the part that fit is
    // terminated. With strict true it throws HVErrException 'BUFF' in the application's text
    // encoding; in UTF-8 the text is cut at a character boundary either way. Every other
    // conversion failure throws (HVErrException, OSStatusException) whatever strict is.
    void BackDoorGetCString(char* dst, size_t size, bool strict,
                            const quarbit::EncodingInfo* info) const;

private:
    // The known UTF-8 hand-out into dst (size > 0 bytes), cut at a character boundary and
    // terminated; false when it was cut.
    bool CopyUtf8(char* dst, size_t size) const;
    UnicodeRun run;
    const unsigned char* utf8 = nullptr;  // the text's UTF-8 hand-out, when known
    size_t utf8Length = 0;
};

}  // namespace quarbit_private

#endif  // LEXVANA_LEXVANA_H
