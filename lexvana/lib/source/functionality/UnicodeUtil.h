/* SPDX-License-Identifier: MIT */
// UnicodeUtil.h -- conversion between the library's UTF-16 texts and byte strings in UTF-8
// or the application's text encoding: the facade every part of the dictionary library
// calls, the four conversion procedure slots, the default procedures and their converters.
//
// Private to the library. Failures inside travel as codes; the facade turns every nonzero
// code into an HVErrException.
#ifndef LEXVANA_UNICODE_UTIL_H
#define LEXVANA_UNICODE_UTIL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "quarbit_errors.h"  // HVErrException, OSStatusException, the error codes

namespace oobe_platform {
class TextConverter;
}

// The conversion layer's own encoding descriptor. Callers holding a quarbit::EncodingInfo
// copy its useUTF8 into one of these (zero-extended) and pass its address; a null pointer
// means the application's text encoding.
//   Size procedures:       any nonzero useUTF8 selects UTF-8.
//   Conversion procedures: only useUTF8 == 1 selects UTF-8; every other value selects the
//                          application's text encoding (so 2 sizes as UTF-8 but converts in
//                          the application's encoding).
struct EncodingInfo {
    uint64_t useUTF8;
};

namespace quarbit_private {

// Both spellings name the same types; inside quarbit_private the global ones win over
// quarbit::EncodingInfo even where a using-directive brings quarbit in.
using ::EncodingInfo;
using ::HVErrException;

// Error codes: four ASCII letters packed big-endian into the low 32 bits.
using quarbit::kHVErrBUFF;  // 'BUFF' no destination, or it is too small
using quarbit::kHVErrHuh;   // 'huh?' any other converter failure, invalid input
using quarbit::kHVErrPARM;  // 'PARM' UTF-16 destination too small for the UTF-8 text

// OSStatusException (quarbit_errors.h) carries a status of the platform text converter
// (oobe_platform::kTextStatus...). ToUnicode and FromUnicode throw it; the conversion
// procedures turn it into a code, and it leaves UnicodeUtil only when a converter cannot be
// created during a size query.

template <typename T>
struct Buffer;

// The four procedure kinds. Each returns 0 or an error code.
//   bytes, byte count, out: UTF-16 units, descriptor
typedef uint64_t (*ToUnicodeSizeProcPtr)(const unsigned char* bytes, size_t count, size_t* units,
                                         const EncodingInfo* info);
//   bytes, byte count, out units, capacity in units, descriptor
typedef uint64_t (*ConvertToUnicodeProcPtr)(const unsigned char* bytes, size_t count, uint16_t* out,
                                            size_t capacity, const EncodingInfo* info);
//   units, unit count, out: bytes including a terminator, descriptor
typedef uint64_t (*FromUnicodeSizeProcPtr)(const uint16_t* units, size_t count, size_t* bytes,
                                           const EncodingInfo* info);
//   units, unit count, out bytes, capacity in bytes, out: bytes written, descriptor
typedef uint64_t (*ConvertFromUnicodeProcPtr)(const uint16_t* units, size_t count,
                                              unsigned char* out, size_t capacity, size_t* written,
                                              const EncodingInfo* info);

// The facade. A null descriptor is replaced by sDefaultEncoding (null as well, so the
// application's text encoding applies).
class UnicodeUtil {
public:
    // Units before the first 0 unit.
    static size_t StringLength(const uint16_t* text);

    // UTF-16 units that `count` bytes decode to. Throws HVErrException with the procedure's
    // code (malformed input gives kHVErrHuh); OSStatusException when the application-encoding
    // converter cannot be created.
    static size_t ToUnicodeSize(const unsigned char* bytes, size_t count, const EncodingInfo* info);

    // Decodes `count` bytes into out, growing it when its capacity is short; out.length is
    // set to the predicted unit count even when the conversion then throws HVErrException.
    static void StringToUnicode(const unsigned char* bytes, size_t count, Buffer<uint16_t>& out,
                                const EncodingInfo* info);

    // Bytes of the NUL-terminated encoded form of `count` units, terminator included (1 for
    // an empty text). 0 when the text does not fit the application-encoding size query's
    // scratch area or cannot be converted.
    static size_t FromUnicodeSize(const uint16_t* units, size_t count, const EncodingInfo* info);

    // Writes the encoded form of `count` units into dst (size bytes, terminator included) and
    // terminates it. Throws HVErrException kHVErrBUFF when dst is null or size is 0, and in
    // the application's encoding when the text does not fit (the part that fit is then
    // terminated in dst). In UTF-8 a text that does not fit is cut at a character boundary
    // without an error. Other failures throw their code; dst's content is then undefined.
    static void UnicodeToCString(const uint16_t* units, size_t count, char* dst, size_t size,
                                 const EncodingInfo* info);

    static EncodingInfo* const sDefaultEncoding;
    static const ToUnicodeSizeProcPtr sToUnicodeSizeProc;
    static const ConvertToUnicodeProcPtr sConvertToUnicodeProc;
    static const FromUnicodeSizeProcPtr sFromUnicodeSizeProc;
    static const ConvertFromUnicodeProcPtr sConvertFromUnicodeProc;
};

// The default procedures bound into UnicodeUtil's slots. UTF-8 is handled by the library's
// own strict codec; the application's text encoding by ToUnicode and FromUnicode.
class UnicodeConversion {
public:
    // Returns 0, or kHVErrHuh for input that is not valid in the selected encoding. Lets
    // OSStatusException pass when the converter cannot be created.
    static uint64_t ToUnicodeSize(const unsigned char* bytes, size_t count, size_t* units,
                                  const EncodingInfo* info);
    // kHVErrPARM (nothing written) when UTF-8 text needs more than capacity units; kHVErrBUFF
    // when application-encoding text does not fit; kHVErrHuh for any other failure.
    static uint64_t ConvertToUnicode(const unsigned char* bytes, size_t count, uint16_t* out,
                                     size_t capacity, const EncodingInfo* info);
    // Returns 0; *bytes is 0 when the application-encoding size query fails. Lets
    // OSStatusException pass when the converter cannot be created.
    static uint64_t FromUnicodeSize(const uint16_t* units, size_t count, size_t* bytes,
                                    const EncodingInfo* info);
    // UTF-8: writes the whole characters that fit, returns 0. Application encoding:
    // kHVErrBUFF when the text does not fit (*written is what fit), kHVErrHuh for any other
    // failure. A null `units` writes nothing and returns 0.
    static uint64_t ConvertFromUnicode(const uint16_t* units, size_t count, unsigned char* out,
                                       size_t capacity, size_t* written, const EncodingInfo* info);
};

// Converter from the application's text encoding to UTF-16, made for one call.
class ToUnicode {
public:
    // Throws OSStatusException when the converter cannot be created.
    ToUnicode();
    ~ToUnicode();
    ToUnicode(const ToUnicode&) = delete;
    ToUnicode& operator=(const ToUnicode&) = delete;

    // UTF-16 units that exactly `count` bytes decode to. Throws OSStatusException when the
    // bytes are not valid in the encoding.
    size_t GetSize(const char* bytes, size_t count) const;

    // Decodes `count` bytes into out (capacity units). Throws OSStatusException with
    // kTextStatusOutputFull when out is too small, another status on any other failure.
    void Convert(const unsigned char* bytes, size_t count, uint16_t* out, size_t capacity) const;

    // True when the application's text encoding is UTF-8 (decoded by the library's codec).
    bool IsUTF8() const { return fIsUTF8; }

private:
    std::string fEncoding;
    bool fIsUTF8;
    std::unique_ptr<oobe_platform::TextConverter> fConverter;  // null when fIsUTF8
};

// Decodes the lines of one multibyte text from the application's text encoding. The
// encoding is worked out once, when the first non-empty text is decoded (a text without
// such lines makes no converter), and its converter serves every later line; UTF-8 is
// validated and decoded in one pass. Results are those of UnicodeUtil::StringToUnicode
// without a descriptor: HVErrException kHVErrHuh for bytes that are not valid in the
// encoding (kHVErrBUFF when the converter reports its output full), OSStatusException when
// no converter can be made for the encoding.
class ApplicationTextDecoder {
public:
    ApplicationTextDecoder();
    ~ApplicationTextDecoder();
    ApplicationTextDecoder(const ApplicationTextDecoder&) = delete;
    ApplicationTextDecoder& operator=(const ApplicationTextDecoder&) = delete;

    // Decodes `count` bytes into out, growing it when short; out.length is the unit count.
    void Decode(const unsigned char* bytes, size_t count, Buffer<uint16_t>& out);
    // True once a text has been decoded and the encoding is UTF-8.
    bool IsUTF8() const { return fConverter && fConverter->IsUTF8(); }

private:
    std::unique_ptr<ToUnicode> fConverter;  // made at the first non-empty text
};

// Converter from UTF-16 to the application's text encoding, made for one call.
class FromUnicode {
public:
    // Throws OSStatusException when the converter cannot be created.
    FromUnicode();
    ~FromUnicode();
    FromUnicode(const FromUnicode&) = delete;
    FromUnicode& operator=(const FromUnicode&) = delete;

    // Bytes of the encoded text plus a terminator, from a test conversion into a scratch area
    // of count * scratchFactor + 1 bytes; 0 when it does not fit there or fails.
    size_t GetSize(const uint16_t* units, size_t count) const;

    // Encodes `count` units into out (capacity bytes), whole characters only (a stateful
    // encoding ends back in its initial state), fallback mappings enabled; an unpaired
    // surrogate is written as its fallback "?". A size from GetSize always suffices. *written is
    // stored also when the output is full, which throws OSStatusException with
    // kTextStatusOutputFull; any other failure throws its status.
    void Convert(const uint16_t* units, size_t count, unsigned char* out, size_t capacity,
                 size_t* written) const;

    const std::string& Encoding() const { return fEncoding; }

private:
    std::string fEncoding;
    bool fIsUTF8;
    std::unique_ptr<oobe_platform::TextConverter> fConverter;  // null when fIsUTF8
};

}  // namespace quarbit_private

#endif  // LEXVANA_UNICODE_UTIL_H
