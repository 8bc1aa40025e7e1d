// SPDX-License-Identifier: MIT
// The machine-wide folder for add-on software on Linux: /opt, or the folder that the
// setting QEV_COMMON_FILES_DIR names; created one level deep when it is missing.
#include <errno.h>
#include <sys/stat.h>

#include <cstring>

#include "platform.h"

namespace oobe_platform {

namespace {
const char* const kDefaultCommonFilesFolder = "/opt";
const char* const kCommonFilesSetting = "QEV_COMMON_FILES_DIR";
}  // namespace

bool commonFilesFolder(char* buf, size_t size) {
    if (!buf || size == 0) return false;
    const char* folder = setting(kCommonFilesSetting);
    // An empty setting means the default, as for the XDG folders; a relative one would make
    // the launcher's executable depend on the host's working folder, so it is refused.
    if (!folder || folder[0] == '\0') folder = kDefaultCommonFilesFolder;
    if (folder[0] != '/') {
        errno = EINVAL;
        return false;
    }
    const size_t length = std::strlen(folder);
    if (length > size - 1) {
        errno = ENAMETOOLONG;
        return false;
    }
    struct stat info;
    if (stat(folder, &info) != 0) {
        if (errno != ENOENT || mkdir(folder, 0755) != 0) return false;
    } else if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    std::memcpy(buf, folder, length + 1);
    return true;
}

}  // namespace oobe_platform
