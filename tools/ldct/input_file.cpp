// SPDX-License-Identifier: MIT
// input_file.cpp -- inputs that can be read from their start again: a descriptor read with
// pread through a small stream buffer of its own, so every stream keeps its own position.
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <streambuf>

namespace ldct {
namespace {

// Reads a descriptor from offset 0 with pread, 64 KiB at a time; can go to any position
// (the library's probe goes back to 0) and tells where the file ends.
class DescriptorBuffer : public std::streambuf {
public:
    explicit DescriptorBuffer(int fd) : fd_(fd) { setg(buffer_, buffer_, buffer_); }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        ssize_t got;
        do {
            got = ::pread(fd_, buffer_, sizeof buffer_, next_);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) return traits_type::eof();
        start_ = next_;
        next_ += got;
        setg(buffer_, buffer_, buffer_ + got);
        return traits_type::to_int_type(*gptr());
    }
    pos_type seekoff(off_type offset, std::ios::seekdir dir, std::ios::openmode which) override {
        const off_type here = static_cast<off_type>(start_ + (gptr() - eback()));
        if (dir == std::ios::beg) return seekpos(pos_type(offset), which);
        if (dir == std::ios::cur) return seekpos(pos_type(here + offset), which);
        // The end as the library's compiled readers ask for it: they check every claimed
        // length against the bytes there, as with any file stream.
        struct stat info;
        if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return pos_type(off_type(-1));
        return seekpos(pos_type(static_cast<off_type>(info.st_size) + offset), which);
    }
    pos_type seekpos(pos_type position, std::ios::openmode) override {
        const off_type at = static_cast<off_type>(position);
        if (at < 0) return pos_type(off_type(-1));
        next_ = at;
        start_ = at;
        setg(buffer_, buffer_, buffer_);
        return position;
    }

private:
    int fd_;
    off_t start_ = 0;  // file offset of eback()
    off_t next_ = 0;   // file offset of the next pread
    char buffer_[1 << 16];
};

class DescriptorStream : public std::istream {
public:
    explicit DescriptorStream(int fd) : std::istream(nullptr), buffer_(fd) { rdbuf(&buffer_); }

private:
    DescriptorBuffer buffer_;
};

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies what `from` delivers into a new unnamed file of the temporary folder.
int spool(int from) {
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string templ = std::string(dir) + "/ldct-input-XXXXXX";
        fd = ::mkostemp(&templ[0], O_CLOEXEC);
        if (fd < 0) return -1;
        ::unlink(templ.c_str());
    }
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(from, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return -1;
        }
        if (!writeAll(fd, chunk, static_cast<size_t>(n))) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return -1;
        }
    }
    return fd;
}

}  // namespace

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool InputFile::open(const std::string& name, std::string& error) {
    name_ = name;
    const bool isStdin = name == "-";
    const int fd = isStdin ? ::dup(0) : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    // A directory opens as a stream that reads nothing, which would pass for an empty
    // dictionary.
    if (S_ISDIR(info.st_mode)) {
        error = "it is a directory";
        ::close(fd);
        return false;
    }
    if (S_ISREG(info.st_mode)) {
        fd_ = fd;
        return true;
    }
    fd_ = spool(fd);
    const int saved = errno;
    ::close(fd);
    if (fd_ < 0) {
        error = std::string("cannot copy it to a temporary file: ") + std::strerror(saved);
        return false;
    }
    return true;
}

std::unique_ptr<std::istream> InputFile::stream() const {
    return std::unique_ptr<std::istream>(new DescriptorStream(fd_));
}

}  // namespace ldct
