// SPDX-License-Identifier: MIT
// UnicodeUtil.cpp -- the conversion facade: sizes buffers, calls the procedure slots,
// terminates the byte strings it writes and turns error codes into HVErrException.
#include "UnicodeUtil.h"

#include <algorithm>

#include "Buffer.h"
#include "LexvanaVersion.h"

namespace quarbit_private {

// Constant-initialised, so they hold their values before any code of the library runs.
EncodingInfo* const UnicodeUtil::sDefaultEncoding = nullptr;
const ToUnicodeSizeProcPtr UnicodeUtil::sToUnicodeSizeProc = &UnicodeConversion::ToUnicodeSize;
const ConvertToUnicodeProcPtr UnicodeUtil::sConvertToUnicodeProc =
    &UnicodeConversion::ConvertToUnicode;
const FromUnicodeSizeProcPtr UnicodeUtil::sFromUnicodeSizeProc =
    &UnicodeConversion::FromUnicodeSize;
const ConvertFromUnicodeProcPtr UnicodeUtil::sConvertFromUnicodeProc =
    &UnicodeConversion::ConvertFromUnicode;

namespace {
const EncodingInfo* resolve(const EncodingInfo* info) {
    return info != nullptr ? info : UnicodeUtil::sDefaultEncoding;
}
}  // namespace

size_t UnicodeUtil::StringLength(const uint16_t* text) {
    if (text == nullptr) return 0;
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

size_t UnicodeUtil::ToUnicodeSize(const unsigned char* bytes, size_t count,
                                  const EncodingInfo* info) {
    size_t units = 0;
    const uint64_t code = sToUnicodeSizeProc(bytes, count, &units, resolve(info));
    if (code != 0) throw HVErrException(code);
    return units;
}

void UnicodeUtil::StringToUnicode(const unsigned char* bytes, size_t count, Buffer<uint16_t>& out,
                                  const EncodingInfo* info) {
    info = resolve(info);
    const size_t units = ToUnicodeSize(bytes, count, info);
    if (out.capacity < units) out.Grow(units);
    const uint64_t code = sConvertToUnicodeProc(bytes, count, out.data, units, info);
    out.length = units;  // also on failure: callers see the predicted length
    if (code != 0) throw HVErrException(code);
}

size_t UnicodeUtil::FromUnicodeSize(const uint16_t* units, size_t count, const EncodingInfo* info) {
    size_t bytes = 0;
    const uint64_t code = sFromUnicodeSizeProc(units, count, &bytes, resolve(info));
    if (code != 0) throw HVErrException(code);
    return bytes;
}

void UnicodeUtil::UnicodeToCString(const uint16_t* units, size_t count, char* dst, size_t size,
                                   const EncodingInfo* info) {
    if (dst == nullptr || size == 0) throw HVErrException(kHVErrBUFF);
    size_t written = 0;
    // One byte always stays free for the terminator.
    const uint64_t code = sConvertFromUnicodeProc(
        units, count, reinterpret_cast<unsigned char*>(dst), size - 1, &written, resolve(info));
    // Terminated on every path, so even a failed conversion never leaves an open string.
    dst[std::min(written, size - 1)] = '\0';
    if (code != 0) throw HVErrException(code);
}

}  // namespace quarbit_private
