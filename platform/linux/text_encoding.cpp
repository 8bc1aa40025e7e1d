// SPDX-License-Identifier: MIT
// text_encoding.cpp -- the application's text encoding on Linux: which encoding it is
// (QEV_TEXT_ENCODING, else the locale's codeset, else UTF-8) and converters over iconv,
// with //TRANSLIT fallbacks towards the legacy encoding.
#include <iconv.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform.h"

namespace oobe_platform {
namespace {

// Lower case, letters and digits only, any "//..." suffix dropped: "Shift_JIS//TRANSLIT"
// and "shift-jis" compare equal as "shiftjis".
std::string canonical(const std::string& name) {
    std::string out;
    const size_t end = name.find("//");
    for (size_t i = 0; i < name.size() && i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (std::isalnum(c)) out += static_cast<char>(std::tolower(c));
    }
    return out;
}

bool startsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The usual spellings of a locale's codeset, as iconv names them. Unknown codesets are
// passed to iconv as they stand.
std::string codesetToEncoding(const std::string& codeset) {
    static const struct {
        const char* canonicalName;
        const char* encoding;
    } kCodesets[] = {
        {"utf8", "UTF-8"},           {"eucjp", "EUC-JP"},
        {"euckr", "EUC-KR"},         {"euctw", "EUC-TW"},
        {"euccn", "EUC-CN"},         {"sjis", "SHIFT_JIS"},
        {"shiftjis", "SHIFT_JIS"},   {"big5", "BIG5"},
        {"big5hkscs", "BIG5-HKSCS"}, {"gbk", "GBK"},
        {"gb2312", "GB2312"},        {"gb18030", "GB18030"},
        {"koi8r", "KOI8-R"},         {"koi8u", "KOI8-U"},
        {"tis620", "TIS-620"},
    };
    const std::string c = canonical(codeset);
    for (const auto& row : kCodesets)
        if (c == row.canonicalName) return row.encoding;
    if (startsWith(c, "iso8859") && c.size() > 7) return "ISO-8859-" + c.substr(7);
    return codeset;
}

}  // namespace

std::string applicationTextEncoding() {
    const char* chosen = setting("QEV_TEXT_ENCODING");
    if (chosen != nullptr && *chosen != '\0') return chosen;

    // The locale's codeset, with the usual precedence; an empty variable counts as unset.
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = setting(name);
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    if (locale == nullptr) return "UTF-8";
    const std::string text(locale);
    if (text == "C" || text == "POSIX") return "UTF-8";
    const size_t dot = text.find('.');
    if (dot == std::string::npos) return "UTF-8";
    const size_t at = text.find('@', dot);
    const std::string codeset =
        text.substr(dot + 1, at == std::string::npos ? std::string::npos : at - dot - 1);
    if (codeset.empty()) return "UTF-8";
    return codesetToEncoding(codeset);
}

bool applicationTextEncodingIsUTF8() {
    // applicationTextEncoding() depends on these settings alone: each one's value (or its
    // absence) is compared with what this thread saw last time. The copies are plain arrays
    // (the thread's record has no destructor, so a hand-out during the thread's own exit
    // still finds it); a setting too long for them is never taken as the same.
    static const char* const kNames[] = {"QEV_TEXT_ENCODING", "LC_ALL", "LC_CTYPE", "LANG"};
    static const size_t kLengths[] = {17, 6, 8, 4};
    constexpr int kCount = sizeof kNames / sizeof kNames[0];
    constexpr size_t kRoom = 96;
    constexpr unsigned char kAbsent = 0xFF;
    struct Last {
        char values[kCount][kRoom];
        unsigned char lengths[kCount];  // kAbsent for a setting that is not there
        bool known;
        bool isUTF8;
    };
    static thread_local Last last;
    // The settings as setting() reads each of them (the first entry of a name counts, none
    // in a program run with raised privileges), in one pass over the environment.
    const char* now[kCount] = {};
    if (getauxval(AT_SECURE) == 0) {
        int found = 0;
        for (char** entry = environ; entry != nullptr && *entry != nullptr && found < kCount;
             ++entry) {
            const char* e = *entry;
            if (e[0] != 'Q' && e[0] != 'L') continue;
            for (int i = 0; i < kCount; ++i) {
                if (now[i] == nullptr && std::strncmp(e, kNames[i], kLengths[i]) == 0 &&
                    e[kLengths[i]] == '=') {
                    now[i] = e + kLengths[i] + 1;
                    ++found;
                    break;
                }
            }
        }
    }
    size_t lengths[kCount];
    bool same = last.known;
    for (int i = 0; i < kCount; ++i) {
        lengths[i] = now[i] != nullptr ? std::strlen(now[i]) : 0;
        if (!same) continue;
        if (now[i] == nullptr)
            same = last.lengths[i] == kAbsent;
        else
            same = lengths[i] < kRoom && last.lengths[i] == lengths[i] &&
                   std::memcmp(last.values[i], now[i], lengths[i]) == 0;
    }
    if (same) return last.isUTF8;
    const bool isUTF8 = scratchFactor(applicationTextEncoding()) == 3;
    bool fits = true;
    for (int i = 0; i < kCount; ++i) {
        if (now[i] == nullptr) {
            last.lengths[i] = kAbsent;
        } else if (lengths[i] < kRoom) {
            std::memcpy(last.values[i], now[i], lengths[i]);
            last.lengths[i] = static_cast<unsigned char>(lengths[i]);
        } else {
            fits = false;
        }
    }
    last.isUTF8 = isUTF8;
    last.known = fits;
    return isUTF8;
}

unsigned scratchFactor(const std::string& encoding) {
    const std::string c = canonical(encoding);
    if (c == "utf8") return 3;

    static const char* const kDoubleByte[] = {
        "shiftjis", "sjis",    "csshiftjis", "mskanji", "cp932",      "windows31j",
        "euckr",    "cseuckr", "cp949",      "uhc",     "big5",       "csbig5",
        "cp950",    "gbk",     "cp936",      "ms936",   "windows936",
    };
    for (const char* name : kDoubleByte)
        if (c == name) return 2;

    // Families whose every character is one byte. Anything not listed gets the generous 4.
    static const char* const kSingleByte[] = {
        "ascii",     "usascii",     "ansix341968", "iso646us", "us",     "csascii",
        "macintosh", "csmacintosh", "cp437",       "ibm437",   "tis620",
    };
    for (const char* name : kSingleByte)
        if (c == name) return 1;
    static const char* const kSingleBytePrefixes[] = {
        "iso8859", "latin", "cp125", "windows125", "mac", "koi8", "cp8", "ibm8",
    };
    for (const char* prefix : kSingleBytePrefixes)
        if (startsWith(c, prefix)) return 1;
    return 4;
}

TextConverter::TextConverter(const std::string& toEncoding, const std::string& fromEncoding)
    : handle_(nullptr) {
    // Characters without an exact mapping in the target are transliterated (or become "?")
    // instead of stopping the conversion; a name that already carries "//" options is kept.
    std::string target = toEncoding;
    if (target.find("//") == std::string::npos) target += "//TRANSLIT";
    iconv_t cd = iconv_open(target.c_str(), fromEncoding.c_str());
    if (cd != reinterpret_cast<iconv_t>(-1)) handle_ = cd;
}

TextConverter::~TextConverter() {
    if (handle_ != nullptr) iconv_close(static_cast<iconv_t>(handle_));
}

bool TextConverter::ok() const { return handle_ != nullptr; }

int32_t TextConverter::convert(const unsigned char* in, size_t inCount, unsigned char* out,
                               size_t outCapacity, size_t* written) {
    *written = 0;
    if (handle_ == nullptr) return kTextStatusFailed;
    iconv_t cd = static_cast<iconv_t>(handle_);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // every call starts in the initial state

    // iconv's interface is not const-correct; it only reads the input.
    char* src = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
    size_t srcLeft = inCount;
    char* dst = reinterpret_cast<char*>(out);
    size_t dstLeft = outCapacity;
    if (dst == nullptr) dstLeft = 0;

    int32_t status = kTextStatusOK;
    const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    if (r == static_cast<size_t>(-1)) {
        status = errno == E2BIG ? kTextStatusOutputFull : kTextStatusFailed;
    } else {
        if (r > 0) status = kTextStatusFallbackUsed;
        // A stateful target (ISO-2022-JP) ends with the sequence that returns to the initial
        // shift state; it has to fit too.
        if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1))
            status = errno == E2BIG ? kTextStatusOutputFull : kTextStatusFailed;
    }
    *written = outCapacity - dstLeft;
    if (out == nullptr) *written = 0;
    return status;
}

}  // namespace oobe_platform
