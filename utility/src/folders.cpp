// SPDX-License-Identifier: MIT
// Folders and temporary files: existence, removal and creation of entries, the temporary
// folder, uniquely named temporary files, and the common files folder with the maker's
// folder inside it. Operating-system specifics come from the platform layer.
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform.h"
#include "qev_utility.h"

namespace {

// The maker's folder inside the common files folder.
const char* const kHalvoFolderName = "Halvo";

// Every folder function writes into a path buffer of this size, whatever the caller's
// array really is.
constexpr size_t kPathBufferSize = 1024;

// Characters that replace the placeholders of a temporary-file template.
const char kNameAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned kNameAlphabetSize = sizeof kNameAlphabet - 1;

// Names tried before qev_mkftemp gives up. Uniqueness rests on exclusive creation; this
// only bounds the work when nearly every name is taken.
constexpr unsigned kMaxNameAttempts = 10000;

// Random bytes for file names: the kernel's generator, else a mix of the clock, the process
// id and a running counter (names stay unique through O_EXCL either way).
void fillRandom(unsigned char* bytes, size_t count) {
    size_t got = 0;
    while (got < count) {
        const ssize_t n = getrandom(bytes + got, count - got, GRND_NONBLOCK);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got == count) return;
    static unsigned long counter = 0;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long long state = static_cast<unsigned long long>(now.tv_nsec) ^
                               (static_cast<unsigned long long>(now.tv_sec) << 20) ^
                               (static_cast<unsigned long long>(getpid()) << 40) ^ ++counter;
    for (; got < count; ++got) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;  // LCG step
        bytes[got] = static_cast<unsigned char>(state >> 56);
    }
}

// Makes sure an entry exists at path, creating one folder level (mode 0755) when it is
// missing. Any existing entry, even a file or a symbolic link that leads nowhere, counts as
// present: the entry itself is looked at, not what a link names (mkdir would refuse the
// name all the same). One made by someone else between the look and mkdir counts too.
bool ensureFolder(const char* path) {
    struct stat info;
    if (lstat(path, &info) == 0) return true;
    return qev_mkdir(path) == 0 || errno == EEXIST;
}

}  // namespace

extern "C" {

int qev_exists(const char* path) {
    if (!path) return 0;
    return access(path, F_OK) == 0 ? 1 : 0;
}

int qev_unlink(const char* path) { return unlink(path); }

int qev_mkdir(const char* path) { return mkdir(path, 0755); }

char* qev_tempdir(char* buf, size_t size) {
    const size_t length = std::strlen(oobe_platform::kTemporaryFolder);
    if (!buf || size <= length) return nullptr;
    std::memcpy(buf, oobe_platform::kTemporaryFolder, length + 1);
    return buf;
}

char* qev_mkftemp(char* pathTemplate, FILE** file) {
    if (file) *file = nullptr;
    if (!pathTemplate || !file) return nullptr;

    const size_t length = std::strlen(pathTemplate);
    size_t placeholders = 0;
    while (placeholders < length && pathTemplate[length - 1 - placeholders] == 'X') ++placeholders;
    if (placeholders == 0) {
        errno = EINVAL;
        return nullptr;
    }
    char* suffix = pathTemplate + length - placeholders;

    for (unsigned attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        unsigned char random[64];
        for (size_t done = 0; done < placeholders; done += sizeof random) {
            const size_t chunk =
                placeholders - done < sizeof random ? placeholders - done : sizeof random;
            fillRandom(random, chunk);
            for (size_t i = 0; i < chunk; ++i)
                suffix[done + i] = kNameAlphabet[random[i] % kNameAlphabetSize];
        }
        // O_EXCL makes creation fail on any existing entry, a symbolic link included (it is
        // never followed); O_NOFOLLOW states the same for the final component.
        const int fd = open(pathTemplate, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        // The creation mask may only take bits away; set the owner-only mode exactly.
        FILE* stream = fchmod(fd, 0600) == 0 ? fdopen(fd, "w+") : nullptr;
        if (!stream) {
            const int saved = errno;
            close(fd);
            unlink(pathTemplate);
            errno = saved;
            return nullptr;
        }
        *file = stream;
        return pathTemplate;
    }
    errno = EEXIST;
    return nullptr;
}

char* qev_common_files_dir(char* buf) {
    if (!buf) return nullptr;
    return oobe_platform::commonFilesFolder(buf, kPathBufferSize) ? buf : nullptr;
}

char* qev_halvo_common_files_dir(char* buf) {
    if (!buf) return nullptr;
    // A path cut at the buffer's end would name some other folder, and creating that would
    // be wrong; a maker's folder that does not fit is unavailable. The common files folder
    // is asked for with only the room the maker's folder leaves, so that it is not created
    // either when the maker's folder could not be named inside it.
    const size_t suffix = 1 + std::strlen(kHalvoFolderName);
    if (!oobe_platform::commonFilesFolder(buf, kPathBufferSize - suffix)) return nullptr;
    qev_strncat(buf, kPathBufferSize, "/", 1);
    qev_strncat(buf, kPathBufferSize, kHalvoFolderName, std::strlen(kHalvoFolderName));
    return ensureFolder(buf) ? buf : nullptr;
}

char* qev_halvo_common_files_dir_for_ISOTag(char* buf) {
    if (!qev_common_files_dir(buf)) return nullptr;
    return ensureFolder(buf) ? buf : nullptr;
}

}  // extern "C"
