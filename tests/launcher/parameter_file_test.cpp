// SPDX-License-Identifier: MIT
// The parameter file: its exact bytes for a few maps, its name and mode, the size bound of
// its name, lookups, and reading files and texts back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <regex>

#include "launcher_test_support.h"

namespace {

using namespace oobe_test;
namespace fs = std::filesystem;

// Compared byte for byte with the start of the written file, so a change of spacing or attribute
// order in the writer shows up here.
const char* const kHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
    "<QEVLIB_Moxel xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:noNamespaceSchemaLocation=\"QEVLIB-Moxel.xsd\">\n";
const char* const kTail = "</QEVLIB_Moxel>\n";

// The list brings its own indentation and final newline; nothing is added between the three
// pieces.
std::string document(const std::string& list) { return kHead + list + kTail; }

// Writes the file of `call`, returns its bytes and removes it.
std::string generated(oobelibMoxelCall& call) {
    char* path = nullptr;
    // The non-fatal form is required, as the fatal assertions of GoogleTest return without a
    // value. A null path then yields a text that equals no document, so the caller's comparison
    // fails as well.
    EXPECT_EQ(call.generateXml(&path, 1024), 0u);
    if (!path) return "<no file>";
    const std::string bytes = readFile(path);
    unlink(path);
    return bytes;
}

TEST(ParameterFile, ExactBytes) {
    // Byte order puts B (0x42) before a (0x61) and b (0x62). Tab and newline are written as
    // character references, while 0x01, which XML 1.0 does not allow, is replaced by U+FFFD, the
    // bytes EF BF BD.
    struct Case {
        const char* name;
        std::vector<const char*> params;
        bool nullVector;
        const char* list;
    } cases[] = {
        {"keys in byte order",
         {"b", "2", "a", "1", "B", "3"},
         false,
         "    <qevlib_parameters>\n"
         "        <key name=\"B\">3</key>\n"
         "        <key name=\"a\">1</key>\n"
         "        <key name=\"b\">2</key>\n"
         "    </qevlib_parameters>\n"},
        {"first duplicate wins",
         {"k", "first", "k", "second"},
         false,
         "    <qevlib_parameters>\n"
         "        <key name=\"k\">first</key>\n"
         "    </qevlib_parameters>\n"},
        {"markup and control characters",
         {"m", "<a href=\"x\">&'</a>", "c", "tab\there\nnext\x01"},
         false,
         "    <qevlib_parameters>\n"
         "        <key name=\"c\">tab&#x09;here&#x0A;next\xEF\xBF\xBD</key>\n"
         "        <key name=\"m\">&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;</key>\n"
         "    </qevlib_parameters>\n"},
        {"empty values and UTF-8 unchanged",
         {"", "", "caf\xc3\xa9", "\xe6\x97\xa5"},
         false,
         "    <qevlib_parameters>\n"
         "        <key name=\"\"></key>\n"
         "        <key name=\"caf\xc3\xa9\">\xe6\x97\xa5</key>\n"
         "    </qevlib_parameters>\n"},
        {"odd vector stops at the null value",
         {"k", "v", "k2", nullptr},
         false,
         "    <qevlib_parameters>\n"
         "        <key name=\"k\">v</key>\n"
         "    </qevlib_parameters>\n"},
        {"null vector", {}, true, "    <qevlib_parameters />\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The constructor takes a vector ended by a null pointer, which is appended here. The odd
        // case therefore arrives as k, v, k2, null, null: k2 has no value, so the pair is dropped
        // and reading stops.
        std::vector<char*> raw;
        for (const char* p : c.params) raw.push_back(const_cast<char*>(p));
        raw.push_back(nullptr);
        oobelibMoxelCall call(c.nullVector ? nullptr : raw.data());
        EXPECT_EQ(generated(call), document(c.list));
    }
}

TEST(ParameterFile, IsANewOwnerOnlyFileInTmp) {
    ParamVector params({"k", "v"});
    oobelibMoxelCall call(params.data());
    char* first = nullptr;
    ASSERT_EQ(call.generateXml(&first, 1024), 0u);
    // Copied so that the name of the first file is still at hand after the second call.
    const std::string firstPath = first;
    EXPECT_TRUE(std::regex_match(firstPath, std::regex("/tmp/oobelib_[A-Za-z0-9]{6}")))
        << firstPath;
    struct stat info;
    // lstat does not follow links, so a symbolic link at this path would fail the regular-file
    // check instead of being judged by its target.
    ASSERT_EQ(lstat(firstPath.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask covers the set-user-ID, set-group-ID and sticky bits besides the permissions, so
    // none of them may be set either.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, getuid());

    // A second call writes another file and replaces the path; the first file stays.
    char* second = nullptr;
    ASSERT_EQ(call.generateXml(&second, 1024), 0u);
    EXPECT_NE(std::string(second), firstPath);
    EXPECT_EQ(readFile(second), readFile(firstPath));
    unlink(second);
    unlink(firstPath.c_str());
}

TEST(ParameterFile, SizeBoundsTheName) {
    // Sizes count the terminator. "/tmp" needs 5 bytes, so 4 gives 257. The whole name is 13
    // characters of "/tmp/oobelib_" plus 6 random ones, 19 in all, so 19 bytes give 5 and 20 are
    // enough.
    struct Case {
        unsigned long size;
        unsigned int result;
        bool pathSet;
    } cases[] = {
        {0, 257, false},
        {4, 257, false},
        // "/tmp" fits but the whole name does not: nothing is created under a cut name.
        {5, 5, false},
        {19, 5, false},
        {20, 0, true},
        {4096, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        oobelibMoxelCall call(nullptr);
        // A marker whose address is compared, not its text: on failure the caller's pointer must
        // not have been written.
        char untouched[] = "untouched";
        char* path = untouched;
        EXPECT_EQ(call.generateXml(&path, c.size), c.result);
        if (!c.pathSet) {
            EXPECT_EQ(path, untouched);
            continue;
        }
        // Fatal, because the lines below would otherwise measure and unlink the marker text.
        ASSERT_NE(path, untouched);
        EXPECT_EQ(std::strlen(path), 19u);
        unlink(path);
    }
}

TEST(ParameterFile, FailedWriteIsReportedAndThePathStillSet) {
    // The value alone is 20000 bytes, far above the 4096 allowed below, so the write cannot
    // complete whatever the markup adds.
    ParamVector params(std::vector<std::string>{"big", std::string(20000, 'z')});
    oobelibMoxelCall call(params.data());
    char* path = nullptr;
    {
        // The inner block confines the limit to this one call; the checks after it run without it.
        ScopedFileSizeLimit limit(4096);
        EXPECT_EQ(call.generateXml(&path, 1024), 5u);
    }
    // The failed call leaves its partial file behind and tells the caller where it is, so removing
    // it is up to the caller.
    ASSERT_NE(path, nullptr);
    ASSERT_TRUE(fs::exists(path));
    EXPECT_LE(fs::file_size(path), 4096u);  // cut short, and said so
    unlink(path);
}

TEST(ParameterFile, LookupsFindOnlyStoredKeys) {
    ParamVector params({"AppName", "", "k", "v"});
    oobelibMoxelCall call(params.data());
    // A preset text tells two outcomes apart: a stored empty value overwrites it and returns true,
    // while a miss returns false and leaves it alone.
    std::string value = "before";
    EXPECT_TRUE(call.findValueForKey("AppName", value));
    EXPECT_EQ(value, "");
    value = "before";
    EXPECT_FALSE(call.findValueForKey("K", value));
    EXPECT_FALSE(call.findValueForKey(nullptr, value));
    EXPECT_EQ(value, "before");
    oobelibMoxelCall empty(nullptr);
    // The empty string can be a stored key, as the exact-bytes test shows, so it must be reported
    // as absent when nothing was stored.
    EXPECT_FALSE(empty.findValueForKey("", value));
}

TEST(ParameterFile, RoundTripsThroughParseXml) {
    ParamVector params({"amp", "a & b", "lt", "<tag>", "ctl", "x\ty\nz", "empty", "", "sp",
                        "  lead  and   trail ", "cr", "\r", "blank", " \t\r\n ", "crs", " \rx\r",
                        "crsp", "x \r"});
    oobelibMoxelCall call(params.data());
    char* path = nullptr;
    ASSERT_EQ(call.generateXml(&path, 1024), 0u);
    std::string file = path;

    ParamVector mine({"amp", "mine"});
    oobelibMoxelCall back(mine.data());
    ASSERT_EQ(back.parseXml(&file[0]), 0);
    unlink(file.c_str());
    const std::pair<const char*, const char*> expected[] = {
        {"amp", "mine"},  // entries given at construction win
        {"lt", "<tag>"},
        {"ctl", "x\ty\nz"},
        {"empty", ""},
        {"sp", "lead and trail"},  // TinyXML condenses white space when reading
        // Tabs, line ends and carriage returns are references, which condensing keeps, except
        // in a value of white space alone, which reads as empty.
        {"cr", ""},
        {"blank", ""},
        {"crs", "\rx\r"},
        {"crsp", "x \r"},
    };
    for (const auto& e : expected) {
        std::string value;
        EXPECT_TRUE(back.findValueForKey(e.first, value)) << e.first;
        EXPECT_EQ(value, e.second) << e.first;
    }
}

// Holds a repeated key, a key element without a name, one without text and an element that is not
// a key. The string parser refuses it for its root name, while the file parser reads it.
const char* const kOtherRoot =
    "<?xml version=\"1.0\"?>\n<Other><list>"
    "<key name=\"a\">1</key><key>no name</key><key name=\"b\"/><item name=\"c\">3</item>"
    "<key name=\"a\">later</key></list></Other>\n";

TEST(ParameterFile, ParseXmlStringWantsTheRootName) {
    oobelibMoxelCall call(nullptr);
    std::string value;
    EXPECT_EQ(call.parseXmlString(kOtherRoot), -1);
    EXPECT_FALSE(call.findValueForKey("a", value));
    // Captured to show a difference between the two entry points: parseXml prints a message when
    // loading fails, parseXmlString stays silent.
    testing::internal::CaptureStdout();
    EXPECT_EQ(call.parseXmlString("<QEVLIB_Moxel><unclosed></QEVLIB_Moxel>"), -1);
    EXPECT_EQ(call.parseXmlString(""), -1);
    EXPECT_EQ(call.parseXmlString(nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // nothing printed

    // Only the root name changes; 7 and 8 are the lengths of the two tags replaced. The same
    // object is used after its failed parses, which shows that they leave it able to take new
    // pairs.
    std::string renamed = kOtherRoot;
    renamed.replace(renamed.find("<Other>"), 7, "<QEVLIB_Moxel>");
    renamed.replace(renamed.find("</Other>"), 8, "</QEVLIB_Moxel>");
    EXPECT_EQ(call.parseXmlString(renamed.c_str()), 0);
    EXPECT_TRUE(call.findValueForKey("a", value));
    EXPECT_EQ(value, "1");
    EXPECT_EQ(call.parseXmlString("<QEVLIB_Moxel/>"), 0);  // no children, no pairs
}

TEST(ParameterFile, ParseXmlReadsAnyRootAndSkipsBadKeys) {
    ScopedTempDir dir;
    writeFile(dir.file("other.xml"), kOtherRoot);
    oobelibMoxelCall call(nullptr);
    std::string path = dir.file("other.xml");
    ASSERT_EQ(call.parseXml(&path[0]), 0);
    std::string value;
    EXPECT_TRUE(call.findValueForKey("a", value));
    EXPECT_EQ(value, "1");  // the first "a" in the document wins
    EXPECT_TRUE(call.findValueForKey("b", value));
    EXPECT_EQ(value, "");                            // no text: the empty value
    EXPECT_FALSE(call.findValueForKey("c", value));  // not a "key" element
    EXPECT_FALSE(call.findValueForKey("no name", value));
}

std::string repeated(const std::string& text, size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
}

std::string manyAttributes(size_t count) {
    std::string out;
    // The names are numbered because an element may not repeat an attribute: equal names would get
    // the text refused for that instead of for their count. A count of 2 gives a0 and a1, each
    // with an empty value.
    for (size_t i = 0; i < count; ++i) out += " a" + std::to_string(i) + "=\"\"";
    return out;
}

// Elements nested a hundred thousand deep would exhaust the stack of the recursive parser;
// so would end tags that the parser does not see as such. Thousands of attributes on one
// element would take it time growing with their square. Such texts are refused, whole files
// as well as texts, and a parameter list of ordinary depth still reads.
TEST(ParameterFile, TextsBeyondTheParsersBoundsAreRefused) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><QEVLIB_Moxel><list>";
    const std::string tail = "</list></QEVLIB_Moxel>";
    // A check that merely counted tags would see the middle cases return to depth zero each time.
    // In the first of them 0xC3 announces a two-byte character, so the parser takes the "<" of the
    // end tag as its second byte and the element stays open.
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"plain nesting", repeated("<key>", 100000) + repeated("</key>", 100000)},
        {"end tags swallowed by a UTF-8 lead byte", repeated("<key>\xC3</key>", 100000)},
        {"end tags inside a character reference", repeated("<key>&#x</key>x;", 100000)},
        {"end tags inside an attribute value", repeated("<key a=\"</key>\">", 100000)},
        {"start tags after comments and CDATA",
         repeated("<!-- </key> --><![CDATA[</key>]]><key>", 100000)},
        {"ten thousand attributes", "<key name=\"k\"" + manyAttributes(10000) + ">v</key>"},
    };
    ScopedTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = head + c.body + tail;
        oobelibMoxelCall call(nullptr);
        // The same text goes through both entry points, so the bounds must hold ahead of either
        // one. Only the file variant reports on standard output.
        EXPECT_EQ(call.parseXmlString(text.c_str()), -1);
        writeFile(dir.file("deep.xml"), text);
        std::string path = dir.file("deep.xml");
        testing::internal::CaptureStdout();
        EXPECT_EQ(call.parseXml(&path[0]), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to load xml file for parsing\n");
        std::string value;
        EXPECT_FALSE(call.findValueForKey("", value));
    }

    // The counterpart to the refusals: 200 attributes and 200 nested elements must still be read,
    // so a bound may not be tightened below these figures.
    const std::string ordinary = head + "<key name=\"k\"" + manyAttributes(200) + ">" +
                                 repeated("<x>", 200) + "v" + repeated("</x>", 200) + "</key>" +
                                 tail;
    oobelibMoxelCall call(nullptr);
    EXPECT_EQ(call.parseXmlString(ordinary.c_str()), 0);
    std::string value = "before";
    EXPECT_TRUE(call.findValueForKey("k", value));
    EXPECT_EQ(value, "");  // the key's first child is an element, not text
}

TEST(ParameterFile, ParseXmlReportsFilesItCannotLoad) {
    ScopedTempDir dir;
    writeFile(dir.file("empty.xml"), "");
    writeFile(dir.file("bad.xml"), "<QEVLIB_Moxel><a></QEVLIB_Moxel>");
    writeFile(dir.file("text.xml"), "just text, no element");
    // A folder opens on Linux, and its end lies at an offset no buffer could hold.
    fs::create_directory(dir.file("folder.xml"));
    // A missing file, an empty one, a mismatched end tag and a folder all end in the same result
    // and the same message.
    for (const char* name : {"missing.xml", "empty.xml", "bad.xml", "folder.xml"}) {
        SCOPED_TRACE(name);
        oobelibMoxelCall call(nullptr);
        std::string path = dir.file(name);
        testing::internal::CaptureStdout();
        EXPECT_EQ(call.parseXml(&path[0]), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to load xml file for parsing\n");
    }
    oobelibMoxelCall call(nullptr);
    std::string path = dir.file("text.xml");
    testing::internal::CaptureStdout();
    EXPECT_EQ(call.parseXml(&path[0]), -1);
    // Ends the capture and drops the output. For a document without an element only the return
    // value is fixed here, not what is printed.
    testing::internal::GetCapturedStdout();
}

// A FIFO without a writer and a device are refused at once, without waiting for a writer or
// reading the device. (Run apart, so that a parse that blocks fails instead of hanging: the
// FIFO is then opened for writing, which lets it go.)
TEST(ParameterFile, ParseXmlRefusesFifosAndDevicesAtOnce) {
    ScopedTempDir dir;
    const std::string fifo = dir.file("fifo.xml");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The devices differ in kind: /dev/zero never reaches an end, while /dev/null reads as empty
    // at once. Both must be refused like the FIFO.
    for (const std::string& name : {fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
        SCOPED_TRACE(name);
        std::string path = name;
        testing::internal::CaptureStdout();
        // The async policy forces a separate thread; a deferred task would never become ready in
        // wait_for. The path is captured by reference and outlives the task, since get() is called
        // within the same round.
        auto parse = std::async(std::launch::async, [&path] {
            oobelibMoxelCall call(nullptr);
            return call.parseXml(&path[0]);
        });
        // Ten seconds is the limit for calling it a hang, not an expected duration.
        const bool finished = parse.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!finished) {
            // Opening the write end releases a reader blocked in open, and closing it gives that
            // reader end of file. Without this, get() below would wait forever.
            const int writer = open(fifo.c_str(), O_WRONLY);
            close(writer);
        }
        // Collected before the capture ends, so that whatever the other thread prints is included.
        const int result = parse.get();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(finished);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(printed, "Unable to load xml file for parsing\n");
    }
}

}  // namespace
