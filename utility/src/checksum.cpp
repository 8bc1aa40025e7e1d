// checksum.cpp -- the CRC-32 table, the register update kernels and qev_checksum.
//
// The checksum is the reflected CRC-32 with a register that starts at 0 and is not inverted
// at the end. Files are read in fixed blocks, so memory stays bounded for any file size.
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "crc32_engine.h"
#include "qev_utility.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define OOBE_CRC_HAVE_PCLMUL 1
#include <immintrin.h>
#endif

// Entry n is n run through eight shift-right steps, each XORing 0xEDB88320 when the bit
// shifted out was 1. Kept in 64-bit words for the callers that index it that way.
extern "C" QEV_EXPORT const uint64_t gCRCTable[256] = {
    0x00000000ULL, 0x77073096ULL, 0xEE0E612CULL, 0x990951BAULL, 0x076DC419ULL, 0x706AF48FULL,
    0xE963A535ULL, 0x9E6495A3ULL, 0x0EDB8832ULL, 0x79DCB8A4ULL, 0xE0D5E91EULL, 0x97D2D988ULL,
    0x09B64C2BULL, 0x7EB17CBDULL, 0xE7B82D07ULL, 0x90BF1D91ULL, 0x1DB71064ULL, 0x6AB020F2ULL,
    0xF3B97148ULL, 0x84BE41DEULL, 0x1ADAD47DULL, 0x6DDDE4EBULL, 0xF4D4B551ULL, 0x83D385C7ULL,
    0x136C9856ULL, 0x646BA8C0ULL, 0xFD62F97AULL, 0x8A65C9ECULL, 0x14015C4FULL, 0x63066CD9ULL,
    0xFA0F3D63ULL, 0x8D080DF5ULL, 0x3B6E20C8ULL, 0x4C69105EULL, 0xD56041E4ULL, 0xA2677172ULL,
    0x3C03E4D1ULL, 0x4B04D447ULL, 0xD20D85FDULL, 0xA50AB56BULL, 0x35B5A8FAULL, 0x42B2986CULL,
    0xDBBBC9D6ULL, 0xACBCF940ULL, 0x32D86CE3ULL, 0x45DF5C75ULL, 0xDCD60DCFULL, 0xABD13D59ULL,
    0x26D930ACULL, 0x51DE003AULL, 0xC8D75180ULL, 0xBFD06116ULL, 0x21B4F4B5ULL, 0x56B3C423ULL,
    0xCFBA9599ULL, 0xB8BDA50FULL, 0x2802B89EULL, 0x5F058808ULL, 0xC60CD9B2ULL, 0xB10BE924ULL,
    0x2F6F7C87ULL, 0x58684C11ULL, 0xC1611DABULL, 0xB6662D3DULL, 0x76DC4190ULL, 0x01DB7106ULL,
    0x98D220BCULL, 0xEFD5102AULL, 0x71B18589ULL, 0x06B6B51FULL, 0x9FBFE4A5ULL, 0xE8B8D433ULL,
    0x7807C9A2ULL, 0x0F00F934ULL, 0x9609A88EULL, 0xE10E9818ULL, 0x7F6A0DBBULL, 0x086D3D2DULL,
    0x91646C97ULL, 0xE6635C01ULL, 0x6B6B51F4ULL, 0x1C6C6162ULL, 0x856530D8ULL, 0xF262004EULL,
    0x6C0695EDULL, 0x1B01A57BULL, 0x8208F4C1ULL, 0xF50FC457ULL, 0x65B0D9C6ULL, 0x12B7E950ULL,
    0x8BBEB8EAULL, 0xFCB9887CULL, 0x62DD1DDFULL, 0x15DA2D49ULL, 0x8CD37CF3ULL, 0xFBD44C65ULL,
    0x4DB26158ULL, 0x3AB551CEULL, 0xA3BC0074ULL, 0xD4BB30E2ULL, 0x4ADFA541ULL, 0x3DD895D7ULL,
    0xA4D1C46DULL, 0xD3D6F4FBULL, 0x4369E96AULL, 0x346ED9FCULL, 0xAD678846ULL, 0xDA60B8D0ULL,
    0x44042D73ULL, 0x33031DE5ULL, 0xAA0A4C5FULL, 0xDD0D7CC9ULL, 0x5005713CULL, 0x270241AAULL,
    0xBE0B1010ULL, 0xC90C2086ULL, 0x5768B525ULL, 0x206F85B3ULL, 0xB966D409ULL, 0xCE61E49FULL,
    0x5EDEF90EULL, 0x29D9C998ULL, 0xB0D09822ULL, 0xC7D7A8B4ULL, 0x59B33D17ULL, 0x2EB40D81ULL,
    0xB7BD5C3BULL, 0xC0BA6CADULL, 0xEDB88320ULL, 0x9ABFB3B6ULL, 0x03B6E20CULL, 0x74B1D29AULL,
    0xEAD54739ULL, 0x9DD277AFULL, 0x04DB2615ULL, 0x73DC1683ULL, 0xE3630B12ULL, 0x94643B84ULL,
    0x0D6D6A3EULL, 0x7A6A5AA8ULL, 0xE40ECF0BULL, 0x9309FF9DULL, 0x0A00AE27ULL, 0x7D079EB1ULL,
    0xF00F9344ULL, 0x8708A3D2ULL, 0x1E01F268ULL, 0x6906C2FEULL, 0xF762575DULL, 0x806567CBULL,
    0x196C3671ULL, 0x6E6B06E7ULL, 0xFED41B76ULL, 0x89D32BE0ULL, 0x10DA7A5AULL, 0x67DD4ACCULL,
    0xF9B9DF6FULL, 0x8EBEEFF9ULL, 0x17B7BE43ULL, 0x60B08ED5ULL, 0xD6D6A3E8ULL, 0xA1D1937EULL,
    0x38D8C2C4ULL, 0x4FDFF252ULL, 0xD1BB67F1ULL, 0xA6BC5767ULL, 0x3FB506DDULL, 0x48B2364BULL,
    0xD80D2BDAULL, 0xAF0A1B4CULL, 0x36034AF6ULL, 0x41047A60ULL, 0xDF60EFC3ULL, 0xA867DF55ULL,
    0x316E8EEFULL, 0x4669BE79ULL, 0xCB61B38CULL, 0xBC66831AULL, 0x256FD2A0ULL, 0x5268E236ULL,
    0xCC0C7795ULL, 0xBB0B4703ULL, 0x220216B9ULL, 0x5505262FULL, 0xC5BA3BBEULL, 0xB2BD0B28ULL,
    0x2BB45A92ULL, 0x5CB36A04ULL, 0xC2D7FFA7ULL, 0xB5D0CF31ULL, 0x2CD99E8BULL, 0x5BDEAE1DULL,
    0x9B64C2B0ULL, 0xEC63F226ULL, 0x756AA39CULL, 0x026D930AULL, 0x9C0906A9ULL, 0xEB0E363FULL,
    0x72076785ULL, 0x05005713ULL, 0x95BF4A82ULL, 0xE2B87A14ULL, 0x7BB12BAEULL, 0x0CB61B38ULL,
    0x92D28E9BULL, 0xE5D5BE0DULL, 0x7CDCEFB7ULL, 0x0BDBDF21ULL, 0x86D3D2D4ULL, 0xF1D4E242ULL,
    0x68DDB3F8ULL, 0x1FDA836EULL, 0x81BE16CDULL, 0xF6B9265BULL, 0x6FB077E1ULL, 0x18B74777ULL,
    0x88085AE6ULL, 0xFF0F6A70ULL, 0x66063BCAULL, 0x11010B5CULL, 0x8F659EFFULL, 0xF862AE69ULL,
    0x616BFFD3ULL, 0x166CCF45ULL, 0xA00AE278ULL, 0xD70DD2EEULL, 0x4E048354ULL, 0x3903B3C2ULL,
    0xA7672661ULL, 0xD06016F7ULL, 0x4969474DULL, 0x3E6E77DBULL, 0xAED16A4AULL, 0xD9D65ADCULL,
    0x40DF0B66ULL, 0x37D83BF0ULL, 0xA9BCAE53ULL, 0xDEBB9EC5ULL, 0x47B2CF7FULL, 0x30B5FFE9ULL,
    0xBDBDF21CULL, 0xCABAC28AULL, 0x53B39330ULL, 0x24B4A3A6ULL, 0xBAD03605ULL, 0xCDD70693ULL,
    0x54DE5729ULL, 0x23D967BFULL, 0xB3667A2EULL, 0xC4614AB8ULL, 0x5D681B02ULL, 0x2A6F2B94ULL,
    0xB40BBE37ULL, 0xC30C8EA1ULL, 0x5A05DF1BULL, 0x2D02EF8DULL,
};

namespace oobe_crc {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// Slicing tables: kSlices[0] is gCRCTable; kSlices[k][n] advances entry n by k more zero
// bytes, so eight bytes are folded in with eight independent look-ups.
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

#ifdef OOBE_CRC_HAVE_PCLMUL
// Folding constants of the reflected polynomial, each (x^n mod P) bit-reflected and shifted
// left by one: n = 4*128+32 and 4*128-32 fold 64 bytes ahead, n = 128+32 and 128-32 fold 16.
constexpr long long kFold64Low = 0x154442BD4LL, kFold64High = 0x1C6E41596LL;
constexpr long long kFold16Low = 0x1751997D0LL, kFold16High = 0x0CCAA009ELL;

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Needs length >= 64. Folds four 16-byte lanes in parallel, then one lane at a time; the
// folded 16 bytes carry the register of everything before them (they are congruent to it
// modulo the polynomial), so the table kernel finishes them, starting from 0, and the tail.
__attribute__((target("pclmul,sse2"))) uint32_t foldClmul(uint32_t crc, const unsigned char* p,
                                                          size_t length) {
    const __m128i k64 = _mm_set_epi64x(kFold64High, kFold64Low);
    const __m128i k16 = _mm_set_epi64x(kFold16High, kFold16Low);
    auto load = [](const unsigned char* q) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    };
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    length -= 64;
    while (length >= 64) {
        x0 = _mm_xor_si128(fold(x0, k64), load(p));
        x1 = _mm_xor_si128(fold(x1, k64), load(p + 16));
        x2 = _mm_xor_si128(fold(x2, k64), load(p + 32));
        x3 = _mm_xor_si128(fold(x3, k64), load(p + 48));
        p += 64;
        length -= 64;
    }
    x0 = _mm_xor_si128(fold(x0, k16), x1);
    x0 = _mm_xor_si128(fold(x0, k16), x2);
    x0 = _mm_xor_si128(fold(x0, k16), x3);
    while (length >= 16) {
        x0 = _mm_xor_si128(fold(x0, k16), load(p));
        p += 16;
        length -= 16;
    }
    unsigned char lane[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), x0);
    return sliceBy8(sliceBy8(0, lane, sizeof lane), p, length);
}

bool processorHasClmul() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}
#endif

}  // namespace

uint32_t updatePortable(uint32_t crc, const unsigned char* data, size_t length) {
    return portableKernel(crc, data, length);
}

uint32_t update(uint32_t crc, const unsigned char* data, size_t length) {
#ifdef OOBE_CRC_HAVE_PCLMUL
    static const bool clmul = processorHasClmul();
    if (clmul && length >= 64) return foldClmul(crc, data, length);
#endif
    return portableKernel(crc, data, length);
}

uint32_t updateZeros(uint32_t crc, uint64_t count) {
    return multiplyModP(crc, zeroBytesOperator(count));
}

}  // namespace oobe_crc

namespace {

// Bytes read per step: large enough to keep the kernel busy, small enough to stay in cache.
constexpr size_t kChecksumBlock = 256 * 1024;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

extern "C" QEV_EXPORT uint32_t qev_checksum(const char* path) {
    if (path == nullptr || *path == '\0') return 0;
    struct stat info;
    if (qev_stat(path, &info) != 0) return 0;
    // A folder opens on Linux but holds no bytes to read; its "size" is no content.
    if (S_ISDIR(info.st_mode) || info.st_size <= 0) return 0;
    const uint64_t size = static_cast<uint64_t>(info.st_size);

    std::unique_ptr<FILE, FileCloser> file(qev_fopen(path, "rb"));
    if (!file) return 0;
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kChecksumBlock]);
    if (!block) return 0;
    std::setvbuf(file.get(), nullptr, _IONBF, 0);  // blocks go straight into `block`

    // Exactly `size` bytes enter the checksum, as the status gave it when we started: a file
    // that grows is cut there, and the bytes of one that ends early count as zeros.
    uint32_t crc = 0;
    uint64_t remaining = size;
    while (remaining > 0) {
        const size_t want =
            remaining < kChecksumBlock ? static_cast<size_t>(remaining) : kChecksumBlock;
        const size_t got = std::fread(block.get(), 1, want, file.get());
        if (got == 0) break;
        crc = oobe_crc::update(crc, block.get(), got);
        remaining -= got;
    }
    return remaining ? oobe_crc::updateZeros(crc, remaining) : crc;
}
