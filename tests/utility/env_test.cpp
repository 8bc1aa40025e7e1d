// SPDX-License-Identifier: MIT
// Environment and preferences: qev_getenv reads the test application's property lists in a
// temporary XDG_CONFIG_HOME and XDG_CONFIG_DIRS before the environment; qev_getenv_bool
// reads the result as a truth value.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "oobelibMoxelCall.h"
#include "qev_utility.h"
#include "test_support.h"

namespace {

using oobe_test::ScopedEnv;
using oobe_test::ScopedTempDir;
using oobe_test::writeFile;

constexpr const char* kAppId = "com.halvo.utility-test";
constexpr const char* kName = "OOBE_UTIL_TEST_SETTING";

// A property list whose top-level dict holds `entries` (raw "<key>..</key><value/>" XML).
std::string plist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           entries + "\n</dict>\n</plist>\n";
}

std::string repeated(const std::string& text, size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
}

std::string entry(const std::string& value, const std::string& key = kName) {
    return "<key>" + key + "</key>" + value;
}

// A sandbox with a user folder and two system folders, the test application id, and the
// test variable unset.
class Preferences : public ::testing::Test {
protected:
    Preferences()
        : home_("XDG_CONFIG_HOME", (root_.path() + "/home").c_str()),
          dirs_("XDG_CONFIG_DIRS", (root_.path() + "/sys1:" + root_.path() + "/sys2").c_str()),
          id_("QEV_APPLICATION_ID", kAppId),
          variable_(kName, nullptr) {
        for (const char* dir : {"/home", "/sys1", "/sys2"}) {
            mkdir((root_.path() + dir).c_str(), 0755);
            mkdir((root_.path() + dir + "/preferences").c_str(), 0755);
        }
    }

    // The preference file of the test application in one of the folders.
    std::string fileIn(const char* folder) const {
        return root_.path() + "/" + folder + "/preferences/" + kAppId + ".plist";
    }
    void writeUser(const std::string& text) { writeFile(fileIn("home"), text); }
    void writeSystem(const std::string& text, const char* folder = "sys1") {
        writeFile(fileIn(folder), text);
    }

    // qev_getenv into a buffer of `size` bytes pre-filled with '#'.
    std::pair<int, std::string> get(size_t size = 64) {
        std::string buf(size, '#');
        const int result = qev_getenv(kName, &buf[0], size);
        const size_t end = buf.find('\0');
        return {result, end == std::string::npos ? buf : buf.substr(0, end)};
    }

    ScopedTempDir root_;
    ScopedEnv home_, dirs_, id_, variable_;
};

using Result = std::pair<int, std::string>;
const std::string kUntouched(64, '#');

TEST_F(Preferences, StringPreferenceBeatsTheEnvironment) {
    ScopedEnv env(kName, "xyz");
    EXPECT_EQ(Result(1, "xyz"), get());
    writeUser(plist(entry("<string>abc</string>")));
    EXPECT_EQ(Result(1, "abc"), get());
}

TEST_F(Preferences, KeyGivenTwiceAnswersWithItsFirstValue) {
    writeUser(plist(entry("<string>first</string>") + entry("<string>second</string>")));
    EXPECT_EQ(Result(1, "first"), get());
    // Even when the first is unusable: the environment is not read then either.
    ScopedEnv env(kName, "xyz");
    writeUser(plist(entry("<data>AA==</data>") + entry("<string>second</string>")));
    EXPECT_EQ(Result(0, kUntouched), get());
}

TEST_F(Preferences, EachKindFormatsAsDocumented) {
    ScopedEnv env(kName, "env");
    struct Case {
        const char* value;
        Result expected;
    } cases[] = {
        {"<string>abc</string>", {1, "abc"}},
        {"<string>a &amp; b</string>", {1, "a & b"}},
        {"<string/>", {1, ""}},
        {"<string>  a   b  </string>", {1, "  a   b  "}},
        {"<string><![CDATA[ a   b ]]></string>", {1, " a   b "}},
        {"<integer>42</integer>", {1, "42"}},
        {"<integer>-7</integer>", {1, "-7"}},
        {"<integer>+9223372036854775807</integer>", {1, "9223372036854775807"}},
        {"<real>1.5</real>", {1, "1.500000"}},
        {"<real>-2e3</real>", {1, "-2000.000000"}},
        {"<real>0</real>", {1, "0.000000"}},
        {"<true/>", {1, "YES"}},
        {"<false/>", {1, "NO"}},
        // Unusable kinds decide alone: dst stays as it was and the environment is not read.
        {"<data>AAEC</data>", {0, kUntouched}},
        {"<date>2020-01-01T00:00:00Z</date>", {0, kUntouched}},
        {"<array><string>x</string></array>", {0, kUntouched}},
        {"<dict><key>k</key><string>x</string></dict>", {0, kUntouched}},
        {"<integer>9223372036854775808</integer>", {0, kUntouched}},
        {"<real>1e999</real>", {0, kUntouched}},
        {"<string>\xFF</string>", {0, kUntouched}},
    };
    for (const Case& c : cases) {
        writeUser(plist(entry(c.value)));
        EXPECT_EQ(c.expected, get()) << c.value;
    }
}

// Strings and keys come back exactly as written: no white space is dropped, joined or
// turned into spaces; references are resolved, CDATA taken as it stands, comments dropped.
TEST_F(Preferences, StringsAndKeysKeepTheirWhiteSpace) {
    struct Case {
        const char* value;
        const char* expected;
    } cases[] = {
        {"<string> </string>", " "},
        {"<string>\t\n</string>", "\t\n"},
        {"<string>  two  spaces  </string>", "  two  spaces  "},
        {"<string>\ta\t\tb\t</string>", "\ta\t\tb\t"},
        {"<string>\nline one\n  line two\r\n</string>", "\nline one\n  line two\r\n"},
        {"<string> a <!-- note --> b </string>", " a  b "},
        {"<string> &lt; &#32;&#9; <![CDATA[ c ]]> </string>", " <  \t  c  "},
        {"<string> caf\xC3\xA9 </string>", " caf\xC3\xA9 "},
    };
    for (const Case& c : cases) {
        writeUser(plist(entry(c.value)));
        EXPECT_EQ(Result(1, c.expected), get()) << c.value;
    }

    // A key answers for its exact text only.
    const std::string spacedName = " OOBE  SPACED\tKEY\n";
    writeUser(plist("<key> " + std::string(kName) + " </key><string>spaced</string>\n" +
                    entry("<string>exact</string>") + "\n<key>" + spacedName +
                    "</key><string> spaced value </string>"));
    EXPECT_EQ(Result(1, "exact"), get());
    char buf[64];
    ASSERT_EQ(qev_getenv(spacedName.c_str(), buf, sizeof buf), 1);
    EXPECT_STREQ(buf, " spaced value ");
    ScopedEnv condensed("OOBE SPACED KEY", nullptr);
    EXPECT_EQ(qev_getenv("OOBE SPACED KEY", buf, sizeof buf), 0);
    EXPECT_EQ(qev_getenv("OOBE  SPACED\tKEY", buf, sizeof buf), 0);
}

// A reference is resolved to the character it names, or the file is broken: TinyXML alone
// would drop a bare '&' or the '&' of an unknown entity, decode "&#0;", "&#;" and "&#x;" to
// a NUL that cuts the text, and drop or wrap values it cannot encode.
TEST_F(Preferences, ReferencesThatNameNoCharacterBreakTheFile) {
    ScopedEnv env(kName, "env");
    const struct {
        const char* text;
        const char* expected;  // null: the file counts as absent
    } cases[] = {
        {"a&#x10FFFF;b", "a\xF4\x8F\xBF\xBF" "b"},
        {"&#0065;&#x0041;&#x1F600;", "AA\xF0\x9F\x98\x80"},
        {"a&#0;b", nullptr},
        {"a&#x00;b", nullptr},
        {"a&#;b", nullptr},
        {"a&#x;b", nullptr},
        {"a&#x4x1;b", nullptr},
        {"a&#xD800;b", nullptr},
        {"a&#x110000;b", nullptr},
        {"a&#x200000;b", nullptr},
        {"a&#x10000000000000041;b", nullptr},
        {"a&#99999999999;b", nullptr},
        {"Tom & Jerry", nullptr},
        {"a&amp b", nullptr},
        {"a&foo;b", nullptr},
        {"&AMP;", nullptr},
    };
    for (const auto& c : cases) {
        const Result expected = c.expected ? Result(1, c.expected) : Result(1, "env");
        writeUser(plist(entry("<string>" + std::string(c.text) + "</string>")));
        EXPECT_EQ(expected, get()) << "string " << c.text;
        // In a key of another entry, the whole file goes as well.
        writeUser(plist("<key>" + std::string(c.text) + "</key><string>x</string>" +
                        entry("<string>pref</string>")));
        EXPECT_EQ(Result(1, c.expected ? "pref" : "env"), get()) << "key " << c.text;
    }

    // So it does in a number, which TinyXML would read cut at the NUL or without the '&'.
    const struct {
        const char* value;
        Result expected;
    } numbers[] = {
        {"<integer>&#52;2</integer>", {1, "42"}},
        {"<real>&#x31;.5</real>", {1, "1.500000"}},
        {"<integer>4&#0;2</integer>", {1, "env"}},
        {"<integer>4&2</integer>", {1, "env"}},
        {"<real>1&#;5</real>", {1, "env"}},
    };
    for (const auto& n : numbers) {
        writeUser(plist(entry(n.value)));
        EXPECT_EQ(n.expected, get()) << n.value;
    }
}

// Reading the preferences leaves TinyXML's process-wide white-space setting alone: a
// parameter file read afterwards in the same process is condensed as it always was.
TEST_F(Preferences, ParameterFileReadAfterwardsIsStillCondensed) {
    writeUser(plist(entry("<string>  kept  </string>")));
    ASSERT_EQ(Result(1, "  kept  "), get());
    oobelibMoxelCall call(nullptr);
    ASSERT_EQ(call.parseXmlString("<QEVLIB_Moxel><qevlib_parameters>"
                                  "<key name=\"sp\">  lead  and\n\t trail  </key>"
                                  "</qevlib_parameters></QEVLIB_Moxel>"),
              0);
    std::string value;
    ASSERT_TRUE(call.findValueForKey("sp", value));
    EXPECT_EQ(value, "lead and trail");
    EXPECT_EQ(Result(1, "  kept  "), get());
}

TEST_F(Preferences, NumbersAndTruthValuesAreCutToFit) {
    writeUser(plist(entry("<integer>123456</integer>")));
    EXPECT_EQ(Result(1, "123"), get(4));
    writeUser(plist(entry("<real>1.5</real>")));
    EXPECT_EQ(Result(1, "1.5"), get(4));
    writeUser(plist(entry("<true/>")));
    EXPECT_EQ(Result(1, "Y"), get(2));
}

TEST_F(Preferences, StringThatDoesNotFitLeavesDestinationUntouched) {
    writeUser(plist(entry("<string>abcd</string>")));
    EXPECT_EQ(Result(1, "abcd"), get(5));
    EXPECT_EQ(Result(0, std::string(4, '#')), get(4));
}

TEST_F(Preferences, UnusableFilesCountAsAbsent) {
    ScopedEnv env(kName, "env");
    const std::string good = entry("<string>pref</string>");
    const std::string huge = plist("<!--" + std::string(1024 * 1024, 'x') + "-->" + good);
    const char* broken[] = {
        "<plist><dict><key>OOBE_UTIL_TEST_SETTING</key><string>pref</string>",  // cut
        "not xml at all",
        "<notplist><dict><key>OOBE_UTIL_TEST_SETTING</key><string>x</string></dict></notplist>",
        "<plist><array><string>x</string></array></plist>",
        "<plist><dict><key>OOBE_UTIL_TEST_SETTING</key></dict></plist>",
        "<plist><dict><key>OOBE_UTIL_TEST_SETTING</key><string>x</string><key>k</key></dict>"
        "</plist>",
        "<plist><dict><key>OOBE_UTIL_TEST_SETTING</key><string>x</string><string>y</string>"
        "</dict></plist>",
        "<plist><dict><key>OOBE_UTIL_TEST_SETTING</key><widget/></dict></plist>",
        "<plist><dict><key>OOBE_UTIL_TEST_SETTING</key><integer>12abc</integer></dict></plist>",
        "<plist><dict><key>OOBE_UTIL_TEST_SETTING</key><string>x</string></dict><dict/></plist>",
        "<plist><dict>stray<key>OOBE_UTIL_TEST_SETTING</key><string>x</string></dict></plist>",
        // More after the document: text, a second document, a stray tag.
        "<plist><dict><key>OOBE_UTIL_TEST_SETTING</key><string>x</string></dict></plist>junk",
        "<plist><dict><key>OOBE_UTIL_TEST_SETTING</key><string>x</string></dict></plist>"
        "<?xml version=\"1.0\"?><plist><dict/></plist>",
        "<plist><dict><key>OOBE_UTIL_TEST_SETTING</key><string>x</string></dict></plist></x>",
    };
    for (const char* text : broken) {
        writeUser(text);
        EXPECT_EQ(Result(1, "env"), get()) << text;
    }
    writeUser(huge);
    EXPECT_EQ(Result(1, "env"), get()) << "a file over the size cap";
    writeUser(std::string("<plist>\0", 8) + "<dict>" + good + "</dict></plist>");
    EXPECT_EQ(Result(1, "env"), get()) << "a NUL byte";

    // Nesting that would exhaust the parser's stack, within the size cap: absent, no crash.
    const std::string nested[] = {
        repeated("<array>", 100000) + repeated("</array>", 100000),
        // End tags hidden from a naive count: swallowed by a UTF-8 lead byte, or inside a
        // character reference that the parser skips up to its ';'.
        repeated("<array>\xC3</array>", 60000),
        repeated("<array>&#x</array>x;", 50000),
        // Not nested, but attributes the parser would compare pairwise: absent as well.
        "<array" +
            [] {
                std::string attributes;
                for (int i = 0; i < 20000; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
                return attributes;
            }() +
            "/>",
    };
    for (const std::string& deep : nested) {
        writeUser(plist(entry("<array>" + deep + "</array>") + good));
        EXPECT_EQ(Result(1, "env"), get()) << deep.substr(0, 40);
    }
    // Comments and processing instructions may follow the document, and the file may end
    // right after its last node.
    writeUser(plist(good) + "<!-- end -->\n<?done?>");
    EXPECT_EQ(Result(1, "pref"), get());
    writeUser("<plist><dict>" + good + "</dict></plist>");
    EXPECT_EQ(Result(1, "pref"), get());

    // A value nested a hundred deep is an ordinary property list.
    writeUser(plist(good + entry(repeated("<array>", 100) + repeated("</array>", 100), "k")));
    EXPECT_EQ(Result(1, "pref"), get());

    // A folder at the file's name is no file; the system file behind it is used.
    std::remove(fileIn("home").c_str());
    mkdir(fileIn("home").c_str(), 0755);
    writeSystem(plist(good));
    EXPECT_EQ(Result(1, "pref"), get());
}

TEST_F(Preferences, UserFileWinsOverSystemFilesInOrder) {
    writeSystem(plist(entry("<string>sys2</string>")), "sys2");
    EXPECT_EQ(Result(1, "sys2"), get());
    writeSystem(plist(entry("<string>sys1</string>")), "sys1");
    EXPECT_EQ(Result(1, "sys1"), get());
    writeUser(plist(entry("<string>other</string>", "SOME_OTHER_NAME")));
    EXPECT_EQ(Result(1, "sys1"), get()) << "a user file without the key does not hide others";
    writeUser(plist(entry("<string>user</string>")));
    EXPECT_EQ(Result(1, "user"), get());
    writeUser(plist(entry("<string>first</string>") + entry("<string>second</string>")));
    EXPECT_EQ(Result(1, "first"), get()) << "the first entry of a repeated key";
}

TEST_F(Preferences, FollowsXdgDefaultsAndIgnoresRelativeFolders) {
    writeSystem(plist(entry("<string>sys2</string>")), "sys2");
    {
        ScopedEnv dirs("XDG_CONFIG_DIRS", ("relative/dir::" + root_.path() + "/sys2").c_str());
        EXPECT_EQ(Result(1, "sys2"), get());
    }
    // With XDG_CONFIG_HOME unset (or relative), the user folder is $HOME/.config.
    const std::string home = root_.path() + "/userhome";
    mkdir(home.c_str(), 0755);
    mkdir((home + "/.config").c_str(), 0755);
    mkdir((home + "/.config/preferences").c_str(), 0755);
    writeFile(home + "/.config/preferences/" + kAppId + ".plist",
              plist(entry("<string>dot-config</string>")));
    ScopedEnv homeVar("HOME", home.c_str());
    for (const char* configHome : {(const char*)nullptr, "", "relative"}) {
        ScopedEnv unset("XDG_CONFIG_HOME", configHome);
        EXPECT_EQ(Result(1, "dot-config"), get()) << (configHome ? configHome : "(unset)");
    }
}

TEST_F(Preferences, ApplicationIdNamesOneFileOnly) {
    ScopedEnv env(kName, "env");
    writeFile(root_.path() + "/home/escaped.plist", plist(entry("<string>escaped</string>")));
    for (const char* id : {"../escaped", ".."}) {
        ScopedEnv badId("QEV_APPLICATION_ID", id);
        EXPECT_EQ(Result(1, "env"), get()) << id;
    }
    writeUser(plist(entry("<string>pref</string>")));
    ScopedEnv otherId("QEV_APPLICATION_ID", "com.halvo.another-app");
    EXPECT_EQ(Result(1, "env"), get());
}

TEST_F(Preferences, EnvironmentValueMustFitWithItsTerminator) {
    ScopedEnv env(kName, "abcd");
    EXPECT_EQ(Result(1, "abcd"), get(5));
    EXPECT_EQ(Result(0, std::string(4, '#')), get(4));
    EXPECT_EQ(0, qev_getenv(kName, nullptr, 8));
    EXPECT_EQ(0, qev_getenv(nullptr, &std::string(8, '#')[0], 8));
    ScopedEnv unset(kName, nullptr);
    EXPECT_EQ(Result(0, kUntouched), get());
}

TEST_F(Preferences, TruthValueReading) {
    struct Case {
        const char* env;
        int expected;
    } cases[] = {
        {"0", 0},
        {"NO", 0},
        {"no", 0},
        {"FALSE", 0},
        {"false", 0},
        {"", 0},
        {"YES", 1},
        {"yes", 1},
        {"1", 1},
        {"true", 1},
        {"No", 1},
        {"False", 1},
        {"off", 1},
        {"2", 1},
        {"0 ", 1},
        {"no\n", 1},
        {"abcdefghijklmno", 1},   // 15 bytes fit the 16-byte buffer
        {"abcdefghijklmnop", 0},  // 16 bytes do not
    };
    for (const Case& c : cases) {
        ScopedEnv env(kName, c.env);
        EXPECT_EQ(c.expected, qev_getenv_bool(kName)) << '"' << c.env << '"';
    }
    EXPECT_EQ(0, qev_getenv_bool(kName)) << "unset";

    struct PrefCase {
        const char* value;
        int expected;
    } prefs[] = {
        {"<real>0</real>", 1},
        {"<integer>0</integer>", 0},
        {"<false/>", 0},
        {"<true/>", 1},
        {"<data>AA==</data>", 0},
        {"<string>no</string>", 0},
        {"<string>0123456789abcdef</string>", 0},  // does not fit: buffer stays empty
    };
    ScopedEnv env(kName, "YES");
    for (const PrefCase& p : prefs) {
        writeUser(plist(entry(p.value)));
        EXPECT_EQ(p.expected, qev_getenv_bool(kName)) << p.value;
    }
}

}  // namespace
