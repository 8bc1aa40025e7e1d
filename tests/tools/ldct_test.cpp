// Tests of the dictionary tool build/bin/ldct, run as a child process: standard output,
// standard error and the exit status of each command on valid and invalid dictionaries,
// layering with --also, every compile format read back through dump --json, usage errors
// and files that cannot be opened. Fixtures are bytes written here or files made by
// `ldct compile` itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace {

using oobe_test::readFile;
using oobe_test::ScopedTempDir;
using oobe_test::writeFile;

const std::string kLdct = std::string(OOBE_BIN_DIR) + "/ldct";

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs ldct with `args` (no shell), standard output and error captured in files of `dir`,
// standard input a pipe that carries `input` (at most a pipe buffer, written before the
// wait). Multibyte text is read as UTF-8 whatever the locale of the machine running the
// tests.
Result runLdct(const ScopedTempDir& dir, const std::vector<std::string>& args,
               const std::string& input = std::string()) {
    const std::string outPath = dir.file(".stdout"), errPath = dir.file(".stderr");
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "QEV_TEXT_ENCODING=", 18) != 0) env.push_back(*e);
    env.push_back("QEV_TEXT_ENCODING=UTF-8");
    std::vector<char*> envp, argv;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> all{kLdct};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawn(&pid, kLdct.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[0]);
    // A child that refuses its command line exits without reading its input: the write then
    // fails with EPIPE, which must neither kill this process nor count as a fault.
    static const bool sigpipeIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)sigpipeIgnored;
    if (rc == 0 && !input.empty() &&
        write(pipeFds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()) &&
        errno != EPIPE)
        ADD_FAILURE() << "short write to the child's standard input";
    close(pipeFds[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + kLdct);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
    }
    Result result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

// UTF-16 files with a byte-order mark, from ASCII or UTF-8-free text given as units.
std::string utf16(const std::u16string& text, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : text) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        bytes += bigEndian ? hi : lo;
        bytes += bigEndian ? lo : hi;
    }
    return bytes;
}

// A minimal reader of the JSON that dump --json writes: one object of string members.
// Keys come back as bytes (each character must be U+0000 to U+00FF), values as UTF-8.
// Fails the test on anything that is not well-formed.
class JsonObject {
public:
    explicit JsonObject(const std::string& text) : s_(text) {
        skipSpace();
        expect('{');
        skipSpace();
        if (peek() == '}') {
            ++i_;
        } else {
            for (;;) {
                skipSpace();
                std::u32string key = readString();
                skipSpace();
                expect(':');
                skipSpace();
                std::u32string value = readString();
                std::string keyBytes, valueUtf8;
                for (char32_t c : key) {
                    if (c > 0xFF) throw std::runtime_error("key character above U+00FF");
                    keyBytes += static_cast<char>(c);
                }
                for (char32_t c : value) appendUtf8(valueUtf8, c);
                members.emplace_back(keyBytes, valueUtf8);
                skipSpace();
                if (peek() == ',') {
                    ++i_;
                    continue;
                }
                expect('}');
                break;
            }
        }
        skipSpace();
        if (i_ != s_.size()) throw std::runtime_error("text after the object");
    }
    std::vector<std::pair<std::string, std::string>> members;

private:
    char peek() const {
        if (i_ >= s_.size()) throw std::runtime_error("JSON ends early");
        return s_[i_];
    }
    void expect(char c) {
        if (peek() != c)
            throw std::runtime_error(std::string("expected ") + c + " at " + std::to_string(i_));
        ++i_;
    }
    void skipSpace() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t')) ++i_;
    }
    unsigned hex4() {
        if (i_ + 4 > s_.size()) throw std::runtime_error("short \\u escape");
        unsigned v = static_cast<unsigned>(std::stoul(s_.substr(i_, 4), nullptr, 16));
        i_ += 4;
        return v;
    }
    static void appendUtf8(std::string& out, char32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    // One UTF-8 character of the raw text.
    char32_t readUtf8() {
        const unsigned char b = static_cast<unsigned char>(s_[i_++]);
        if (b < 0x80) return b;
        const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
        char32_t c = b & (0x3F >> extra);
        for (int k = 0; k < extra; ++k) {
            const unsigned char t = static_cast<unsigned char>(peek());
            if ((t & 0xC0) != 0x80) throw std::runtime_error("bad UTF-8 in JSON");
            c = (c << 6) | (t & 0x3F);
            ++i_;
        }
        return c;
    }
    std::u32string readString() {
        expect('"');
        std::u32string out;
        for (;;) {
            const char c = peek();
            if (c == '"') {
                ++i_;
                return out;
            }
            if (static_cast<unsigned char>(c) < 0x20)
                throw std::runtime_error("raw control character in JSON string");
            if (c != '\\') {
                out += readUtf8();
                continue;
            }
            ++i_;
            const char e = peek();
            ++i_;
            switch (e) {
                case '"':
                    out += U'"';
                    break;
                case '\\':
                    out += U'\\';
                    break;
                case '/':
                    out += U'/';
                    break;
                case 'n':
                    out += U'\n';
                    break;
                case 'r':
                    out += U'\r';
                    break;
                case 't':
                    out += U'\t';
                    break;
                case 'b':
                    out += U'\b';
                    break;
                case 'f':
                    out += U'\f';
                    break;
                case 'u': {
                    char32_t v = hex4();
                    if (v >= 0xD800 && v <= 0xDBFF && s_.compare(i_, 2, "\\u") == 0) {
                        i_ += 2;
                        const unsigned low = hex4();
                        v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
                    }
                    out += v;
                    break;
                }
                default:
                    throw std::runtime_error("bad escape in JSON");
            }
        }
    }
    std::string s_;
    size_t i_ = 0;
};

std::vector<std::pair<std::string, std::string>> sortedMembers(const std::string& json) {
    std::vector<std::pair<std::string, std::string>> members = JsonObject(json).members;
    std::sort(members.begin(), members.end());
    return members;
}

// A compiled 1.0 file (host order, UTF-16 values) with all `entries` (key bytes, raw value
// bytes) in one record for bucket 0. Lookups hash to the key's own bucket and may miss
// them; the iteration, which dump and compile use, yields them all.
std::string table10(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string t = "Lexvana Binary Format";
    t += std::string("\x01\x00\x00", 3);
    auto put = [&t](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) t += static_cast<char>(v >> (8 * i));
    };
    uint64_t end = 0;
    for (const auto& e : entries) end += 16 + e.first.size() + e.second.size();
    put(2, 2);             // N: one record and the end record
    put(0, 2), put(0, 4);  // record 0: bucket 0, position 0
    put(0, 2), put(end, 4);
    for (const auto& e : entries) {
        put(e.first.size(), 8), t += e.first;
        put(e.second.size(), 8), t += e.second;
    }
    return t;
}

class LdctTest : public ::testing::Test {
protected:
    // Writes a fixture and returns its path.
    std::string fixture(const std::string& name, const std::string& bytes) {
        const std::string path = dir_.file(name);
        writeFile(path, bytes);
        return path;
    }
    Result ldct(const std::vector<std::string>& args, const std::string& input = std::string()) {
        return runLdct(dir_, args, input);
    }
    // Compiles `source` with `format` (and extra options) into a new file and returns it.
    std::string compile(const std::string& source, const std::string& format,
                        const std::string& name, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"compile", "--format", format};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::string out = dir_.file(name);
        args.push_back(source);
        args.push_back(out);
        const Result r = ldct(args);
        EXPECT_EQ(r.status, 0) << "compile " << format << ": " << r.err;
        return out;
    }
    ScopedTempDir dir_;
};

// A dictionary of the shapes authors write: escapes in values, a key that starts with a
// dollar sign, a key byte above 0x7F, an empty value, a quoted line with text around it.
const std::string kBaseText =
    "\"$$$/app/title=Halvo^C Moxel\"\n"
    "\"$$$/app/quote=He said \\\"hi\\\"\\nbye\"\r\n"
    "junk before \"/app/plain=a=b\" junk after\n"
    "\"$$$$dollar=#{euro}5\"\n"
    "\"$$$/caf\xC3\xA9=caf\xC3\xA9\"\n"
    "\"$$$/empty\"\n";

TEST_F(LdctTest, LookupPrintsEachValueAsUtf8OnItsOwnLine) {
    const std::string dict = fixture("base.txt", kBaseText);
    const Result r =
        ldct({"lookup", dict, "$$$/app/title", "/app/quote", "/app/plain", "$$$$dollar", "/caf\xE9",
              "/empty", "/missing", "/missing=Fall^Cback", "$$/app/title"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Halvo\xC2\xA9 Moxel\n"
              "He said \"hi\"\nbye\n"
              "a=b\n"
              "\xE2\x82\xAC"
              "5\n"
              "caf\xC3\xA9\n"
              "\n"
              "\n"
              "Fall\xC2\xA9"
              "back\n"
              "\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(LdctTest, LookupKeepsAcceleratorMarkersAndHonoursTheEncodingOfDefaults) {
    const std::string dict = fixture("menu.txt", "\"$$$/menu/file=&File\"\n");
    Result r = ldct({"lookup", dict, "/menu/file"});
    EXPECT_EQ(r.out, "&File\n");
    // Only utf8 decodes a default text; without --encoding, and with app (useUTF8 0), each
    // byte of it is the character of the same value.
    r = ldct({"lookup", dict, "/x=caf\xC3\xA9"});
    EXPECT_EQ(r.out, "caf\xC3\x83\xC2\xA9\n");
    r = ldct({"lookup", "--encoding", "utf8", dict, "/x=caf\xC3\xA9"});
    EXPECT_EQ(r.out, "caf\xC3\xA9\n");
    r = ldct({"lookup", "--encoding=app", dict, "/x=caf\xC3\xA9"});
    EXPECT_EQ(r.out, "caf\xC3\x83\xC2\xA9\n");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(LdctTest, LookupOfAnUndecodableDefaultTextIsAnErrorForThatLiteralOnly) {
    const std::string dict = fixture("d.txt", "\"/a=b\"\n");
    const Result r = ldct({"lookup", "--encoding", "utf8", dict, "/x=\xFF", "/a"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "b\n");
    EXPECT_NE(r.err.find("/x="), std::string::npos) << r.err;
}

TEST_F(LdctTest, InvalidDictionaryIsStillPrintedAndExitsWithOne) {
    const std::string dict = fixture("bad.txt", "\"/a=1\"\n$$/broken=x\n\n\"/b=2\"\n");
    Result r = ldct({"lookup", dict, "/a", "/b", "/broken"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "1\n2\n\n");
    r = ldct({"dump", "--json", dict});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "{\n  \"/a\": \"1\",\n  \"/b\": \"2\"\n}\n");
    r = ldct({"check", dict});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, dict + ": multibyte text\n" + dict +
                         ":2: rejected line: $$/broken=x\nkeys: 2\nvalid: no\n");
}

TEST_F(LdctTest, CheckCountsLinesAsAnAuthorDoes) {
    // CR LF is one line end; an empty line counts; U+2028 ends a UTF-16 line.
    const std::string crlf = fixture("crlf.txt", "\"/a=1\"\r\n\r\n$$/x\r\n\"/b=2\"\r$bad\n");
    Result r = ldct({"check", crlf});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, crlf + ": multibyte text\n" + crlf + ":3: rejected line: $$/x\n" + crlf +
                         ":5: rejected line: $bad\nkeys: 2\nvalid: no\n");
    const std::string le = fixture("le.txt", utf16(u"\"/a=1\"\r\n$$/x\u2028$y\n", false));
    r = ldct({"check", "--hash-table", le});
    EXPECT_EQ(r.out, le + ": text UTF-16LE\n" + le + ":2: rejected line: $$/x\n" + le +
                         ":3: rejected line: $y\nkeys: 1\nvalid: no\n");
}

TEST_F(LdctTest, AnUnconvertibleLineStopsTheReadAndIsReported) {
    const std::string dict = fixture("bad8.txt", "\"/a=1\"\n\"/b=\xFF\"\n\"/c=3\"\n");
    Result r = ldct({"check", dict});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(dict + ": a line cannot be converted"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("keys: 1\nvalid: no\n"), std::string::npos) << r.out;
    r = ldct({"dump", dict});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\"$$$/a=1\"\n");
    EXPECT_NE(r.err.find("the rest of the file was not read"), std::string::npos) << r.err;
}

TEST_F(LdctTest, CheckNamesEveryFormAndCountsKeys) {
    const std::string text8 = fixture("a.txt", "\"/a=1\"\n\"/b=2\"\n");
    const std::string le = fixture("le.txt", utf16(u"\"/a=1\"\r\n\"/b=2\"\r\n", false));
    const std::string be = fixture("be.txt", utf16(u"\"/a=1\"\n\"/b=2\"", true));
    struct Case {
        std::string path;
        std::string form;
    } cases[] = {
        {text8, "multibyte text"},
        {le, "text UTF-16LE"},
        {be, "text UTF-16BE"},
        {compile(text8, "1.0", "a10.ldct"), "compiled 1.0, host byte order"},
        {compile(text8, "1.5", "a15.ldct"), "compiled 1.5, big-endian"},
        {compile(text8, "2.0", "a20.ldct"), "compiled 2.0, host byte order"},
        {compile(text8, "2.1", "a21.ldct"), "compiled 2.1, little-endian"},
        {compile(text8, "2.1", "a21b.ldct", {"--big-endian"}), "compiled 2.1, big-endian"},
    };
    for (const Case& c : cases) {
        for (const char* store : {"", "--hash-table"}) {
            std::vector<std::string> args{"check"};
            if (*store) args.push_back(store);
            args.push_back(c.path);
            const Result r = ldct(args);
            EXPECT_EQ(r.status, 0) << c.form << " " << r.err;
            EXPECT_EQ(r.out, c.path + ": " + c.form + "\nkeys: 2\nvalid: yes\n") << store;
        }
    }
}

TEST_F(LdctTest, CompiledFilesThatTheLibraryRefusesAreInvalid) {
    const std::string magic = "Lexvana Binary Format";
    struct Case {
        const char* name;
        std::string bytes;
        const char* form;
    } cases[] = {
        {"cut.ldct", magic, "compiled, header cut short"},
        {"v3.ldct", magic + std::string("\x03\x00\x00", 3), "compiled 3.0 (not a version"},
        // Version bytes of 0x80 and more are shown as they stand, not as a cut header.
        {"v2_128.ldct", magic + std::string("\x02\x80\x00\x00\x00\x00\x00", 7),
         "compiled 2.128 (not a version"},
        {"v255.ldct", magic + std::string("\xFF\x00\x00\x00\x00\x00\x00", 7),
         "compiled 255.0 (not a version"},
        {"v1_255.ldct", magic + std::string("\x01\xFF\x00\x00\x00\x00\x00", 7),
         "compiled 1.255 (not a version"},
        // A 2.1 file that ends before its byte-order byte has no byte order to show.
        {"cut21.ldct", magic + std::string("\x02\x01\x00", 3), "compiled 2.1, header cut short\n"},
        {"cut21enc.ldct", magic + std::string("\x02\x01", 2), "compiled 2.1, header cut short\n"},
        // A 1.5 table that claims one bucket record and ends.
        {"short15.ldct", magic + std::string("\x01\x05\x00\x00\x00\x00\x01", 7),
         "compiled 1.5, big-endian"},
    };
    for (const Case& c : cases) {
        const std::string path = fixture(c.name, c.bytes);
        const Result r = ldct({"check", path});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out.rfind(path + ": " + c.form, 0), 0u) << r.out;
        EXPECT_NE(r.out.find(path + ": not a readable compiled dictionary"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("keys: 0\nvalid: no\n"), std::string::npos) << r.out;
        const Result dump = ldct({"dump", "--json", path});
        EXPECT_EQ(dump.status, 1);
        EXPECT_EQ(dump.out, "{}\n") << c.name;
        EXPECT_NE(dump.err.find("not a readable compiled dictionary"), std::string::npos);
    }
}

TEST_F(LdctTest, DumpWritesTextLinesThatReadBackToTheSameEntries) {
    // Values holding every character the text form must escape.
    const std::string tricky =
        "\"$$$/esc=back\\\\nslash caret^^C quote\\\" hash#{U+0023}{amp} cr\\r lf\\n\"\n"
        "\"$$$/tail=ends in #{U+005C}\"\n"
        "\"$$$/seps=#{U+2028}#{U+2029}#{U+0000}x\"\n";
    const std::string dict = fixture("tricky.txt", kBaseText + tricky);
    const Result dump = ldct({"dump", dict});
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_NE(dump.out.find("\"$$$/app/title=Halvo\xC2\xA9 Moxel\"\n"), std::string::npos);
    EXPECT_NE(dump.out.find("\"$$$$dollar=\xE2\x82\xAC"
                            "5\"\n"),
              std::string::npos);
    EXPECT_NE(dump.out.find("\"$$$/tail=ends in #{U+005C}\"\n"), std::string::npos);
    const std::string again = fixture("again.txt", dump.out);
    const Result a = ldct({"dump", "--json", dict}), b = ldct({"dump", "--json", again});
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.out, b.out);
    const auto members = sortedMembers(a.out);
    const std::pair<std::string, std::string> esc{
        "/esc", "back\\nslash caret^C quote\" hash#{amp} cr\r lf\n"};
    EXPECT_NE(std::find(members.begin(), members.end(), esc), members.end()) << a.out;
    const std::pair<std::string, std::string> seps{"/seps",
                                                   std::string("\xE2\x80\xA8\xE2\x80\xA9\0x", 8)};
    EXPECT_NE(std::find(members.begin(), members.end(), seps), members.end()) << a.out;
}

TEST_F(LdctTest, DumpJsonWritesKeyBytesAsCharactersAndEscapesControls) {
    // A UTF-16 file: the key's U+00E9 is stored as byte E9 and comes back as U+00E9; a key
    // character above U+00FF keeps only its low byte (U+0141 -> 0x41 "A").
    const std::string dict = fixture(
        "k.txt", utf16(u"\"/caf\u00E9=x\"\n\"/\u0141=tab\\t\"\n\"/q\\\"=\u20AC\"\n", false));
    const Result r = ldct({"dump", "--json", dict});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\n  \"/caf\xC3\xA9\": \"x\",\n  \"/A\": \"tab\\t\",\n"
              "  \"/q\\\\\\\"\": \"\xE2\x82\xAC\"\n}\n");
}

TEST_F(LdctTest, DumpKeepsEveryByteOfACompiledKey) {
    // Keys of compiled files may hold any byte, NUL included.
    const std::string dict =
        fixture("nul.ldct", table10({{std::string("k\0z", 3), std::string("v\0", 2)},
                                     {"\x01\x7F\xFF", std::string("w\0", 2)}}));
    Result r = ldct({"dump", "--json", dict});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"k\\u0000z\": \"v\",\n  \"\\u0001\\u007f\xC3\xBF\": \"w\"\n}\n");
    r = ldct({"dump", dict});
    EXPECT_EQ(r.out, std::string("\"$$$k\0z=v\"\n\"$$$\x01\x7F\xC3\xBF=w\"\n", 23));
    EXPECT_NE(r.err.find("\"k\\u0000z\" cannot be read back"), std::string::npos) << r.err;
}

TEST_F(LdctTest, AlsoLayersTextOverABaseAndLaterLinesWin) {
    const std::string base = fixture("base.txt", "\"/a=base a\"\n\"/b=base b\"\n");
    const std::string update = fixture("upd.txt", "\"/b=new b\"\n\"/c=new c\"\n");
    for (const char* store : {"", "--hash-table"}) {
        std::vector<std::string> args{"lookup"};
        if (*store) args.push_back(store);
        args.insert(args.end(), {"--also", update, base, "/a", "/b", "/c"});
        const Result r = ldct(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "base a\nnew b\nnew c\n") << store;
    }
    const Result check = ldct({"check", base, "--also", update});
    EXPECT_EQ(check.out,
              base + ": multibyte text\n" + update + ": multibyte text\nkeys: 3\nvalid: yes\n");
}

// The base id of the one block of a 2.1 file written by ldct compile with an empty header
// text: magic, three version bytes, the byte-order byte, the 32-bit text length (0).
constexpr size_t kBaseIdOffset = 21 + 3 + 1 + 4;

TEST_F(LdctTest, AlsoMergesAndAppendsFastArrayBlocks) {
    const std::string base =
        compile(fixture("b.txt", "\"/a=base a\"\n\"/b=base b\"\n"), "2.1", "base.ldct");
    const std::string update =
        compile(fixture("u.txt", "\"/b=longer new b\"\n\"/c=new c\"\n"), "2.1", "merge.ldct");
    ASSERT_EQ(readFile(base).substr(kBaseIdOffset - 4, 4), std::string(4, '\0'));

    // Base id 0 merges: /b takes the new value in its old entry, no key is listed twice.
    Result r = ldct({"dump", "--json", base, "--also", update});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\n  \"/a\": \"base a\",\n  \"/b\": \"longer new b\",\n  \"/c\": \"new c\"\n}\n");
    r = ldct({"check", base, "--also", update});
    EXPECT_NE(r.out.find("keys: 3\n"), std::string::npos) << r.out;

    // Base id 2 (the id count so far) appends: lookups keep the first /b, the iteration
    // yields /b twice, each with its own value.
    std::string appended = readFile(update);
    appended[kBaseIdOffset] = 2;
    const std::string append = fixture("append.ldct", appended);
    r = ldct({"dump", "--json", base, "--also", append});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\n  \"/a\": \"base a\",\n  \"/b\": \"base b\",\n  \"/b\": \"longer new b\",\n"
              "  \"/c\": \"new c\"\n}\n");
    r = ldct({"lookup", base, "--also", append, "/b", "/c"});
    EXPECT_EQ(r.out, "base b\nnew c\n");
    // Compiling the layered dictionary keeps each key once, with the value lookups give.
    const std::string flat = dir_.file("flat.txt");
    r = ldct({"compile", "--format", "text-utf8", base, "--also", append, flat});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(flat), "\"$$$/a=base a\"\n\"$$$/b=base b\"\n\"$$$/c=new c\"\n");
}

TEST_F(LdctTest, AlsoPutsLaterHashTableRecordsFirst) {
    const std::string base = fixture("b.txt", "\"/a=base a\"\n\"/b=base b\"\n");
    const std::string update = fixture("u.txt", "\"/b=new b\"\n");
    for (const char* format : {"1.0", "1.5"}) {
        const std::string b = compile(base, format, std::string("base") + format);
        const std::string u = compile(update, format, std::string("upd") + format);
        for (const char* store : {"", "--hash-table"}) {
            std::vector<std::string> args{"lookup"};
            if (*store) args.push_back(store);
            args.insert(args.end(), {b, "--also", u, "/a", "/b"});
            Result r = ldct(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "base a\nnew b\n") << format << store;
        }
        // Both entries of /b stay in the table; the later one comes first.
        Result r = ldct({"dump", "--json", b, "--also", u});
        EXPECT_NE(r.out.find("\"/b\": \"new b\",\n  \"/b\": \"base b\""), std::string::npos)
            << format << r.out;
        r = ldct({"check", b, "--also", u});
        EXPECT_NE(r.out.find("keys: 3\n"), std::string::npos) << r.out;
    }
}

TEST_F(LdctTest, CheckShowsEntriesCarriedIntoTheOtherStoreOrTheFileRefused) {
    const std::string base = fixture("b.txt", "\"/a=base a\"\n\"/b=base b\"\n");
    const std::string update = compile(fixture("u.txt", "\"/a=new a\"\n"), "1.5", "upd.ldct");
    Result r = ldct({"check", base, "--also", update});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              base + ": multibyte text\n" + update +
                  ": compiled 1.5, big-endian (the entries read before carried into its store)\n"
                  "keys: 3\nvalid: yes\n");
    r = ldct({"lookup", base, "--also", update, "/a", "/b"});
    EXPECT_EQ(r.out, "new a\nbase b\n");
    // An empty key cannot go into the fast-array store: the 2.1 file is refused.
    const std::string empty = fixture("e.txt", "\"=empty\"\n\"/b=base b\"\n");
    const std::string fast = compile(fixture("f.txt", "\"/c=c\"\n"), "2.1", "f.ldct");
    r = ldct({"check", "--hash-table", empty, "--also", fast});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(fast + ": refused: the entries read before cannot all be carried"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("keys: 2\nvalid: no\n"), std::string::npos) << r.out;
}

TEST_F(LdctTest, EveryCompileFormatRoundTripsThroughDumpJson) {
    const std::string extra =
        "\"$$$/esc=a\\\\b^^c #{U+0023}{x} \\\"q\\\" \\r\\n #{U+D800} end#{U+005C}\"\n"
        "\"$$$/astral=#{U+D83D}#{U+DE00}\"\n";
    const std::string source = fixture("src.txt", kBaseText + extra);
    const Result ref = ldct({"dump", "--json", source});
    ASSERT_EQ(ref.status, 0) << ref.err;
    const auto expected = sortedMembers(ref.out);
    ASSERT_EQ(expected.size(), 8u) << ref.out;

    struct Format {
        const char* format;
        std::vector<std::string> options;
        bool loneSurrogateOk;
    } formats[] = {
        {"text-utf16le", {}, true},
        {"text-utf16be", {}, true},
        {"text-utf8", {}, true},
        {"1.0", {}, true},
        {"1.5", {}, true},
        {"2.0", {}, true},
        {"2.1", {}, true},
        {"2.1", {"--big-endian"}, true},
        {"1.0", {"--utf8-values"}, false},
        {"1.5", {"--utf8-values"}, false},
    };
    const std::string noSurrogate = fixture("ns.txt", kBaseText);
    const auto expectedNoSurrogate = sortedMembers(ldct({"dump", "--json", noSurrogate}).out);
    int n = 0;
    for (const Format& f : formats) {
        const std::string& in = f.loneSurrogateOk ? source : noSurrogate;
        const std::string out = compile(in, f.format, "out" + std::to_string(n++), f.options);
        for (const char* store : {"", "--hash-table"}) {
            std::vector<std::string> args{"dump", "--json"};
            if (*store) args.push_back(store);
            args.push_back(out);
            const Result r = ldct(args);
            EXPECT_EQ(r.status, 0) << f.format << " " << r.err;
            EXPECT_EQ(sortedMembers(r.out), f.loneSurrogateOk ? expected : expectedNoSurrogate)
                << f.format << (f.options.empty() ? "" : " " + f.options[0]) << " " << store << "\n"
                << r.out;
        }
    }
}

TEST_F(LdctTest, CompileRefusesWhatItCannotWriteAndLeavesOutAlone) {
    const std::string out = fixture("out.ldct", "old contents");
    struct Case {
        const char* name;
        std::string source;
        std::vector<std::string> options;
        int status;
        const char* message;
    } cases[] = {
        // A rejected line: the input is invalid and is not compiled.
        {"rejected.txt", "\"/a=1\"\n$/b=2\n", {"--format", "2.1"}, 1, ":2: rejected line: $/b=2"},
        // UTF-8 values cannot hold a lone surrogate.
        {"lone.txt", "\"/a=#{U+D800}\"\n", {"--format", "1.5", "--utf8-values"}, 2, "1.5"},
        // A key holding an equals sign (from a compiled file) has no text form.
        {"eq.txt", "", {"--format", "text-utf8"}, 2, "equals sign"},
    };
    for (Case& c : cases) {
        std::string source = fixture(c.name, c.source);
        if (std::string(c.name) == "eq.txt")
            source = fixture(c.name, table10({{"a=b", std::string("x\0", 2)}}));
        std::vector<std::string> args{"compile"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(source);
        args.push_back(out);
        const Result r = ldct(args);
        EXPECT_EQ(r.status, c.status) << c.name << " " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << " " << r.err;
        EXPECT_EQ(readFile(out), "old contents") << c.name;
    }
    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().filename().string().find("out.ldct."), std::string::npos)
            << entry.path();
}

TEST_F(LdctTest, CompileReplacesAnExistingOutput) {
    const std::string source = fixture("s.txt", "\"/a=1\"\n");
    const std::string out = fixture("o.txt", "\"/old=x\"\n");
    const Result r = ldct({"compile", "--format", "text-utf16be", source, out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(out), utf16(u"\"$$$/a=1\"\n", true));
}

TEST_F(LdctTest, CompileKeepsTheHeaderTextOfAFastArrayInput) {
    std::string bytes = readFile(compile(fixture("s.txt", "\"/a=1\"\n"), "2.1", "s.ldct"));
    ASSERT_EQ(bytes.substr(kBaseIdOffset - 4, 4), std::string(4, '\0'));
    bytes.replace(kBaseIdOffset - 4, 4, std::string("\x05\0\0\0", 4));
    bytes.insert(kBaseIdOffset, "hello");
    const std::string withText = fixture("text.ldct", bytes);
    ASSERT_EQ(ldct({"lookup", withText, "/a"}).out, "1\n");
    // 2.0 has no byte-order byte: the text length follows the encoding byte.
    const std::string out = compile(withText, "2.0", "out.ldct");
    EXPECT_EQ(readFile(out).substr(24, 9), std::string("\x05\0\0\0hello", 9));
}

TEST_F(LdctTest, UsageErrorsExitWithTwoAndAClearMessage) {
    const std::string dict = fixture("d.txt", "\"/a=1\"\n");
    const std::string out = dir_.file("never.ldct");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--json", "dump"}, "unknown command '--json'"},
        {{"lookup", dict}, "missing LITERAL"},
        {{"lookup"}, "missing DICT"},
        {{"dump"}, "missing DICT"},
        {{"dump", dict, dict}, "takes one DICT"},
        {{"check", "--json", dict}, "unknown option '--json'"},
        {{"dump", "--frob", dict}, "unknown option '--frob'"},
        {{"lookup", "--encoding", "latin1", dict, "/a"}, "utf8 or app"},
        {{"lookup", dict, "/a", "--encoding"}, "--encoding needs a value"},
        {{"dump", dict, "--also"}, "--also needs a value"},
        {{"compile", dict, out}, "missing --format"},
        {{"compile", "--format", "3.0", dict, out}, "unknown format '3.0'"},
        {{"compile", "--format", "2.1", dict}, "missing IN or OUT"},
        {{"compile", "--format", "2.0", "--big-endian", dict, out}, "--big-endian"},
        {{"compile", "--format", "2.1", "--utf8-values", dict, out}, "--utf8-values"},
        {{"lookup", "--big-endian", dict, "/a"}, "unknown option '--big-endian'"},
    };
    for (const Case& c : cases) {
        const Result r = ldct(c.args);
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << ": " << r.err;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << shown << ": " << r.err;
    }
    struct stat st;
    EXPECT_NE(stat(out.c_str(), &st), 0);
}

TEST_F(LdctTest, FilesThatCannotBeOpenedExitWithTwoBeforeAnyOutput) {
    const std::string dict = fixture("d.txt", "\"/a=1\"\n");
    const std::string missing = dir_.file("missing.txt");
    const std::vector<std::vector<std::string>> cases = {
        {"lookup", missing, "/a"},
        {"lookup", dict, "--also", missing, "/a"},
        {"dump", "--json", missing},
        {"check", dict, "--also", dir_.path()},
        {"compile", "--format", "2.1", missing, dir_.file("o.ldct")},
        {"compile", "--format", "2.1", dict, dir_.file("no/such/dir/o.ldct")},
    };
    for (const auto& args : cases) {
        const Result r = ldct(args);
        EXPECT_EQ(r.status, 2) << args[0] << " " << r.err;
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_FALSE(r.err.empty());
    }
    const Result r = ldct({"dump", missing});
    EXPECT_NE(r.err.find("cannot open '" + missing + "': No such file or directory"),
              std::string::npos)
        << r.err;
}

TEST_F(LdctTest, HelpForTheToolAndEachCommand) {
    const struct {
        std::vector<std::string> args;
        const char* start;
    } cases[] = {
        {{"--help"}, "Usage: ldct COMMAND"},
        {{"help"}, "Usage: ldct COMMAND"},
        {{"help", "dump"}, "Usage: ldct dump"},
        {{"lookup", "--help"}, "Usage: ldct lookup"},
        {{"dump", "--frob", "--help"}, "Usage: ldct dump"},
        {{"check", "-h"}, "Usage: ldct check"},
        {{"compile", "--help"}, "Usage: ldct compile"},
    };
    for (const auto& c : cases) {
        const Result r = ldct(c.args);
        EXPECT_EQ(r.status, 0) << c.start;
        EXPECT_EQ(r.out.rfind(c.start, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_NE(ldct({"compile", "--help"}).out.find("text-utf16le"), std::string::npos);
}

TEST_F(LdctTest, DashReadsStandardInputAPipeThatCannotSeek) {
    const std::string text = "\"/a=1\"\n\"/b=2\"\n";
    const std::string base = fixture("base.txt", "\"/a=0\"\n");
    const std::string compiled = readFile(compile(fixture("s.txt", text), "2.1", "s.ldct"));
    for (const std::string& input : {text, utf16(u"\"/a=1\"\n\"/b=2\"\n", true), compiled}) {
        Result r = ldct({"lookup", "-", "/a", "/b"}, input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "1\n2\n");
        r = ldct({"lookup", base, "--also", "-", "/a"}, input);
        EXPECT_EQ(r.out, "1\n");  // a later line replaces; a block with base id 0 merges
    }
    const Result r = ldct({"check", "-", "--also", "-"}, text);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("only once"), std::string::npos) << r.err;
}

TEST_F(LdctTest, LiteralsThatStartWithADashFollowADoubleDash) {
    const std::string dict = fixture("d.txt", "\"-x=dash\"\n");
    const Result r = ldct({"lookup", dict, "--", "-x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "dash\n");
}

}  // namespace
