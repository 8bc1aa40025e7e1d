// main.cpp -- ldct, the dictionary tool for the people who author string dictionaries:
// looks literals up, lists entries, checks files and converts between the text and
// compiled forms. Exit status: 0 valid, 1 read but invalid, 2 usage or file error.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "atomic_file.h"
#include "command_line.h"
#include "dictionary_session.h"
#include "dictwriter.h"
#include "text_output.h"

namespace ldct {
namespace {

constexpr int kExitValid = 0;
constexpr int kExitInvalid = 1;
constexpr int kExitTrouble = 2;  // usage error, or a file that cannot be opened or written

void writeOut(const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

void message(const Invocation& inv, const std::string& text) {
    if (inv.command == Command::None)
        std::fprintf(stderr, "ldct: %s\n", text.c_str());
    else
        std::fprintf(stderr, "ldct %s: %s\n", commandName(inv.command), text.c_str());
}

// A key shown in a message: quoted, with the escapes of JSON.
std::string shownKey(const std::string& key) { return jsonString(widenKey(key)); }

std::string utf8(const std::u16string& units) {
    std::string out;
    appendUtf8(out, units);
    return out;
}

// Opens every input before anything is read, so a missing file gives no partial output.
bool openInputs(const Invocation& inv, std::vector<std::string>& paths,
                std::vector<std::unique_ptr<std::ifstream>>& streams) {
    paths.push_back(inv.dictionary);
    paths.insert(paths.end(), inv.also.begin(), inv.also.end());
    bool stdinTaken = false;
    for (const std::string& name : paths) {
        // "-" is standard input, which can be read once.
        const bool isStdin = name == "-";
        if (isStdin && stdinTaken) {
            message(inv, "standard input ('-') can be read only once");
            return false;
        }
        stdinTaken = stdinTaken || isStdin;
        const std::string path = isStdin ? "/dev/stdin" : name;
        struct stat info;
        if (::stat(path.c_str(), &info) != 0) {
            message(inv, "cannot open '" + name + "': " + std::strerror(errno));
            return false;
        }
        // A directory opens as a stream that reads nothing, which would pass for an empty
        // dictionary. Pipes are fine: the reader does not need to seek.
        if (S_ISDIR(info.st_mode)) {
            message(inv, "cannot open '" + name + "': it is a directory");
            return false;
        }
        std::unique_ptr<std::ifstream> stream(new std::ifstream(path, std::ios::binary));
        if (!stream->is_open()) {
            message(inv, "cannot open '" + name + "': " + std::strerror(errno));
            return false;
        }
        streams.push_back(std::move(stream));
    }
    return true;
}

int validityStatus(const DictionarySession& dict) {
    return dict.isValid() ? kExitValid : kExitInvalid;
}

// What went wrong in each file, one line each, as FILE:LINE: for rejected lines.
std::string problemLines(const std::vector<FileRead>& reads) {
    std::string out;
    for (const FileRead& read : reads) {
        for (const RejectedLine& line : read.rejected)
            out += read.path + ":" + std::to_string(line.lineNumber) +
                   ": rejected line: " + utf8(line.text) + "\n";
        if (!read.failure.empty()) out += read.path + ": " + read.failure + "\n";
        if (read.madeInvalid && read.rejected.empty() && read.failure.empty())
            out +=
                read.path + ": " +
                (read.text ? "the text made the dictionary invalid"
                           : "not a readable compiled dictionary (cut short, damaged, a value "
                             "that cannot be converted, or a version this library does not read)") +
                "\n";
    }
    return out;
}

int runLookup(const Invocation& inv, DictionarySession& dict) {
    quarbit::EncodingInfo encoding{inv.useUTF8};
    const quarbit::EncodingInfo* info = inv.hasEncoding ? &encoding : nullptr;
    int status = validityStatus(dict);
    for (const std::string& literal : inv.literals) {
        try {
            std::string value = dict.lookupUtf8(literal, info);
            value += '\n';
            writeOut(value);
        } catch (const std::runtime_error& e) {
            std::fflush(stdout);
            message(inv, "literal '" + literal + "': " + e.what());
            status = kExitTrouble;
        }
    }
    return status;
}

int runDump(const Invocation& inv, DictionarySession& dict) {
    const std::vector<ListedEntry> entries = dict.entries();
    std::string out;
    if (inv.json) {
        out += "{";
        bool first = true;
        for (const ListedEntry& entry : entries) {
            out += first ? "\n  " : ",\n  ";
            first = false;
            out += jsonString(widenKey(entry.key));
            out += ": ";
            out += jsonString(entry.value);
        }
        out += first ? "}\n" : "\n}\n";
        writeOut(out);
        return validityStatus(dict);
    }
    for (const ListedEntry& entry : entries) {
        const std::string problem = dictwriter::textKeyProblem(entry.key);
        if (!problem.empty())
            message(inv, "key " + shownKey(entry.key) +
                             " cannot be read back from the text form: it holds " + problem);
        out += utf8(textLine(entry.key, entry.value));
    }
    writeOut(out);
    return validityStatus(dict);
}

int runCheck(DictionarySession& dict, const std::vector<FileRead>& reads) {
    std::string out;
    for (const FileRead& read : reads) out += read.path + ": " + read.form + "\n";
    out += problemLines(reads);
    out += "keys: " + std::to_string(dict.numKeys()) + "\n";
    out += std::string("valid: ") + (dict.isValid() ? "yes" : "no") + "\n";
    writeOut(out);
    return validityStatus(dict);
}

// Each key once, in the order the iteration first yields it, with the value found there:
// that is the value a lookup of the key gives, so the compiled file answers as the input.
std::vector<dictwriter::Entry> distinctEntries(const std::vector<ListedEntry>& listed) {
    std::vector<dictwriter::Entry> entries;
    std::unordered_set<std::string> seen;
    for (const ListedEntry& entry : listed) {
        if (!seen.insert(entry.key).second) continue;
        dictwriter::Entry out;
        out.key = entry.key;
        out.value = entry.value;
        entries.push_back(std::move(out));
    }
    return entries;
}

void writeFormat(std::ostream& out, const std::vector<dictwriter::Entry>& entries,
                 const Invocation& inv, const std::string& headerText) {
    dictwriter::FastArrayOptions fastArray;
    fastArray.headerText = headerText;  // kept from a 2.x input, as nothing interprets it
    switch (inv.format) {
        case OutputFormat::TextUtf16LE:
            dictwriter::writeText(out, entries, dictwriter::TextForm::Utf16LE);
            return;
        case OutputFormat::TextUtf16BE:
            dictwriter::writeText(out, entries, dictwriter::TextForm::Utf16BE);
            return;
        case OutputFormat::TextUtf8:
            dictwriter::writeText(out, entries, dictwriter::TextForm::Utf8);
            return;
        case OutputFormat::V10:
            dictwriter::writeCompiled10(out, entries, inv.utf8Values);
            return;
        case OutputFormat::V15:
            dictwriter::writeCompiled15(out, entries, inv.utf8Values);
            return;
        case OutputFormat::V20:
            fastArray.minor = 0;
            dictwriter::writeCompiled2x(out, entries, fastArray);
            return;
        case OutputFormat::V21:
            fastArray.minor = 1;
            fastArray.bigEndian = inv.bigEndian;
            dictwriter::writeCompiled2x(out, entries, fastArray);
            return;
    }
}

int runCompile(const Invocation& inv, DictionarySession& dict, const std::vector<FileRead>& reads) {
    if (!dict.isValid()) {
        std::fputs(problemLines(reads).c_str(), stderr);
        message(inv, "'" + inv.dictionary + "'" + (inv.also.empty() ? "" : " with --also files") +
                         " is not a valid dictionary; '" + inv.output + "' was not written");
        return kExitInvalid;
    }
    const std::vector<dictwriter::Entry> entries = distinctEntries(dict.entries());
    std::ostringstream bytes(std::ios::binary);
    try {
        writeFormat(bytes, entries, inv, dict.headerText());
    } catch (const std::runtime_error& e) {
        message(inv, std::string("cannot write the dictionary as ") + formatName(inv.format) +
                         ": " + e.what() + "; '" + inv.output + "' was not written");
        return kExitTrouble;
    }
    std::string error;
    if (!replaceFile(inv.output, bytes.str(), error)) {
        message(inv, error);
        return kExitTrouble;
    }
    return kExitValid;
}

int run(int argc, char** argv) {
    const ParseResult parsed = parseCommandLine(argc, argv);
    const Invocation& inv = parsed.invocation;
    if (!parsed.error.empty()) {
        message(inv, parsed.error);
        if (inv.command == Command::None)
            std::fputs("Try 'ldct --help'.\n", stderr);
        else
            std::fprintf(stderr, "Try 'ldct %s --help'.\n", commandName(inv.command));
        return kExitTrouble;
    }
    if (inv.help) {
        std::fputs(helpText(inv.command), stdout);
        return kExitValid;
    }

    std::vector<std::string> paths;
    std::vector<std::unique_ptr<std::ifstream>> streams;
    if (!openInputs(inv, paths, streams)) return kExitTrouble;

    DictionarySession dict(!inv.hashTable);
    std::vector<FileRead> reads;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        reads.push_back(dict.read(paths[i], *streams[i]));
        streams[i].reset();  // closes the file
    }

    int status = kExitTrouble;
    switch (inv.command) {
        case Command::Lookup:
            status = runLookup(inv, dict);
            break;
        case Command::Dump:
            status = runDump(inv, dict);
            break;
        case Command::Check:
            status = runCheck(dict, reads);
            break;
        case Command::Compile:
            status = runCompile(inv, dict, reads);
            break;
        case Command::None:
            break;
    }
    if (inv.command != Command::Check && inv.command != Command::Compile) {
        // A read that stopped early is told on standard error (check prints it in its report).
        std::fputs(problemLines(reads).c_str(), stderr);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        message(inv, std::string("cannot write standard output: ") + std::strerror(errno));
        return kExitTrouble;
    }
    return status;
}

}  // namespace
}  // namespace ldct

int main(int argc, char** argv) {
    try {
        return ldct::run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("ldct: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ldct: %s\n", e.what());
    }
    return 2;
}
