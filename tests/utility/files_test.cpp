// SPDX-License-Identifier: MIT
// File-system helpers: the wrappers and predicates, path components, the library's own
// path, whole-file reading and line reading with every line end.
#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qev_utility.h"
#include "test_support.h"

namespace {

using oobe_test::ScopedTempDir;
using oobe_test::writeFile;

// Gives the expected path from the system's own realpath, or an empty string when that fails. The
// buffer holds PATH_MAX bytes because the tests also resolve paths longer than the 1024 bytes a
// caller of qev_realpath provides.
std::string resolved(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

TEST(FileWrappers, PassSystemResultAndErrno) {
    ScopedTempDir dir;
    const std::string file = dir.file("f");
    writeFile(file, "xyz");
    ASSERT_EQ(0, symlink(file.c_str(), dir.file("link").c_str()));

    struct stat info;
    // Through the link, stat must report the regular file and its 3 bytes ("xyz"), while lstat
    // must report the link itself. A wrapper that called the wrong one of the two would fail here.
    ASSERT_EQ(0, qev_stat(dir.file("link").c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(3, info.st_size);
    ASSERT_EQ(0, qev_lstat(dir.file("link").c_str(), &info));
    EXPECT_TRUE(S_ISLNK(info.st_mode));

    // A successful call leaves errno as it was, so it is cleared before each failing call;
    // otherwise a stale ENOENT could pass for the wrapper's own.
    errno = 0;
    EXPECT_EQ(-1, qev_stat(dir.file("missing").c_str(), &info));
    EXPECT_EQ(ENOENT, errno);
    errno = 0;
    EXPECT_EQ(nullptr, qev_fopen(dir.file("missing").c_str(), "rb"));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(-1, qev_stat(nullptr, &info));
    EXPECT_EQ(nullptr, qev_fopen(nullptr, "r"));
    // A NULL path: NULL or -1, errno EFAULT, from every wrapper.
    char pathBuffer[1024];
    // Each flag is computed while the table is initialised: the comma operator clears errno, makes
    // the call, then checks both result and errno. Braced initialisers run in order, so no entry
    // sees the errno of another. The loop below only reports the stored outcomes by name.
    const struct {
        const char* name;
        bool failed;
    } nullPaths[] = {
        {"fopen", (errno = 0, qev_fopen(nullptr, "r") == nullptr && errno == EFAULT)},
        {"stat", (errno = 0, qev_stat(nullptr, &info) == -1 && errno == EFAULT)},
        {"lstat", (errno = 0, qev_lstat(nullptr, &info) == -1 && errno == EFAULT)},
        {"utime", (errno = 0, qev_utime(nullptr, nullptr) == -1 && errno == EFAULT)},
        {"realpath, buffer",
         (errno = 0, qev_realpath(nullptr, pathBuffer) == nullptr && errno == EFAULT)},
        {"realpath, no buffer",
         (errno = 0, qev_realpath(nullptr, nullptr) == nullptr && errno == EFAULT)},
    };
    for (const auto& c : nullPaths) EXPECT_TRUE(c.failed) << c.name;

    // The access time comes first, then the modification time. They differ so that swapped fields
    // would show up in the two checks below.
    const struct utimbuf times = {1000000000, 1200000000};
    ASSERT_EQ(0, qev_utime(file.c_str(), &times));
    ASSERT_EQ(0, qev_stat(file.c_str(), &info));
    EXPECT_EQ(1000000000, info.st_atime);
    EXPECT_EQ(1200000000, info.st_mtime);
    EXPECT_EQ(-1, qev_utime(dir.file("missing").c_str(), &times));

    // The path needs both its "/./" removed and the link followed. With a null buffer the result
    // is allocated, and the caller must free it. It is compared with the resolved file path
    // because the temporary folder may itself lie behind a link.
    char* real = qev_realpath((dir.path() + "/./link").c_str(), nullptr);
    ASSERT_NE(nullptr, real);
    EXPECT_EQ(resolved(file), real);
    std::free(real);
    EXPECT_EQ(nullptr, qev_realpath(dir.file("missing").c_str(), nullptr));
}

// A caller's buffer is a path buffer of 1024 bytes: a resolved path that does not fit in it
// gives NULL (ENAMETOOLONG) and the bytes after the buffer stay untouched.
TEST(FileWrappers, RealpathStaysInsideTheCallersPathBuffer) {
    ScopedTempDir dir;
    // Starting from the resolved folder makes the lengths counted below the lengths of the final
    // results.
    std::string deep = resolved(dir.path());
    std::string fits;
    // Each level adds 101 bytes, a slash and 100 letters. The last path of at most 1023 bytes is
    // kept in fits, which leaves one byte of a 1024-byte buffer for the terminator; deep goes on
    // to at least 1500 bytes and cannot fit.
    while (deep.size() < 1500) {
        deep += "/" + std::string(100, 'd');
        ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
        if (deep.size() <= 1023) fits = deep;
    }
    // The third path leaves the last folder through ".." and enters it again by the same name, so
    // it resolves to fits although it is 104 bytes longer. It shows that the limit applies to the
    // result and not to the argument.
    struct Case {
        std::string path;
        bool fit;
    } cases[] = {
        {fits, true},
        {deep, false},
        {fits + "/../" + std::string(100, 'd'), true}};  // long to give, short once resolved
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.size());
        // The 4096 marked bytes after the 1024 usable ones catch an overrun inside the vector's
        // own memory, where it can be checked instead of corrupting something else.
        std::vector<char> buf(1024 + 4096, '#');
        errno = 0;
        char* result = qev_realpath(c.path.c_str(), buf.data());
        if (c.fit) {
            ASSERT_EQ(result, buf.data());
            EXPECT_EQ(std::string(result), resolved(c.path));
        } else {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(errno, ENAMETOOLONG);
        }
        EXPECT_EQ(std::string(buf.begin() + 1024, buf.end()), std::string(4096, '#'));
    }
}

TEST(FilePredicates, FollowLinksAndRejectMissingPaths) {
    ScopedTempDir dir;
    const std::string file = dir.file("f");
    writeFile(file, "");
    ASSERT_EQ(0, symlink(dir.path().c_str(), dir.file("dirlink").c_str()));

    EXPECT_EQ(1, qev_is_directory(dir.path().c_str()));
    EXPECT_EQ(1, qev_is_directory(dir.file("dirlink").c_str()));
    EXPECT_EQ(0, qev_is_directory(file.c_str()));
    EXPECT_EQ(0, qev_is_directory(dir.file("missing").c_str()));
    EXPECT_EQ(0, qev_is_directory(nullptr));

    EXPECT_EQ(1, qev_is_readable(file.c_str()));
    EXPECT_EQ(1, qev_is_writable(file.c_str()));
    EXPECT_EQ(0, qev_is_readable(dir.file("missing").c_str()));
    EXPECT_EQ(0, qev_is_writable(dir.file("missing").c_str()));
    EXPECT_EQ(0, qev_is_readable(nullptr));
    if (geteuid() != 0) {  // root passes every access test on a local file
        ASSERT_EQ(0, chmod(file.c_str(), 0400));
        EXPECT_EQ(0, qev_is_writable(file.c_str()));
    }
}

TEST(PathComponents, FollowPosixRulesWithoutTouchingTheInput) {
    struct Case {
        const char* path;
        const char* base;
        const char* folder;
    } cases[] = {
        {"/usr/lib", "lib", "/usr"}, {"usr", "usr", "."}, {"/", "/", "/"},     {"a/b/", "b", "a"},
        {"/a//b//", "b", "/a"},      {"", ".", "."},      {nullptr, ".", "."},
    };
    // The base name is checked before qev_dirname is called, so nothing here relies on the first
    // result outliving the second call. For "/a//b//" the trailing slashes are dropped, which
    // leaves "b" as the base and "/a" as the folder, without the doubled slash.
    for (const Case& c : cases) {
        const std::string before = c.path ? c.path : "";
        const char* base = qev_basename(c.path);
        ASSERT_NE(nullptr, base);
        EXPECT_STREQ(c.base, base) << before;
        const char* folder = qev_dirname(c.path);
        ASSERT_NE(nullptr, folder);
        EXPECT_STREQ(c.folder, folder) << before;
        if (c.path) {
            EXPECT_EQ(before, c.path);
        }
    }
    // A name longer than PATH_MAX must give NULL, not a shortened name.
    const std::string tooLong(PATH_MAX + 10, 'a');
    EXPECT_EQ(nullptr, qev_basename(tooLong.c_str()));
}

TEST(LibraryPath, NamesTheResolvedLibraryFileAndItsFolder) {
    char buf[1024];
    ASSERT_EQ(buf, qev_objpath(buf));
    EXPECT_EQ(resolved(OOBE_BUILD_DIR "/" OOBE_LIB_SUBDIR "/liboobelauncher.so"), buf);
    ASSERT_EQ(buf, qev_objdir(buf));
    EXPECT_EQ(resolved(OOBE_BUILD_DIR "/" OOBE_LIB_SUBDIR), buf);
    EXPECT_EQ(nullptr, qev_objpath(nullptr));
}

TEST(ReadFile, ReturnsContentsWithATerminatorAndCleansUpOnFailure) {
    ScopedTempDir dir;
    // The odd 17 bytes keep the size off any round block boundary. The fixed seed makes a failure
    // repeatable, and the random bytes include zeros, so the length cannot be found by searching
    // for a terminator.
    std::string large(3 * 1024 * 1024 + 17, '\0');
    std::mt19937 random(7);
    for (char& c : large) c = static_cast<char>(random());
    writeFile(dir.file("large"), large);
    writeFile(dir.file("empty"), "");

    void* data = nullptr;
    ASSERT_EQ(static_cast<long>(large.size()), qev_readfile(&data, dir.file("large").c_str()));
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(0, std::memcmp(large.data(), data, large.size()));
    EXPECT_EQ('\0', static_cast<char*>(data)[large.size()]);
    std::free(data);

    // An empty file is a success: the result is 0 and the buffer, which still has to be freed,
    // holds just the terminator. Failure is told apart by -1 and a null pointer.
    data = nullptr;
    ASSERT_EQ(0, qev_readfile(&data, dir.file("empty").c_str()));
    ASSERT_NE(nullptr, data);
    EXPECT_EQ('\0', *static_cast<char*>(data));
    std::free(data);

    // Every failure leaves no buffer behind.
    const std::string missing = dir.file("missing");
    for (const char* path : {missing.c_str(), dir.path().c_str(), "", (const char*)nullptr}) {
        // The pointer starts as a non-null marker, so finding it null afterwards proves that the
        // failing call wrote to it.
        data = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(-1, qev_readfile(&data, path)) << (path ? path : "(null)");
        EXPECT_EQ(nullptr, data);
    }
    EXPECT_EQ(-1, qev_readfile(nullptr, dir.file("large").c_str()));
}

TEST(ReadFile, ShortReadIsNotAFailure) {
    // sysfs reports a size of one page for attributes that hold a few bytes.
    const char* path = "/sys/devices/system/cpu/online";
    struct stat info;
    const std::string text = oobe_test::readFile(path);
    if (stat(path, &info) != 0 || text.empty() || info.st_size <= (off_t)text.size())
        GTEST_SKIP() << "no sysfs attribute with a short read here";
    void* data = nullptr;
    ASSERT_EQ(static_cast<long>(text.size()), qev_readfile(&data, path));
    EXPECT_EQ(text, std::string(static_cast<char*>(data), text.size()));
    const char* rest = static_cast<char*>(data) + text.size();
    // The range includes its upper end in order to cover the terminator as well. With a reported
    // size of 4096 and 4 bytes of text, i runs from 0 to 4092, and the last byte checked is number
    // 4096 of the buffer.
    for (off_t i = 0; i <= info.st_size - (off_t)text.size(); ++i) ASSERT_EQ('\0', rest[i]);
    std::free(data);
}

// All results of reading lines from `input` with a buffer of `size` bytes, up to the
// first -1, as "length:text" items.
std::vector<std::string> lines(const std::string& input, int size) {
    ScopedTempDir dir;
    writeFile(dir.file("in"), input);
    FILE* f = std::fopen(dir.file("in").c_str(), "rb");
    std::vector<std::string> out;
    // Four marked bytes follow the size passed to the reader, so a terminator written one place
    // too far changes buf[size].
    std::vector<char> buf(size + 4, '#');
    // The bound turns a reader that never reports the end into a failed comparison, for want of a
    // final "-1", instead of an endless loop.
    for (int guard = 0; guard < 20; ++guard) {
        const int n = qev_fgetline(f, buf.data(), size);
        if (n < 0) {
            out.push_back("-1");
            break;
        }
        EXPECT_EQ('\0', buf[n]);
        EXPECT_EQ('#', buf[size]) << "wrote past the buffer";
        // The text is built from the returned length, which keeps a NUL byte inside a line.
        out.push_back(std::to_string(n) + ":" + std::string(buf.data(), n));
    }
    std::fclose(f);
    return out;
}

TEST(LineReading, EndsLinesAtLfCrAndCrLf) {
    using V = std::vector<std::string>;
    // With size 4, "abcdef" is cut to "abc" and its rest is discarded, so the next read gives
    // "xy". In "\r\r\nz" the first CR ends one empty line and the CR LF pair ends another. Input
    // that ends with nothing stored and no LF read gives -1: a lone CR, or the "d" read with size
    // 1, where there is room for the terminator only.
    struct Case {
        std::string input;
        int size;
        V expected;
    } cases[] = {
        {"abcdef\nxy", 4, V{"3:abc", "2:xy", "-1"}},
        {"a\rb", 8, V{"1:a", "1:b", "-1"}},
        {"a\r\n", 8, V{"1:a", "-1"}},
        {"\n", 8, V{"0:", "-1"}},
        {"a\r", 8, V{"1:a", "-1"}},
        {"\r", 8, V{"-1"}},
        {"", 8, V{"-1"}},
        {"a\n\nb", 8, V{"1:a", "0:", "1:b", "-1"}},
        {"\r\r\nz", 8, V{"0:", "0:", "1:z", "-1"}},
        {"\n\r", 8, V{"0:", "-1"}},
        {std::string("a\0b\n", 4), 8, V{std::string("3:a\0b", 5), "-1"}},
        {"abc\nd", 1, V{"0:", "-1"}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, lines(c.input, c.size)) << c.input;
}

TEST(LineReading, RejectsMissingArguments) {
    char buf[4];
    EXPECT_EQ(-1, qev_fgetline(nullptr, buf, 4));
    FILE* f = tmpfile();
    ASSERT_NE(nullptr, f);
    // From here the stream is valid, so each refusal is due to the one bad argument: no buffer,
    // then a size of 0, which leaves no room even for the terminator.
    EXPECT_EQ(-1, qev_fgetline(f, nullptr, 4));
    EXPECT_EQ(-1, qev_fgetline(f, buf, 0));
    std::fclose(f);
}

}  // namespace
