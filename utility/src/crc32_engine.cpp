// SPDX-License-Identifier: MIT
// crc32_engine.cpp -- the CRC-32 register update kernels and the choice between them.
//
// A portable table kernel runs everywhere; on x86 three folding kernels built on carry-less
// multiplication (PCLMULQDQ, and VPCLMULQDQ on 256- and 512-bit registers) are compiled with
// per-function target attributes, so the library itself needs no special compiler flags,
// and are only called once the processor has been asked whether it has them.
#include "crc32_engine.h"

#include <array>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define OOBE_CRC_HAVE_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace oobe_crc {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// Slicing tables: kSlices[0] is the byte table; kSlices[k][n] advances entry n by k more
// zero bytes, so eight bytes are folded in with eight independent look-ups.
constexpr size_t kSliceCount = 8;
using SliceTables = std::array<std::array<uint32_t, 256>, kSliceCount>;

constexpr SliceTables makeSliceTables() {
    SliceTables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        t[0][n] = c;
    }
    for (size_t k = 1; k < kSliceCount; ++k)
        for (size_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
}

constexpr SliceTables kSlices = makeSliceTables();

// Product of two reflected polynomials modulo the CRC polynomial (bit 31 is x^0).
constexpr uint32_t multiplyModP(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if (a & m) product ^= b;
        b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
    }
    return product;
}

// x^(8n) modulo the polynomial: multiplying a register by it appends n zero bytes.
constexpr uint32_t zeroBytesOperator(uint64_t n) {
    uint32_t power = 1u << 31;   // x^0
    uint32_t square = 1u << 23;  // x^8, then x^16, x^32, ...
    for (; n != 0; n >>= 1) {
        if (n & 1) power = multiplyModP(power, square);
        square = multiplyModP(square, square);
    }
    return power;
}

inline uint32_t load32le(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Eight bytes into the register with eight independent look-ups.
inline uint32_t step8(uint32_t crc, const unsigned char* p) {
    const auto& t = kSlices;
    const uint32_t lo = load32le(p) ^ crc;
    const uint32_t hi = load32le(p + 4);
    return t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
           t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
}

uint32_t sliceBy8(uint32_t crc, const unsigned char* p, size_t length) {
    for (; length >= 8; p += 8, length -= 8) crc = step8(crc, p);
    while (length--) crc = (crc >> 8) ^ kSlices[0][(crc ^ *p++) & 0xFF];
    return crc;
}

// One register chain waits on its own look-ups; three lanes over neighbouring stretches
// keep the processor busy, and are joined by the zero-append rule:
// crc(A B) = crc(A) * x^(8|B|) + crc_from_0(B).
constexpr size_t kLaneBytes = 4096;
constexpr uint32_t kLaneShift = zeroBytesOperator(kLaneBytes);

uint32_t portableKernel(uint32_t crc, const unsigned char* p, size_t length) {
    for (; length >= 3 * kLaneBytes; p += 3 * kLaneBytes, length -= 3 * kLaneBytes) {
        uint32_t c0 = crc, c1 = 0, c2 = 0;
        for (size_t i = 0; i < kLaneBytes; i += 8) {
            c0 = step8(c0, p + i);
            c1 = step8(c1, p + kLaneBytes + i);
            c2 = step8(c2, p + 2 * kLaneBytes + i);
        }
        crc = multiplyModP(multiplyModP(c0, kLaneShift) ^ c1, kLaneShift) ^ c2;
    }
    return sliceBy8(crc, p, length);
}

#ifdef OOBE_CRC_HAVE_X86
// Folding: a 128-bit lane L (low half lo, high half hi, in the reflected bit order) that
// stands `bits` bits before the lane it is added to is replaced by
// lo * k(bits + 32) + hi * k(bits - 32), which is congruent to L * x^bits modulo the
// polynomial. k(n) is x^n mod P, bit-reflected and shifted left by one, so each 64x64
// product lands where the reflected order wants it. Every distance used is a whole number
// of bytes.
constexpr long long foldConstant(unsigned bits) {
    return static_cast<long long>(static_cast<uint64_t>(zeroBytesOperator(bits / 8)) << 1);
}
static_assert(foldConstant(128 + 32) == 0x1751997D0LL && foldConstant(128 - 32) == 0x0CCAA009ELL,
              "fold constants of the reflected CRC-32 polynomial");

constexpr long long kFold16Low = foldConstant(128 + 32), kFold16High = foldConstant(128 - 32);
constexpr long long kFold64Low = foldConstant(512 + 32), kFold64High = foldConstant(512 - 32);
constexpr long long kFold128Low = foldConstant(1024 + 32), kFold128High = foldConstant(1024 - 32);
constexpr long long kFold256Low = foldConstant(2048 + 32), kFold256High = foldConstant(2048 - 32);
constexpr long long kFold48Low = foldConstant(384 + 32), kFold48High = foldConstant(384 - 32);
constexpr long long kFold32Low = foldConstant(256 + 32), kFold32High = foldConstant(256 - 32);

#define OOBE_CRC_TARGET_CLMUL __attribute__((target("pclmul,sse2")))
#define OOBE_CRC_TARGET_256 __attribute__((target("avx2,vpclmulqdq,pclmul,sse2")))
#define OOBE_CRC_TARGET_512 __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse2")))

OOBE_CRC_TARGET_CLMUL inline __m128i load128(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

OOBE_CRC_TARGET_CLMUL inline __m128i fold128(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// The last folded 16 bytes carry the register of everything before them (they are
// congruent to it modulo the polynomial), so the table kernel finishes them, starting from
// 0, and then the fewer than 16 bytes left.
OOBE_CRC_TARGET_CLMUL uint32_t finish128(__m128i x, const unsigned char* p, size_t length) {
    const __m128i k16 = _mm_set_epi64x(kFold16High, kFold16Low);
    for (; length >= 16; p += 16, length -= 16) x = _mm_xor_si128(fold128(x, k16), load128(p));
    unsigned char lane[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), x);
    return sliceBy8(sliceBy8(0, lane, sizeof lane), p, length);
}

// Folds four 16-byte lanes in parallel, then one lane at a time.
OOBE_CRC_TARGET_CLMUL uint32_t clmulKernel(uint32_t crc, const unsigned char* p, size_t length) {
    if (length < 64) return sliceBy8(crc, p, length);
    const __m128i k64 = _mm_set_epi64x(kFold64High, kFold64Low);
    const __m128i k16 = _mm_set_epi64x(kFold16High, kFold16Low);
    __m128i x0 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load128(p + 16), x2 = load128(p + 32), x3 = load128(p + 48);
    for (p += 64, length -= 64; length >= 64; p += 64, length -= 64) {
        x0 = _mm_xor_si128(fold128(x0, k64), load128(p));
        x1 = _mm_xor_si128(fold128(x1, k64), load128(p + 16));
        x2 = _mm_xor_si128(fold128(x2, k64), load128(p + 32));
        x3 = _mm_xor_si128(fold128(x3, k64), load128(p + 48));
    }
    x0 = _mm_xor_si128(fold128(x0, k16), x1);
    x0 = _mm_xor_si128(fold128(x0, k16), x2);
    x0 = _mm_xor_si128(fold128(x0, k16), x3);
    return finish128(x0, p, length);
}

OOBE_CRC_TARGET_256 inline __m256i load256(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

OOBE_CRC_TARGET_256 inline __m256i fold256(__m256i x, __m256i k, __m256i data) {
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00),
                                             _mm256_clmulepi64_epi128(x, k, 0x11)),
                            data);
}

// Four 32-byte registers (8 lanes) fold 128 bytes per step, for processors that have the
// carry-less multiply on 256-bit registers but not AVX-512; the rest as in kernel512.
OOBE_CRC_TARGET_256 uint32_t kernel256(uint32_t crc, const unsigned char* p, size_t length) {
    if (length < 32) return sliceBy8(crc, p, length);
    const __m256i k32 = _mm256_set_epi64x(kFold32High, kFold32Low, kFold32High, kFold32Low);
    __m256i x0 = _mm256_xor_si256(load256(p), _mm256_set_epi64x(0, 0, 0, crc));
    if (length >= 128) {
        const __m256i k128 =
            _mm256_set_epi64x(kFold128High, kFold128Low, kFold128High, kFold128Low);
        __m256i x1 = load256(p + 32), x2 = load256(p + 64), x3 = load256(p + 96);
        for (p += 128, length -= 128; length >= 128; p += 128, length -= 128) {
            x0 = fold256(x0, k128, load256(p));
            x1 = fold256(x1, k128, load256(p + 32));
            x2 = fold256(x2, k128, load256(p + 64));
            x3 = fold256(x3, k128, load256(p + 96));
        }
        x0 = fold256(x0, k32, x1);
        x0 = fold256(x0, k32, x2);
        x0 = fold256(x0, k32, x3);
    } else {
        p += 32;
        length -= 32;
    }
    for (; length >= 32; p += 32, length -= 32) x0 = fold256(x0, k32, load256(p));
    const __m128i k16 = _mm_set_epi64x(kFold16High, kFold16Low);
    const __m128i lane =
        _mm_xor_si128(fold128(_mm256_castsi256_si128(x0), k16), _mm256_extracti128_si256(x0, 1));
    return finish128(lane, p, length);
}

OOBE_CRC_TARGET_512 inline __m512i load512(const unsigned char* p) {
    return _mm512_loadu_si512(static_cast<const void*>(p));
}

// x folded forward by the distance of k, plus the data it lands on (0x96: three-way XOR).
OOBE_CRC_TARGET_512 inline __m512i fold512(__m512i x, __m512i k, __m512i data) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                     _mm512_clmulepi64_epi128(x, k, 0x11), data, 0x96);
}

OOBE_CRC_TARGET_512 inline __m512i broadcastPair(long long high, long long low) {
    return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

// Lane i of x; the zero-masked form, as the unmasked one draws warnings from some compilers
// about its undefined pass-through operand.
template <int i>
OOBE_CRC_TARGET_512 inline __m128i lane128(__m512i x) {
    return _mm512_maskz_extracti32x4_epi32(0xF, x, i);
}

// Four 64-byte registers (16 lanes of 16 bytes) fold 256 bytes per step; they are then
// folded into one register, one register at a time over what is left, its four lanes
// into one, and the last lane as in the 128-bit kernel.
OOBE_CRC_TARGET_512 uint32_t kernel512(uint32_t crc, const unsigned char* p, size_t length) {
    if (length < 64) return sliceBy8(crc, p, length);
    const __m512i k64 = broadcastPair(kFold64High, kFold64Low);
    __m512i x0 = _mm512_xor_si512(load512(p), _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, crc));
    if (length >= 256) {
        const __m512i k256 = broadcastPair(kFold256High, kFold256Low);
        __m512i x1 = load512(p + 64), x2 = load512(p + 128), x3 = load512(p + 192);
        for (p += 256, length -= 256; length >= 256; p += 256, length -= 256) {
            x0 = fold512(x0, k256, load512(p));
            x1 = fold512(x1, k256, load512(p + 64));
            x2 = fold512(x2, k256, load512(p + 128));
            x3 = fold512(x3, k256, load512(p + 192));
        }
        x0 = fold512(x0, k64, x1);
        x0 = fold512(x0, k64, x2);
        x0 = fold512(x0, k64, x3);
    } else {
        p += 64;
        length -= 64;
    }
    for (; length >= 64; p += 64, length -= 64) x0 = fold512(x0, k64, load512(p));

    // Lanes 0, 1 and 2 fold forward by 48, 32 and 16 bytes onto lane 3, which stays.
    const __m512i kLanes = _mm512_set_epi64(0, 0, kFold16High, kFold16Low, kFold32High, kFold32Low,
                                            kFold48High, kFold48Low);
    const __m512i sum = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x0, kLanes, 0x00),
                                                  _mm512_clmulepi64_epi128(x0, kLanes, 0x11),
                                                  _mm512_maskz_mov_epi64(0xC0, x0), 0x96);
    const __m128i lane = _mm_xor_si128(_mm_xor_si128(lane128<0>(sum), lane128<1>(sum)),
                                       _mm_xor_si128(lane128<2>(sum), lane128<3>(sum)));
    return finish128(lane, p, length);
}

// What the processor offers and the operating system saves, asked once.
struct Features {
    bool clmul = false;
    bool clmul256 = false;
    bool clmul512 = false;
};

Features probeFeatures() {
    Features f;
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
    const bool sse2 = edx & (1u << 26);
    const bool pclmul = ecx & (1u << 1);
    const bool osxsave = ecx & (1u << 27);
    f.clmul = sse2 && pclmul;
    if (!f.clmul || !osxsave || __get_cpuid_max(0, nullptr) < 7) return f;
    // XCR0 says which register states the operating system saves across a switch: SSE and
    // AVX for the 256-bit registers, and the opmask and both upper ZMM states as well for
    // the 512-bit ones.
    unsigned xcr0Low, xcr0High;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    constexpr unsigned kYmmState = (1u << 1) | (1u << 2);
    constexpr unsigned kZmmState = kYmmState | (1u << 5) | (1u << 6) | (1u << 7);
    const bool avx = ecx & (1u << 28);
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    const bool avx2 = ebx & (1u << 5);
    const bool avx512f = ebx & (1u << 16);
    const bool avx512vl = ebx & (1u << 31);
    const bool vpclmulqdq = ecx & (1u << 10);
    f.clmul256 = (xcr0Low & kYmmState) == kYmmState && avx && avx2 && vpclmulqdq;
    f.clmul512 = (xcr0Low & kZmmState) == kZmmState && avx512f && avx512vl && vpclmulqdq;
    return f;
}

const Features& features() {
    static const Features f = probeFeatures();
    return f;
}
#endif

using Kernel = uint32_t (*)(uint32_t, const unsigned char*, size_t);

Kernel chooseKernel() {
#ifdef OOBE_CRC_HAVE_X86
    if (features().clmul512) return kernel512;
    if (features().clmul256) return kernel256;
    if (features().clmul) return clmulKernel;
#endif
    return portableKernel;
}

}  // namespace

uint32_t update(uint32_t crc, const unsigned char* data, size_t length) {
    static const Kernel kernel = chooseKernel();
    return kernel(crc, data, length);
}

uint32_t updatePortable(uint32_t crc, const unsigned char* data, size_t length) {
    return portableKernel(crc, data, length);
}

#ifdef OOBE_CRC_HAVE_X86
bool processorHasClmul() { return features().clmul; }
bool processorHasClmul256() { return features().clmul256; }
bool processorHasClmul512() { return features().clmul512; }
uint32_t updateClmul(uint32_t crc, const unsigned char* data, size_t length) {
    return clmulKernel(crc, data, length);
}
uint32_t updateClmul256(uint32_t crc, const unsigned char* data, size_t length) {
    return kernel256(crc, data, length);
}
uint32_t updateClmul512(uint32_t crc, const unsigned char* data, size_t length) {
    return kernel512(crc, data, length);
}
#else
bool processorHasClmul() { return false; }
bool processorHasClmul256() { return false; }
bool processorHasClmul512() { return false; }
uint32_t updateClmul(uint32_t crc, const unsigned char* data, size_t length) {
    return portableKernel(crc, data, length);
}
uint32_t updateClmul256(uint32_t crc, const unsigned char* data, size_t length) {
    return portableKernel(crc, data, length);
}
uint32_t updateClmul512(uint32_t crc, const unsigned char* data, size_t length) {
    return portableKernel(crc, data, length);
}
#endif

uint32_t updateZeros(uint32_t crc, uint64_t count) {
    return multiplyModP(crc, zeroBytesOperator(count));
}

}  // namespace oobe_crc
