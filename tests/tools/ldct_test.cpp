// SPDX-License-Identifier: MIT
// Tests of the dictionary tool build/bin/ldct, run as a child process: standard output,
// standard error and the exit status of each command on valid and invalid dictionaries,
// layering with --also, every compile format read back through dump --json, usage errors
// and files that cannot be opened. Fixtures are bytes written here or files made by
// `ldct compile` itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/resource.h>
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

// POSIX leaves this declaration to the program. runLdct walks the array to build the child's
// environment.
extern char** environ;

namespace {

using oobe_test::readFile;
using oobe_test::ScopedTempDir;
using oobe_test::writeFile;

// Used both as the path to start and as the child's argv[0]. OOBE_BIN_DIR must be defined by the
// build as a string literal.
const std::string kLdct = std::string(OOBE_BIN_DIR) + "/ldct";

// What one run of ldct left behind. A child ended by a signal gets 128 plus the signal number, so
// a segmentation fault (11) shows as 139 and cannot pass for the 0, 1 or 2 that the tests expect.
// runLdctLimited leaves maxResidentKb at 0.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
    long maxResidentKb = 0;  // the child's peak resident set
};

// Runs ldct with `args` (no shell), standard output and error captured in files of `dir`,
// standard input a pipe that carries `input` (at most a pipe buffer, written before the
// wait). Multibyte text is read as `textEncoding` (UTF-8) whatever the locale of the machine
// running the tests.
Result runLdct(const ScopedTempDir& dir, const std::vector<std::string>& args,
               const std::string& input = std::string(),
               const std::string& textEncoding = "UTF-8") {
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
    env.push_back("QEV_TEXT_ENCODING=" + textEncoding);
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
    struct rusage usage {};
    while (wait4(pid, &wstatus, 0, &usage) < 0) {
    }
    Result result;
    result.maxResidentKb = usage.ru_maxrss;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

// Runs ldct as runLdct does, without standard input, under an address-space limit.
Result runLdctLimited(const ScopedTempDir& dir, const std::vector<std::string>& args,
                      rlim_t addressSpace) {
    const std::string outPath = dir.file(".stdout"), errPath = dir.file(".stderr");
    std::vector<std::string> all{kLdct};
    all.insert(all.end(), args.begin(), args.end());
    // Built before the fork, so the child finds its argument list ready and need not allocate for
    // it.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // fork is used here instead of posix_spawn because the limit has to be set in the child
    // itself, between the split and the start of ldct; set in the parent, it would bind the test
    // program too.
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        // _exit skips the exit handlers and the flushing of buffers copied from the test program.
        // 126 here and 127 below are not statuses the tests expect of ldct, so a failed
        // preparation is not mistaken for a result.
        if (out < 0 || err < 0 || in < 0) _exit(126);
        dup2(in, 0), dup2(out, 1), dup2(err, 2);
        // The same value for the soft and the hard limit, so the program started next cannot raise
        // it again without privilege. The limit survives execv and covers the whole address space,
        // program and libraries included, not just the heap.
        struct rlimit limit {addressSpace, addressSpace};
        setrlimit(RLIMIT_AS, &limit);
        // Runs in the child after the fork, so the test program's own environment stays as it was.
        setenv("QEV_TEXT_ENCODING", "UTF-8", 1);
        execv(kLdct.c_str(), argv.data());
        // Reached only when execv fails, as a successful call does not return.
        _exit(127);
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
    }
    Result result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

// Memory figures mean nothing under the sanitizers, which map shadow memory and keep freed
// blocks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The test of __has_feature stands in an #if of its own, because a preprocessor without that
// operator could not parse the expression even behind a defined() check on the same line.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// UTF-16 files with a byte-order mark, from ASCII or UTF-8-free text given as units.
std::string utf16(const std::u16string& text, bool bigEndian) {
    // The mark fixes the byte order for the reader, and the units follow in that same order.
    // U+0150 is written as 50 01 in little-endian and as 01 50 in big-endian form. Units are not
    // checked for pairing, so surrogates go through as they stand.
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
    // Parses the whole text at once and throws std::runtime_error at the first departure, which
    // googletest reports as a failure of the running test. After a comma the loop demands another
    // string, so a trailing comma is refused.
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
                // Undoes the spelling of keys in the dump, where each key byte is printed as the
                // character of the same value. U+00E9 becomes the single byte E9 again and not its
                // UTF-8 form C3 A9, so keys compare with the bytes the dictionary stores.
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
        // The newline after the closing brace has been skipped by now; further text would mean
        // that more than one object was printed.
        if (i_ != s_.size()) throw std::runtime_error("text after the object");
    }
    // A vector of pairs and not a map, because a dump may list a key twice and the tests need to
    // see both members. The order is that of the dump.
    std::vector<std::pair<std::string, std::string>> members;

private:
    // The bounds check that the other readers lean on: a text cut anywhere in a string or between
    // members ends in this exception and not in a read past the end.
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
    // Spreads the bits over one to four bytes: U+20AC gives E2 82 AC. Surrogates are not refused,
    // so a lone U+D800 becomes ED A0 80. That is not valid UTF-8, but it is the same each time,
    // which is enough to compare two dumps.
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
        // Reads without a bounds check: readString has already looked at this byte through peek().
        const unsigned char b = static_cast<unsigned char>(s_[i_++]);
        if (b < 0x80) return b;
        const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
        // Keeps the payload bits of the lead byte: 0x3F shifted right by the number of bytes that
        // follow gives 0x1F, 0x0F or 0x07. For E2 two bytes follow, and E2 & 0x0F leaves 2.
        char32_t c = b & (0x3F >> extra);
        for (int k = 0; k < extra; ++k) {
            // peek() makes a character cut at the end of the text throw. The index moves on only
            // after the byte has proved to be a continuation.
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
            // The cast matters where char is signed: a byte of 0x80 or more would be negative
            // there and count as a control character.
            if (static_cast<unsigned char>(c) < 0x20)
                throw std::runtime_error("raw control character in JSON string");
            if (c != '\\') {
                out += readUtf8();
                continue;
            }
            ++i_;
            const char e = peek();
            // Both the backslash and the letter are behind the index before the switch, so hex4()
            // starts at the first digit.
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

// Puts the members in a fixed order, so dumps of different formats and stores can be compared by
// content. Keys listed twice stay twice and are then ordered by value.
std::vector<std::pair<std::string, std::string>> sortedMembers(const std::string& json) {
    std::vector<std::pair<std::string, std::string>> members = JsonObject(json).members;
    std::sort(members.begin(), members.end());
    return members;
}

using Entries = std::vector<std::pair<std::string, std::string>>;  // key bytes, value bytes

// A compiled 1.0 file (host order, UTF-16 values) with one record per (bucket, entries),
// in the order given.
std::string table10Records(const std::vector<std::pair<uint16_t, Entries>>& records) {
    std::string t = "Lexvana Binary Format";
    // The length is given because the text holds zero bytes, at which a plain C string would end.
    t += std::string("\x01\x00\x00", 3);
    // Writes the lowest byte first, which is host order on a little-endian machine. Counts,
    // positions and lengths of the table all go through here.
    auto put = [&t](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) t += static_cast<char>(v >> (8 * i));
    };
    put(records.size() + 1, 2);  // N: the records and the end record
    // Positions count from the first byte after the record list. An entry takes two 8-byte lengths
    // plus its key and value, so two entries with 3-byte keys and 2-byte values take 21 bytes
    // each, and a record after them would start at 42.
    uint64_t position = 0;
    for (const auto& record : records) {
        put(record.first, 2), put(position, 4);
        for (const auto& e : record.second) position += 16 + e.first.size() + e.second.size();
    }
    // The end record carries the total size of the entries, so the last real record has an end in
    // the same way as the others: the position of the record that follows it.
    put(0, 2), put(position, 4);
    // Must visit records and entries in the same order as the loop above, which worked out their
    // positions from that order.
    for (const auto& record : records) {
        for (const auto& e : record.second) {
            put(e.first.size(), 8), t += e.first;
            put(e.second.size(), 8), t += e.second;
        }
    }
    return t;
}

// All `entries` in one record for bucket 0. Lookups hash to the key's own bucket and may
// miss them; the iteration, which dump uses, yields them all.
std::string table10(const Entries& entries) { return table10Records({{0, entries}}); }

// Runs ldct on files in a folder of the test's own. googletest builds a new object for each test,
// so fixtures do not leak from one test to another, while runs inside one test see each other's
// files.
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
        // The options stand before the two paths, in the order in which the caller gives them. A
        // failed compile is recorded but does not stop the test; the path is returned even then,
        // and what the caller does with it is likely to fail as well.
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
    // Some strings are split in two because a hex escape in C++ takes every hex digit that
    // follows: "\xAC" directly before "5" or "\xA9" before "b" would be read as one longer escape.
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

// A text line's key character above U+00FF keeps its low byte, also "=" (U+013D) or NUL
// (U+0100); lookup spells such keys as dump and the text do, and finds them in both stores.
TEST_F(LdctTest, LookupFindsKeysWhoseCharacterKeepsAnEqualsSignOrNulAsItsByte) {
    const std::string dict = fixture("low.txt",
                                     "\"$$$/a\xC4\xBD=equals\"\n\"$$$/b\xC4\x80=nul\"\n"
                                     "\"$$$/c=plain\"\n");
    for (const char* store : {"", "--hash-table"}) {
        SCOPED_TRACE(*store ? store : "fast array");
        std::vector<std::string> args{"lookup"};
        if (*store) args.push_back(store);
        args.insert(args.end(), {dict, "/a\xC4\xBD", "$$$/b\xC4\x80", "/a\xC4\xBD=unused",
                                 "/z\xC4\xBD=default ^C", "/z\xC4\x80", "/c"});
        const Result r = ldct(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "equals\nnul\nequals\ndefault \xC2\xA9\n\nplain\n");
    }
}

TEST_F(LdctTest, LookupKeepsAcceleratorMarkersAndHonoursTheEncodingOfDefaults) {
    const std::string dict = fixture("menu.txt", "\"$$$/menu/file=&File\"\n");
    Result r = ldct({"lookup", dict, "/menu/file"});
    EXPECT_EQ(r.out, "&File\n");
    // Default texts are UTF-8 unless --encoding app (useUTF8 0), which decodes them from the
    // application's text encoding, as the library does for its hosts.
    r = ldct({"lookup", dict, "/x=caf\xC3\xA9"});
    EXPECT_EQ(r.out, "caf\xC3\xA9\n");
    r = ldct({"lookup", "--encoding", "utf8", dict, "/x=caf\xC3\xA9"});
    EXPECT_EQ(r.out, "caf\xC3\xA9\n");
    r = ldct({"lookup", "--encoding=app", dict, "/x=caf\xC3\xA9"});
    EXPECT_EQ(r.out, "caf\xC3\xA9\n");
    EXPECT_EQ(r.status, 0) << r.err;
    r = runLdct(dir_, {"lookup", "--encoding=app", dict, "/x=caf\xE9", "/y=caf\xC3\xA9"}, "",
                "ISO-8859-1");
    EXPECT_EQ(r.out, "caf\xC3\xA9\ncaf\xC3\x83\xC2\xA9\n");
    EXPECT_EQ(r.status, 0) << r.err;
    r = ldct({"lookup", "--encoding=app", dict, "/x=caf\xE9"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
}

// The byte FF cannot occur in UTF-8. The literal gets no line in the output, not even an empty
// one, and the next literal is still answered; the status is 2, not the 1 of an invalid
// dictionary.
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
    EXPECT_EQ(
        r.out,
        dict + ": multibyte text, read as UTF-8\n" + dict +
            ":2: rejected line (starts with \"$$\" instead of \"$$$\"): "
            "$$/broken=x\nkeys: 2, empty values: 0, warnings: 0, rejected lines: 1\nvalid: no\n");
}

TEST_F(LdctTest, CheckCountsLinesAsAnAuthorDoes) {
    // CR LF is one line end; an empty line counts; U+2028 ends a UTF-16 line.
    const std::string crlf = fixture("crlf.txt", "\"/a=1\"\r\n\r\n$$/x\r\n\"/b=2\"\r$bad\n");
    Result r = ldct({"check", crlf});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, crlf + ": multibyte text, read as UTF-8\n" + crlf +
                         ":3: rejected line (starts with \"$$\" instead of \"$$$\"): $$/x\n" +
                         crlf +
                         ":5: rejected line (starts with \"$\" instead of \"$$$\"): $bad\n"
                         "keys: 2, empty values: 0, warnings: 0, rejected lines: 2\nvalid: no\n");
    const std::string le = fixture("le.txt", utf16(u"\"/a=1\"\r\n$$/x\u2028$y\n", false));
    r = ldct({"check", "--hash-table", le});
    EXPECT_EQ(r.out, le + ": text UTF-16LE\n" + le +
                         ":2: rejected line (starts with \"$$\" instead of \"$$$\"): $$/x\n" +
                         le + ":3: rejected line (starts with \"$\" instead of \"$$$\"): $y\n"
                         "keys: 1, empty values: 0, warnings: 0, rejected lines: 2\nvalid: no\n");
}

TEST_F(LdctTest, AnUnconvertibleLineStopsTheReadAndIsReported) {
    const std::string dict = fixture("bad8.txt", "\"/a=1\"\n\"/b=\xFF\"\n\"/c=3\"\n");
    Result r = ldct({"check", dict});
    EXPECT_EQ(r.status, 1);
    // The library stops there: an error, not a warning.
    const std::string report = dict +
                               ":2: error: this line cannot be converted from the "
                               "application's text encoding (UTF-8); it and the rest of the file "
                               "were not read\n";
    EXPECT_EQ(r.out, dict + ": multibyte text, read as UTF-8\n" + report +
                         "keys: 1, empty values: 0, warnings: 0, errors: 1, rejected lines: "
                         "0\nvalid: no\n");
    r = ldct({"dump", dict});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\"$$$/a=1\"\n");
    EXPECT_EQ(r.err, report);
    // Named on the command line, the encoding reads the same bytes right, in every command.
    r = ldct({"check", "--input-encoding", "ISO-8859-1", dict});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, dict + ": multibyte text, read as ISO-8859-1\n" +
                         "keys: 3, empty values: 0, warnings: 0, rejected lines: 0\nvalid: yes\n");
    r = ldct({"lookup", "--input-encoding=ISO-8859-1", dict, "/b"});
    EXPECT_EQ(r.out, "\xC3\xBF\n");
    r = ldct({"stats", "--input-encoding", "latin1", dict});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string out = dir_.file("b.ldct");
    r = ldct({"compile", "--input-encoding", "ISO-8859-1", "--format", "2.1", dict, out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ldct({"lookup", out, "/b"}).out, "\xC3\xBF\n");
    // An encoding iconv does not know is a usage error.
    r = ldct({"check", "--input-encoding", "NO-SUCH-CODESET", dict});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("iconv cannot convert from 'NO-SUCH-CODESET'"), std::string::npos)
        << r.err;
    // A UTF-8 file read in a legacy encoding that no one named is warned of; named, it is
    // what was asked for.
    const std::string utf8 = fixture("utf8.txt", "\"/a=Enregistr\xC3\xA9\"\n");
    r = runLdct(dir_, {"check", utf8}, std::string(), "ISO-8859-1");
    EXPECT_EQ(r.out, utf8 + ": multibyte text, read as ISO-8859-1\n" + utf8 +
                         ":1: warning: the file is UTF-8 (its non-ASCII bytes are all well-formed "
                         "UTF-8) but was read as ISO-8859-1, the application's text encoding; "
                         "name the file's encoding with --input-encoding UTF-8 (or "
                         "--input-encoding ISO-8859-1 to keep this reading)\n"
                         "keys: 1, empty values: 0, warnings: 1, rejected lines: 0\nvalid: yes\n");
    r = runLdct(dir_, {"check", "--input-encoding", "ISO-8859-1", utf8}, std::string(),
                "ISO-8859-1");
    EXPECT_EQ(r.out.find(": warning:"), std::string::npos) << r.out;
    // The lines that UTF-16 without a byte-order mark falls into come with their reason.
    const std::string noMark = fixture("nomark.txt", std::string("\"\0$\0$\0\n\0", 8));
    r = ldct({"lookup", noMark, "/a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, noMark +
                         ":1: warning: the file looks like UTF-16 little-endian text without a "
                         "byte-order mark; it was read as multibyte text, where a zero byte ends "
                         "a line or the text (save it with a byte-order mark)\n" +
                         noMark + ":1: rejected line (starts with \"$\" instead of \"$$$\"): $\n" +
                         noMark + ":1: rejected line (starts with \"$\" instead of \"$$$\"): $\n");
}

TEST_F(LdctTest, CheckNamesEveryFormAndCountsKeys) {
    const std::string text8 = fixture("a.txt", "\"/a=1\"\n\"/b=2\"\n");
    const std::string le = fixture("le.txt", utf16(u"\"/a=1\"\r\n\"/b=2\"\r\n", false));
    const std::string be = fixture("be.txt", utf16(u"\"/a=1\"\n\"/b=2\"", true));
    struct Case {
        std::string path;
        std::string form;
    } cases[] = {
        {text8, "multibyte text, read as UTF-8"},
        {le, "text UTF-16LE"},
        {be, "text UTF-16BE"},
        {compile(text8, "1.0", "a10.ldct"), "compiled 1.0, host byte order"},
        {compile(text8, "1.5", "a15.ldct"), "compiled 1.5, big-endian"},
        {compile(text8, "2.0", "a20.ldct"), "compiled 2.0, host byte order"},
        {compile(text8, "2.1", "a21.ldct"), "compiled 2.1, little-endian"},
        {compile(text8, "2.1", "a21b.ldct", {"--big-endian"}), "compiled 2.1, big-endian"},
        {compile(text8, "3.0", "a30.ldct"), "compiled 3.0, little-endian"},
    };
    for (const Case& c : cases) {
        for (const char* store : {"", "--hash-table"}) {
            std::vector<std::string> args{"check"};
            if (*store) args.push_back(store);
            args.push_back(c.path);
            const Result r = ldct(args);
            EXPECT_EQ(r.status, 0) << c.form << " " << r.err;
            EXPECT_EQ(r.out, c.path + ": " + c.form + "\nkeys: 2, empty values: 0, warnings: 0, rejected lines: 0\nvalid: yes\n")
                << store;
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
        {"v4.ldct", magic + std::string("\x04\x00\x00", 3), "compiled 4.0 (not a version"},
        {"v3_1.ldct", magic + std::string("\x03\x01\x00", 3), "compiled 3.1 (not a version"},
        // A 3.0 file cut inside its header: the form is known, the header does not check.
        {"cut30.ldct", magic + std::string("\x03\x00\x00", 3), "compiled 3.0, little-endian\n"},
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
        // A 1.5 table whose entries need more bytes than the file holds: refused before its
        // first entry, as a host reading the file through a file stream sees it.
        {"cut15.ldct",
         magic + std::string("\x01\x05\x00" "\x00\x00\x00\x01" "\x00\x00\x00\x04"
                             "\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x01\x00\x00\x00\x02"
                             "\x00\x61" "a\x00x" "a",
                             33),
         "compiled 1.5, big-endian"},
    };
    for (const Case& c : cases) {
        const std::string path = fixture(c.name, c.bytes);
        const Result r = ldct({"check", path});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out.rfind(path + ": " + c.form, 0), 0u) << r.out;
        EXPECT_NE(r.out.find(path + ": not a readable compiled dictionary"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("keys: 0, empty values: 0, warnings: 0, rejected lines: 0\nvalid: no\n"), std::string::npos)
            << r.out;
        const Result dump = ldct({"dump", "--json", path});
        EXPECT_EQ(dump.status, 1);
        EXPECT_EQ(dump.out, "{}\n") << c.name;
        EXPECT_NE(dump.err.find("not a readable compiled dictionary"), std::string::npos);
        // The hash table keeps what a failed table read linked before the failure.
        const Result table = ldct({"dump", "--json", "--hash-table", path});
        EXPECT_EQ(table.status, 1);
        EXPECT_EQ(table.out, "{}\n") << c.name;
    }
}

// Dumps a text, reads the dump back as a dictionary and compares both through JSON. Comparing the
// two texts would not do, since the source has forms that dump writes differently, such as keys
// without the "$$$" prefix or stray text around a line.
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
    // A backslash at the end of a value has to be written as a reference: directly before the
    // closing quotation mark it would escape the mark, and the entry would run on.
    EXPECT_NE(dump.out.find("\"$$$/tail=ends in #{U+005C}\"\n"), std::string::npos);
    const std::string again = fixture("again.txt", dump.out);
    const Result a = ldct({"dump", "--json", dict}), b = ldct({"dump", "--json", again});
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.out, b.out);
    const auto members = sortedMembers(a.out);
    // The source has two backslashes before "nslash", which give one backslash and the letter n,
    // not a line feed. In the same way "^^C" gives "^C" and "#{U+0023}{amp}" gives the text
    // "#{amp}": the result of one escape is not read again as the start of another.
    const std::pair<std::string, std::string> esc{
        "/esc", "back\\nslash caret^C quote\" hash#{amp} cr\r lf\n"};
    EXPECT_NE(std::find(members.begin(), members.end(), esc), members.end()) << a.out;
    // Three bytes for each of the two separators, one for the NUL and one for the "x" make 8;
    // without the length the string would end at the NUL.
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
    // In the third key the backslash keeps the quotation mark from closing the entry, but both
    // characters stay in the key, since escapes are resolved in values and not in keys. JSON then
    // escapes each of them once more.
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
    // The text form writes the NUL as it is: 11 bytes for the first line and 12 for the second.
    // Such a line would end at the NUL when read, which is why dump adds a message on standard
    // error.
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
    EXPECT_EQ(check.out, base + ": multibyte text, read as UTF-8\n" + update +
                             ": multibyte text, read as UTF-8\nkeys: 3, empty values: 0, warnings: "
                             "0, rejected lines: 0\nvalid: yes\n");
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
    EXPECT_NE(r.out.find("keys: 3, "), std::string::npos) << r.out;

    // Base id 2 (the id count so far) appends: lookups keep the first /b, the iteration
    // yields /b twice, each with its own value.
    std::string appended = readFile(update);
    appended[kBaseIdOffset] = 2;
    const std::string append = fixture("append.ldct", appended);
    r = ldct({"lookup", base, "--also", append, "/b", "/c"});
    EXPECT_EQ(r.out, "base b\nnew c\n");
    // Compiling the layered dictionary keeps each key once, with the value lookups give.
    const std::string flat = dir_.file("flat.txt");
    r = ldct({"compile", "--format", "text-utf8", base, "--also", append, flat});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(flat), "\"$$$/a=base a\"\n\"$$$/b=base b\"\n\"$$$/c=new c\"\n");
}

// A key held twice (a 2.x block appended over the file that has it; a 1.0 record listing it
// twice) is dumped once, with the value lookups give, and a warning: the dump then reads
// back to what lookups of the dictionary gave, in both output forms.
TEST_F(LdctTest, DumpListsAKeyHeldTwiceOnceWithTheValueALookupGives) {
    const std::string base =
        compile(fixture("b.txt", "\"/a=first a\"\n\"/b=first\"\n"), "2.1", "base.ldct");
    std::string block =
        readFile(compile(fixture("u.txt", "\"/b=second\"\n\"/c=new c\"\n"), "2.1", "upd.ldct"));
    block[kBaseIdOffset] = 2;  // appended after the two entries of the base
    const std::string append = fixture("append.ldct", block);
    // Each key in the bucket lookups of it search: the one a 1.0 file of it alone lists
    // (its record 0, at byte 26).
    auto bucketOf = [&](const std::string& key) {
        const std::string one = readFile(
            compile(fixture(key.substr(1) + ".txt", "\"" + key + "=x\"\n"), "1.0", key.substr(1)));
        return static_cast<uint16_t>(static_cast<unsigned char>(one[26]) |
                                     (static_cast<unsigned char>(one[27]) << 8));
    };
    auto le = [](const std::string& ascii) {  // UTF-16LE, as 1.0 values are here
        std::string units;
        for (char c : ascii) units += std::string{c, '\0'};
        return units;
    };
    // Listed in the order of their buckets, as the iteration goes.
    std::vector<std::pair<uint16_t, Entries>> records = {
        {bucketOf("/a"), {{"/a", le("first a")}}},
        {bucketOf("/b"), {{"/b", le("first")}, {"/b", le("second")}}},
        {bucketOf("/c"), {{"/c", le("new c")}}}};
    ASSERT_TRUE(records[0].first < records[1].first && records[1].first < records[2].first)
        << "the buckets of /a, /b and /c are not in that order";
    const std::string twice = fixture("twice.ldct", table10Records(records));
    ASSERT_EQ(ldct({"lookup", twice, "/a", "/b", "/c"}).out, "first a\nfirst\nnew c\n");
    const std::string warning =
        "ldct dump: warning: key \"/b\" is held 2 times; it is listed "
        "once, with the value a lookup of it gives\n";
    for (const std::vector<std::string>& files :
         {std::vector<std::string>{base, "--also", append}, std::vector<std::string>{twice}}) {
        SCOPED_TRACE(files.back());
        std::vector<std::string> args{"dump"};
        args.insert(args.end(), files.begin(), files.end());
        const Result text = ldct(args);
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_EQ(text.err, warning);
        EXPECT_EQ(text.out, "\"$$$/a=first a\"\n\"$$$/b=first\"\n\"$$$/c=new c\"\n");
        args.insert(args.begin() + 1, "--json");
        const Result json = ldct(args);
        EXPECT_EQ(json.err, warning);
        EXPECT_EQ(json.out,
                  "{\n  \"/a\": \"first a\",\n  \"/b\": \"first\",\n  \"/c\": \"new c\"\n}\n");
        // Read back, the dump answers as the dictionary did.
        std::vector<std::string> lookups{"lookup"};
        lookups.insert(lookups.end(), files.begin(), files.end());
        lookups.insert(lookups.end(), {"/a", "/b", "/c"});
        const std::string back = fixture("back.txt", text.out);
        EXPECT_EQ(ldct({"lookup", back, "/a", "/b", "/c"}).out, ldct(lookups).out);
    }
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
        // Both entries of /b stay in the table (the later one first); the dump lists the key
        // once, with the value lookups give.
        Result r = ldct({"dump", "--json", b, "--also", u});
        EXPECT_NE(r.out.find("\"/b\": \"new b\""), std::string::npos) << format << r.out;
        EXPECT_EQ(r.out.find("base b"), std::string::npos) << format << r.out;
        EXPECT_NE(r.err.find("key \"/b\" is held 2 times"), std::string::npos) << r.err;
        // Lookups give one value per key: check counts those, and says what the store holds.
        r = ldct({"check", b, "--also", u});
        EXPECT_NE(r.out.find("keys: 2 (the store holds 3 entries, of which lookups give 2: "),
                  std::string::npos)
            << r.out;
    }
}

TEST_F(LdctTest, CheckShowsEntriesCarriedIntoTheOtherStoreOrTheFileRefused) {
    const std::string base = fixture("b.txt", "\"/a=base a\"\n\"/b=base b\"\n");
    const std::string update = compile(fixture("u.txt", "\"/a=new a\"\n"), "1.5", "upd.ldct");
    Result r = ldct({"check", base, "--also", update});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              base + ": multibyte text, read as UTF-8\n" + update +
                  ": compiled 1.5, big-endian (the entries read before carried into its store)\n"
                  "keys: 2 (the store holds 3 entries, of which lookups give 2: the others are "
                  "earlier entries of a key or the empty key's), empty values: 0, warnings: 0, "
                  "rejected lines: 0\nvalid: yes\n");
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
    EXPECT_NE(r.out.find("keys: 2, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nvalid: no\n"), std::string::npos) << r.out;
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
        {"3.0", {}, true},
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
        {"rejected.txt", "\"/a=1\"\n$/b=2\n", {"--format", "2.1"}, 1, ":2: rejected line ("},
        // UTF-8 values cannot hold a lone surrogate.
        {"lone.txt", "\"/a=#{U+D800}\"\n", {"--format", "1.5", "--utf8-values"}, 2, "1.5"},
        // A key holding a line feed (from a compiled file) has no text form.
        {"lf.ldct", "", {"--format", "text-utf8"}, 2, "line feed"},
        // The hash-table store finds the empty key; a fast-array file would hold it as a
        // deleted entry that no lookup finds.
        {"empty.txt", "\"=x\"\n\"/a=1\"\n", {"--hash-table", "--format", "2.1"}, 2,
         "cannot hold the empty key"},
        {"empty.txt", "\"=x\"\n\"/a=1\"\n", {"--hash-table", "--format", "2.0"}, 2,
         "cannot hold the empty key"},
    };
    for (Case& c : cases) {
        std::string source = fixture(c.name, c.source);
        if (std::string(c.name) == "lf.ldct") {
            // Under every bucket, so that one of them is the key's own.
            std::vector<std::pair<uint16_t, Entries>> records;
            for (uint16_t b = 0; b < 1021; ++b)
                records.push_back({b, {{"a\nb", std::string("x\0", 2)}}});
            source = fixture(c.name, table10Records(records));
        }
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

// The same input gives the same 3.0 bytes, and every command reads a 3.0 file as the 2.1 file
// of the same entries, alone and under --also.
TEST_F(LdctTest, CompileTo30IsDeterministicAndEveryCommandReadsIt) {
    const std::string source = fixture("src.txt", kBaseText);
    const std::string a = compile(source, "3.0", "a.ldct");
    const std::string b = compile(source, "3.0", "b.ldct");
    EXPECT_EQ(readFile(a), readFile(b));
    const std::string fast = compile(source, "2.1", "f.ldct");
    const std::string other = fixture("o.txt", "\"/App/Title=Titel\"\n\"/Extra=x\"\n");
    auto same = [&](std::vector<std::string> args) {
        std::vector<std::string> with30, with21;
        for (const std::string& arg : args) {
            with30.push_back(arg == "@" ? a : arg);
            with21.push_back(arg == "@" ? fast : arg);
        }
        const Result r30 = ldct(with30), r21 = ldct(with21);
        EXPECT_EQ(r30.status, r21.status) << args[0];
        // Reports name the file they read; the names differ, the rest must not.
        std::string out30 = r30.out, out21 = r21.out;
        for (std::string* out : {&out30, &out21}) {
            for (const std::string& name : {a, fast})
                for (size_t at; (at = out->find(name)) != std::string::npos;)
                    out->replace(at, name.size(), "FILE");
        }
        // The iteration order is the form's own (3.0: its index order): lines are compared
        // as sets.
        auto lines = [](const std::string& text) {
            std::vector<std::string> out;
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);) out.push_back(line);
            std::sort(out.begin(), out.end());
            return out;
        };
        EXPECT_EQ(lines(out30), lines(out21)) << args[0] << "\n" << out30;
    };
    same({"dump", "@"});
    same({"lookup", "@", "/App/Title", "/nothing=default"});
    same({"stats", "--json", "@"});
    same({"compare", "@", other});
    same({"dump", other, "--also", "@"});
    same({"dump", "--hash-table", "@", "--also", other});
}

// Compiling is not layering: the old entry of OUT does not appear in the result. The key, written
// without a prefix in the source, comes out with "$$$".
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
    // Builds by hand the header text that the test's compile step leaves empty: the length becomes
    // 5, and the five letters go in at byte 29, which pushes the base id and the rest of the block
    // back by five.
    bytes.replace(kBaseIdOffset - 4, 4, std::string("\x05\0\0\0", 4));
    bytes.insert(kBaseIdOffset, "hello");
    const std::string withText = fixture("text.ldct", bytes);
    // Shows first that the edited file is readable, so a failure further down points to compile
    // and not to the fixture.
    ASSERT_EQ(ldct({"lookup", withText, "/a"}).out, "1\n");
    // 2.0 has no byte-order byte: the text length follows the encoding byte.
    const std::string out = compile(withText, "2.0", "out.ldct");
    // The magic takes 21 bytes and the version with the encoding byte 3, so the length starts at
    // byte 24. Four bytes of length and five letters make the 9 compared.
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
        {{"compile", "--format", "3.1", dict, out}, "unknown format '3.1'"},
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
    // Covers a missing first file, a missing later file, a folder in place of a file, and an
    // output folder that does not exist.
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
        // In the cases with a readable first dictionary this shows that the later files are tried
        // before the first line is printed; a partial answer would be hard to tell from a complete
        // one.
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_FALSE(r.err.empty());
    }
    const Result r = ldct({"dump", missing});
    EXPECT_NE(r.err.find("cannot open '" + missing + "': No such file or directory"),
              std::string::npos)
        << r.err;
}

// A request for help wins over mistakes elsewhere on the line: "dump --frob --help" prints the
// help and exits with 0, although --frob is unknown. The help goes to standard output, not to
// standard error.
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
    // Text, marked UTF-16 and a compiled file all arrive through the pipe, so the form has to be
    // told from the first bytes without going back in the input. Each is far smaller than a pipe
    // buffer, as runLdct requires.
    for (const std::string& input : {text, utf16(u"\"/a=1\"\n\"/b=2\"\n", true), compiled}) {
        Result r = ldct({"lookup", "-", "/a", "/b"}, input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "1\n2\n");
        r = ldct({"lookup", base, "--also", "-", "/a"}, input);
        EXPECT_EQ(r.out, "1\n");  // a later line replaces; a block with base id 0 merges
    }
    // Standard input can be read through just once, so a second "-" would find nothing left. It is
    // refused as a usage error instead of being read as an empty dictionary.
    const Result r = ldct({"check", "-", "--also", "-"}, text);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("only once"), std::string::npos) << r.err;
}

// Without the double dash "-x" would be taken for an option. The key has neither a slash nor a
// prefix, so the dash really is the first character of the literal.
TEST_F(LdctTest, LiteralsThatStartWithADashFollowADoubleDash) {
    const std::string dict = fixture("d.txt", "\"-x=dash\"\n");
    const Result r = ldct({"lookup", dict, "--", "-x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "dash\n");
}


// ---- check explains ----------------------------------------------------------------------

// `stored`: the store's own count of entries, when it differs from the keys lookups give.
std::string summary(int keys, int empty, int warnings, int rejected, bool valid, int errors = 0,
                    int stored = -1) {
    std::string keyText = std::to_string(keys);
    if (stored >= 0)
        keyText += " (the store holds " + std::to_string(stored) +
                   " entries, of which lookups give " + std::to_string(keys) +
                   ": the others are earlier entries of a key or the empty key's)";
    return "keys: " + keyText + ", empty values: " + std::to_string(empty) +
           ", warnings: " + std::to_string(warnings) +
           (errors ? ", errors: " + std::to_string(errors) : std::string()) +
           ", rejected lines: " + std::to_string(rejected) + "\nvalid: " + (valid ? "yes" : "no") +
           "\n";
}

TEST_F(LdctTest, CheckExplainsEachMistakeOfAHandWrittenDictionary) {
    // One small dictionary per mistake: the lines after "FILE" that check must print, the
    // summary figures, and the status of check and of check --strict.
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
        int keys, empty, warnings, rejected;
        int status, strictStatus;
        int stored = -1;  // the store's count, where it holds entries no lookup gives
    } cases[] = {
        {"clean.txt", "\"/a=1\"\n\"/b\"\n", {}, 2, 1, 0, 0, 0, 0},
        {"rejected.txt",
         "\"/a=1\"\n$$/App/Bad=x\n",
         {":2: rejected line (starts with \"$$\" instead of \"$$$\"): $$/App/Bad=x"},
         1,
         0,
         0,
         1,
         1,
         1},
        {"long-rejected.txt",  // shown up to 200 characters
         "$$" + std::string(998, 'x') + "\n",
         {":1: rejected line (starts with \"$$\" instead of \"$$$\"): $$" + std::string(198, 'x') +
          "..."},
         0,
         0,
         0,
         1,
         1,
         1},
        {"unterminated.txt",
         "\"/a=open\n\"/b=2\"\n",
         {":1: warning: no closing quotation mark; the entry runs to the end of the line"},
         2,
         0,
         1,
         0,
         0,
         1},
        {"escaped-close.txt",
         "\"/a=C:\\dir\\\"\n",
         {":1: warning: no closing quotation mark; the entry runs to the end of the line (a "
          "quotation mark after a backslash does not close it)",
          ":1: warning: \\d is not an escape; kept as written"},
         1,
         0,
         2,
         0,
         0,
         1},
        {"outside.txt",
         "junk \"/a=1\" more\n",
         {":1: warning: text before the opening quotation mark is ignored: junk",
          ":1: warning: text after the closing quotation mark is ignored: more"},
         1,
         0,
         2,
         0,
         0,
         1},
        {"escapes.txt",
         "\"/a=\\q ^Z ^e ok\\n^C #{amp}#{copy} ##{amp}\"\n",
         {":1: warning: \\q is not an escape; kept as written",
          ":1: warning: ^Z is not an escape; kept as written",
          ":1: warning: ^e is not an escape here (it gives \xC3\xA9 only where the host turns "
          "caret e on); kept as written"},
         1,
         0,
         3,
         0,
         0,
         1},
        {"references.txt",
         "\"/a=#{nosuch} #{U+ZZZZ} #{U+1F600} #{U+20AC} #{amp\"\n",
         {":1: warning: #{nosuch} is neither a character name nor a code point of one to four "
          "hex digits; kept as written",
          ":1: warning: #{U+ZZZZ} is neither a character name nor a code point of one to four "
          "hex digits; kept as written",
          ":1: warning: #{U+1F600} is neither a character name nor a code point of one to four "
          "hex digits; kept as written",
          ":1: warning: #{amp has no closing brace; kept as written"},
         1,
         0,
         4,
         0,
         0,
         1},
        {"lone-escape.txt",
         "\"/a=50^\"\n",
         {":1: warning: a ^ at the end of the value escapes nothing; kept as written"},
         1,
         0,
         1,
         0,
         0,
         1},
        {"duplicate.txt",
         "\"/a=1\"\n\"/b=2\"\n\"/a=3\"\n",
         {":3: warning: key \"/a\" again (first at line 1); this line's value replaces that one"},
         2,
         0,
         1,
         0,
         0,
         1},
        // The fast-array store keeps an entry of the empty key, which no lookup finds.
        {"empty-key.txt", "\"=lost\"\n", {":1: warning: the key is empty"}, 0, 0, 1, 0, 0, 1, 1},
        {"comment.txt",
         "# French strings\n\"/a=1\"\n$$$/none\n",
         {":1: warning: a line without quotation marks or an equals sign is a key with an empty "
          "value (there are no comments): key \"# French strings\""},
         3,
         2,
         1,
         0,
         0,
         1},
        {"wide-key.txt",
         utf16(u"\"/K/\u0150=1\"\n", false),
         {":1: warning: key character U+0150 is above U+00FF and keeps only its low byte: key "
          "\"/K/\xC5\x90\" becomes \"/K/P\""},
         1,
         0,
         1,
         0,
         0,
         1},
        {"collision.txt",
         utf16(u"\"/K/P=1\"\n\"/K/\u0150=2\"\n", false),
         {":2: warning: key character U+0150 is above U+00FF and keeps only its low byte: key "
          "\"/K/\xC5\x90\" becomes \"/K/P\"",
          ":2: warning: key \"/K/\xC5\x90\" is stored as \"/K/P\", the key of line 1 (written "
          "\"/K/P\" there); this line's value replaces that one"},
         1,
         0,
         2,
         0,
         0,
         1},
        {"unconvertible.txt",
         "\"/a=1\"\n\"/b=2\"\r\n\"/c=\xFF\"\n\"/d=4\"\n",
         {":3: error: this line cannot be converted from the application's text encoding "
          "(UTF-8); it and the rest of the file were not read"},
         2,
         0,
         0,
         0,
         1,
         1},
        {"spaced.txt",
         "\"$$$/App/Spaced = Valeur\"\n\"/b=\tTab\"\n\"/c= \"\n",
         {":1: warning: a space before the = belongs to the key: key \"/App/Spaced \" ends with it",
          ":1: warning: a space after the = belongs to the value: value \" Valeur\" starts with it",
          ":2: warning: a space after the = belongs to the value: value \"\\tTab\" starts with it",
          ":3: warning: a space after the = belongs to the value: value \" \" starts with it"},
         3,
         0,
         4,
         0,
         0,
         1},
        {"utf16-nomark.txt",
         std::string("\"\0/\0a\0=\0\x31\0\"\0\n\0", 14),
         {":1: warning: the file looks like UTF-16 little-endian text without a byte-order "
          "mark; it was read as multibyte text, where a zero byte ends a line or the text "
          "(save it with a byte-order mark)"},
         3,
         3,
         1,
         0,
         0,
         1,
         4},
        {"utf8-mark.txt",
         "\xEF\xBB\xBF\"/a=1\"\n",
         {":1: warning: a UTF-8 byte-order mark starts the file; it is read as part of the "
          "first line (save the file without it)"},
         1,
         0,
         1,
         0,
         0,
         1},
        {"nul.txt",
         std::string("\"/a=1\"\n\0\"/b=2\"\n", 15),
         {":2: warning: a NUL character at the start of this line ends the text; the rest of "
          "the file (7 bytes) was not read"},
         1,
         0,
         1,
         0,
         0,
         1},
    };
    for (const Case& c : cases) {
        const std::string path = fixture(c.name, c.bytes);
        const std::string form = c.bytes.compare(0, 2, "\xFF\xFE") == 0
                                     ? "text UTF-16LE"
                                     : "multibyte text, read as UTF-8";
        std::string expected = path + ": " + form + "\n";
        int errors = 0;
        for (const std::string& line : c.lines) {
            expected += path + line + "\n";
            if (line.find(": error: ") != std::string::npos) ++errors;
        }
        expected +=
            summary(c.keys, c.empty, c.warnings, c.rejected, c.status == 0, errors, c.stored);
        Result r = ldct({"check", path});
        EXPECT_EQ(r.out, expected) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        r = ldct({"check", "--strict", path});
        EXPECT_EQ(r.out, expected) << c.name;
        EXPECT_EQ(r.status, c.strictStatus) << c.name;
        // compile tells the same lines on standard error and writes OUT; with --strict it
        // refuses any of them and leaves OUT as it was.
        const std::string out = dir_.file("out.ldct");
        writeFile(out, "old");
        r = ldct({"compile", "--format", "1.0", path, out});
        EXPECT_EQ(r.out, "") << c.name;
        for (const std::string& line : c.lines)
            EXPECT_NE(r.err.find(path + line + "\n"), std::string::npos) << c.name << r.err;
        EXPECT_EQ(r.status, c.status) << c.name << r.err;
        EXPECT_EQ(readFile(out) == "old", c.status != 0) << c.name;
        writeFile(out, "old");
        r = ldct({"compile", "--strict", "--format", "1.0", path, out});
        EXPECT_EQ(r.status, c.strictStatus) << c.name << r.err;
        EXPECT_EQ(readFile(out) == "old", c.strictStatus != 0) << c.name;
        if (c.strictStatus != 0 && c.status == 0) {
            EXPECT_NE(r.err.find("with --strict '" + out + "' was not written"), std::string::npos)
                << c.name << r.err;
        }
    }
}

TEST_F(LdctTest, CheckReportsKeysDefinedAgainAcrossLayeredFilesOnlyWhenStrict) {
    const std::string base = fixture("base.txt", "\"/a=1\"\n\"/b=2\"\n");
    const std::string update = fixture("upd.txt", "\"/c=3\"\n\"/a=new\"\n");
    const std::string compiled = compile(base, "2.1", "base.ldct");
    const std::string head =
        base + ": multibyte text, read as UTF-8\n" + update + ": multibyte text, read as UTF-8\n";
    Result r = ldct({"check", base, "--also", update});
    EXPECT_EQ(r.out, head + summary(3, 0, 0, 0, true));
    EXPECT_EQ(r.status, 0);
    r = ldct({"check", "--strict", base, "--also", update});
    EXPECT_EQ(r.out, head + update + ":2: warning: key \"/a\" is also defined in " + base + ":1\n" +
                         summary(3, 0, 1, 0, true));
    EXPECT_EQ(r.status, 1);
    // A compiled file is named without a line, as the earlier or the later file.
    r = ldct({"check", "--strict", compiled, "--also", update});
    EXPECT_NE(r.out.find(update + ":2: warning: key \"/a\" is also defined in " + compiled + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 1);
    r = ldct({"check", "--strict", update, "--also", compiled});
    EXPECT_NE(r.out.find(compiled + ": warning: key \"/a\" is also defined in " + update + ":2\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ldct({"check", update, "--also", compiled}).status, 0);
}

TEST_F(LdctTest, CheckListsTheFirstThousandRejectedLinesOfAFileThenTheirNumber) {
    std::string text;
    for (int i = 0; i < 1005; ++i) text += "$" + std::to_string(i) + "\n";
    text += "\"/a=1\"\n";
    const std::string path = fixture("many.txt", text);
    const Result r = ldct({"check", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(path + ":1000: rejected line (starts with \"$\" instead of \"$$$\"): $999\n" +
                         path + ": 5 more rejected lines not shown\n" +
                         summary(1, 0, 0, 1005, false)),
              std::string::npos)
        << r.out.substr(r.out.size() - 300);
    EXPECT_EQ(r.out.find("$1000"), std::string::npos);
}


TEST_F(LdctTest, CheckHoldsNoRejectedLinesInMemory) {
    if (kSanitized) GTEST_SKIP() << "memory figures are not meaningful under sanitizers";
    // 256 Ki refused lines: held as lines and report, they took about 45 MB.
    std::string text;
    // Two bytes a line make a file of 512 KiB, so the file itself is small beside the allowance
    // below; a large peak would have to come from what is kept for each line.
    for (int i = 0; i < (1 << 18); ++i) text += "$\n";
    const std::string many = fixture("many.txt", text);
    const std::string small = fixture("small.txt", "$\n");
    // The same command on a single rejected line gives the footprint of the program itself.
    // Measuring against it makes the allowance of 16 MiB cover the growth alone, whatever the
    // libraries take on this machine.
    const Result one = ldct({"check", small});
    const Result r = ldct({"check", many});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("rejected lines: 262144\n"), std::string::npos);
    EXPECT_LT(r.maxResidentKb, one.maxResidentKb + 16 * 1024)
        << "peak " << r.maxResidentKb << " KB against " << one.maxResidentKb << " KB";
}

TEST_F(LdctTest, OutOfMemoryIsReportedAsSuchWithStatusTwo) {
    if (kSanitized) GTEST_SKIP() << "address-space limits do not work under sanitizers";
    const std::string small = fixture("small.txt", "\"/a=1\"\n");
    const std::string huge = fixture("huge.txt", "\"/a=" + std::string(8 << 20, 'x') + "\"\n");
    const rlim_t limit = 32 << 20;
    // The limit leaves room for an ordinary check ...
    Result r = runLdctLimited(dir_, {"check", small}, limit);
    // Checked with ASSERT because the rest means nothing if the limit is already too low to start
    // the program and read a tiny file.
    ASSERT_EQ(r.status, 0) << r.err;
    // ... but not for a line of 8 MiB: no "valid: no", no report of an invalid dictionary.
    for (const char* command : {"check", "dump"}) {
        r = runLdctLimited(dir_, {command, huge}, limit);
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_EQ(r.err, std::string("ldct ") + command + ": out of memory\n");
        // A verdict in the output would blame the dictionary for what was a shortage of memory.
        EXPECT_EQ(r.out.find("valid"), std::string::npos) << r.out;
    }
    // compile runs out either while reading or while it builds OUT in memory; both are
    // out of memory, never a dictionary the form cannot hold. Limits rise until it works.
    const std::string big = fixture("big.txt", "\"/a=" + std::string(4 << 20, 'x') + "\"\n");
    const std::string out = dir_.file("big.ldct");
    bool compiled = false;
    // Tries 16, 20, 24 MiB and so on, and stops at the first limit that suffices. The point at
    // which memory runs out thus moves through the stages of compile, and each failing step must
    // end in the same message and status.
    for (rlim_t mib = 16; mib <= 512 && !compiled; mib += 4) {
        r = runLdctLimited(dir_, {"compile", "--hash-table", "--format", "1.0", big, out}, mib << 20);
        compiled = r.status == 0;
        if (!compiled) {
            EXPECT_EQ(r.status, 2) << mib << " MiB";
            EXPECT_EQ(r.err, "ldct compile: out of memory\n") << mib << " MiB";
        }
    }
    EXPECT_TRUE(compiled);
    // Runs without a limit and reads the value back at its full length: 4194304 characters and the
    // line end. The compile that finally succeeded has therefore cut nothing off.
    EXPECT_EQ(ldct({"lookup", "--hash-table", out, "/a"}).out.size(), (4u << 20) + 1);
}

// ---- compare and stats ---------------------------------------------------------------------

const std::string kEnglish =
    "\"$$$/app/title=Moxel Setup\"\n"
    "\"$$$/app/count=%d files in %s\"\n"
    "\"$$$/app/ok=OK\"\n"
    "\"$$$/menu/file=&File\"\n"
    "\"$$$/app/pos=%1$s of %2$d\"\n"
    "\"$$$/app/version=2.7\"\n"
    "\"$$$/app/none\"\n";

TEST_F(LdctTest, CompareListsWhatATranslationMissesAddsLeavesAndBreaks) {
    const std::string en = fixture("en.txt", kEnglish);
    // Complete: positions reordered, a value without letters kept, an empty value kept; its
    // UTF-8 file name stays as it is in JSON.
    const std::string fr = fixture("fran\xC3\xA7" "ais.txt",
                                   "\"$$$/app/title=Installation de Moxel\"\n"
                                   "\"$$$/app/count=%d fichiers dans %s\"\n"
                                   "\"$$$/app/ok=D'accord\"\n"
                                   "\"$$$/menu/file=&Fichier\"\n"
                                   "\"$$$/app/pos=%2$d : %1$s\"\n"
                                   "\"$$$/app/version=2.7\"\n"
                                   "\"$$$/app/none\"\n");
    // A missing key, an extra key, an untranslated value, an empty one, swapped
    // placeholders, a lost accelerator marker.
    const std::string de = fixture("de.txt",
                                   "\"$$$/app/title=Moxel Setup\"\n"
                                   "\"$$$/app/count=%s enth\xC3\xA4lt %d Dateien\"\n"
                                   "\"$$$/menu/file=Datei\"\n"
                                   "\"$$$/app/pos=\"\n"
                                   "\"$$$/app/version=2.7\"\n"
                                   "\"$$$/app/none\"\n"
                                   "\"$$$/app/extra=Mehr\"\n");
    Result r = ldct({"compare", en, fr});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.out,
        fr + ": 7 keys against 7 keys of " + en +
            "; missing 0, extra 0, untranslated 0, empty 0, placeholders 0, accelerators 0\n");
    r = ldct({"compare", en, fr, de});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(
        r.out,
        fr + ": 7 keys against 7 keys of " + en +
            "; missing 0, extra 0, untranslated 0, empty 0, placeholders 0, accelerators 0\n" + en +
            ":3: missing from " + de + ": key \"/app/ok\"\n" + de +
            ":7: extra key \"/app/extra\" (not in " + en + ")\n" + de +
            ":1: untranslated: key \"/app/title\" has the value of " + en +
            ":1: \"Moxel Setup\"\n" + de + ":4: empty value for key \"/app/pos\", where " + en +
            ":5 has \"%1$s of %2$d\"\n" + de +
            ":2: placeholders differ for key \"/app/count\": " + en + ":2 has %d %s, " + de +
            " has %s %d\n" + de + ":3: accelerator marker differs for key \"/menu/file\": " + en +
            ":4 has one, " + de + " has none\n" + de + ": 7 keys against 7 keys of " + en +
            "; missing 1, extra 1, untranslated 1, empty 1, placeholders 1, accelerators 1\n");
    r = ldct({"compare", "--json", en, fr, de});
    EXPECT_EQ(r.status, 1);
    // JSON keeps every FILE:LINE of the text report.
    auto at = [](const std::string& file, int line, const char* prefix = "") {
        return std::string("\"") + prefix + "file\": \"" + file + "\", \"" + prefix +
               "line\": " + std::to_string(line);
    };
    EXPECT_EQ(r.out,
              "{\n  \"base\": \"" + en +
                  "\",\n  \"base_valid\": true,\n"
                  "  \"others\": [\n    {\n      \"file\": \"" +
                  fr +
                  "\",\n      \"valid\": true,\n      \"missing\": [],\n"
                  "      \"extra\": [],\n"
                  "      \"untranslated\": [],\n      \"empty\": [],\n"
                  "      \"placeholders\": [],\n"
                  "      \"accelerators\": []\n    },\n    {\n      \"file\": \"" +
                  de +
                  "\",\n      \"valid\": true,\n      \"missing\": [\n"
                  "        {\"key\": \"/app/ok\", " +
                  at(en, 3) +
                  "}\n      ],\n"
                  "      \"extra\": [\n        {\"key\": \"/app/extra\", " +
                  at(de, 7) +
                  "}\n      ],\n      \"untranslated\": [\n        {\"key\": \"/app/title\", " +
                  at(de, 1) + ", " + at(en, 1, "base_") +
                  "}\n      ],\n      \"empty\": [\n        {\"key\": \"/app/pos\", " + at(de, 4) +
                  ", " + at(en, 5, "base_") +
                  "}\n      ],\n"
                  "      \"placeholders\": [\n"
                  "        {\"key\": \"/app/count\", " +
                  at(de, 2) + ", " + at(en, 2, "base_") +
                  ", \"base\": [\"%d\", \"%s\"], "
                  "\"other\": [\"%s\", \"%d\"]}\n      ],\n"
                  "      \"accelerators\": [\n"
                  "        {\"key\": \"/menu/file\", " +
                  at(de, 3) + ", " + at(en, 4, "base_") +
                  ", \"base\": true, \"other\": false}\n"
                  "      ]\n    }\n  ]\n}\n");
    // An invalid dictionary says so in the summary (and in JSON); a compiled file has no
    // line.
    const std::string bad = fixture("bad.txt", "\"$$$/app/title=Titre\"\n$$/x=y\n");
    const std::string compiled = compile(en, "2.1", "en.ldct");
    r = ldct({"compare", compiled, bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\n" + bad + " (invalid): 1 key against 7 keys of " + compiled + ";"),
              std::string::npos)
        << r.out;
    r = ldct({"compare", "--json", compiled, bad});
    EXPECT_NE(r.out.find("\"valid\": false"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{\"key\": \"/app/ok\", \"file\": \"" + compiled + "\", \"line\": null}"),
              std::string::npos)
        << r.out;
    r = ldct({"compare", bad, compiled});
    EXPECT_NE(r.out.find("\n" + compiled + ": 7 keys against 1 key of " + bad + " (invalid);"),
              std::string::npos)
        << r.out;
}

TEST_F(LdctTest, ComparePlaceholdersByArgumentKindAndCount) {
    // (base value, other value, differ?)
    const struct {
        const char* base;
        const char* other;
        bool differ;
    } cases[] = {
        {"%d of %s", "%2$s: %1$d", false},       // positions reorder the arguments
        {"%d of %s", "%s of %d", true},          // the same conversions in another order
        {"%1$s of %2$d", "%1$d of %2$s", true},  // positions given, kinds swapped
        {"%d items", "%i items", false},         // both take an int
        {"%d items", "%u items", true},          // signed and unsigned
        {"%ld", "%d", true},                     // the length belongs to the kind
        {"%.2f", "%.2lf", false},                // but "l" does nothing to a double
        {"%Lf", "%f", true},                     // where "L" makes it a long double
        {"%lld", "%qd", false},                  // "q" is "ll"
        {"%s", "%s %s", true},                   // count
        {"%*d", "%d", true},                     // the width takes an argument
        {"%.*f", "%*.*f", true},
        {"100%% sure", "100% sure", false},  // a percent sign; "% s" is no conversion
        {"&Open", "&&Open", true},           // && is a plain ampersand
        {"Save (&S)", "Speichern (&S)", false},
        {"Fish & Chips", "Fisch & Pommes", false},  // "& " stays as written
    };
    std::string base, other;
    int n = 0;
    for (const auto& c : cases) {
        const std::string key = "/k" + std::to_string(n++);
        base += "\"$$$" + key + "=" + c.base + "\"\n";
        other += "\"$$$" + key + "=" + c.other + "\"\n";
    }
    const std::string b = fixture("b.txt", base), o = fixture("o.txt", other);
    const Result r = ldct({"compare", "--json", b, o});
    n = 0;
    for (const auto& c : cases) {
        const std::string key = "\"key\": \"/k" + std::to_string(n++) + "\"";
        EXPECT_EQ(r.out.find(key) != std::string::npos, c.differ)
            << c.base << " / " << c.other << "\n"
            << r.out;
    }
}

TEST_F(LdctTest, CompareLayersAlsoFilesOverTheDictionaryBeforeThem) {
    const std::string en = fixture("en.txt", "\"/a=One\"\n\"/b=Two\"\n");
    const std::string enUpdate = fixture("en-upd.txt", "\"/c=Three\"\n");
    const std::string fr = fixture("fr.txt", "\"/a=Un\"\n");
    const std::string frUpdate = compile(fixture("fr-upd.src", "\"/b=Deux\"\n\"/c=Trois\"\n"),
                                         "1.5", "fr-upd.ldct");
    Result r = ldct({"compare", en, "--also", enUpdate, fr, "--also", frUpdate});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = ldct({"compare", en, "--also", enUpdate, fr});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(en + ":2: missing from " + fr + ": key \"/b\"\n" + enUpdate +
                         ":1: missing from " + fr + ": key \"/c\"\n"),
              std::string::npos)
        << r.out;
    r = ldct({"compare", en, fr, "--also", frUpdate});
    EXPECT_NE(r.out.find(frUpdate + ": extra key \"/c\""), std::string::npos) << r.out;
    // A 2.x block appended after the entries read (base id 1): lookups of /a still give
    // fr.txt's value, so that is where the difference is shown; /d is the block's own.
    const std::string en2 = fixture("en2.txt", "\"/a=%s files\"\n\"/d=Four\"\n");
    const std::string frNumber = fixture("fr-n.txt", "\"/a=%d fichiers\"\n");
    std::string block = readFile(
        compile(fixture("fr-blk.src", "\"/a=%s fichiers\"\n\"/d=Quatre\"\n"), "2.1", "blk"));
    block[kBaseIdOffset] = 1;
    const std::string appended = fixture("fr-app.ldct", block);
    r = ldct({"compare", en2, frNumber, "--also", appended});
    EXPECT_EQ(r.out, frNumber + ":1: placeholders differ for key \"/a\": " + en2 + ":1 has %s, " +
                         frNumber + " has %d\n" + frNumber + ": 2 keys against 2 keys of " + en2 +
                         "; missing 0, extra 0, untranslated 0, empty 0, placeholders 1, "
                         "accelerators 0\n");
    r = ldct({"compare", en});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("missing BASE or OTHER"), std::string::npos);
}

TEST_F(LdctTest, StatsCountsKeysEmptyValuesCharactersAndTheShareTranslated) {
    const std::string en = fixture("en.txt", kEnglish);
    // 5 of the 7 English keys, one of them empty where English is not; an extra key; a
    // character above U+FFFF counts once.
    const std::string de = fixture("de.txt",
                                   "\"$$$/app/title=Moxel-Einrichtung\"\n"
                                   "\"$$$/app/count=%d Dateien in %s\"\n"
                                   "\"$$$/menu/file=\"\n"
                                   "\"$$$/app/none\"\n"
                                   "\"$$$/app/version=2.7 #{U+D83D}#{U+DE00}\"\n"
                                   "\"$$$/app/extra=Mehr\"\n");
    Result r = ldct({"stats", de});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, de + ": 6 keys, 2 empty values, 42 characters\n"
                          "total: 6 keys, 2 empty values, 42 characters\n");
    r = ldct({"stats", "--base", en, en, de});
    EXPECT_EQ(r.out, en + ": 7 keys, 1 empty value, 47 characters, 7 of 7 keys of " + en +
                         " translated (100.0%)\n" + de +
                         ": 6 keys, 2 empty values, 42 characters, 4 of 7 keys of " + en +
                         " translated (57.1%)\n"
                         "total: 13 keys, 3 empty values, 89 characters, 11 of 14 keys of " +
                         en + " translated (78.6%)\n");
    r = ldct({"stats", "--json", "--base", en, de});
    EXPECT_EQ(r.out,
              "{\n  \"base\": \"" + en +
                  "\",\n  \"base_valid\": true,\n"
                  "  \"dictionaries\": [\n    {\"file\": \"" +
                  de +
                  "\", \"valid\": true, \"keys\": 6, \"empty_values\": 2, \"characters\": 42, "
                  "\"translated\": 4, \"base_keys\": 7, \"share_translated\": 0.5714}\n"
                  "  ],\n  \"total\": {\"keys\": 6, \"empty_values\": 2, \"characters\": "
                  "42, \"translated\": 4, \"base_keys\": 7, \"share_translated\": 0.5714}\n"
                  "}\n");
    // An invalid dictionary is marked in its line and in the total.
    const std::string bad = fixture("bad.txt", "\"$$$/app/title=Titel\"\n$$/x=y\n");
    r = ldct({"stats", "--base", bad, de, bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, de + ": 6 keys, 2 empty values, 42 characters, 1 of 1 keys of " + bad +
                         " (invalid) translated (100.0%)\n" + bad +
                         " (invalid): 1 key, 0 empty "
                         "values, 5 characters, 1 of 1 keys of " +
                         bad +
                         " (invalid) translated (100.0%)\ntotal (1 invalid): 7 keys, 2 empty "
                         "values, 47 characters, 2 of 2 keys of " +
                         bad + " (invalid) translated (100.0%)\n");
}

// ---- lookup by the key's printed spelling ---------------------------------------------------

TEST_F(LdctTest, EveryKeyThatDumpListsCanBeLookedUpByItsPrintedSpelling) {
    // Keys with every byte from 0x80 to 0xFF (from a UTF-16 text, U+0080 to U+00FF), and a
    // compiled key made of the UTF-8 bytes of "é", which dump prints as two characters.
    std::u16string text = u"\"/App/Caf\u00E9=coffee\"\n";
    // The keys run over the 128 values from U+0080 to U+00FF; with the "coffee" key that makes the
    // 129 members asserted below. A char16_t can count past 0xFF, so the loop ends.
    for (char16_t u = 0x80; u <= 0xFF; ++u)
        text += u"\"/k" + std::u16string(1, u) + u"=v" + std::u16string(1, u) + u"\"\n";
    const std::string utf16File = fixture("keys.txt", utf16(text, false));
    const std::string compiled = compile(utf16File, "2.1", "keys.ldct");
    for (const std::string& dict : {utf16File, compiled}) {
        // Both spellings, with and without "$$$", must reach the stored byte E9. The default
        // "missed" in the second one would show if the key were not found.
        Result r = ldct({"lookup", dict, "/App/Caf\xC3\xA9", "$$$/App/Caf\xC3\xA9=missed"});
        EXPECT_EQ(r.out, "coffee\ncoffee\n");
        const Result dump = ldct({"dump", "--json", dict});
        const auto members = JsonObject(dump.out).members;
        ASSERT_EQ(members.size(), 129u);
        std::vector<std::string> args{"lookup", dict};
        std::string expected;
        for (const auto& member : members) {
            // The spelling dump prints: each key byte as the character of the same value.
            std::string spelled;
            // Read as unsigned, since the comparison and the shift would go astray with a negative
            // char. The byte E9 becomes C0 | 3 = C3 and 80 | 29 hex = A9, the two bytes that dump
            // prints for it.
            for (unsigned char b : member.first) {
                if (b < 0x80) {
                    spelled += static_cast<char>(b);
                } else {
                    spelled += static_cast<char>(0xC0 | (b >> 6));
                    spelled += static_cast<char>(0x80 | (b & 0x3F));
                }
            }
            // The default tells a failed lookup apart from an empty value: without it both would
            // print an empty line.
            args.push_back(spelled + "=NOT FOUND");
            expected += member.second + "\n";
        }
        r = ldct(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
    // A compiled key holding the UTF-8 bytes of "é" is printed as two characters and is
    // found by them, not by "é".
    std::vector<std::pair<uint16_t, Entries>> records;
    // The entry is filed under each bucket from 0 to 1020 so that one of them is its own;
    // compiling to 2.1 then keeps that single entry, as the dump below shows.
    for (uint16_t b = 0; b < 1021; ++b)
        records.push_back({b, {{"/caf\xC3\xA9", std::string("x\0", 2)}}});
    const std::string utf8Key = compile(fixture("u.ldct", table10Records(records)), "2.1", "u2.ldct");
    Result r = ldct({"dump", "--json", utf8Key});
    EXPECT_EQ(r.out, "{\n  \"/caf\xC3\x83\xC2\xA9\": \"x\"\n}\n");
    // The first literal decodes to the characters U+00C3 and U+00A9 and so to the key bytes C3 A9,
    // which exist. The second decodes to U+00E9, the byte E9, which this dictionary does not hold,
    // so its default is printed.
    r = ldct({"lookup", utf8Key, "/caf\xC3\x83\xC2\xA9=no", "/caf\xC3\xA9=no"});
    EXPECT_EQ(r.out, "x\nno\n");
    // A literal that is not UTF-8 is taken as the bytes it is.
    r = ldct({"lookup", utf16File, "/App/Caf\xE9"});
    EXPECT_EQ(r.out, "coffee\n");
}

// ---- compile writes what lookups give, where OUT says --------------------------------------

TEST_F(LdctTest, CompileLeavesOutWhatNoLookupOfTheInputReaches) {
    // The bucket HashFunc gives "/y", from a compiled file of it alone (record 0 at 26).
    const std::string one = readFile(compile(fixture("y.txt", "\"/y=1\"\n"), "1.0", "y.ldct"));
    // Bytes 26 and 27 are the bucket number of the first record: 21 bytes of magic, 3 of version
    // and encoding and 2 for the record count come before it. The casts keep a byte of 0x80 or
    // more from becoming negative before the shift.
    const uint16_t bucket = static_cast<uint16_t>(static_cast<unsigned char>(one[26]) |
                                                  (static_cast<unsigned char>(one[27]) << 8));
    // "/y" twice in its own bucket (the first is found), and "/x" filed under that bucket,
    // which is not the one lookups of "/x" search.
    const std::string damaged = fixture(
        "damaged.ldct", table10Records({{bucket,
                                         {{"/y", std::string("1\0", 2)},
                                          {"/y", std::string("2\0", 2)},
                                          {"/x", std::string("3\0", 2)}}}}));
    Result r = ldct({"lookup", damaged, "/y", "/x=missed"});
    // The test stands on two facts: the first "/y" wins, and "/x" cannot be found where it is
    // filed. ASSERT stops here if the bucket was not read correctly.
    ASSERT_EQ(r.out, "1\nmissed\n") << "the fixture does not hold what it should";
    for (const char* format : {"text-utf8", "1.0", "1.5", "2.1"}) {
        const std::string out = dir_.file(std::string("out.") + format);
        r = ldct({"compile", "--format", format, damaged, out});
        EXPECT_EQ(r.status, 0) << r.err;
        // compile succeeds with status 0, yet names both entries it dropped, with key, value and
        // the reason. The reasons differ: the one is hidden behind an earlier entry of its key,
        // the other stands in a bucket that is not searched for it.
        EXPECT_EQ(r.err,
                  "ldct compile: warning: left out an entry of key \"/y\" (value \"2\"): lookups "
                  "of its key give another entry of that key\n"
                  "ldct compile: warning: left out an entry of key \"/x\" (value \"3\"): it is "
                  "filed where lookups of its key do not look (a bucket its key does not hash "
                  "to)\n");
        // The output answers exactly as the input did.
        EXPECT_EQ(ldct({"lookup", out, "/y", "/x=missed"}).out, "1\nmissed\n") << format;
        // The lookups above could not reveal a hidden entry carried along; the dump lists whatever
        // the file holds and shows that just one is left.
        EXPECT_EQ(ldct({"dump", "--json", out}).out, "{\n  \"/y\": \"1\"\n}\n") << format;
    }
}

// FNV-1a, 64 bits, of a file's bytes.
uint64_t digestOf(const std::string& bytes) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001B3ull;
    return h;
}

TEST_F(LdctTest, CompileWritesThePinnedBytesInEveryFormat) {
    // A few thousand entries over many buckets, a key given twice (the later line wins), an
    // update layered over it, and the entries of kBaseText; the digests were taken from the
    // files compile wrote before its writers were reworked, and files already compiled
    // must stay as they are.
    std::string base = kBaseText;
    for (int i = 0; i < 2500; ++i) {
        base += "\"$$$/Section" + std::to_string(i % 31) + "/Item" + std::to_string(i) + "=";
        base += i % 3 == 0 ? "caf\xC3\xA9 " : i % 3 == 1 ? "\xE6\x97\xA5\xE6\x9C\xAC " : "";
        base +=
            "value " + std::to_string(i * 7) + (i % 17 == 0 ? " \xF0\x9F\x98\x80" : "") + "\"\n";
    }
    base += "\"$$$/Section3/Item3=given again\"\n";
    std::string update;
    for (int i = 0; i < 2600; i += 50)
        update +=
            "\"$$$/Section" + std::to_string(i % 31) + "/Item" + std::to_string(i) + "=updated\"\n";
    const std::string in = fixture("base.txt", base), also = fixture("update.txt", update);
    struct Case {
        std::vector<std::string> options;
        uint64_t pinned;
    } cases[] = {
        {{"--format", "text-utf16le"}, 0xb133823919415353ull},
        {{"--format", "text-utf16be"}, 0x621a24dfd727a5abull},
        {{"--format", "text-utf8"}, 0x3fcd294b436c3acfull},
        {{"--format", "1.0"}, 0xa3ca699f545ba771ull},
        {{"--format", "1.5"}, 0xbbfd6f6d14b3a6f7ull},
        {{"--format", "2.0"}, 0x86d27fcbebcebbf9ull},
        {{"--format", "2.1"}, 0x1e7239f7eacbd61aull},
        {{"--format", "2.1", "--big-endian"}, 0xb30f4d8341b76c65ull},
        {{"--format", "1.0", "--utf8-values"}, 0xd12b7a3ea376a9c8ull},
        {{"--format", "1.5", "--utf8-values"}, 0x4ec7c7fa935832a1ull},
        {{"--format", "2.1", "--hash-table"}, 0xd45e44a35ad5099dull},
        {{"--format", "1.5", "--hash-table"}, 0x61e2ecbd0051b251ull},
    };
    int n = 0;
    std::string compiled21;
    for (const Case& c : cases) {
        const std::string out = dir_.file("pinned" + std::to_string(n++));
        std::vector<std::string> args{"compile"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {in, "--also", also, out});
        const Result r = ldct(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string bytes = readFile(out);
        EXPECT_EQ(digestOf(bytes), c.pinned)
            << c.options[1] << (c.options.size() > 2 ? " " + c.options[2] : "") << ": 0x"
            << std::hex << digestOf(bytes);
        if (c.options.size() == 2 && c.options[1] == "2.1") compiled21 = out;
    }
    // A compiled input: the fast-array iteration over a file's block, into a hash-table form.
    const std::string again = compile(compiled21, "1.0", "again.ldct");
    EXPECT_EQ(digestOf(readFile(again)), 0xa3ca699f545ba771ull)
        << "2.1 into 1.0: 0x" << std::hex << digestOf(readFile(again));
}

// Run by the thread checks too (their names start with "Threads"): compile shares the
// dictionary between its lookup threads.
class ThreadsLdct : public LdctTest {};

TEST_F(ThreadsLdct, CompileOfALargeLayeredDictionaryWritesWhatLookupsGive) {
    // Large enough for compile to look its keys up on several threads: 70,000 entries, and
    // an appended block (base id 70,000) that lists 2,000 of their keys again, which
    // lookups do not give, and 500 keys of its own. The digests are those of the files
    // compile wrote when it looked every key up one after the other.
    std::string base, update;
    for (int i = 0; i < 70000; ++i)
        base += "\"$$$/S" + std::to_string(i % 97) + "/K" + std::to_string(i) + "=v" +
                std::to_string(i) + (i % 5 == 0 ? " caf\xC3\xA9" : "") + "\"\n";
    for (int i = 0; i < 70000; i += 35)
        update += "\"$$$/S" + std::to_string(i % 97) + "/K" + std::to_string(i) + "=new\"\n";
    for (int j = 0; j < 500; ++j) update += "\"$$$/New/" + std::to_string(j) + "=n\"\n";
    const std::string first = compile(fixture("base.txt", base), "2.1", "base.ldct");
    std::string appended = readFile(compile(fixture("update.txt", update), "2.1", "u.ldct"));
    appended.replace(kBaseIdOffset, 4, std::string("\x70\x11\x01\x00", 4));  // 70,000
    const std::string also = fixture("append.ldct", appended);
    for (const auto& [format, pinned] : {std::pair<const char*, uint64_t>{"2.1", 0x176105b188d11ebdull},
                                         std::pair<const char*, uint64_t>{"1.0", 0xf678624b4c295d8bull}}) {
        const std::string out = dir_.file(std::string("out.") + format);
        const Result r = ldct({"compile", "--format", format, first, "--also", also, out});
        ASSERT_EQ(r.status, 0) << r.err.substr(0, 400);
        std::size_t warnings = 0;
        for (std::size_t at = 0; (at = r.err.find("give another entry of that key", at)) !=
                                 std::string::npos;
             ++at)
            ++warnings;
        EXPECT_EQ(warnings, 2000u) << format;
        EXPECT_EQ(ldct({"lookup", out, "/S0/K0", "/S35/K35", "/S1/K1", "/New/499"}).out,
                  "v0 caf\xC3\xA9\nv35 caf\xC3\xA9\nv1\nn\n")
            << format;
        const std::string bytes = readFile(out);
        EXPECT_EQ(digestOf(bytes), pinned) << format << ": 0x" << std::hex << digestOf(bytes);
    }
}

TEST_F(LdctTest, CompileKeepsTheModeOfOutAndWritesThroughASymlink) {
    const std::string source = fixture("s.txt", "\"/a=1\"\n");
    const std::string out = fixture("out.ldct", "old");
    ASSERT_EQ(chmod(out.c_str(), 0600), 0);
    Result r = ldct({"compile", "--format", "2.1", source, out});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat info;
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    // The mask removes the file type from st_mode and keeps the permission bits with the set-id
    // and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(ldct({"lookup", out, "/a"}).out, "1\n");

    // A link (relative, from another folder, through a second link) stays a link; the file
    // it ends at is replaced and keeps its mode.
    ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
    const std::string inner = dir_.file("sub/inner.ldct"), link = dir_.file("link.ldct");
    // A relative target counts from the folder of the link itself, so "../out.ldct" seen from
    // "sub" is the file in the test's own folder. Resolved from the folder of the first link, it
    // would point one level too high.
    ASSERT_EQ(symlink("../out.ldct", inner.c_str()), 0);
    ASSERT_EQ(symlink("sub/inner.ldct", link.c_str()), 0);
    // A mode other than the 0600 used before, so an output that were given one fixed mode would
    // pass at most one of the two checks.
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    r = ldct({"compile", "--format", "text-utf8", fixture("t.txt", "\"/b=2\"\n"), link});
    EXPECT_EQ(r.status, 0) << r.err;
    // lstat describes the link, whereas stat follows it to the file. Both links must still be
    // links: a new file renamed over the name given as OUT would have replaced the first one.
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(lstat(inner.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(readFile(out), "\"$$$/b=2\"\n");
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // A link to a file that does not exist yet makes that file.
    const std::string dangling = dir_.file("dangling.ldct");
    ASSERT_EQ(symlink("made.ldct", dangling.c_str()), 0);
    // The file at the end of the link does not exist, so there is no mode to keep and nothing to
    // replace. It has to appear under the link's target name in the link's folder, with the link
    // left in place.
    r = ldct({"compile", "--format", "text-utf8", source, dangling});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir_.file("made.ldct")), "\"$$$/a=1\"\n");
    ASSERT_EQ(lstat(dangling.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    // No temporary file is left anywhere.
    for (const char* folder : {"", "sub"})
        for (const auto& entry : std::filesystem::directory_iterator(dir_.file(folder)))
            EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
                << entry.path();
}

TEST_F(LdctTest, CompileWritesIntoAPipeOrStandardOutputInsteadOfReplacingIt) {
    // OUT may be a device or a pipe, as in `ldct compile ... /dev/null` to see whether a
    // dictionary compiles: it must stay what it is (renaming over /dev/null would leave a
    // plain file there). A FIFO shows it without touching the machine's devices; its read
    // end is open first, so the tool's open does not wait and its bytes stay in the pipe.
    const std::string source = fixture("s.txt", "\"/a=1\"\n");
    const std::string expected = readFile(compile(source, "2.1", "plain.ldct"));
    const std::string fifo = dir_.file("out.fifo"), link = dir_.file("link.ldct");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("out.fifo", link.c_str()), 0);
    for (const std::string& out : {fifo, link}) {
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        const Result r = ldct({"compile", "--format", "2.1", source, out});
        EXPECT_EQ(r.status, 0) << r.err;
        std::string got;
        char buffer[4096];
        for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
        close(reader);
        EXPECT_EQ(got, expected) << out;
        struct stat info;
        ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode)) << out;
        ASSERT_EQ(lstat(link.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << out;
    }

    // /dev/stdout into a log opened for appending: the text goes after what the log held,
    // and the log is not replaced by a file of the dictionary alone.
    const std::string log = fixture("log", "earlier\n");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
        setenv("QEV_TEXT_ENCODING", "UTF-8", 1);
        execl(kLdct.c_str(), kLdct.c_str(), "compile", "--format", "text-utf8", source.c_str(),
              "/dev/stdout", static_cast<char*>(nullptr));
        _exit(127);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
    EXPECT_EQ(readFile(log), "earlier\n\"$$$/a=1\"\n");
}

}  // namespace
