// SPDX-License-Identifier: MIT
// UnicodeConversion.cpp -- the default conversion procedures and the converters of the
// application's text encoding. UTF-8 goes through the library's own codec; the application's
// encoding through the platform's iconv converter (or the codec when that encoding is UTF-8).
#include <cstring>
#include <limits>
#include <vector>

#include "Buffer.h"
#include "LexvanaVersion.h"
#include "UnicodeUtil.h"
#include "platform.h"

namespace quarbit_private {
namespace {

// iconv's name of the library's UTF-16 units: host byte order, no byte-order mark.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr const char* kUnicodeSide = "UTF-16BE";
#else
constexpr const char* kUnicodeSide = "UTF-16LE";
#endif

constexpr uint16_t kQuestionMark = 0x3F;

bool sizesAsUTF8(const EncodingInfo* info) { return info != nullptr && info->useUTF8 != 0; }
bool convertsAsUTF8(const EncodingInfo* info) { return info != nullptr && info->useUTF8 == 1; }

bool isUTF8Name(const std::string& encoding) {
    // The same test scratchFactor makes; 3 bytes per unit is UTF-8's factor alone.
    return oobe_platform::scratchFactor(encoding) == 3;
}

bool isHigh(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// A copy of units in which every unpaired surrogate is "?", or an empty vector when there is
// none (the caller then uses the units as they are). iconv refuses unpaired surrogates; the
// converter's fallback for them is the same "?" that the UTF-8 path writes.
std::vector<uint16_t> withoutUnpairedSurrogates(const uint16_t* units, size_t count) {
    std::vector<uint16_t> copy;
    for (size_t i = 0; i < count; ++i) {
        const uint16_t u = units[i];
        if (isHigh(u) && i + 1 < count && isLow(units[i + 1])) {
            ++i;  // a proper pair
            continue;
        }
        if (!isHigh(u) && !isLow(u)) continue;
        if (copy.empty()) copy.assign(units, units + count);
        copy[i] = kQuestionMark;
    }
    return copy;
}

bool succeeded(int32_t status) {
    return status == oobe_platform::kTextStatusOK ||
           status == oobe_platform::kTextStatusFallbackUsed;
}

// Converts the first `units` units of `source` into `scratch`, which grows until the whole
// output fits (or a generous bound is reached); *produced is the output length.
int32_t convertIntoScratch(oobe_platform::TextConverter& converter, const uint16_t* source,
                           size_t units, std::vector<unsigned char>& scratch, size_t* produced) {
    const size_t max = std::numeric_limits<size_t>::max();
    const size_t limit = units > (max - 64) / 64 ? max : units * 64 + 64;
    size_t capacity = units > (max - 16) / 4 ? limit : units * 4 + 16;
    for (;;) {
        scratch.resize(capacity);
        const int32_t status = converter.convert(reinterpret_cast<const unsigned char*>(source),
                                                 units * 2, scratch.data(), capacity, produced);
        if (status != oobe_platform::kTextStatusOutputFull || capacity >= limit) return status;
        capacity = capacity > limit / 2 ? limit : capacity * 2;
    }
}

// iconv's own "output full" is not the last word: glibc asks for more room than a fallback
// character takes (an EUC-JP "?" wants more than its one byte), so a destination of exactly the
// size that the size query gave was refused, and a stateful target (ISO-2022-JP) was cut without
// its return to the initial shift state. So the text is converted in full into scratch
// space; when it fits, it is copied; otherwise the longest prefix of whole characters whose
// own complete conversion fits is written. Returns the status of the conversion.
int32_t convertCutToFit(oobe_platform::TextConverter& converter, const uint16_t* source,
                        size_t count, unsigned char* out, size_t capacity, size_t* written,
                        int32_t firstStatus) {
    std::vector<unsigned char> scratch;
    size_t produced = 0;
    const int32_t status = convertIntoScratch(converter, source, count, scratch, &produced);
    if (!succeeded(status)) return firstStatus;  // keep what the first attempt wrote
    if (produced <= capacity) {
        if (produced != 0) std::memcpy(out, scratch.data(), produced);
        *written = produced;
        return status;
    }
    // Character boundaries: a surrogate pair is one character (source has no unpaired ones).
    std::vector<size_t> starts;
    for (size_t i = 0; i < count; ++i) {
        starts.push_back(i);
        if (isHigh(source[i]) && i + 1 < count && isLow(source[i + 1])) ++i;
    }
    auto fits = [&](size_t characters) {
        return succeeded(
                   convertIntoScratch(converter, source, starts[characters], scratch, &produced)) &&
               produced <= capacity;
    };
    // A prefix of lo characters fits (the empty one writes nothing), one of hi does not (the
    // whole text). Doubling first keeps the work near the size of what fits, not of the text.
    size_t lo = 0, hi = starts.size();
    for (size_t probe = 1; probe < hi; probe *= 2) {
        if (!fits(probe)) {
            hi = probe;
            break;
        }
        lo = probe;
    }
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        if (fits(mid))
            lo = mid;
        else
            hi = mid;
    }
    produced = 0;
    if (lo != 0 && !fits(lo)) produced = 0;
    if (produced != 0) std::memcpy(out, scratch.data(), produced);
    *written = produced;
    return oobe_platform::kTextStatusOutputFull;
}

uint64_t codeForStatus(const OSStatusException& e) {
    return e.GetStatus() == oobe_platform::kTextStatusOutputFull ? kHVErrBUFF : kHVErrHuh;
}

}  // namespace

// ---- ToUnicode ------------------------------------------------------------------------

ToUnicode::ToUnicode() : fEncoding(oobe_platform::applicationTextEncoding()) {
    fIsUTF8 = isUTF8Name(fEncoding);
    if (fIsUTF8) return;
    fConverter.reset(new oobe_platform::TextConverter(kUnicodeSide, fEncoding));
    if (!fConverter->ok()) throw OSStatusException(oobe_platform::kTextStatusFailed);
}

ToUnicode::~ToUnicode() = default;

size_t ToUnicode::GetSize(const char* bytes, size_t count) const {
    if (count == 0) return 0;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes);
    if (fIsUTF8) {
        size_t units = 0;
        if (!oobe_platform::utf8DecodedLength(in, count, &units))
            throw OSStatusException(oobe_platform::kTextStatusFailed);
        return units;
    }
    // A test conversion into scratch space. Legacy encodings give at most one unit per byte
    // almost always; the few that give more get a larger area until the text fits.
    size_t capacityUnits = count + 16;
    const size_t limit = count > std::numeric_limits<size_t>::max() / 64
                             ? std::numeric_limits<size_t>::max() / 4
                             : count * 16 + 16;
    for (;;) {
        std::vector<unsigned char> scratch(capacityUnits * 2);
        size_t written = 0;
        const int32_t status =
            fConverter->convert(in, count, scratch.data(), scratch.size(), &written);
        if (status == oobe_platform::kTextStatusOK ||
            status == oobe_platform::kTextStatusFallbackUsed)
            return written / 2;
        if (status != oobe_platform::kTextStatusOutputFull || capacityUnits >= limit)
            throw OSStatusException(status);
        capacityUnits = capacityUnits > limit / 2 ? limit : capacityUnits * 2;
    }
}

void ToUnicode::Convert(const unsigned char* bytes, size_t count, uint16_t* out,
                        size_t capacity) const {
    if (count == 0) return;
    if (out == nullptr) capacity = 0;
    if (fIsUTF8) {
        size_t units = 0;
        // UTF-8 never decodes to more units than it has bytes: with that much room, one
        // validating pass does it all.
        if (capacity >= count) {
            if (!oobe_platform::utf8DecodeValidating(bytes, count, out, &units))
                throw OSStatusException(oobe_platform::kTextStatusFailed);
            return;
        }
        if (!oobe_platform::utf8DecodedLength(bytes, count, &units))
            throw OSStatusException(oobe_platform::kTextStatusFailed);
        if (units > capacity) throw OSStatusException(oobe_platform::kTextStatusOutputFull);
        oobe_platform::utf8Decode(bytes, count, out);
        return;
    }
    const size_t capacityBytes = capacity > std::numeric_limits<size_t>::max() / 2
                                     ? std::numeric_limits<size_t>::max()
                                     : capacity * 2;
    size_t written = 0;
    const int32_t status = fConverter->convert(bytes, count, reinterpret_cast<unsigned char*>(out),
                                               capacityBytes, &written);
    if (status == oobe_platform::kTextStatusOK || status == oobe_platform::kTextStatusFallbackUsed)
        return;
    throw OSStatusException(status);
}

// ---- FromUnicode ----------------------------------------------------------------------

FromUnicode::FromUnicode() : fEncoding(oobe_platform::applicationTextEncoding()) {
    fIsUTF8 = isUTF8Name(fEncoding);
    if (fIsUTF8) return;
    fConverter.reset(new oobe_platform::TextConverter(fEncoding, kUnicodeSide));
    if (!fConverter->ok()) throw OSStatusException(oobe_platform::kTextStatusFailed);
}

FromUnicode::~FromUnicode() = default;

size_t FromUnicode::GetSize(const uint16_t* units, size_t count) const {
    // UTF-8 always fits the scratch area of three bytes a unit: its length is the answer,
    // without converting into one.
    if (fIsUTF8) return oobe_platform::utf8EncodedLength(units, count) + 1;
    const size_t k = oobe_platform::scratchFactor(fEncoding);
    if (count > (std::numeric_limits<size_t>::max() - 1) / k) return 0;
    const size_t capacity = count * k + 1;
    std::vector<unsigned char> scratch(capacity);
    size_t written = 0;
    try {
        Convert(units, count, scratch.data(), capacity, &written);
    } catch (const OSStatusException&) {
        return 0;
    }
    return written + 1;
}

void FromUnicode::Convert(const uint16_t* units, size_t count, unsigned char* out, size_t capacity,
                          size_t* written) const {
    *written = 0;
    if (count == 0) return;
    if (out == nullptr) capacity = 0;
    if (fIsUTF8) {
        size_t consumed = 0;
        *written = oobe_platform::utf8Encode(units, count, out, capacity, &consumed);
        if (consumed < count) throw OSStatusException(oobe_platform::kTextStatusOutputFull);
        return;
    }
    if (count > std::numeric_limits<size_t>::max() / 2)
        throw OSStatusException(oobe_platform::kTextStatusFailed);
    const std::vector<uint16_t> cleaned = withoutUnpairedSurrogates(units, count);
    const uint16_t* source = cleaned.empty() ? units : cleaned.data();
    int32_t status = fConverter->convert(reinterpret_cast<const unsigned char*>(source), count * 2,
                                         out, capacity, written);
    if (status == oobe_platform::kTextStatusOutputFull)
        status = convertCutToFit(*fConverter, source, count, out, capacity, written, status);
    if (succeeded(status)) return;
    throw OSStatusException(status);
}

// ---- ApplicationTextDecoder -----------------------------------------------------------

ApplicationTextDecoder::ApplicationTextDecoder() = default;
ApplicationTextDecoder::~ApplicationTextDecoder() = default;

void ApplicationTextDecoder::Decode(const unsigned char* bytes, size_t count,
                                    Buffer<uint16_t>& out) {
    if (count == 0) {  // converts nothing and, as before, makes no converter
        out.length = 0;
        return;
    }
    if (!fConverter) fConverter.reset(new ToUnicode);  // OSStatusException when it cannot
    if (fConverter->IsUTF8()) {
        out.Grow(count);
        size_t units = 0;
        if (!oobe_platform::utf8DecodeValidating(bytes, count, out.data, &units))
            throw HVErrException(kHVErrHuh);
        out.length = units;
        return;
    }
    size_t units = 0;
    try {
        units = fConverter->GetSize(reinterpret_cast<const char*>(bytes), count);
    } catch (const OSStatusException&) {
        throw HVErrException(kHVErrHuh);
    }
    if (out.capacity < units) out.Grow(units);
    uint64_t code = 0;
    try {
        fConverter->Convert(bytes, count, out.data, units);
    } catch (const OSStatusException& e) {
        code = codeForStatus(e);
    }
    out.length = units;  // also on failure, as the facade leaves it
    if (code != 0) throw HVErrException(code);
}

// ---- UnicodeConversion ----------------------------------------------------------------

uint64_t UnicodeConversion::ToUnicodeSize(const unsigned char* bytes, size_t count, size_t* units,
                                          const EncodingInfo* info) {
    *units = 0;
    if (count == 0) return 0;
    if (bytes == nullptr) return kHVErrHuh;
    if (sizesAsUTF8(info)) {
        size_t n = 0;
        if (!oobe_platform::utf8DecodedLength(bytes, count, &n)) return kHVErrHuh;
        *units = n;
        return 0;
    }
    ToUnicode converter;  // an OSStatusException from its creation leaves the size query
    try {
        *units = converter.GetSize(reinterpret_cast<const char*>(bytes), count);
    } catch (const OSStatusException&) {
        return kHVErrHuh;
    }
    return 0;
}

uint64_t UnicodeConversion::ConvertToUnicode(const unsigned char* bytes, size_t count,
                                             uint16_t* out, size_t capacity,
                                             const EncodingInfo* info) {
    if (count == 0) return 0;
    if (bytes == nullptr) return kHVErrHuh;
    if (out == nullptr) capacity = 0;
    if (convertsAsUTF8(info)) {
        size_t n = 0;
        if (capacity >= count) {  // room for any decoding of count bytes: one pass
            return oobe_platform::utf8DecodeValidating(bytes, count, out, &n) ? 0 : kHVErrHuh;
        }
        if (!oobe_platform::utf8DecodedLength(bytes, count, &n)) return kHVErrHuh;
        if (n > capacity) return kHVErrPARM;
        oobe_platform::utf8Decode(bytes, count, out);
        return 0;
    }
    try {
        ToUnicode converter;
        converter.Convert(bytes, count, out, capacity);
    } catch (const OSStatusException& e) {
        return codeForStatus(e);
    }
    return 0;
}

uint64_t UnicodeConversion::FromUnicodeSize(const uint16_t* units, size_t count, size_t* bytes,
                                            const EncodingInfo* info) {
    if (units == nullptr) count = 0;  // converts to the empty string, as ConvertFromUnicode does
    if (sizesAsUTF8(info)) {
        *bytes = oobe_platform::utf8EncodedLength(units, count) + 1;
        return 0;
    }
    FromUnicode converter;  // an OSStatusException from its creation leaves the size query
    *bytes = converter.GetSize(units, count);
    return 0;
}

uint64_t UnicodeConversion::ConvertFromUnicode(const uint16_t* units, size_t count,
                                               unsigned char* out, size_t capacity, size_t* written,
                                               const EncodingInfo* info) {
    *written = 0;
    if (units == nullptr) return 0;
    if (out == nullptr) capacity = 0;
    if (convertsAsUTF8(info)) {
        *written = oobe_platform::utf8Encode(units, count, out, capacity);
        return 0;
    }
    try {
        FromUnicode converter;
        converter.Convert(units, count, out, capacity, written);
    } catch (const OSStatusException& e) {
        return codeForStatus(e);
    }
    return 0;
}

}  // namespace quarbit_private
