/* SPDX-License-Identifier: MIT */
// crc32_engine.h -- the raw register update of the reflected CRC-32 (polynomial 0xEDB88320)
// behind qev_checksum: no initial or final inversion, so a register of 0 over no bytes is 0.
// Private to the library; the tests and benchmarks call the kernels directly.
#ifndef OOBE_CRC32_ENGINE_H
#define OOBE_CRC32_ENGINE_H

#include <cstddef>
#include <cstdint>

namespace oobe_crc {

// Advances the register `crc` over `length` bytes. The common CRC-32 (zlib, PNG) of a
// message is update(0xFFFFFFFF, message) ^ 0xFFFFFFFF. Runs the fastest kernel below that
// the processor and the operating system support, chosen once on first use (safe from any
// thread); every kernel gives the same result.
uint32_t update(uint32_t crc, const unsigned char* data, size_t length);

// The kernels one by one, for tests and benchmarks. Each takes any length and alignment.
// Portable: three interleaved slicing-by-8 lanes, on every processor.
uint32_t updatePortable(uint32_t crc, const unsigned char* data, size_t length);
// Folding with 128-bit carry-less multiplication (PCLMULQDQ); call only when
// processorHasClmul().
uint32_t updateClmul(uint32_t crc, const unsigned char* data, size_t length);
// Folding with carry-less multiplication on 256-bit registers (AVX2 with VPCLMULQDQ), four
// registers (128 bytes) per step; call only when processorHasClmul256().
uint32_t updateClmul256(uint32_t crc, const unsigned char* data, size_t length);
// Folding with carry-less multiplication on 512-bit registers (AVX-512 with VPCLMULQDQ),
// four registers (256 bytes) per step; call only when processorHasClmul512().
uint32_t updateClmul512(uint32_t crc, const unsigned char* data, size_t length);

// Whether the processor has the instructions of each carry-less kernel and the operating
// system saves the registers they use. Always false on processors of other families.
bool processorHasClmul();
bool processorHasClmul256();
bool processorHasClmul512();

// Advances the register over `count` zero bytes in O(log count) steps, with the same result
// as update() over that many zeros.
uint32_t updateZeros(uint32_t crc, uint64_t count);

}  // namespace oobe_crc

#endif  // OOBE_CRC32_ENGINE_H
