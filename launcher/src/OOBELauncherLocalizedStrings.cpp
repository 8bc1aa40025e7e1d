// SPDX-License-Identifier: MIT
// The launcher's localized strings: where the library's dictionaries are, and the table
// that reads one of them and hands its texts out as UTF-8 (by key, and key by text).
#include "OOBELauncherLocalizedStrings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ext/stdio_filebuf.h>
#include <new>
#include <stdexcept>
#include <vector>

#include "LexvanaVersion.h"
#include "launcher_constants.h"
#include "platform.h"
#include "qev_utility.h"
#include "quarbit_errors.h"
#include "quarbit_lexvana.h"
#include "quarbit_types.h"

const char* strDict = "oobe_launcher.ldct";

namespace {

constexpr const char* kResourceSubfolder = "OBLRes";
constexpr const char* kErrPathMissing = "OOBELauncherLocalizedStrings: path doesn't exist";
constexpr const char* kErrNullStream = "OOBELauncherLocalizedStrings can't handle a null ifstream";
constexpr const char* kErrInvalidDictionary =
    "OOBELauncherLocalizedStrings - invalid lexvana dictionary";

// A value as the table hands it out: accelerator markers removed, converted to UTF-8.
std::string handOut(quarbit::Lexvana& value) {
    value.EllipsisToHostEllipsis();
    value.RemoveAccelerators();
    quarbit::EncodingInfo utf8;
    utf8.useUTF8 = 1;
    const size_t size = value.GetCStringSize(&utf8);
    // One zero byte more than the size asked for, so the text stays terminated even if
    // the conversion stops short.
    std::vector<char> buffer(size + 1, '\0');
    value.GetCString(buffer.data(), size, false, &utf8);
    return std::string(buffer.data());
}

// The text the lookup of `literal` hands out, into *text; false when it gives none, or when
// the literal's default text is not valid in the application's encoding (a key holding "="
// reads as a literal with a default text, whose bytes may be anything).
bool textOfLiteral(quarbit::Dictionary& dictionary, const std::string& literal, std::string* text) {
    bool lookedUp = false;
    try {
        quarbit::Lexvana value = dictionary.Lookup(literal.c_str(), nullptr);
        lookedUp = true;
        if (value.IsEmpty()) return false;
        *text = handOut(value);
        return true;
    } catch (const HVErrException&) {
        if (lookedUp) throw;
        return false;
    }
}

// A key from Dictionary::NextKey, given back through Dictionary::Release on every path.
class IteratedKey {
public:
    IteratedKey(quarbit::Dictionary& dictionary, char* key) : dictionary_(dictionary), key_(key) {}
    ~IteratedKey() { dictionary_.Release(&key_); }
    IteratedKey(const IteratedKey&) = delete;
    IteratedKey& operator=(const IteratedKey&) = delete;

    const char* get() const { return key_; }

private:
    quarbit::Dictionary& dictionary_;
    char* key_;
};

// The dictionary file as the table reads it: a file stream whose descriptor is close-on-exec
// from the moment it exists, so that no program started while the table is alive inherits it,
// whether the host starts it on another thread or the launcher does (the OOBE application
// keeps descriptors 0-2, where the file lands when the host has closed its standard ones).
// Reads and seeks go through a file buffer on that descriptor, as std::ifstream's own would.
class DictionaryFile : public std::ifstream {
public:
    // Takes fd over; it is closed with the stream, also when the buffer could not be made.
    explicit DictionaryFile(int fd) : buffer_(fd, std::ios::in | std::ios::binary) {
        if (!buffer_.is_open()) ::close(fd);
        std::ios::rdbuf(&buffer_);
    }
    bool opened() const { return buffer_.is_open(); }

private:
    __gnu_cxx::stdio_filebuf<char> buffer_;
};

}  // namespace

char* createPathContainingRegLocFolder() {
    const std::string folder = oobe_platform::libraryResourceFolder();
    if (folder.empty()) return nullptr;
    return qev_strdup(folder.c_str());
}

std::string getResourcePath(std::string locale) {
    std::unique_ptr<char, decltype(&std::free)> folder(createPathContainingRegLocFolder(),
                                                       &std::free);
    // Without a resource folder there is nothing to start from; the empty path fails every
    // existence test, so the launcher keeps its built-in message. (Starting from "" would
    // give "/OBLRes/...", a path at the root that anybody able to write there could fill.)
    if (!folder) return std::string();
    std::string path(folder.get());
    path += "/";
    path += kResourceSubfolder;
    path += "/";
    path += locale;
    path += "/";
    path += strDict;
    return path;
}

OOBELauncherLocalizedStrings::OOBELauncherLocalizedStrings(const std::string& path,
                                                           const std::string& prefix)
    : dictionary_(true), prefix_(prefix) {
    if (!qev_exists(path.c_str())) throw std::invalid_argument(kErrPathMissing);
    // A file that did not open delivers no bytes; Read would then see an empty text, so the
    // open state is tested here to keep an unreadable file from passing as a valid,
    // empty dictionary.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::invalid_argument(kErrInvalidDictionary);
    // Should the buffer's memory run out, the half-made stream closes the file as it goes.
    DictionaryFile* file = new (std::nothrow) DictionaryFile(fd);
    if (!file) {
        close(fd);
        throw std::invalid_argument(kErrNullStream);
    }
    // The stream is owned from here on: if anything below throws, the member's destructor
    // closes the file before the exception leaves the constructor.
    stream_.reset(file);
    if (!file->opened()) throw std::invalid_argument(kErrInvalidDictionary);
    // A read error (a folder at `path`, an I/O error) and a text that is not valid in the
    // application's encoding make the file as unreadable as a damaged one; the caller gets
    // the one report for all of them. A read error may also just end the text early, which
    // leaves the stream bad.
    try {
        dictionary_.Read(stream_.get());
    } catch (const std::ios_base::failure&) {
        throw std::invalid_argument(kErrInvalidDictionary);
    } catch (const HVErrException&) {
        throw std::invalid_argument(kErrInvalidDictionary);
    } catch (const quarbit_private::OSStatusException&) {
        throw std::invalid_argument(kErrInvalidDictionary);
    }
    if (!dictionary_.IsValid() || stream_->bad())
        throw std::invalid_argument(kErrInvalidDictionary);
}

OOBELauncherLocalizedStrings::~OOBELauncherLocalizedStrings() = default;

qevlib_string OOBELauncherLocalizedStrings::getValForKey(const std::string& key) {
    const std::string fullKey = prefix_ + key;
    quarbit::Lexvana value = dictionary_.Lookup(fullKey.c_str(), nullptr);
    if (value.IsEmpty()) return qevlib_string(kOOBEMissingLocKey);
    const std::string text = handOut(value);
    return qevlib_string(text.data(), text.size());
}

std::string OOBELauncherLocalizedStrings::getKeyForVal(const std::string& text) {
    if (reverse_.empty()) {
        // Built aside and kept only when whole; if a conversion or an allocation throws,
        // the pass is run to its end so that the next call starts a fresh one.
        std::map<std::string, std::string> reverse;
        const size_t cut = prefix_.size();
        try {
            while (dictionary_.HasMoreKey()) {
                IteratedKey key(dictionary_, dictionary_.NextKey());
                if (key.get() == nullptr) continue;
                const std::string keyText(key.get());
                // Looked up as a full literal, so that a key beginning with a dollar sign
                // is still taken as the key it is.
                const std::string literal = "$$$" + keyText;
                std::string handedOut;
                if (!textOfLiteral(dictionary_, literal, &handedOut)) continue;
                // A key no longer than the prefix has nothing left once the prefix length
                // is cut: it maps to the empty key.
                reverse[handedOut] = cut < keyText.size() ? keyText.substr(cut) : std::string();
            }
        } catch (...) {
            while (dictionary_.HasMoreKey()) {
            }
            throw;
        }
        reverse_.swap(reverse);
    }
    return reverse_[text];
}

char** OOBELauncherLocalizedStrings::getAsArray() const { return nullptr; }
