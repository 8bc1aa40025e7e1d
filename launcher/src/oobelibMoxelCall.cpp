// SPDX-License-Identifier: MIT
// The launch parameters and the XML parameter file: the map built from the host's vector,
// the document written through TinyXML into a new temporary file, and reading it back.
#include "oobelibMoxelCall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "LexvanaVersion.h"
#include "qev_utility.h"
#include "xml_depth.h"

namespace {

const char* const kRootDocumentNode = "QEVLIB_Moxel";
const char* const kQevlibParamNode = "qevlib_parameters";
const char* const kParamKeyNode = "key";
const char* const kParamKeyNameAttribute = "name";
const char* const kXmlFileTemplate = "oobelib_XXXXXX";

const char* const kXmlVersion = "1.0";
const char* const kXmlEncoding = "utf-8";
const char* const kSchemaInstanceAttribute = "xmlns:xsi";
const char* const kSchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";
const char* const kSchemaLocationAttribute = "xsi:noNamespaceSchemaLocation";
const char* const kSchemaLocation = "QEVLIB-Moxel.xsd";
const char* const kLoadFailedMessage = "Unable to load xml file for parsing";

// The file-name buffer; also the largest size bound generateXml uses.
constexpr size_t kPathBufferSize = 1024;

// Owns a freshly created parameter file while it is written: closes the stream on every
// path and removes the file when writing is abandoned by an exception.
class NewFile {
public:
    NewFile(FILE* stream, const char* path) : stream_(stream), path_(path) {}
    ~NewFile() {
        if (!stream_) return;
        std::fclose(stream_);
        qev_unlink(path_);
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    FILE* stream() const { return stream_; }

    // Flushes and closes; true when every byte reached the file.
    bool close() {
        FILE* stream = stream_;
        stream_ = nullptr;
        const bool flushed = std::fflush(stream) == 0 && !std::ferror(stream);
        return std::fclose(stream) == 0 && flushed;
    }

private:
    FILE* stream_;
    const char* path_;
};

// The text as it can stand in an XML 1.0 document: every byte that is not part of a
// well-formed UTF-8 sequence (cut or overlong sequences, encoded surrogates, values above
// U+10FFFF; one U+FFFD for each maximal ill-formed part, as Unicode recommends) and every
// character outside XML's Char range (controls other than tab, line feed and carriage return,
// U+FFFE, U+FFFF) becomes U+FFFD. Everything else is kept byte for byte.
std::string xmlCharacters(const std::string& text) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            if (lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r')
                out += static_cast<char>(lead);
            else
                out += kReplacement;
            ++i;
            continue;
        }
        // Length and the range of the second byte (which rules out overlong forms,
        // surrogates and values above U+10FFFF); the later bytes are 0x80-0xBF.
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        size_t good = length ? 1 : 0;
        if (good && i + 1 < size && bytes[i + 1] >= low && bytes[i + 1] <= high) {
            good = 2;
            while (good < length && i + good < size && bytes[i + good] >= 0x80 &&
                   bytes[i + good] <= 0xBF)
                ++good;
        }
        if (length == 0 || good < length) {
            out += kReplacement;
            i += good ? good : 1;
            continue;
        }
        // U+FFFE and U+FFFF are not XML characters: EF BF BE, EF BF BF.
        if (length == 3 && lead == 0xEF && bytes[i + 1] == 0xBF && bytes[i + 2] >= 0xBE)
            out += kReplacement;
        else
            out.append(text, i, length);
        i += length;
    }
    return out;
}

// Markup escaped as TinyXML escapes it, the three white-space controls as character
// references (a reader would fold a raw carriage return into a line feed, and condense raw
// white space), everything else unchanged. Unlike TinyXML's printer, which copies any "&#x"
// it meets as if it were a reference already (so a value "&#x41;" came back as "A" and
// "&#x1;" made the file unreadable), every "&" is escaped. `text` holds XML characters only.
void appendEscaped(const std::string& text, std::string* out) {
    for (const char c : text) {
        switch (c) {
            case '&':
                *out += "&amp;";
                break;
            case '<':
                *out += "&lt;";
                break;
            case '>':
                *out += "&gt;";
                break;
            case '"':
                *out += "&quot;";
                break;
            case '\'':
                *out += "&apos;";
                break;
            case '\t':
                *out += "&#x09;";
                break;
            case '\n':
                *out += "&#x0A;";
                break;
            case '\r':
                *out += "&#x0D;";
                break;
            default:
                *out += c;
        }
    }
}

// One parameter: <key name="KEY">VALUE</key> on one line at its depth, as TinyXML's printer
// lays out an element with one text child, with the key and value made XML characters and
// escaped by appendEscaped.
class ParameterElement : public TiXmlElement {
public:
    ParameterElement(const std::string& key, const std::string& value)
        : TiXmlElement(kParamKeyNode) {
        line_ = "<";
        line_ += kParamKeyNode;
        line_ += " ";
        line_ += kParamKeyNameAttribute;
        line_ += "=\"";
        appendEscaped(xmlCharacters(key), &line_);
        line_ += "\">";
        appendEscaped(xmlCharacters(value), &line_);
        line_ += "</";
        line_ += kParamKeyNode;
        line_ += ">";
    }
    void Print(FILE* stream, int depth) const override {
        for (int i = 0; i < depth; ++i) std::fputs("    ", stream);
        std::fwrite(line_.data(), 1, line_.size(), stream);
    }

private:
    std::string line_;
};

// Hands `node` to `parent` and returns it.
template <class Node>
Node* linked(TiXmlNode& parent, Node* node) {
    parent.LinkEndChild(node);
    return node;
}

}  // namespace

oobelibMoxelCall::oobelibMoxelCall(char** params) {
    if (!params) return;
    for (size_t i = 0; params[i] && params[i + 1]; i += 2)
        params_.emplace(params[i], params[i + 1]);
}

oobelibMoxelCall::~oobelibMoxelCall() = default;

unsigned int oobelibMoxelCall::generateXml(char** path, unsigned long size) {
    // Each node goes into the tree as soon as it exists, so the document owns it from then
    // on: inserting copies would leak a copy that runs out of memory half made.
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration(kXmlVersion, kXmlEncoding, ""));
    TiXmlElement* root = linked(document, new TiXmlElement(kRootDocumentNode));
    root->SetAttribute(kSchemaInstanceAttribute, kSchemaInstanceNamespace);
    root->SetAttribute(kSchemaLocationAttribute, kSchemaLocation);
    TiXmlElement* list = linked(*root, new TiXmlElement(kQevlibParamNode));
    for (const auto& entry : params_)
        linked(*list, new ParameterElement(entry.first, entry.second));

    const size_t bound = size < kPathBufferSize ? size : kPathBufferSize;
    char name[kPathBufferSize] = {};
    if (!qev_tempdir(name, bound)) return kXmlNoTempFolder;
    const size_t folderLength = std::strlen(name);
    qev_strncat(name, bound, "/", 1);
    qev_strncat(name, bound, kXmlFileTemplate, std::strlen(kXmlFileTemplate));
    // A name cut by the bound has lost placeholders or is no file name of ours at all.
    if (std::strlen(name) != folderLength + 1 + std::strlen(kXmlFileTemplate))
        return kXmlFileFailed;

    FILE* stream = nullptr;
    if (!qev_mkftemp(name, &stream)) return kXmlFileFailed;
    NewFile file(stream, name);
    std::string written(name);  // made while the file's owner would still remove it
    const bool printed = document.SaveFile(file.stream());
    const bool saved = file.close() && printed;

    xmlPath_.swap(written);
    if (path) *path = &xmlPath_[0];
    return saved ? kXmlWritten : kXmlFileFailed;
}

bool oobelibMoxelCall::findValueForKey(const char* key, std::string& value) {
    if (params_.empty() || !key) return false;
    const auto found = params_.find(key);
    if (found == params_.end()) return false;
    value = found->second;
    return true;
}

namespace {

struct FileCloser {
    void operator()(FILE* stream) const { std::fclose(stream); }
};

// Adds the pairs under the root's last child: every element "key" with a "name" attribute,
// its text (or the empty string) as the value. Keys already in the map keep their value.
void readPairs(TiXmlElement* root, std::map<std::string, std::string>& params) {
    TiXmlNode* list = root->LastChild();
    if (!list) return;
    for (TiXmlNode* child = list->IterateChildren(nullptr); child;
         child = list->IterateChildren(child)) {
        if (std::strcmp(child->Value(), kParamKeyNode) != 0) continue;
        TiXmlElement* element = child->ToElement();
        if (!element) continue;
        const char* name = element->Attribute(kParamKeyNameAttribute);
        if (!name) continue;
        const char* text = element->GetText();
        params.emplace(name, text ? text : "");
    }
}

// Reads the stream as TinyXML's LoadFile does: the size from the stream's end, all of those
// bytes, CR LF and lone CR turned into LF, the text ending at the first NUL byte. False for
// an empty or unreadable stream, and for anything but a regular file: a folder opens too,
// but its end offset is no size (it can be the largest offset there is).
bool readDocumentText(FILE* stream, std::string* text) {
    struct stat info;
    if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (std::fseek(stream, 0, SEEK_END) != 0) return false;
    const long length = std::ftell(stream);
    if (length <= 0 || std::fseek(stream, 0, SEEK_SET) != 0) return false;
    text->assign(static_cast<size_t>(length), '\0');
    if (std::fread(&(*text)[0], static_cast<size_t>(length), 1, stream) != 1) return false;
    size_t out = 0;
    for (size_t in = 0; in < text->size() && (*text)[in] != '\0'; ++in) {
        if ((*text)[in] == '\r') {
            (*text)[out++] = '\n';
            if (in + 1 < text->size() && (*text)[in + 1] == '\n') ++in;
        } else {
            (*text)[out++] = (*text)[in];
        }
    }
    text->resize(out);
    return true;
}

// A stream on the regular file at `path`, or null. Opened without blocking (a FIFO without a
// writer would hold open() for ever, a device could do anything) and checked before any byte
// is read: a FIFO, a device or a folder gives null at once.
FILE* openRegularFile(const char* path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE* stream = fdopen(fd, "rb");
    if (!stream) close(fd);
    return stream;
}

// TinyXML's parse of `text` into document, refused (false) when the text nests elements
// deeper than the parser's recursion can be trusted with.
bool parseChecked(TiXmlDocument& document, const char* text) {
    if (!oobe_xml::parsesWithinDepth(text, false)) return false;
    document.Parse(text);
    return !document.Error();
}

}  // namespace

int oobelibMoxelCall::parseXml(char* path) {
    // The bytes are read once and the parser gets exactly the bytes that were checked.
    TiXmlDocument document;
    bool loaded = false;
    {
        std::unique_ptr<FILE, FileCloser> stream(path ? openRegularFile(path) : nullptr);
        std::string text;
        if (stream && readDocumentText(stream.get(), &text))
            loaded = parseChecked(document, text.c_str());
    }
    if (!loaded) {
        std::puts(kLoadFailedMessage);
        return -1;
    }
    TiXmlElement* root = document.FirstChildElement();
    if (!root) return -1;
    readPairs(root, params_);
    return 0;
}

int oobelibMoxelCall::parseXmlString(const char* text) {
    if (!text) return -1;
    TiXmlDocument document;
    if (!parseChecked(document, text)) return -1;
    TiXmlElement* root = document.FirstChildElement();
    if (!root || std::strcmp(root->Value(), kRootDocumentNode) != 0) return -1;
    readPairs(root, params_);
    return 0;
}
