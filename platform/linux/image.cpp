// SPDX-License-Identifier: MIT
// image.cpp -- the loaded file (library or executable) that holds a given address, and the
// library's resource folder beside it, found through the dynamic loader.
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform.h"

namespace oobe_platform {
namespace {

// The resource folder relative to the library's folder, fixed when the build is configured
// from the install folders (../share/oobelauncher for lib/ and share/,
// ../../share/oobelauncher for a multiarch lib/<triplet>/).
#ifndef OOBE_RESOURCES_FROM_LIBDIR
#error "OOBE_RESOURCES_FROM_LIBDIR, the path to the resources, comes from the build"
#endif
constexpr const char* kResourceFolderFromLibrary = OOBE_RESOURCES_FROM_LIBDIR;

// A path that realpath(3) allocated.
using ResolvedPath = std::unique_ptr<char, decltype(&std::free)>;

ResolvedPath resolve(const char* path) {
    return ResolvedPath(::realpath(path, nullptr), &std::free);
}

// Something whose address lies inside this library's own file.
void addressMarker() {}

}  // namespace

bool imagePathContaining(const void* address, char* buf, size_t size) {
    if (buf == nullptr || size == 0) return false;
    Dl_info info;
    struct link_map* map = nullptr;
    if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0)
        return false;
    // The main program's link map has an empty name and dli_fname would be argv[0], which
    // may be relative to a folder the process has since left; the kernel knows better.
    const bool mainProgram = map != nullptr && map->l_name != nullptr && map->l_name[0] == '\0';
    const char* name = mainProgram ? "/proc/self/exe" : info.dli_fname;
    if (name == nullptr || *name == '\0') return false;
    // realpath into a buffer needs PATH_MAX bytes; resolve into its own storage and copy
    // only when the answer fits the caller's buffer.
    const ResolvedPath resolved = resolve(name);
    if (!resolved) return false;
    const size_t length = std::strlen(resolved.get());
    if (length >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(buf, resolved.get(), length + 1);
    return true;
}

std::string libraryResourceFolder() {
    char library[PATH_MAX];
    if (!imagePathContaining(reinterpret_cast<const void*>(&addressMarker), library,
                             sizeof library))
        return {};
    std::string candidate(library);
    const size_t slash = candidate.rfind('/');
    if (slash == std::string::npos) return {};
    candidate.resize(slash + 1);
    candidate += kResourceFolderFromLibrary;
    const ResolvedPath resolved = resolve(candidate.c_str());
    if (!resolved) return {};
    struct stat info;
    if (::stat(resolved.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
    return std::string(resolved.get());
}

}  // namespace oobe_platform
