// SPDX-License-Identifier: MIT
// Folders and temporary files: the temporary folder, exclusive creation of temporary files,
// and the common files folder with the maker's folder, all inside a sandbox.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>

#include "qev_utility.h"
#include "test_support.h"

namespace {

using oobe_test::ScopedEnv;
using oobe_test::ScopedTempDir;
namespace fs = std::filesystem;

// Sets the process's file-creation mask for one scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
    ~ScopedUmask() { umask(old_); }

private:
    mode_t old_;
};

mode_t modeOf(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

std::set<std::string> entriesOf(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names.insert(entry.path());
    return names;
}

TEST(TemporaryFolder, NeedsRoomForTheWholeName) {
    char buf[8] = "xxxxxxx";
    EXPECT_EQ(qev_tempdir(buf, 4), nullptr);
    EXPECT_STREQ(buf, "xxxxxxx");
    EXPECT_EQ(qev_tempdir(buf, 5), buf);
    EXPECT_STREQ(buf, "/tmp");
}

TEST(Entries, ExistenceFollowsLinksAndSystemResultsPassThrough) {
    ScopedTempDir dir;
    const std::string file = dir.file("f"), link = dir.file("dangling"), sub = dir.file("sub");
    oobe_test::writeFile(file, "x");
    ASSERT_EQ(symlink(dir.file("nowhere").c_str(), link.c_str()), 0);
    EXPECT_EQ(qev_exists(file.c_str()), 1);
    EXPECT_EQ(qev_exists(dir.path().c_str()), 1);
    EXPECT_EQ(qev_exists(link.c_str()), 0);
    EXPECT_EQ(qev_exists(dir.file("missing").c_str()), 0);
    EXPECT_EQ(qev_exists(nullptr), 0);

    {
        ScopedUmask mask(0);
        EXPECT_EQ(qev_mkdir(sub.c_str()), 0);
    }
    EXPECT_EQ(modeOf(sub), 0755u);
    errno = 0;
    EXPECT_EQ(qev_mkdir(sub.c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_EQ(qev_mkdir(dir.file("a/b").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);

    EXPECT_EQ(qev_unlink(file.c_str()), 0);
    EXPECT_FALSE(fs::exists(file));
    errno = 0;
    EXPECT_EQ(qev_unlink(file.c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(TemporaryFile, IsNewEmptyOwnerOnlyAndReadWrite) {
    ScopedTempDir dir;
    ScopedUmask mask(0);  // the mode must not depend on the creation mask
    std::set<std::string> names;
    for (int i = 0; i < 2; ++i) {
        std::string path = dir.file("oobelib_XXXXXX");
        FILE* file = reinterpret_cast<FILE*>(1);
        ASSERT_EQ(qev_mkftemp(&path[0], &file), &path[0]);
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(std::regex_match(path, std::regex(dir.file("oobelib_[A-Za-z0-9]{6}")))) << path;
        EXPECT_NE(path, dir.file("oobelib_XXXXXX"));
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_TRUE(fs::is_regular_file(path));
        EXPECT_EQ(fs::file_size(path), 0u);
        ASSERT_GE(std::fputs("written", file), 0);
        std::rewind(file);
        char back[16] = {};
        EXPECT_NE(std::fgets(back, sizeof back, file), nullptr);
        EXPECT_STREQ(back, "written");
        EXPECT_EQ(std::fclose(file), 0);
        names.insert(path);
    }
    EXPECT_EQ(names.size(), 2u);
}

TEST(TemporaryFile, NeverOpensOrFollowsAnExistingEntry) {
    // One placeholder leaves 62 possible names. Plant a file or a symbolic link at every one
    // but "q": the only file that may be created is the free name, and no planted entry or
    // link target may change.
    ScopedTempDir dir;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string target = dir.file("target");
    oobe_test::writeFile(target, "victim");
    for (char c : alphabet) {
        if (c == 'q') continue;
        const std::string name = dir.file(std::string("t_") + c);
        if (c % 2)
            ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
        else
            oobe_test::writeFile(name, "planted");
    }
    std::string path = dir.file("t_X");
    FILE* file = nullptr;
    ASSERT_EQ(qev_mkftemp(&path[0], &file), &path[0]);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(path, dir.file("t_q"));
    std::fputs("new", file);
    std::fclose(file);
    EXPECT_EQ(oobe_test::readFile(target), "victim");
    for (char c : alphabet) {
        const std::string name = dir.file(std::string("t_") + c);
        if (c == 'q') continue;
        if (c % 2)
            EXPECT_TRUE(fs::is_symlink(name));
        else
            EXPECT_EQ(oobe_test::readFile(name), "planted");
    }

    // Now every name is taken: no file, a null stream, and still nothing touched.
    std::string full = dir.file("t_X");
    FILE* none = reinterpret_cast<FILE*>(1);
    EXPECT_EQ(qev_mkftemp(&full[0], &none), nullptr);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(oobe_test::readFile(target), "victim");
    EXPECT_EQ(oobe_test::readFile(dir.file("t_q")), "new");
}

TEST(TemporaryFile, RefusesBadTemplates) {
    ScopedTempDir dir;
    const std::set<std::string> before = entriesOf(dir.path());
    std::string noPlaceholder = dir.file("plain");
    FILE* file = reinterpret_cast<FILE*>(1);
    EXPECT_EQ(qev_mkftemp(&noPlaceholder[0], &file), nullptr);
    EXPECT_EQ(file, nullptr);
    std::string missingFolder = dir.file("no/such/oobelib_XXXXXX");
    EXPECT_EQ(qev_mkftemp(&missingFolder[0], &file), nullptr);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(qev_mkftemp(nullptr, &file), nullptr);
    EXPECT_EQ(entriesOf(dir.path()), before);
}

// A sandbox named as the common files folder.
class CommonFiles : public ::testing::Test {
protected:
    std::string common() const { return sandbox.file("common"); }
    ScopedTempDir sandbox;
};

TEST_F(CommonFiles, CreatesTheFolderAndTheMakersFolderOnce) {
    ScopedEnv env("QEV_COMMON_FILES_DIR", common().c_str());
    ScopedUmask mask(0);
    char buf[1024];
    ASSERT_EQ(qev_common_files_dir(buf), buf);
    EXPECT_EQ(std::string(buf), common());
    EXPECT_EQ(modeOf(common()), 0755u);
    EXPECT_TRUE(fs::is_directory(common()));

    char iso[1024];
    ASSERT_EQ(qev_halvo_common_files_dir_for_ISOTag(iso), iso);
    EXPECT_STREQ(iso, buf);

    char halvo[1024];
    ASSERT_EQ(qev_halvo_common_files_dir(halvo), halvo);
    EXPECT_EQ(std::string(halvo), common() + "/Halvo");
    EXPECT_TRUE(fs::is_directory(common() + "/Halvo"));
    EXPECT_EQ(modeOf(common() + "/Halvo"), 0755u);

    // A second call finds everything in place and creates nothing.
    oobe_test::writeFile(common() + "/Halvo/keep", "k");
    const std::set<std::string> before = entriesOf(sandbox.path());
    char again[1024];
    ASSERT_EQ(qev_halvo_common_files_dir(again), again);
    EXPECT_STREQ(again, halvo);
    EXPECT_EQ(entriesOf(sandbox.path()), before);
}

TEST_F(CommonFiles, AnyEntryNamedHalvoCounts) {
    ScopedEnv env("QEV_COMMON_FILES_DIR", common().c_str());
    fs::create_directory(common());
    const std::string halvo = common() + "/Halvo";
    fs::create_directory(sandbox.file("elsewhere"));
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"a file", [&] { oobe_test::writeFile(halvo, "a file"); }},
        {"a link that leads nowhere", [&] { fs::create_symlink(sandbox.file("nowhere"), halvo); }},
        {"a link to a folder",
         [&] { fs::create_directory_symlink(sandbox.file("elsewhere"), halvo); }},
    };
    for (const auto& c : cases) {
        fs::remove(halvo);
        c.make();
        const auto before = fs::symlink_status(halvo).type();
        char buf[1024];
        EXPECT_EQ(qev_halvo_common_files_dir(buf), buf) << c.name;
        EXPECT_EQ(std::string(buf), halvo) << c.name;
        EXPECT_EQ(fs::symlink_status(halvo).type(), before) << c.name;  // left as it was
    }
    EXPECT_FALSE(fs::exists(sandbox.file("nowhere")));
}

TEST_F(CommonFiles, UnavailableFoldersGiveNull) {
    oobe_test::writeFile(sandbox.file("plainfile"), "x");
    struct Case {
        std::string setting;
        bool commonAvailable;
    };
    std::vector<Case> cases = {
        {sandbox.file("missing/deeper"), false},  // only one level is created
        {sandbox.file("plainfile"), false},       // not a folder
        {"relative/folder", false},
        {"/" + std::string(1100, 'a'), false},  // does not fit 1023 bytes
    };
    if (geteuid() != 0) {
        // The maker's folder cannot be created in a folder nobody may write (root may).
        const std::string locked = sandbox.file("locked");
        fs::create_directory(locked);
        chmod(locked.c_str(), 0555);
        cases.push_back({locked, true});
    }
    for (const Case& c : cases) {
        ScopedEnv env("QEV_COMMON_FILES_DIR", c.setting.c_str());
        char buf[1024];
        EXPECT_EQ(qev_halvo_common_files_dir(buf), nullptr) << c.setting;
        EXPECT_EQ(qev_common_files_dir(buf) != nullptr, c.commonAvailable) << c.setting;
        EXPECT_EQ(qev_halvo_common_files_dir_for_ISOTag(buf) != nullptr, c.commonAvailable);
    }
    EXPECT_FALSE(fs::exists(sandbox.file("missing")));
    EXPECT_FALSE(fs::exists(sandbox.file("nowhere")));
}

// A folder path of exactly `length` bytes under the sandbox, its parent created.
std::string pathOfLength(const std::string& base, size_t length) {
    std::string path = base;
    while (path.size() + 1 + 200 < length) {
        path += "/" + std::string(200, 'd');
        fs::create_directory(path);
    }
    path += "/" + std::string(length - path.size() - 1, 'e');
    return path;
}

TEST_F(CommonFiles, MakersFolderMustFitThePathBuffer) {
    const size_t suffix = std::strlen("/Halvo");
    {
        // Exactly 1023 bytes with "/Halvo": fits.
        const std::string folder = pathOfLength(sandbox.path(), 1023 - suffix);
        ScopedEnv env("QEV_COMMON_FILES_DIR", folder.c_str());
        char buf[1024];
        ASSERT_EQ(qev_halvo_common_files_dir(buf), buf);
        EXPECT_EQ(std::string(buf), folder + "/Halvo");
        EXPECT_TRUE(fs::is_directory(folder + "/Halvo"));
    }
    for (size_t over : {1u, 3u, 6u}) {
        // One byte or more too long: NULL, and no cut name such as ".../Halv" is created.
        ScopedTempDir own;
        const std::string folder = pathOfLength(own.path(), 1023 - suffix + over);
        fs::create_directory(folder);
        ScopedEnv env("QEV_COMMON_FILES_DIR", folder.c_str());
        char buf[1024];
        EXPECT_EQ(qev_common_files_dir(buf), buf);
        EXPECT_EQ(qev_halvo_common_files_dir(buf), nullptr) << over;
        EXPECT_TRUE(fs::is_empty(folder)) << over;
    }
    for (size_t over : {1u, 6u}) {
        // The same with a common files folder that does not exist yet: not even that folder
        // is created for a maker's folder that could not be named.
        ScopedTempDir own;
        const std::string folder = pathOfLength(own.path(), 1023 - suffix + over);
        ScopedEnv env("QEV_COMMON_FILES_DIR", folder.c_str());
        char buf[1024];
        EXPECT_EQ(qev_halvo_common_files_dir(buf), nullptr) << over;
        EXPECT_FALSE(fs::exists(folder)) << over;
    }
}

}  // namespace
