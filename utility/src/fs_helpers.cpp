// SPDX-License-Identifier: MIT
// fs_helpers.cpp -- thin file-system wrappers, predicates, the library's own path, and
// whole-file and line reading for the flat utility interface.
//
// Wrappers keep the system's result and errno; a null path is refused with EFAULT the way
// the kernel would, instead of being handed to calls that may not check it.
#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

// After <cstring>: with glibc this makes basename() and dirname() the POSIX versions.
#include <libgen.h>

#include "platform.h"
#include "qev_utility.h"

namespace {

constexpr size_t kPathBufferSize = 1024;  // the callers' path buffers

// The storage of qev_basename and qev_dirname, one per thread: the next call of the same
// function on the same thread overwrites it.
constexpr size_t kComponentStorage = PATH_MAX;
thread_local char tBasenameStorage[kComponentStorage];
thread_local char tDirnameStorage[kComponentStorage];

// Runs the POSIX path-component function on a private copy of path, since it may write into
// its argument, and keeps the answer in storage. NULL (ENAMETOOLONG) for a path that does
// not fit.
template <typename Component>
char* pathComponent(const char* path, char* storage, Component component) {
    size_t length = 0;
    if (path != nullptr) {
        length = std::strlen(path);
        if (length >= kComponentStorage) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        std::memcpy(storage, path, length + 1);
    }
    char* result = component(path != nullptr ? storage : nullptr);
    if (result == nullptr) return nullptr;
    // For "" and texts without a folder the system answers with its own constant ("." or
    // "/"); copy it so the caller always gets writable storage of ours.
    if (result < storage || result >= storage + kComponentStorage) {
        const size_t n = std::strlen(result);
        if (n >= kComponentStorage) return nullptr;
        std::memmove(storage, result, n + 1);
        result = storage;
    }
    return result;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Marks an address inside this library's own file. An exported function would not do: a
// program that takes the address of qev_objpath may make its own stub the canonical
// address, and the loader would then name the program.
void libraryAddressMarker() {}

}  // namespace

extern "C" {

QEV_EXPORT FILE* qev_fopen(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) {
        errno = EFAULT;
        return nullptr;
    }
    return std::fopen(path, mode);
}

QEV_EXPORT int qev_stat(const char* path, struct stat* info) {
    if (path == nullptr || info == nullptr) {
        errno = EFAULT;
        return -1;
    }
    return ::stat(path, info);
}

QEV_EXPORT int qev_lstat(const char* path, struct stat* info) {
    if (path == nullptr || info == nullptr) {
        errno = EFAULT;
        return -1;
    }
    return ::lstat(path, info);
}

QEV_EXPORT int qev_utime(const char* path, const struct utimbuf* times) {
    if (path == nullptr) {
        errno = EFAULT;
        return -1;
    }
    return ::utime(path, times);
}

QEV_EXPORT char* qev_realpath(const char* path, char* buf) {
    if (path == nullptr) {
        errno = EFAULT;  // as the other wrappers; realpath(3) itself says EINVAL
        return nullptr;
    }
    if (buf == nullptr) return ::realpath(path, nullptr);
    // realpath(3) may write PATH_MAX bytes into a caller's buffer, but callers hand in path
    // buffers of 1024 bytes: resolve apart and copy only an answer that fits.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr), &std::free);
    if (!resolved) return nullptr;
    const size_t length = std::strlen(resolved.get());
    if (length >= kPathBufferSize) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    std::memcpy(buf, resolved.get(), length + 1);
    return buf;
}

QEV_EXPORT char* qev_basename(const char* path) {
    return pathComponent(path, tBasenameStorage, [](char* p) { return ::basename(p); });
}

QEV_EXPORT char* qev_dirname(const char* path) {
    return pathComponent(path, tDirnameStorage, [](char* p) { return ::dirname(p); });
}

QEV_EXPORT int qev_is_writable(const char* path) {
    return path != nullptr && ::access(path, W_OK) == 0 ? 1 : 0;
}

QEV_EXPORT int qev_is_readable(const char* path) {
    return path != nullptr && ::access(path, R_OK) == 0 ? 1 : 0;
}

QEV_EXPORT int qev_is_directory(const char* path) {
    struct stat info;
    if (qev_stat(path, &info) != 0) return 0;
    return (info.st_mode & 0xF000) == 0x4000 ? 1 : 0;
}

QEV_EXPORT char* qev_objpath(char* buf) {
    if (buf == nullptr) return nullptr;
    if (!oobe_platform::imagePathContaining(reinterpret_cast<const void*>(&libraryAddressMarker),
                                            buf, kPathBufferSize))
        return nullptr;
    return buf;
}

QEV_EXPORT char* qev_objdir(char* buf) {
    if (qev_objpath(buf) == nullptr) return nullptr;
    const char* folder = qev_dirname(buf);
    if (folder == nullptr) return nullptr;
    return qev_strncpy(buf, kPathBufferSize, folder, std::strlen(folder) + 1);
}

QEV_EXPORT long qev_readfile(void** data, const char* path) {
    if (data == nullptr) return -1;
    *data = nullptr;
    if (path == nullptr || *path == '\0') return -1;
    struct stat info;
    if (qev_stat(path, &info) != 0) return -1;
    // A folder opens on Linux but has no contents to read; its size is not a byte count.
    if (S_ISDIR(info.st_mode) || info.st_size < 0) return -1;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size >= static_cast<uint64_t>(LONG_MAX) || size >= SIZE_MAX) return -1;

    std::unique_ptr<void, decltype(&std::free)> buffer(std::calloc(size + 1, 1), &std::free);
    if (!buffer) return -1;
    std::unique_ptr<FILE, FileCloser> file(qev_fopen(path, "rb"));
    if (!file) return -1;
    // At most `size` bytes: a file that grew meanwhile is cut, one that shrank leaves zeros.
    const size_t got = std::fread(buffer.get(), 1, static_cast<size_t>(size), file.get());
    *data = buffer.release();
    return static_cast<long>(got);
}

QEV_EXPORT int qev_fgetline(FILE* file, char* buf, int size) {
    if (file == nullptr || buf == nullptr || size < 1) return -1;
    int stored = 0;
    int c;
    for (;;) {
        c = std::getc(file);
        if (c == EOF || c == '\n') break;
        if (c == '\r') {
            // CR LF is one line end; anything else after a CR starts the next line.
            c = std::getc(file);
            if (c != EOF && c != '\n') std::ungetc(c, file);
            break;
        }
        if (stored < size - 1) buf[stored++] = static_cast<char>(c);
    }
    buf[stored] = '\0';
    return stored == 0 && c == EOF ? -1 : stored;
}

}  // extern "C"
