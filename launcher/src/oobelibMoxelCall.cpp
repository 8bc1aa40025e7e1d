// The launch parameters and the XML parameter file: the map built from the host's vector,
// the document written through TinyXML into a new temporary file, and reading it back.
#include "oobelibMoxelCall.h"

#include <sys/stat.h>
#include <tinyxml.h>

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
    for (const auto& entry : params_) {
        TiXmlElement* key = linked(*list, new TiXmlElement(kParamKeyNode));
        key->SetAttribute(kParamKeyNameAttribute, entry.first.c_str());
        key->LinkEndChild(new TiXmlText(entry.second.c_str()));
    }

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
        std::unique_ptr<FILE, FileCloser> stream(path ? std::fopen(path, "rb") : nullptr);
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
