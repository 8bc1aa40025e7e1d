// SPDX-License-Identifier: MIT
// preferences.cpp -- the current application's preferences on Linux: XML property lists
// under the XDG configuration folders, read with TinyXML at each call.
//
// Every file is outside input: it is size-capped, must be a regular file, and must be a
// well-formed property list whose top-level dict is a strict key/value sequence; anything
// else counts as absent, so the next file (or the environment) is consulted.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform.h"
#include "xml_depth.h"

namespace oobe_platform {
namespace {

// A preference file larger than this is not a preference file: it counts as absent. Real
// ones are a few kilobytes; the cap bounds the memory and parsing time of a hostile file.
constexpr size_t kMaxPreferenceFileBytes = 1024 * 1024;

constexpr const char* kPreferencesSubfolder = "/preferences/";
constexpr const char* kPreferenceFileSuffix = ".plist";
constexpr const char* kDefaultConfigHomeUnderHome = "/.config";
constexpr const char* kDefaultConfigDirs = "/etc/xdg";

// One open file descriptor, closed on every path.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The application id: QEV_APPLICATION_ID, else the file name of the running executable.
// It becomes one file name, so an id that is empty, "." or "..", or holds a '/', names no
// preference file at all instead of a file somewhere else.
std::string applicationId() {
    std::string id;
    const char* configured = setting("QEV_APPLICATION_ID");
    if (configured != nullptr && *configured != '\0') {
        id = configured;
    } else {
        char exe[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return {};
        exe[n] = '\0';
        const char* slash = std::strrchr(exe, '/');
        id = slash != nullptr ? slash + 1 : exe;
    }
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos) return {};
    return id;
}

bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// The candidate files, user file first. As the XDG base directory rules say, an unset or
// empty variable means its default and relative paths are ignored; a variable left with
// nothing usable also means its default.
std::vector<std::string> preferenceFiles(const std::string& id) {
    const std::string tail = kPreferencesSubfolder + id + kPreferenceFileSuffix;
    std::vector<std::string> files;

    const char* configHome = setting("XDG_CONFIG_HOME");
    if (isAbsolute(configHome)) {
        files.push_back(configHome + tail);
    } else {
        const char* home = setting("HOME");
        if (isAbsolute(home))
            files.push_back(std::string(home) + kDefaultConfigHomeUnderHome + tail);
    }

    std::vector<std::string> systemDirs;
    if (const char* dirs = setting("XDG_CONFIG_DIRS")) {
        std::string list = dirs;
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            const std::string dir = list.substr(start, end - start);
            if (isAbsolute(dir.c_str())) systemDirs.push_back(dir);
            start = end + 1;
        }
    }
    if (systemDirs.empty()) systemDirs.push_back(kDefaultConfigDirs);
    for (const std::string& dir : systemDirs) files.push_back(dir + tail);
    return files;
}

// The whole file as text; false when it is missing, unreadable, not a regular file, larger
// than the cap, or holds a NUL byte (no property list does, and the parser would stop at it).
bool readPreferenceFile(const std::string& path, std::string* text) {
    // O_NONBLOCK: opening a FIFO planted at the name must not hang the caller.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return false;
    struct stat info;
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > kMaxPreferenceFileBytes)
        return false;

    // Room for the size the status gave plus one byte, so growth shows; a file that grew is
    // read on, but never beyond one byte past the cap.
    text->assign(static_cast<size_t>(info.st_size) + 1, '\0');
    size_t used = 0;
    for (;;) {
        if (used == text->size()) {
            if (text->size() > kMaxPreferenceFileBytes) break;
            text->resize(kMaxPreferenceFileBytes + 1);
        }
        const ssize_t got = ::read(fd.get(), &(*text)[used], text->size() - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        used += static_cast<size_t>(got);
    }
    if (used > kMaxPreferenceFileBytes) return false;
    text->resize(used);
    return std::memchr(text->data(), '\0', text->size()) == nullptr;
}

bool isBlank(const char* s) {
    for (; *s != '\0'; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') return false;
    return true;
}

// The text of an element that may hold only text (and comments); false when it has child
// elements or other content.
bool elementText(const TiXmlElement& element, std::string* text) {
    text->clear();
    for (const TiXmlNode* child = element.FirstChild(); child; child = child->NextSibling()) {
        if (child->Type() == TiXmlNode::TINYXML_COMMENT) continue;
        if (child->Type() != TiXmlNode::TINYXML_TEXT) return false;
        *text += child->Value();
    }
    return true;
}

std::string trimmed(const std::string& s) {
    const char* blanks = " \t\r\n";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

enum class Parse { Ok, Malformed };

// <integer>: optional sign and decimal digits. Digits beyond the 64-bit range are a number
// that cannot be taken as one: unusable, not a broken file.
Parse integerValue(const std::string& raw, PreferenceValue* out) {
    const std::string t = trimmed(raw);
    const size_t signs = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    if (signs == t.size()) return Parse::Malformed;
    for (size_t i = signs; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9') return Parse::Malformed;
    const char* begin = t.data() + (t[0] == '+' ? 1 : 0);  // from_chars takes '-' only
    long long value = 0;
    if (std::from_chars(begin, t.data() + t.size(), value).ec == std::errc()) {
        out->kind = PreferenceKind::Integer;
        out->integer = value;
    } else {
        out->kind = PreferenceKind::Unusable;
    }
    return Parse::Ok;
}

// <real>: a decimal or exponent form, "inf" or "nan", read without the locale (a host that
// set a comma as decimal point still reads 1.5). Out of double range: unusable.
Parse realValue(const std::string& raw, PreferenceValue* out) {
    const std::string t = trimmed(raw);
    const size_t start = (!t.empty() && t[0] == '+') ? 1 : 0;
    if (start == t.size() || (start == 1 && t.size() > 1 && t[1] == '-')) return Parse::Malformed;
    double value = 0.0;
    const auto r = std::from_chars(t.data() + start, t.data() + t.size(), value);
    if (r.ptr != t.data() + t.size()) return Parse::Malformed;
    if (r.ec == std::errc()) {
        out->kind = PreferenceKind::Real;
        out->real = value;
    } else {
        out->kind = PreferenceKind::Unusable;
    }
    return Parse::Ok;
}

// Where one element of the top-level dict stands in the source text: [begin, end) covers it
// from its '<' to the end of its end tag.
struct SourceElement {
    std::unique_ptr<TiXmlNode> node;  // the element as TinyXML parses it on its own
    const char* begin;
    const char* end;
};

// Strings and keys are kept exactly as written. TinyXML condenses white space in text (runs
// become one space, leading and trailing space and white-space-only text vanish) under one
// process-wide switch, which the parameter file's reading and any host using the same
// TinyXML rely on; it is never touched here. Instead the source is walked node by node the
// way TinyXML's document parse does, with TinyXML's own node parsers, to learn where each
// element of the top-level dict starts and ends; the text of a key or string is then read
// from those bytes with TinyXML's reader in its keep-white-space form (entities decoded,
// CDATA taken as it stands, comments skipped).
class SourceWalk : public TiXmlDocument {
public:
    // The elements of the top-level dict (the first element of the first top-level element),
    // in order; false when the walk does not get there.
    bool dictElements(const char* text, std::vector<SourceElement>* out) {
        out->clear();
        const char* p = SkipWhiteSpace(text, TIXML_ENCODING_UTF8);
        const char* plist = nullptr;
        if (!nextElement(p, &plist) || !onlyMiscellanyFrom(p)) return false;
        p = contentOf(plist);
        const char* dict = nullptr;
        if (p == nullptr || !nextElement(p, &dict)) return false;
        p = contentOf(dict);
        if (p == nullptr) return false;
        if (*(p - 2) == '/') return true;  // <dict/>
        for (;;) {
            SourceElement element;
            const char* at = nullptr;
            p = nextNode(p, &element.node, &at);
            if (p == nullptr) return false;
            if (!element.node) return true;  // the dict's end tag
            if (element.node->ToElement() == nullptr) continue;
            element.begin = at;
            element.end = p;
            out->push_back(std::move(element));
        }
    }

    // The text of an element that holds only text and comments, read from its bytes.
    static bool rawText(const SourceElement& element, std::string* text) {
        text->clear();
        const char* p = contentOf(element.begin);
        if (p == nullptr) return false;
        if (*(p - 2) == '/') return true;  // <key/>
        // The end tag is the last '<' of the element.
        const char* close = element.end;
        while (close > p && *(close - 1) != '<') --close;
        if (close == p) return false;
        --close;
        while (p < close) {
            if (std::strncmp(p, "<!--", 4) == 0) {
                const char* stop = std::strstr(p + 4, "-->");
                if (stop == nullptr || stop >= close) return false;
                p = stop + 3;
            } else if (std::strncmp(p, "<![CDATA[", 9) == 0) {
                const char* stop = std::strstr(p + 9, "]]>");
                if (stop == nullptr || stop >= close) return false;
                text->append(p + 9, stop);
                p = stop + 3;
            } else if (*p == '<') {
                return false;
            } else {
                if (!referencesAreSound(p)) return false;
                TIXML_STRING piece;
                const char* after = ReadText(p, &piece, false, "<", false, TIXML_ENCODING_UTF8);
                // ReadText steps over the '<' that ends the text.
                if (after == nullptr || after - 1 > close) return false;
                text->append(piece.data(), piece.size());
                p = after - 1;
            }
        }
        return true;
    }

private:
    // Whether every '&' of the text at p, up to its '<', starts a reference that TinyXML
    // decodes to what it names: one of the five predefined entities, or "&#" and decimal or
    // "&#x" and hexadecimal digits, then ';', naming a character other than NUL (a Unicode
    // scalar value). TinyXML itself drops a bare '&' and the '&' of an unknown entity, takes
    // "&#;" and "&#x;" as NUL, reads "&#x4x1;" as U+0001, encodes surrogates and values past
    // U+10FFFF as bytes that are no UTF-8, drops values past 0x1FFFFF and wraps far larger
    // ones; and NUL would cut the text short. Any such reference is a broken file.
    static bool referencesAreSound(const char* p) {
        static const char* const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
        for (; *p != '\0' && *p != '<'; ++p) {
            if (*p != '&') continue;
            if (p[1] != '#') {
                bool known = false;
                for (const char* entity : kEntities)
                    known = known || std::strncmp(p, entity, std::strlen(entity)) == 0;
                if (!known) return false;
                continue;
            }
            const char* q = p + 2;
            const bool hex = *q == 'x';
            if (hex) ++q;
            const char* digits = q;
            uint32_t value = 0;
            for (; *q != ';'; ++q) {
                uint32_t digit;
                if (*q >= '0' && *q <= '9')
                    digit = static_cast<uint32_t>(*q - '0');
                else if (hex && *q >= 'a' && *q <= 'f')
                    digit = static_cast<uint32_t>(*q - 'a' + 10);
                else if (hex && *q >= 'A' && *q <= 'F')
                    digit = static_cast<uint32_t>(*q - 'A' + 10);
                else
                    return false;
                value = value * (hex ? 16 : 10) + digit;
                if (value > 0x10FFFF) return false;
            }
            if (q == digits || value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return false;
        }
        return true;
    }

    // Whether nothing but white space, comments and processing instructions follows the
    // top-level element. TinyXML stops without an error at text there, and takes further
    // elements as more top-level nodes; either way the file is not one document.
    bool onlyMiscellanyFrom(const char* p) {
        for (;;) {
            if (*p == '\0') return true;  // SkipWhiteSpace gives null there
            p = SkipWhiteSpace(p, TIXML_ENCODING_UTF8);
            if (*p == '\0') return true;
            if (std::strncmp(p, "<!--", 4) != 0 && std::strncmp(p, "<?", 2) != 0) return false;
            std::unique_ptr<TiXmlNode> node;
            const char* at = nullptr;
            p = nextNode(p, &node, &at);
            if (p == nullptr || !node) return false;
        }
    }

    // The node at p, parsed by TinyXML, and the pointer past it; a null node when p stands at
    // an end tag. Text between nodes is stepped over. Null on a parse failure.
    const char* nextNode(const char* p, std::unique_ptr<TiXmlNode>* node, const char** at) {
        node->reset();
        for (;;) {
            p = SkipWhiteSpace(p, TIXML_ENCODING_UTF8);
            if (p == nullptr || *p == '\0') return nullptr;
            if (*p != '<') {
                TiXmlText text("");
                p = text.Parse(p, nullptr, TIXML_ENCODING_UTF8);
                if (p == nullptr) return nullptr;
                continue;
            }
            if (std::strncmp(p, "</", 2) == 0) return p;
            node->reset(Identify(p, TIXML_ENCODING_UTF8));
            if (!*node) return nullptr;
            *at = p;
            return (*node)->Parse(p, nullptr, TIXML_ENCODING_UTF8);
        }
    }

    // Steps over nodes up to the first element; its start in *element.
    bool nextElement(const char*& p, const char** element) {
        for (;;) {
            std::unique_ptr<TiXmlNode> node;
            const char* at = nullptr;
            const char* after = nextNode(p, &node, &at);
            if (after == nullptr || !node) return false;
            if (node->ToElement() != nullptr) {
                *element = at;
                p = after;
                return true;
            }
            p = after;
        }
    }

    // The first byte after the start tag of the element at p (past "/>" for an empty one),
    // or null. Quoted attribute values may hold '>'.
    static const char* contentOf(const char* p) {
        if (p == nullptr || *p != '<') return nullptr;
        for (++p; *p != '\0'; ++p) {
            if (*p == '"' || *p == '\'') {
                const char* close = std::strchr(p + 1, *p);
                if (close == nullptr) return nullptr;
                p = close;
            } else if (*p == '>') {
                return p + 1;
            }
        }
        return nullptr;
    }
};

// Converts one value element of the top-level dict; a string's text is read from its source.
Parse valueOf(const TiXmlElement& element, const SourceElement& source, PreferenceValue* out) {
    const std::string tag = element.Value();
    std::string text;
    if (tag == "string") {
        if (!elementText(element, &text) || !SourceWalk::rawText(source, &text))
            return Parse::Malformed;
        out->kind = PreferenceKind::String;
        out->text = text;
        return Parse::Ok;
    }
    // A number is read from TinyXML's text, but its references are checked in the source
    // as a string's are: TinyXML would take "4&#0;2" as 4 and "4&2" as 42.
    std::string written;
    if (tag == "integer") {
        if (!elementText(element, &text) || !SourceWalk::rawText(source, &written))
            return Parse::Malformed;
        return integerValue(text, out);
    }
    if (tag == "real") {
        if (!elementText(element, &text) || !SourceWalk::rawText(source, &written))
            return Parse::Malformed;
        return realValue(text, out);
    }
    if (tag == "true" || tag == "false") {
        out->kind = PreferenceKind::Boolean;
        out->boolean = tag == "true";
        return Parse::Ok;
    }
    if (tag == "data" || tag == "date" || tag == "array" || tag == "dict") {
        out->kind = PreferenceKind::Unusable;
        return Parse::Ok;
    }
    return Parse::Malformed;  // not a property-list element
}

// The value under name in one file. The whole top-level dict is checked first, so whether
// a file counts depends on the file, not on where the key happens to sit in it.
PreferenceValue lookupInFile(const std::string& path, const char* name) {
    PreferenceValue absent;
    std::string text;
    if (!readPreferenceFile(path, &text)) return absent;

    // TinyXML recurses once per nesting level; a file nested deeper than a property list
    // ever is would exhaust the stack, so it counts as one that does not parse.
    if (!oobe_xml::parsesWithinDepth(text.c_str(), true)) return absent;
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error()) return absent;
    const TiXmlElement* root = document.RootElement();
    if (root == nullptr || std::strcmp(root->Value(), "plist") != 0) return absent;
    const TiXmlElement* dict = root->FirstChildElement();
    if (dict == nullptr || std::strcmp(dict->Value(), "dict") != 0 ||
        dict->NextSiblingElement() != nullptr)
        return absent;

    // The same elements located in the source, for the texts of keys and strings. The walk
    // must find exactly the elements of the parse, or the file does not count.
    SourceWalk walk;
    std::vector<SourceElement> sources;
    if (!walk.dictElements(text.c_str(), &sources)) return absent;
    size_t index = 0;

    PreferenceValue found;
    bool haveFound = false;
    bool expectKey = true;
    bool matched = false;
    for (const TiXmlNode* node = dict->FirstChild(); node; node = node->NextSibling()) {
        if (node->Type() == TiXmlNode::TINYXML_COMMENT) continue;
        if (node->Type() == TiXmlNode::TINYXML_TEXT && isBlank(node->Value())) continue;
        const TiXmlElement* element = node->ToElement();
        if (element == nullptr) return absent;
        if (index == sources.size() ||
            std::strcmp(sources[index].node->Value(), element->Value()) != 0)
            return absent;
        const SourceElement& source = sources[index++];
        if (expectKey) {
            std::string key;
            if (std::strcmp(element->Value(), "key") != 0 || !elementText(*element, &key) ||
                !SourceWalk::rawText(source, &key))
                return absent;
            matched = !haveFound && key == name;
        } else {
            PreferenceValue value;
            if (valueOf(*element, source, &value) != Parse::Ok) return absent;
            if (matched) {  // the first entry of a repeated key wins
                found = value;
                haveFound = true;
            }
            matched = false;
        }
        expectKey = !expectKey;
    }
    if (!expectKey) return absent;  // a key without a value
    if (index != sources.size()) return absent;
    return found;
}

}  // namespace

PreferenceValue applicationPreference(const char* name) {
    PreferenceValue absent;
    if (name == nullptr) return absent;
    try {
        const std::string id = applicationId();
        if (id.empty()) return absent;
        for (const std::string& file : preferenceFiles(id)) {
            PreferenceValue value;
            try {
                value = lookupInFile(file, name);
            } catch (const std::exception&) {
                continue;  // out of memory taking this file in: it counts as unreadable
            }
            if (value.kind != PreferenceKind::Absent) return value;
        }
    } catch (const std::exception&) {
        // Out of memory before any file was looked at: no value.
    }
    return absent;
}

}  // namespace oobe_platform
