// SPDX-License-Identifier: MIT
// checksum.cpp -- the CRC-32 table and qev_checksum.
//
// The checksum is the reflected CRC-32 with a register that starts at 0 and is not inverted
// at the end (the kernels are in crc32_engine.cpp). A file is opened once and its size taken
// from the open descriptor; small files are read into a buffer on the stack, larger ones in
// blocks, so memory stays bounded for any file size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "crc32_engine.h"
#include "qev_utility.h"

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

namespace {

// Files up to this size are read in one step into a buffer on the stack: no allocation.
constexpr size_t kStackBlock = 16 * 1024;
// Larger files go through a heap block of this size, small enough for the allocator to keep
// it in its own free lists between calls and for each block to stay in cache while the
// kernel reads it back; if it cannot be had, the stack buffer serves.
constexpr size_t kHeapBlock = 64 * 1024;

// An open file descriptor, closed on every path out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

struct FreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};

// Reads up to `want` bytes, fewer only at the end of the file or on a read error (both end
// the contents; an interrupted read is retried).
size_t readUpTo(int fd, unsigned char* buffer, size_t want) {
    size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, buffer + got, want - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return got;
}

}  // namespace

extern "C" QEV_EXPORT uint32_t qev_checksum(const char* path) {
    if (path == nullptr || *path == '\0') return 0;
    // The kind and size of the file come from the descriptor, so they are those of the file
    // that is read. O_NONBLOCK keeps the open of a FIFO without a writer from waiting (its
    // size is 0, so it is never read); reads of regular files do not heed it.
    // (The one file that does make such an open fail, EAGAIN, is one under a lease that
    // another process holds; the plain open waits for the lease to be given up.)
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(path, kFlags | O_NONBLOCK);
    if (fd < 0 && errno == EAGAIN) fd = ::open(path, kFlags);
    const Descriptor file(fd);
    if (file.get() < 0) return 0;
    struct stat info;
    if (::fstat(file.get(), &info) != 0) return 0;
    // A folder opens on Linux but holds no bytes to read; its "size" is no content.
    if (S_ISDIR(info.st_mode) || info.st_size <= 0) return 0;
    if (!S_ISREG(info.st_mode)) {
        // Anything else with a size is read as a blocking file would be.
        const int flags = ::fcntl(file.get(), F_GETFL);
        if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return 0;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);

    unsigned char stackBlock[kStackBlock];
    unsigned char* block = stackBlock;
    size_t blockSize = sizeof stackBlock;
    std::unique_ptr<unsigned char, FreeDeleter> heapBlock;
    if (size > kStackBlock) {
        heapBlock.reset(static_cast<unsigned char*>(std::malloc(kHeapBlock)));
        if (heapBlock) {
            block = heapBlock.get();
            blockSize = kHeapBlock;
        }
    }

    // Exactly `size` bytes enter the checksum, as the status gave it when we started: a file
    // that grows is cut there, and the bytes of one that ends early count as zeros.
    uint32_t crc = 0;
    uint64_t remaining = size;
    while (remaining > 0) {
        const size_t want = remaining < blockSize ? static_cast<size_t>(remaining) : blockSize;
        const size_t got = readUpTo(file.get(), block, want);
        crc = oobe_crc::update(crc, block, got);
        remaining -= got;
        if (got < want) break;
    }
    return remaining ? oobe_crc::updateZeros(crc, remaining) : crc;
}
