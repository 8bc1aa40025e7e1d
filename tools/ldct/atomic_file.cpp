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

}  // namespace

bool replaceFile(const std::string& path, const std::string& bytes, std::string& error) {
    TempFile temp;
    if (!temp.create(path)) return fail(error, "cannot create a temporary file beside", path);
    if (::fchmod(temp.fd(), creationMode()) != 0)
        return fail(error, "cannot set the mode of", temp.path());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(temp.fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(error, "cannot write", temp.path());
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(temp.fd()) != 0) return fail(error, "cannot write", temp.path());
    if (!temp.close()) return fail(error, "cannot write", temp.path());
    if (::rename(temp.path().c_str(), path.c_str()) != 0) return fail(error, "cannot write", path);
    temp.keep();
    return true;
}

}  // namespace ldct
