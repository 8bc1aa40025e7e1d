// SPDX-License-Identifier: MIT
// Lexvana.cpp -- the library's string value: construction from bytes, accelerator removal,
// and the hand-out as NUL-terminated strings through the conversion layer.
#include "Lexvana.h"

#include <cstring>
#include <vector>

#include "Buffer.h"
#include "LexvanaVersion.h"
#include "UnicodeUtil.h"
#include "platform.h"

namespace quarbit_private {
namespace {

constexpr unsigned short kAmpersand = 0x0026;
constexpr unsigned short kSpace = 0x0020;
constexpr unsigned short kBackspace = 0x0008;
constexpr unsigned short kOpenParen = 0x0028;
constexpr unsigned short kCloseParen = 0x0029;

// The conversion layer's descriptor for a public one: useUTF8 zero-extended, or null.
const EncodingInfo* toLocal(const quarbit::EncodingInfo* info, EncodingInfo* local) {
    if (info == nullptr) return nullptr;
    local->useUTF8 = info->useUTF8;
    return local;
}

// Frees the scratch buffer's storage, whatever Grow made of it, when the scope ends.
struct ScratchOwner {
    Buffer<uint16_t>& buffer;
    ~ScratchOwner() { delete[] buffer.data; }
};

}  // namespace

Lexvana::Lexvana(const unsigned char* bytes, size_t count, const quarbit::EncodingInfo* info)
    : run(StringToPooledUnicode(bytes, count, info)) {}

UnicodeRun Lexvana::StringToPooledUnicode(const unsigned char* bytes, size_t count,
                                          const quarbit::EncodingInfo* info) {
    Buffer<uint16_t> scratch{new uint16_t[count], count, 0};
    ScratchOwner owner{scratch};
    EncodingInfo local;
    UnicodeUtil::StringToUnicode(bytes, count, scratch, toLocal(info, &local));
    if (scratch.length == 0) return UnicodeRun();
    return UnicodeRun(scratch.data, scratch.length);
}

void Lexvana::RemoveAccelerators() {
    const unsigned short* t = run.GetData();
    const size_t total = run.GetLength();

    // Pass 1: is there a marker, and does a space + backspace cut the text?
    bool marked = false;
    bool cut = false;
    size_t n = total;
    for (size_t i = 0; i < total; ++i) {
        if (t[i] == kAmpersand) marked = true;
        if (t[i] == kSpace && i + 1 < total && t[i + 1] == kBackspace) {
            n = i;
            cut = true;
            break;
        }
    }
    if (!marked && !cut) return;  // unchanged: the value stays shared

    // Pass 2: rebuild t[0..n-1] without the markers.
    std::vector<unsigned short> out;
    out.reserve(n);
    bool afterMarker = false;
    for (size_t i = 0; i < n;) {
        if (i + 3 < n && t[i] == kOpenParen && t[i + 1] == kAmpersand && t[i + 3] == kCloseParen) {
            i += 4;  // "(&X)" goes whole
            continue;
        }
        if (afterMarker) {
            out.push_back(t[i]);  // the unit after a marker is kept whatever it is
            afterMarker = false;
        } else if (t[i] != kAmpersand) {
            out.push_back(t[i]);
        } else if (i + 1 < n && t[i + 1] == kSpace) {
            out.push_back(t[i]);  // "& " is an ampersand in the text, not a marker
        } else {
            afterMarker = true;  // a marker: dropped
        }
        ++i;
    }
    // The new run is complete before it replaces the old one, so a failed allocation leaves
    // the string as it was.
    run = out.empty() ? UnicodeRun() : UnicodeRun(out.data(), out.size());
    utf8 = nullptr;
    utf8Length = 0;
}

bool Lexvana::CopyUtf8(char* dst, size_t size) const {
    size_t n = utf8Length < size - 1 ? utf8Length : size - 1;
    const bool whole = n == utf8Length;
    // Cut before the character that does not fit whole, as the codec cuts.
    if (!whole)
        while (n > 0 && (utf8[n] & 0xC0) == 0x80) --n;
    if (n != 0) std::memcpy(dst, utf8, n);
    dst[n] = '\0';
    return whole;
}

// UTF-8 goes straight to the codec, what the conversion layer does for it too: the UTF-8
// that the descriptor selects, and the application's text encoding when that is UTF-8
// (found without making a converter). Every other encoding goes through the layer.
size_t Lexvana::BackDoorGetCStringSize(const quarbit::EncodingInfo* info) const {
    if (info != nullptr ? info->useUTF8 != 0 : oobe_platform::applicationTextEncodingIsUTF8()) {
        if (utf8) return utf8Length + 1;
        const unsigned short* units = run.GetData();
        return (units ? oobe_platform::utf8EncodedLength(units, run.GetLength()) : 0) + 1;
    }
    EncodingInfo local;
    return UnicodeUtil::FromUnicodeSize(run.GetData(), run.GetLength(), toLocal(info, &local));
}

void Lexvana::BackDoorGetCString(char* dst, size_t size, bool strict,
                                 const quarbit::EncodingInfo* info) const {
    if (info != nullptr && info->useUTF8 == 1) {
        // UTF-8 is cut at a character boundary when it does not fit, never an error; only a
        // missing destination is one.
        if (dst == nullptr || size == 0) {
            if (strict) throw HVErrException(kHVErrBUFF);
            return;
        }
        if (utf8) {
            CopyUtf8(dst, size);
            return;
        }
        const unsigned short* units = run.GetData();
        const size_t written =
            units ? oobe_platform::utf8Encode(units, run.GetLength(),
                                              reinterpret_cast<unsigned char*>(dst), size - 1)
                  : 0;
        dst[written] = '\0';
        return;
    }
    if (info == nullptr && oobe_platform::applicationTextEncodingIsUTF8()) {
        // The application's encoding: a text that does not fit is an error when strict (the
        // whole characters that fit are still written and terminated).
        if (dst == nullptr || size == 0) {
            if (strict) throw HVErrException(kHVErrBUFF);
            return;
        }
        if (utf8) {
            if (!CopyUtf8(dst, size) && strict) throw HVErrException(kHVErrBUFF);
            return;
        }
        const unsigned short* units = run.GetData();
        size_t consumed = 0;
        const size_t written =
            units ? oobe_platform::utf8Encode(units, run.GetLength(),
                                              reinterpret_cast<unsigned char*>(dst), size - 1,
                                              &consumed)
                  : 0;
        dst[written] = '\0';
        if (units && consumed < run.GetLength() && strict) throw HVErrException(kHVErrBUFF);
        return;
    }
    EncodingInfo local;
    try {
        UnicodeUtil::UnicodeToCString(run.GetData(), run.GetLength(), dst, size,
                                      toLocal(info, &local));
    } catch (const HVErrException& e) {
        if (e.GetErrorCode() == kHVErrBUFF && !strict) return;
        throw;
    }
}

}  // namespace quarbit_private
