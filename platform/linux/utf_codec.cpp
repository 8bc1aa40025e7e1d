// SPDX-License-Identifier: MIT
// utf_codec.cpp -- the library's own strict UTF-8 <-> UTF-16 codec.
//
// Decoding refuses every malformed form (overlong encodings, encoded surrogates, values
// above U+10FFFF, stray or missing continuation bytes, sequences cut by the end of input),
// so a caller never gets a guess. Encoding writes "?" for an unpaired surrogate.
//
// Dictionary texts are mostly ASCII, so every direction first takes whole blocks of ASCII
// at once (16 at a time with SSE2; 32 or 64 with AVX-512BW where the processor has it,
// chosen once) and goes one character at a time only where a block holds something else.
// Encoding text dense in characters outside ASCII takes blocks of 16 units of any mix of
// one-, two- and three-byte characters where the processor has AVX512-VBMI2, so that a
// short ASCII run between two such characters costs no pass of its own.
#include "platform.h"

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#define OOBE_UTF_SSE2 1
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define OOBE_UTF_AVX512 1
#endif

namespace oobe_platform {
namespace {

constexpr uint16_t kReplacement = 0x3F;  // '?', written for an unpaired surrogate

bool isHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes the character that starts at bytes[i]. On success stores its code point and the
// number of bytes it takes; false when the sequence is malformed or cut by the end.
bool decodeOne(const unsigned char* bytes, size_t count, size_t i, uint32_t* cp, size_t* len) {
    const unsigned char b0 = bytes[i];
    if (b0 < 0x80) {
        *cp = b0;
        *len = 1;
        return true;
    }
    size_t need;
    uint32_t value;
    uint32_t minimum;
    // C0, C1 (always overlong) and F5..FF (beyond U+10FFFF) never start a sequence, nor does
    // a continuation byte 80..BF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
        value = b0 & 0x1F;
        minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        value = b0 & 0x0F;
        minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        value = b0 & 0x07;
        minimum = 0x10000;
    } else {
        return false;
    }
    if (count - i < need) return false;
    for (size_t k = 1; k < need; ++k) {
        const unsigned char b = bytes[i + k];
        if ((b & 0xC0) != 0x80) return false;
        value = (value << 6) | (b & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF) return false;
    if (value >= 0xD800 && value <= 0xDFFF) return false;
    *cp = value;
    *len = need;
    return true;
}

// Bytes of the UTF-8 form of the character starting at units[i], and the units it takes.
// An unpaired surrogate is one byte ("?").
size_t encodedSize(const uint16_t* units, size_t count, size_t i, size_t* taken) {
    const uint32_t u = units[i];
    *taken = 1;
    if (u < 0x80) return 1;
    if (u < 0x800) return 2;
    if (isHighSurrogate(u)) {
        if (i + 1 < count && isLowSurrogate(units[i + 1])) {
            *taken = 2;
            return 4;
        }
        return 1;
    }
    if (isLowSurrogate(u)) return 1;
    return 3;
}

#ifdef OOBE_UTF_AVX512
// GCC's own narrowing intrinsic starts from an undefined vector on purpose, and warns of it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Chosen once; a function-local static is made under the usual one-time guard, so threads
// that first convert at the same time agree on it.
bool haveAvx512bw() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    }();
    return have;
}

// The byte compression of AVX512-VBMI2, which encodes mixed text 16 units at a time.
bool haveAvx512vbmi2() {
    static const bool have = [] {
        __builtin_cpu_init();
        return haveAvx512bw() && __builtin_cpu_supports("avx512vbmi2");
    }();
    return have;
}

// ASCII runs, 32 at a time: how many leading bytes (a multiple of 32) are ASCII and were
// widened into out; stops at the first block with a byte of 0x80 or more.
__attribute__((target("avx512bw,avx512vl,avx2"))) size_t widenAsciiAvx512(
    const unsigned char* bytes, size_t count, uint16_t* out) {
    size_t i = 0;
    for (; count - i >= 32; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
        if (_mm256_movemask_epi8(v) != 0) break;
        _mm512_storeu_si512(reinterpret_cast<void*>(out + i), _mm512_cvtepu8_epi16(v));
    }
    return i;
}

// The lanes of a 32-unit block that lie before the end, `left` units away.
inline __mmask32 liveLanes(size_t left) {
    return left >= 32 ? ~__mmask32(0) : static_cast<__mmask32>((uint32_t(1) << left) - 1);
}

// The leading units below 0x80, exactly: whole blocks of 64, then blocks of 32 whose last
// one is masked at the end of the input (masked lanes are not read), so that short texts
// take no unit-by-unit loop either.
__attribute__((target("avx512bw,avx512vl"))) size_t countAsciiAvx512(const uint16_t* units,
                                                                     size_t count) {
    const __m512i high = _mm512_set1_epi16(static_cast<short>(0xFF80));
    size_t i = 0;
    for (; count - i >= 128; i += 128) {
        const __m512i a = _mm512_loadu_si512(reinterpret_cast<const void*>(units + i));
        const __m512i b = _mm512_loadu_si512(reinterpret_cast<const void*>(units + i + 32));
        const __m512i c = _mm512_loadu_si512(reinterpret_cast<const void*>(units + i + 64));
        const __m512i d = _mm512_loadu_si512(reinterpret_cast<const void*>(units + i + 96));
        const __m512i any = _mm512_or_si512(_mm512_or_si512(a, b), _mm512_or_si512(c, d));
        if (_mm512_test_epi16_mask(any, high) != 0) break;
    }
    for (; count - i >= 64; i += 64) {
        const __m512i a = _mm512_loadu_si512(reinterpret_cast<const void*>(units + i));
        const __m512i b = _mm512_loadu_si512(reinterpret_cast<const void*>(units + i + 32));
        if (_mm512_test_epi16_mask(_mm512_or_si512(a, b), high) != 0) break;
    }
    for (; i < count; i += 32) {
        const __mmask32 live = liveLanes(count - i);
        const __m512i a = _mm512_maskz_loadu_epi16(live, units + i);
        const __mmask32 wide = _mm512_mask_test_epi16_mask(live, a, high);
        if (wide != 0) return i + static_cast<size_t>(__builtin_ctz(wide));
    }
    return count;
}

// ASCII units narrowed to bytes while both the input and the room last, exactly: how many.
// The block that holds the first unit of 0x80 or more (or the end) is stored masked, so no
// byte beyond the ASCII run is written.
__attribute__((target("avx512bw,avx512vl"))) size_t narrowAsciiAvx512(const uint16_t* units,
                                                                      size_t count,
                                                                      unsigned char* out,
                                                                      size_t capacity) {
    const __m512i high = _mm512_set1_epi16(static_cast<short>(0xFF80));
    const size_t n = count < capacity ? count : capacity;
    size_t i = 0;
    // Two blocks of 32 packed into one store of 64 bytes: the pack interleaves the blocks
    // 8 units at a time, the permutation puts the eight groups back in order.
    const __m512i order = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
    for (; n - i >= 64; i += 64) {
        const __m512i a = _mm512_loadu_si512(reinterpret_cast<const void*>(units + i));
        const __m512i b = _mm512_loadu_si512(reinterpret_cast<const void*>(units + i + 32));
        if (_mm512_test_epi16_mask(_mm512_or_si512(a, b), high) != 0) break;
        _mm512_storeu_si512(reinterpret_cast<void*>(out + i),
                            _mm512_permutexvar_epi64(order, _mm512_packus_epi16(a, b)));
    }
    for (; i < n; i += 32) {
        const __mmask32 live = liveLanes(n - i);
        const __m512i a = _mm512_maskz_loadu_epi16(live, units + i);
        const __mmask32 wide = _mm512_mask_test_epi16_mask(live, a, high);
        const __mmask32 ascii = wide != 0 ? (wide & (0u - wide)) - 1 : live;
        _mm256_mask_storeu_epi8(out + i, ascii, _mm512_cvtepi16_epi8(a));
        if (wide != 0) return i + static_cast<size_t>(__builtin_ctz(wide));
    }
    return n;
}

// The UTF-8 length of units[0..count) in blocks of 32: one byte a unit, one more for each
// unit of 0x80 or more, one more again for each of 0x800 or more. False when the text holds
// a surrogate (a pair is 4 bytes, an unpaired one 1): the caller then counts character by
// character.
__attribute__((target("avx512bw,avx512vl,popcnt"))) bool utf8EncodedLengthAvx512(
    const uint16_t* units, size_t count, size_t* length) {
    const __m512i two = _mm512_set1_epi16(0x80);
    const __m512i three = _mm512_set1_epi16(0x800);
    const __m512i surrogateBits = _mm512_set1_epi16(static_cast<short>(0xF800));
    const __m512i surrogate = _mm512_set1_epi16(static_cast<short>(0xD800));
    // ASCII runs first, 64 units a step.
    size_t i = countAsciiAvx512(units, count);
    size_t total = count;
    for (; i < count; i += 32) {
        const __mmask32 live = liveLanes(count - i);
        const __m512i a = _mm512_maskz_loadu_epi16(live, units + i);
        const __mmask32 wide = _mm512_mask_cmpge_epu16_mask(live, a, two);
        if (wide == 0) continue;
        const __mmask32 wider = _mm512_mask_cmpge_epu16_mask(live, a, three);
        if (_mm512_mask_cmpeq_epi16_mask(wider, _mm512_and_si512(a, surrogateBits), surrogate))
            return false;
        total += static_cast<size_t>(__builtin_popcount(wide) + __builtin_popcount(wider));
    }
    *length = total;
    return true;
}

// Encodes units[*at..count) 16 units at a time into out[*written..capacity), for text of
// any mix of one-, two- and three-byte characters: each unit is spread into the bytes of its
// UTF-8 form in a 32-bit lane, and the bytes it needs are gathered by one compression.
// Stops (with *at and *written where it stopped) at the end, at a block holding a surrogate,
// or at a block whose UTF-8 form does not fit; the caller then goes on one character at a
// time. Long ASCII runs go to the 64-unit narrowing loop.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,popcnt"))) void encodeBlocksVbmi2(
    const uint16_t* units, size_t count, unsigned char* out, size_t capacity, size_t* at,
    size_t* written) {
    const __m512i x80 = _mm512_set1_epi32(0x80), x800 = _mm512_set1_epi32(0x800);
    const __m512i low6 = _mm512_set1_epi32(0x3F);
    const __m512i surrogateBits = _mm512_set1_epi32(0xF800), surrogate = _mm512_set1_epi32(0xD800);
    const __m512i lead2 = _mm512_set1_epi32(0xC0), lead3 = _mm512_set1_epi32(0xE0);
    const __m512i keep1 = _mm512_set1_epi32(0xFF), keep2 = _mm512_set1_epi32(0xFFFF);
    const __m512i keep3 = _mm512_set1_epi32(0xFFFFFF);
    size_t i = *at, w = *written;
    while (i < count) {
        const size_t left = count - i;
        const size_t n = left < 16 ? left : 16;
        const __mmask16 live = left < 16 ? static_cast<__mmask16>((1u << left) - 1) : 0xFFFF;
        const __m256i raw = _mm256_maskz_loadu_epi16(live, units + i);
        const __m512i u = _mm512_cvtepu16_epi32(raw);
        const __mmask16 wide = _mm512_mask_cmpge_epu32_mask(live, u, x80);
        if (wide == 0) {
            // An ASCII run, taken whole from its start (so its blocks stay where they lie).
            const size_t run = narrowAsciiAvx512(units + i, count - i, out + w, capacity - w);
            i += run;
            w += run;
            if (run < n) break;  // no room for the whole block
            continue;
        }
        if (_mm512_mask_cmpeq_epi32_mask(wide, _mm512_and_si512(u, surrogateBits), surrogate))
            break;
        if (wide == 1) {
            // One character outside ASCII, first, and ASCII after it (where an ASCII run
            // ended in text that is mostly ASCII): cheaper on its own than as a block.
            const uint32_t c = units[i];
            unsigned char* p = out + w;
            if (c < 0x800) {
                if (capacity - w < 2) break;
                p[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
                p[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
                w += 2;
            } else {
                if (capacity - w < 3) break;
                p[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
                p[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
                p[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
                w += 3;
            }
            i += 1;
            continue;
        }
        const __mmask16 three = _mm512_mask_cmpge_epu32_mask(wide, u, x800);
        const __mmask16 two = wide & static_cast<__mmask16>(~three);
        // Lane bytes, first byte lowest: 0xxxxxxx; 110xxxxx 10xxxxxx; 1110xxxx 10xxxxxx 10xxxxxx.
        const __m512i last = _mm512_or_si512(_mm512_and_si512(u, low6), x80);
        const __m512i middle =
            _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(u, 6), low6), x80);
        const __m512i form2 = _mm512_or_si512(_mm512_or_si512(_mm512_srli_epi32(u, 6), lead2),
                                              _mm512_slli_epi32(last, 8));
        const __m512i form3 = _mm512_or_si512(
            _mm512_or_si512(_mm512_srli_epi32(u, 12), lead3),
            _mm512_or_si512(_mm512_slli_epi32(middle, 8), _mm512_slli_epi32(last, 16)));
        const __m512i lanes =
            _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(u, two, form2), three, form3);
        const __m512i keep = _mm512_mask_mov_epi32(
            _mm512_mask_mov_epi32(_mm512_maskz_mov_epi32(live, keep1), two, keep2), three, keep3);
        const __mmask64 bytes = _mm512_test_epi8_mask(keep, keep);
        const size_t size = static_cast<size_t>(__builtin_popcountll(bytes));
        if (size > capacity - w) break;
        const __mmask64 store = size == 64 ? ~__mmask64(0) : (__mmask64(1) << size) - 1;
        _mm512_mask_storeu_epi8(out + w, store, _mm512_maskz_compress_epi8(bytes, lanes));
        i += n;
        w += size;
    }
    *at = i;
    *written = w;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// The leading ASCII bytes of bytes[0..count), widened into out[0..): returns how many.
// Stops at the first byte of 0x80 or more (or the end).
inline size_t widenAscii(const unsigned char* bytes, size_t count, uint16_t* out) {
    size_t i = 0;
#ifdef OOBE_UTF_AVX512
    if (count >= 64 && haveAvx512bw()) i = widenAsciiAvx512(bytes, count, out);
#endif
#ifdef OOBE_UTF_SSE2
    const __m128i zero = _mm_setzero_si128();
    for (; count - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const int mask = _mm_movemask_epi8(v);
        if (mask != 0) {
            const size_t ascii = static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
            for (size_t k = 0; k < ascii; ++k) out[i + k] = bytes[i + k];
            return i + ascii;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(v, zero));
    }
#endif
    for (; i < count && bytes[i] < 0x80; ++i) out[i] = bytes[i];
    return i;
}

// The leading ASCII bytes of bytes[0..count): how many.
inline size_t countAsciiBytes(const unsigned char* bytes, size_t count) {
    size_t i = 0;
#ifdef OOBE_UTF_SSE2
    for (; count - i >= 16; i += 16) {
        const int mask =
            _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
        if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    while (i < count && bytes[i] < 0x80) ++i;
    return i;
}

// The leading units of units[0..count) below 0x80: how many.
inline size_t countAsciiUnits(const uint16_t* units, size_t count) {
#ifdef OOBE_UTF_AVX512
    if (haveAvx512bw()) return countAsciiAvx512(units, count);
#endif
    size_t i = 0;
#ifdef OOBE_UTF_SSE2
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    // Two bits of the mask a unit; the first unit of 0x80 or more is the first clear pair.
    auto firstWide = [&](const uint16_t* at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return static_cast<unsigned>(
                   _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), zero))) ^
               0xFFFFu;
    };
    for (; count - i >= 8; i += 8) {
        const unsigned wide = firstWide(units + i);
        if (wide != 0) return i + __builtin_ctz(wide) / 2;
    }
    if (i != count && count >= 8) {
        // The last 8 units, overlapping those already seen (which are all ASCII).
        const unsigned wide = firstWide(units + count - 8);
        return wide != 0 ? count - 8 + __builtin_ctz(wide) / 2 : count;
    }
#endif
    while (i < count && units[i] < 0x80) ++i;
    return i;
}

// ASCII units narrowed into out while the input and `capacity` bytes of room last: how many.
inline size_t narrowAscii(const uint16_t* units, size_t count, unsigned char* out,
                          size_t capacity) {
#ifdef OOBE_UTF_AVX512
    if (haveAvx512bw()) return narrowAsciiAvx512(units, count, out, capacity);
#endif
    size_t i = 0;
    const size_t n = count < capacity ? count : capacity;
#ifdef OOBE_UTF_SSE2
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    for (; n - i >= 16; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8));
        const __m128i any = _mm_and_si128(_mm_or_si128(a, b), high);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, zero)) != 0xFFFF) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < n && units[i] < 0x80; ++i) out[i] = static_cast<unsigned char>(units[i]);
    return i;
}

}  // namespace

bool utf8DecodedLength(const unsigned char* bytes, size_t count, size_t* units) {
    size_t total = 0;
    size_t i = 0;
    while (i < count) {
        const size_t ascii = countAsciiBytes(bytes + i, count - i);
        total += ascii;
        i += ascii;
        if (i == count) break;
        uint32_t cp;
        size_t len;
        if (!decodeOne(bytes, count, i, &cp, &len)) return false;
        total += cp >= 0x10000 ? 2 : 1;
        i += len;
    }
    *units = total;
    return true;
}

bool utf8DecodeValidating(const unsigned char* bytes, size_t count, uint16_t* out, size_t* units) {
    uint16_t* const start = out;
    size_t i = 0;
    while (i < count) {
        const size_t ascii = widenAscii(bytes + i, count - i, out);
        out += ascii;
        i += ascii;
        if (i == count) break;
        uint32_t cp;
        size_t len;
        if (!decodeOne(bytes, count, i, &cp, &len)) return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *out++ = static_cast<uint16_t>(0xD800 | (cp >> 10));
            *out++ = static_cast<uint16_t>(0xDC00 | (cp & 0x3FF));
        } else {
            *out++ = static_cast<uint16_t>(cp);
        }
        i += len;
    }
    *units = static_cast<size_t>(out - start);
    return true;
}

bool utf8Decode(const unsigned char* bytes, size_t count, uint16_t* out) {
    size_t units = 0;
    return utf8DecodeValidating(bytes, count, out, &units);
}

size_t utf8EncodedLength(const uint16_t* units, size_t count) {
#ifdef OOBE_UTF_AVX512
    size_t length = 0;
    if (haveAvx512bw() && utf8EncodedLengthAvx512(units, count, &length)) return length;
#endif
    size_t total = 0;
    size_t i = 0;
    while (i < count) {
        const size_t ascii = countAsciiUnits(units + i, count - i);
        total += ascii;
        i += ascii;
        if (i == count) break;
        size_t taken;
        total += encodedSize(units, count, i, &taken);
        i += taken;
    }
    return total;
}

size_t utf8Encode(const uint16_t* units, size_t count, unsigned char* out, size_t capacity) {
    size_t consumed = 0;
    return utf8Encode(units, count, out, capacity, &consumed);
}

namespace {

// Encodes the character at units[*i] into out at *written when it fits (only whole
// characters are written): advances both and returns true, or returns false.
inline bool encodeOne(const uint16_t* units, size_t count, size_t* i, unsigned char* out,
                      size_t capacity, size_t* written) {
    size_t taken;
    const size_t size = encodedSize(units, count, *i, &taken);
    if (size > capacity - *written) return false;
    const uint32_t u = units[*i];
    unsigned char* p = out + *written;
    switch (size) {
        case 1:
            p[0] = static_cast<unsigned char>(u < 0x80 ? u : kReplacement);
            break;
        case 2:
            p[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
            p[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
            break;
        case 3:
            p[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
            p[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
            p[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
            break;
        default: {
            const uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (units[*i + 1] - 0xDC00);
            p[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
            p[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            p[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            p[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            break;
        }
    }
    *written += size;
    *i += taken;
    return true;
}

}  // namespace

size_t utf8Encode(const uint16_t* units, size_t count, unsigned char* out, size_t capacity,
                  size_t* consumed) {
    size_t written = 0;
    size_t i = 0;
    if (out == nullptr) capacity = 0;
#ifdef OOBE_UTF_AVX512
    if (haveAvx512vbmi2()) {
        // Blocks of 16 units; a block the blocks cannot take (a surrogate in it, or too
        // little room left for all of it) goes one character at a time.
        while (i < count) {
            encodeBlocksVbmi2(units, count, out, capacity, &i, &written);
            const size_t stop = count - i < 16 ? count : i + 16;
            bool full = false;
            while (i < stop && !full) full = !encodeOne(units, count, &i, out, capacity, &written);
            if (full) break;
        }
        *consumed = i;
        return written;
    }
#endif
    while (i < count) {
        const size_t ascii = narrowAscii(units + i, count - i, out + written, capacity - written);
        written += ascii;
        i += ascii;
        if (i == count) break;
        if (!encodeOne(units, count, &i, out, capacity, &written)) break;
    }
    *consumed = i;
    return written;
}

}  // namespace oobe_platform
