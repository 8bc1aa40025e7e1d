// SPDX-License-Identifier: MIT
// file_map.cpp -- files read in place: a regular file opened for reading without blocking on
// FIFOs or taking a terminal, read-only mappings of it shared with the page cache, and
// zero-filled private pages handed out as they are touched.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform.h"

namespace oobe_platform {

ReadableFile::~ReadableFile() {
    if (fd_ >= 0) ::close(fd_);
}

ReadableFile::Opened ReadableFile::open(const char* path) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
    if (path == nullptr) return Opened::kCannotOpen;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Opened::kCannotOpen;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        ::close(fd);
        return Opened::kNotRegular;
    }
    // Reads of a regular file never wait anyway; the flag goes so the descriptor behaves as
    // any other when a stream buffer takes it over.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
    size_ = static_cast<uint64_t>(info.st_size);
    return Opened::kRegular;
}

long long ReadableFile::readAt(void* out, size_t count, uint64_t offset) const {
    if (fd_ < 0) return -1;
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd_, static_cast<char*>(out) + done, count - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<long long>(done);
}

int ReadableFile::release() {
    const int fd = fd_;
    fd_ = -1;
    size_ = 0;
    return fd;
}

FileMapping::~FileMapping() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), static_cast<size_t>(size_));
}

bool FileMapping::map(const ReadableFile& file, uint64_t size) {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), static_cast<size_t>(size_));
    data_ = nullptr;
    size_ = 0;
    if (size == 0 || size > SIZE_MAX || file.descriptor() < 0) return false;
    void* at =
        ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, file.descriptor(), 0);
    if (at == MAP_FAILED) return false;
    // Lookups land on a few scattered pages: read-ahead of a whole window at each fault
    // would fetch pages nobody asked for.
    ::madvise(at, static_cast<size_t>(size), MADV_RANDOM);
    data_ = static_cast<const unsigned char*>(at);
    size_ = size;
    return true;
}

ZeroedPages::~ZeroedPages() {
    if (data_) ::munmap(data_, size_);
}

bool ZeroedPages::map(size_t size) {
    if (data_) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
    if (size == 0) return false;
    void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return false;
    data_ = at;
    size_ = size;
    return true;
}

}  // namespace oobe_platform
