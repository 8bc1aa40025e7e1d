// crc32_engine.h -- the raw register update of the reflected CRC-32 (polynomial 0xEDB88320)
// behind qev_checksum: no initial or final inversion, so a register of 0 over no bytes is 0.
// Private to the library; the benchmarks call it directly to compare kernels.
#ifndef OOBE_CRC32_ENGINE_H
#define OOBE_CRC32_ENGINE_H

#include <cstddef>
#include <cstdint>

namespace oobe_crc {

// Advances the register `crc` over `length` bytes. The common CRC-32 (zlib, PNG) of a
// message is update(0xFFFFFFFF, message) ^ 0xFFFFFFFF. Uses carry-less multiplication where
// the processor has it and three interleaved slicing-by-8 lanes elsewhere; both give the
// same result.
uint32_t update(uint32_t crc, const unsigned char* data, size_t length);

// The same, with the portable table-driven kernel only (for tests and benchmarks).
uint32_t updatePortable(uint32_t crc, const unsigned char* data, size_t length);

// Advances the register over `count` zero bytes in O(log count) steps, with the same result
// as update() over that many zeros.
uint32_t updateZeros(uint32_t crc, uint64_t count);

}  // namespace oobe_crc

#endif  // OOBE_CRC32_ENGINE_H
