// SPDX-License-Identifier: MIT
// atomic_file.cpp -- whole-file replacement through a temporary file and rename(2).
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <sstream>
#include <streambuf>
#include <system_error>
#include <thread>
#include <vector>

namespace ldct {
namespace {

// Owns the temporary file: closes the descriptor and, unless released, removes the file.
class TempFile {
public:
    TempFile() = default;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool create(const std::string& target) {
        std::vector<char> templ(target.begin(), target.end());
        const char suffix[] = ".tmp-XXXXXX";
        templ.insert(templ.end(), suffix, suffix + sizeof suffix);  // with the terminator
        fd_ = ::mkostemp(templ.data(), O_CLOEXEC);
        if (fd_ < 0) return false;
        path_ = templ.data();
        return true;
    }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    void keep() { path_.clear(); }

private:
    int fd_ = -1;
    std::string path_;
};

mode_t creationMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool fail(std::string& error, const std::string& what, const std::string& path) {
    error = what + " '" + path + "': " + std::strerror(errno);
    return false;
}

// The file a path names once symbolic links are followed (a link to a missing file names
// that file, which is then made), so that a link OUT stays a link and its target is what
// is replaced. Only the links themselves are resolved: the folders on the way stay as
// written.
bool followLinks(const std::string& path, std::string& target, std::string& error) {
    target = path;
    for (int hops = 0;; ++hops) {
        struct stat info;
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        if (hops == 40) {
            errno = ELOOP;
            return fail(error, "cannot follow the symbolic link", path);
        }
        std::vector<char> buffer(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) +
                                 1);
        const ssize_t n = ::readlink(target.c_str(), buffer.data(), buffer.size());
        if (n < 0) return fail(error, "cannot read the symbolic link", target);
        if (static_cast<std::size_t>(n) >= buffer.size()) {
            --hops;  // the link grew meanwhile: read it again with a larger buffer
            continue;
        }
        const std::string link(buffer.data(), static_cast<std::size_t>(n));
        if (!link.empty() && link[0] == '/') {
            target = link;
        } else {
            const std::string::size_type slash = target.rfind('/');
            target = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
                     link;
        }
    }
}

bool writeAll(int fd, const char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A device or a named pipe (/dev/null, a FIFO) is no file to replace: renaming over it
// would put a plain file where it was. The bytes are written to it as it stands.
bool writeInPlace(const std::string& target, const std::string& bytes, std::string& error) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fail(error, "cannot open", target);
    if (!writeAll(fd, bytes.data(), bytes.size())) {
        const int reason = errno;
        ::close(fd);
        errno = reason;
        return fail(error, "cannot write", target);
    }
    if (::close(fd) != 0) return fail(error, "cannot write", target);
    return true;
}

// An output stream buffer onto a file's descriptor. The bytes handed to it collect in one
// of two buffers; a full one is written on a thread of its own while the writer fills the
// other, so that making the file's bytes and the kernel's taking of them (page cache) go
// on at once. A failed write is remembered, with its error number, and what comes after it
// is dropped: the caller reports the failure once finish() has written everything. Every
// few MiB written are handed to the disk at once, so that the fsync before the rename finds
// little left to write. Without a thread to be had, the buffers are written in turn here.
class DescriptorBuffer : public std::streambuf {
public:
    explicit DescriptorBuffer(int fd) : fd_(fd), filling_(kBuffer), writing_(kBuffer) {
        try {
            thread_ = std::thread([this] { writeLoop(); });
        } catch (const std::system_error&) {
        }
    }
    ~DescriptorBuffer() override {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    DescriptorBuffer(const DescriptorBuffer&) = delete;
    DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

    // Writes what is still buffered and waits until every byte handed over is written.
    void finish() {
        handOver();
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return writingSize_ == 0; });
    }
    // After finish().
    bool failed() const { return failed_; }
    int reason() const { return reason_; }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::size_t left = static_cast<std::size_t>(n);
        while (left != 0) {
            const std::size_t take = std::min(left, kBuffer - filled_);
            std::memcpy(filling_.data() + filled_, s, take);
            filled_ += take;
            s += take;
            left -= take;
            if (filled_ == kBuffer) handOver();
        }
        return n;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        xsputn(&byte, 1);
        return c;
    }

private:
    static constexpr std::size_t kBuffer = std::size_t(4) << 20;
    static constexpr off_t kWriteBack = off_t(8) << 20;

    // Passes the filled buffer to the writing side, once that is done with the other one.
    void handOver() {
        if (filled_ == 0) return;
        if (!thread_.joinable()) {
            writeOut(filling_.data(), filled_);
            filled_ = 0;
            return;
        }
        {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [this] { return writingSize_ == 0; });
            filling_.swap(writing_);
            writingSize_ = filled_;
        }
        changed_.notify_all();
        filled_ = 0;
    }
    void writeLoop() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            changed_.wait(hold, [this] { return stop_ || writingSize_ != 0; });
            if (writingSize_ == 0) return;  // stopped with nothing left
            const std::size_t size = writingSize_;
            hold.unlock();
            writeOut(writing_.data(), size);
            hold.lock();
            writingSize_ = 0;
            changed_.notify_all();
        }
    }
    // On one side at a time: the writing thread, or the caller's without one.
    void writeOut(const char* bytes, std::size_t size) {
        if (failed_) return;
        if (!writeAll(fd_, bytes, size)) {
            failed_ = true;
            reason_ = errno;
            return;
        }
        written_ += static_cast<off_t>(size);
        if (written_ - started_ >= kWriteBack) {
            // Only a start: a failure here shows again in the fsync.
            (void)::sync_file_range(fd_, started_, written_ - started_, SYNC_FILE_RANGE_WRITE);
            started_ = written_;
        }
    }

    int fd_;
    std::vector<char> filling_;  // the caller's side
    std::size_t filled_ = 0;
    std::vector<char> writing_;  // the writing side's, while writingSize_ is not 0
    std::mutex lock_;
    std::condition_variable changed_;
    std::size_t writingSize_ = 0;
    bool stop_ = false;
    bool failed_ = false;
    int reason_ = 0;
    off_t written_ = 0, started_ = 0;
    std::thread thread_;  // started in the constructor's body, once every member is made
};

// Where the bytes for `path` go: a descriptor of this program's (standard output or error),
// the path itself written in place (a device, a named pipe), or a file replaced.
struct Destination {
    int standardFd = -1;
    bool inPlace = false;
};

Destination destinationOf(const std::string& path) {
    // Asked of the path itself, so that the system follows the links: /dev/stdout on a pipe
    // names no file that a link could be read for.
    Destination where;
    struct stat info, standard;
    if (::stat(path.c_str(), &info) != 0) return where;
    // OUT is this program's standard output or error (/dev/stdout, even into a file opened
    // for appending): the bytes go there, at its position, and the file stays.
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (::fstat(fd, &standard) == 0 && info.st_dev == standard.st_dev &&
            info.st_ino == standard.st_ino) {
            where.standardFd = fd;
            return where;
        }
    }
    where.inPlace = !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
    return where;
}

// The file `path` names (once links are followed) replaced by the bytes `write` makes,
// through a temporary file beside it that takes them as they come.
bool replaceThroughTemporary(const std::string& path,
                             const std::function<void(std::ostream&)>& write, std::string& error) {
    std::string target;
    if (!followLinks(path, target, error)) return false;
    // An existing file keeps its permission bits; a new one gets those of a new file.
    mode_t mode = creationMode();
    struct stat info;
    if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) mode = info.st_mode & 07777;
    TempFile temp;
    if (!temp.create(target)) return fail(error, "cannot create a temporary file beside", target);
    if (::fchmod(temp.fd(), mode) != 0) return fail(error, "cannot set the mode of", temp.path());
    {
        DescriptorBuffer buffer(temp.fd());
        std::ostream out(&buffer);
        write(out);  // an exception leaves the temporary file to its owner, which removes it
        buffer.finish();
        if (buffer.failed()) {
            errno = buffer.reason();
            return fail(error, "cannot write", temp.path());
        }
    }
    if (::fsync(temp.fd()) != 0) return fail(error, "cannot write", temp.path());
    if (!temp.close()) return fail(error, "cannot write", temp.path());
    if (::rename(temp.path().c_str(), target.c_str()) != 0)
        return fail(error, "cannot write", target);
    temp.keep();
    return true;
}

}  // namespace

bool replaceFile(const std::string& path, const std::string& bytes, std::string& error) {
    const Destination where = destinationOf(path);
    if (where.standardFd >= 0) {
        if (writeAll(where.standardFd, bytes.data(), bytes.size())) return true;
        return fail(error, "cannot write", path);
    }
    if (where.inPlace) return writeInPlace(path, bytes, error);
    return replaceThroughTemporary(
        path,
        [&bytes](std::ostream& out) {
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        },
        error);
}

bool replaceFileWith(const std::string& path, const std::function<void(std::ostream&)>& write,
                     std::string& error) {
    const Destination where = destinationOf(path);
    if (where.standardFd >= 0 || where.inPlace) {
        // What is written there cannot be taken back: the bytes are made first.
        std::ostringstream bytes(std::ios::binary);
        write(bytes);
        // A string stream fails only when its buffer cannot grow.
        if (!bytes) throw std::bad_alloc();
        return replaceFile(path, bytes.str(), error);
    }
    return replaceThroughTemporary(path, write, error);
}

}  // namespace ldct
