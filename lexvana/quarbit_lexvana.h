/* SPDX-License-Identifier: MIT */
/* quarbit_lexvana.h -- the string values of the Lexvana string dictionary library.

   A quarbit::Lexvana is one looked-up dictionary text, held as UTF-16. It can tell whether
   it is empty, strip menu accelerator markers, and write itself out as a NUL-terminated
   string in UTF-8 or in the application's text encoding.

   The application's text encoding is the encoding named by the environment variable
   QEV_TEXT_ENCODING (any name iconv knows), else the codeset of the locale (LC_ALL, LC_CTYPE,
   LANG), else UTF-8. Characters it cannot represent are written as their closest form
   ("EUR" for the euro sign in ASCII) or "?".

   Encodings are chosen with a quarbit::EncodingInfo: useUTF8 = 1 selects UTF-8, 0 the
   application's text encoding; a null pointer means the application's text encoding.

   Failures are exceptions declared in quarbit_errors.h.

   Threads. Separate dictionaries and values on separate threads never interfere, also when
   values share their text with each other or with the dictionary they came from (the counts
   that keep shared text alive are thread-safe, and no lookup changes process-wide state
   without synchronisation). Beyond that, one fully loaded quarbit::Dictionary may be shared
   by many threads for lookups: Lookup, IsValid and the hand-outs of the values it returns
   (IsEmpty, GetCStringSize, GetCString), all at the same time. Its key iteration
   (HasMoreKey/NextKey) and Read stay one thread at a time. One handle is used by one thread
   at a time: RemoveAccelerators and EllipsisToHostEllipsis change it. A value stays valid
   after the dictionary it came from is destroyed. */
#ifndef QUARBIT_LEXVANA_H
#define QUARBIT_LEXVANA_H

#include <cstddef>

#include "qev_cxx17.h"  // needs C++17; says so clearly otherwise
#include "qev_export.h"
#include "quarbit_errors.h"
#include "quarbit_types.h"

namespace quarbit_private {
class Lexvana;
}

namespace quarbit {

class QEV_EXPORT Lexvana {
public:
    /* Makes a handle that owns its own copy of `value` (the text itself is shared, not
       copied). Handles are made by the library (quarbit::Dictionary lookups) and handed out
       by value; they cannot be copied or assigned. */
    explicit Lexvana(const quarbit_private::Lexvana& value);
    /* The same, taking the value over (no count moves). */
    explicit Lexvana(quarbit_private::Lexvana&& value);
    ~Lexvana();
    Lexvana(const Lexvana&) = delete;
    Lexvana& operator=(const Lexvana&) = delete;

    /* True when the text is empty. */
    bool IsEmpty() const;

    /* Adapts the ellipsis to the host's convention. On Linux the text is left as it is. */
    void EllipsisToHostEllipsis();

    /* Removes menu accelerator markers:
         "&File" -> "File"            a single '&' goes; the character after it stays
         "Save && Exit" -> "Save & Exit"
         "Fish & Chips" -> unchanged  an '&' followed by a space stays
         "A&" -> "A"                  a trailing '&' goes
         "Open (&O)" -> "Open "       "(&X)" goes whole; the space before it stays
         "Copy" SPACE U+0008 "Ctrl+C" -> "Copy"   a space followed by a backspace ends the text
       Other handles and dictionary entries that share the old text are not changed. Throws
       std::bad_alloc when memory runs out; the text is then unchanged. */
    void RemoveAccelerators();

    /* Bytes needed for the NUL-terminated string in the encoding `info` names, terminator
       included: 1 for an empty text. Returns 0 when the size cannot be found in the
       application's text encoding (a text whose encoded form is much longer than the text,
       such as "1/2" written for U+00BD in MacRoman); GetCString with that size then writes
       nothing. Throws quarbit_private::OSStatusException when no converter can be made for
       the application's text encoding. */
    size_t GetCStringSize(const EncodingInfo* info) const;

    /* Writes the text into dst, at most size - 1 bytes and a terminating NUL; size counts the
       whole buffer. UTF-8 is cut at a character boundary when it does not fit, and the
       application's encoding at a character boundary too.
       strict = false: a destination that is too small, or missing (dst null or size 0), is
       not an error; what fit is terminated.
       strict = true: a missing destination, or one too small for the text in the application's
       text encoding, throws HVErrException with quarbit::kHVErrBUFF (the part that fit is
       still terminated in dst).
       Whatever strict is, other failures throw: HVErrException with quarbit::kHVErrHuh when
       the text cannot be converted, quarbit_private::OSStatusException (size queries only).
       The caller owns dst. */
    void GetCString(char* dst, size_t size, bool strict, const EncodingInfo* info) const;

private:
    quarbit_private::Lexvana* impl; /* owned; never null */
};

}  // namespace quarbit

#endif /* QUARBIT_LEXVANA_H */
