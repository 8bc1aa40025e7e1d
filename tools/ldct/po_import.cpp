// SPDX-License-Identifier: MIT
// po_import.cpp -- `ldct import-po`: the translations of a gettext PO file (msgctxt the key,
// msgstr the value) written as a dictionary in any form compile writes. The PO file is read
// with gettext's own PO library (libgettextpo), never by a parser of ours; an ldct built
// without it says so.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "text_output.h"
#include "tool.h"

#ifdef LDCT_HAVE_GETTEXTPO
#include <gettext-po.h>
#include <iconv.h>
#endif

// Under LeakSanitizer the PO library's own reading is not checked (see runImportPo).
#if defined(__SANITIZE_ADDRESS__)
#define LDCT_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define LDCT_LEAK_CHECKED 1
#endif
#endif
#if defined(LDCT_HAVE_GETTEXTPO) && defined(LDCT_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

namespace ldct {

#ifndef LDCT_HAVE_GETTEXTPO

int runImportPo(const Invocation& inv) {
    message(inv,
            "this ldct was built without PO support (gettext's libgettextpo); import-po is "
            "not available");
    return kExitTrouble;
}

#else

namespace {

// What the PO library reported, for the file being read. Its handler has no user data, and
// ldct reads one PO file per run.
struct Report {
    std::string shownName;  // the file as the user named it
    std::vector<std::string> errors;
};
Report* gReport = nullptr;

std::string place(std::size_t line) {
    std::string where = gReport->shownName;
    if (line != static_cast<std::size_t>(-1) && line != 0) where += ":" + std::to_string(line);
    return where;
}

std::string oneLine(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && s.back() == '\n') s.pop_back();
    for (char& c : s)
        if (c == '\n') c = ' ';
    return s;
}

void record(int severity, std::size_t line, const char* text) {
    const std::string lineText = place(line) + ": " +
                                 (severity == PO_SEVERITY_WARNING ? "warning: " : "error: ") +
                                 oneLine(text);
    if (severity == PO_SEVERITY_WARNING) {
        std::fprintf(stderr, "%s\n", lineText.c_str());
        return;
    }
    gReport->errors.push_back(lineText);
    if (severity == PO_SEVERITY_FATAL_ERROR) {
        // The library must not get control back after a fatal error. Nothing has been
        // written yet, so leaving here keeps OUT as it was.
        for (const std::string& e : gReport->errors) std::fprintf(stderr, "%s\n", e.c_str());
        std::fflush(stdout);
        std::exit(kExitTrouble);
    }
}

void onError(int severity, po_message_t, const char*, size_t line, size_t, int, const char* text) {
    record(severity, line, text);
}

void onError2(int severity, po_message_t, const char*, size_t line1, size_t, int, const char* text1,
              po_message_t, const char*, size_t line2, size_t, int, const char* text2) {
    std::string text = oneLine(text1);
    if (line2 != 0 && line2 != static_cast<std::size_t>(-1))
        text += " (" + oneLine(text2) + ": line " + std::to_string(line2) + ")";
    record(severity == PO_SEVERITY_FATAL_ERROR ? PO_SEVERITY_ERROR : severity, line1, text.c_str());
    if (severity == PO_SEVERITY_FATAL_ERROR) record(severity, line1, "cannot go on");
}

struct PoFile {
    po_file_t file = nullptr;
    ~PoFile() {
        if (file) po_file_free(file);
    }
};

struct Iterator {
    po_message_iterator_t it = nullptr;
    ~Iterator() {
        if (it) po_message_iterator_free(it);
    }
};

struct Converter {
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    ~Converter() {
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
};

// The lines where the entries that are not obsolete begin (their msgid keyword, where
// gettext places an entry), in file order, and the first domain directive. The library
// reports no line for an entry it accepted; once it has accepted the file, its entries are
// in the same order as these lines.
struct EntryLines {
    std::vector<std::size_t> msgid;
    std::size_t domain = 0;
};

EntryLines entryLines(std::istream& in) {
    EntryLines lines;
    std::string line;
    std::size_t number = 0;
    auto keyword = [](const std::string& text, std::size_t at, const char* word) {
        const std::size_t n = std::strlen(word);
        if (text.compare(at, n, word) != 0) return false;
        const char next = at + n < text.size() ? text[at + n] : ' ';
        return next == ' ' || next == '\t' || next == '"' || next == '\r';
    };
    while (std::getline(in, line)) {
        ++number;
        std::size_t at = 0;
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (keyword(line, at, "msgid")) lines.msgid.push_back(number);
        if (keyword(line, at, "domain") && lines.domain == 0) lines.domain = number;
    }
    return lines;
}

// The charset named in a PO header, or empty when it names none.
std::string headerCharset(const char* header) {
    if (!header) return std::string();
    char* field = po_header_field(header, "Content-Type");
    if (!field) return std::string();
    std::string value(field);
    std::free(field);
    const std::size_t at = value.find("charset=");
    if (at == std::string::npos) return std::string();
    std::size_t end = at + 8;
    while (end < value.size() && value[end] != ' ' && value[end] != ';' && value[end] != '\t')
        ++end;
    return value.substr(at + 8, end - at - 8);
}

// Converts `text` from the file's charset to UTF-8; false when it is not valid there.
bool toUtf8(iconv_t cd, const char* text, std::string& out) {
    out.clear();
    std::size_t left = std::strlen(text);
    char* in = const_cast<char*>(text);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char buffer[4096];
    while (left > 0) {
        char* dst = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t rc = iconv(cd, &in, &left, &dst, &room);
        out.append(buffer, dst);
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) return false;
    }
    char* dst = buffer;
    std::size_t room = sizeof buffer;
    if (iconv(cd, nullptr, nullptr, &dst, &room) == static_cast<std::size_t>(-1)) return false;
    out.append(buffer, dst);
    return true;
}

}  // namespace

int runImportPo(const Invocation& inv) {
    std::vector<std::unique_ptr<InputFile> > inputs;
    if (!openInputs(inv, {inv.dictionary}, inputs)) return kExitTrouble;
    const InputFile& input = *inputs[0];
    Report report;
    report.shownName = inv.dictionary == "-" ? "<stdin>" : inv.dictionary;
    gReport = &report;
    auto fail = [&](std::size_t line, const std::string& text) {
        std::fprintf(stderr, "%s: error: %s\n", place(line).c_str(), text.c_str());
        std::fprintf(stderr, "ldct import-po: '%s' was not written\n", inv.output.c_str());
        return kExitTrouble;
    };

    // The library reads a file by name; standard input has been copied to a file that the
    // descriptor names.
    const std::string path = "/dev/fd/" + std::to_string(input.descriptor());
    const po_xerror_handler handler{onError, onError2};
    PoFile po;
    {
#ifdef LDCT_LEAK_CHECKED
        // gettext 0.21's parser keeps the flag lists it builds for each entry, which
        // po_file_free does not free; what the library hands out is still checked.
        __lsan::ScopedDisabler libraryReading;
#endif
        po.file = po_file_read(path.c_str(), &handler);
    }
    if (!report.errors.empty() || !po.file) {
        for (const std::string& e : report.errors) std::fprintf(stderr, "%s\n", e.c_str());
        if (report.errors.empty())
            std::fprintf(stderr, "%s: error: the PO library could not read the file\n",
                         report.shownName.c_str());
        std::fprintf(stderr, "ldct import-po: '%s' was not written\n", inv.output.c_str());
        return kExitTrouble;
    }

    EntryLines lines;
    {
        std::unique_ptr<std::istream> stream = input.stream();
        lines = entryLines(*stream);
    }
    for (const char* const* domain = po_file_domains(po.file); *domain; ++domain)
        if (std::strcmp(*domain, "messages") != 0)
            return fail(lines.domain, std::string("a domain directive (\"") + *domain +
                                          "\"): a dictionary is one domain; give its entries "
                                          "without one");

    Iterator iterator;
    iterator.it = po_message_iterator(po.file, nullptr);
    // The entries that are not obsolete, with their lines.
    struct Active {
        po_message_t message;
        std::size_t line;
    };
    std::vector<Active> active;
    for (po_message_t m = po_next_message(iterator.it); m; m = po_next_message(iterator.it))
        if (!po_message_is_obsolete(m)) active.push_back({m, 0});
    const bool linesKnown = lines.msgid.size() == active.size();
    for (std::size_t i = 0; i < active.size() && linesKnown; ++i) active[i].line = lines.msgid[i];

    // The header names the charset of every string; without one the file must be ASCII,
    // as gettext has it for the template's "CHARSET".
    // The library hands out a copy of the header, which is ours to free.
    std::unique_ptr<char, void (*)(void*)> header(
        const_cast<char*>(po_file_domain_header(po.file, nullptr)), std::free);
    std::size_t headerLine = 0;
    for (const Active& a : active)
        if (!po_message_msgctxt(a.message) && po_message_msgid(a.message)[0] == '\0')
            headerLine = a.line;
    std::string charset = headerCharset(header.get());
    if (charset.empty() || charset == "CHARSET") charset = "ASCII";
    Converter converter;
    converter.cd = iconv_open("UTF-8", charset.c_str());
    if (converter.cd == reinterpret_cast<iconv_t>(-1))
        return fail(headerLine, "charset \"" + charset +
                                    "\" of the header cannot be converted (iconv does not know "
                                    "it)");

    std::vector<dictwriter::Entry> entries;
    std::unordered_map<std::string, std::size_t> lineOfKey;
    const bool textForm = inv.format == OutputFormat::TextUtf16LE ||
                          inv.format == OutputFormat::TextUtf16BE ||
                          inv.format == OutputFormat::TextUtf8;
    for (const Active& a : active) {
        po_message_t m = a.message;
        const char* context = po_message_msgctxt(m);
        const char* msgid = po_message_msgid(m);
        if (!context && msgid[0] == '\0') continue;  // the header
        std::string msgidText;
        if (!toUtf8(converter.cd, msgid, msgidText)) msgidText = msgid;
        if (!context)
            return fail(a.line, "an entry without msgctxt (msgid " +
                                    jsonString(decodeName(msgidText)) +
                                    "): the key of each entry is its msgctxt");
        if (po_message_msgid_plural(m))
            return fail(a.line, "an entry with msgid_plural: a dictionary has no plural forms");
        std::string contextText;
        if (!toUtf8(converter.cd, context, contextText))
            return fail(a.line, "msgctxt is not valid " + charset + " text");
        std::u16string units;
        if (!decodeUtf8(contextText, units))
            return fail(a.line, "msgctxt is not valid " + charset + " text");
        // The key is spelled as dump prints keys: each character U+0000 to U+00FF is the key
        // byte of the same value.
        std::string key;
        for (char16_t u : units) {
            if (u > 0xFF)
                return fail(a.line, "msgctxt " + jsonString(units) +
                                        " spells no key: its characters must be U+0000 to "
                                        "U+00FF, each one key byte, as dump prints keys");
            key += static_cast<char>(u);
        }
        if (key.find('=') != std::string::npos)
            return fail(a.line, "msgctxt " + jsonString(units) +
                                    " spells a key holding '=', which no lookup can find");
        if (textForm) {
            const std::string problem = dictwriter::textKeyProblem(key);
            if (!problem.empty())
                return fail(a.line, "msgctxt " + jsonString(units) +
                                        " spells a key the text form cannot hold: it holds " +
                                        problem);
        }
        const auto seen = lineOfKey.emplace(key, a.line);
        if (!seen.second)
            return fail(a.line, "key " + jsonString(units) + " again (first at line " +
                                    std::to_string(seen.first->second) +
                                    "): a dictionary holds one value per key");
        if (po_message_is_fuzzy(m) && !inv.useFuzzy) continue;
        const char* msgstr = po_message_msgstr(m);
        if (msgstr[0] == '\0') continue;  // untranslated: a host finds the base's text
        std::string valueText;
        std::u16string value;
        if (!toUtf8(converter.cd, msgstr, valueText) || !decodeUtf8(valueText, value))
            return fail(a.line, "msgstr is not valid " + charset + " text");
        dictwriter::Entry entry;
        entry.key = key;
        entry.value = value;
        entries.push_back(std::move(entry));
    }
    return writeDictionary(inv, entries, std::string());
}

#endif

}  // namespace ldct
