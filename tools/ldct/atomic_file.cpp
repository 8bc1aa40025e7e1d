// SPDX-License-Identifier: MIT
// atomic_file.cpp -- whole-file replacement through a temporary file and rename(2).
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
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
    if (!writeAll(fd, bytes)) {
        const int reason = errno;
        ::close(fd);
        errno = reason;
        return fail(error, "cannot write", target);
    }
    if (::close(fd) != 0) return fail(error, "cannot write", target);
    return true;
}

}  // namespace

bool replaceFile(const std::string& path, const std::string& bytes, std::string& error) {
    // Asked of the path itself, so that the system follows the links: /dev/stdout on a pipe
    // names no file that a link could be read for.
    struct stat info, standard;
    if (::stat(path.c_str(), &info) == 0) {
        // OUT is this program's standard output or error (/dev/stdout, even into a file
        // opened for appending): the bytes go there, at its position, and the file stays.
        for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
            if (::fstat(fd, &standard) != 0 || info.st_dev != standard.st_dev ||
                info.st_ino != standard.st_ino)
                continue;
            if (writeAll(fd, bytes)) return true;
            return fail(error, "cannot write", path);
        }
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
            return writeInPlace(path, bytes, error);
    }
    std::string target;
    if (!followLinks(path, target, error)) return false;
    // An existing file keeps its permission bits; a new one gets those of a new file.
    mode_t mode = creationMode();
    if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) mode = info.st_mode & 07777;
    TempFile temp;
    if (!temp.create(target)) return fail(error, "cannot create a temporary file beside", target);
    if (::fchmod(temp.fd(), mode) != 0)
        return fail(error, "cannot set the mode of", temp.path());
    if (!writeAll(temp.fd(), bytes)) return fail(error, "cannot write", temp.path());
    if (::fsync(temp.fd()) != 0) return fail(error, "cannot write", temp.path());
    if (!temp.close()) return fail(error, "cannot write", temp.path());
    if (::rename(temp.path().c_str(), target.c_str()) != 0)
        return fail(error, "cannot write", target);
    temp.keep();
    return true;
}

}  // namespace ldct
