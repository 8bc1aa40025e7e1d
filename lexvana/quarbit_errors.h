/* SPDX-License-Identifier: MIT */
/* quarbit_errors.h -- the exceptions of the Lexvana string dictionary library.

   Text conversion (quarbit::Lexvana::GetCString and GetCStringSize, dictionary lookups with
   default texts, reading dictionaries in the application's text encoding) reports failures
   by throwing one of the two classes below, by value; catch them by reference. Nothing else
   is thrown but std::bad_alloc when memory runs out. */
#ifndef QUARBIT_ERRORS_H
#define QUARBIT_ERRORS_H

#include <cstdint>

#include "qev_cxx17.h"  // needs C++17; says so clearly otherwise
#include "qev_export.h"

/* A conversion error. GetErrorCode() is one of the four-character codes below, four ASCII
   letters packed big-endian into the low 32 bits. */
class QEV_EXPORT HVErrException {
public:
    explicit HVErrException(uint64_t code) : fCode(code) {}
    uint64_t GetErrorCode() const { return fCode; }

private:
    uint64_t fCode;
};

namespace quarbit {

/* 'BUFF': no destination was given, or it is too small for the text in the application's
   text encoding (the part that fit is then terminated in the destination). */
constexpr uint64_t kHVErrBUFF = 0x42554646;
/* 'PARM': a UTF-16 destination is too small for the decoded UTF-8 text (nothing written). */
constexpr uint64_t kHVErrPARM = 0x5041524D;
/* 'huh?': any other failure: bytes that are not valid in the selected encoding (malformed
   UTF-8, for instance), or a converter for the application's encoding that cannot be made. */
constexpr uint64_t kHVErrHuh = 0x6875683F;

}  // namespace quarbit

namespace quarbit_private {

/* Thrown out of a size query (GetCStringSize, and sizing a byte string for conversion) when
   no converter can be made for the application's text encoding, for instance when
   QEV_TEXT_ENCODING names an encoding that iconv does not know. GetStatus() is the
   converter's status, a negative number. */
class QEV_EXPORT OSStatusException {
public:
    explicit OSStatusException(int32_t status) : fStatus(status) {}
    int32_t GetStatus() const { return fStatus; }

private:
    int32_t fStatus;
};

}  // namespace quarbit_private

#endif /* QUARBIT_ERRORS_H */
