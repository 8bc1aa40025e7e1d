// SPDX-License-Identifier: MIT
// main.cpp -- ldct, the dictionary tool for the people who author string dictionaries:
// looks literals up, lists entries, checks files and converts between the text and
// compiled forms. Exit status: 0 valid, 1 read but invalid, 2 usage or file error.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "command_line.h"
#include "dictionary_session.h"
#include "dictwriter.h"
#include "input_file.h"
#include "oobelauncher_version.h"
#include "text_lint.h"
#include "text_output.h"
#include "tool.h"

namespace ldct {

void writeOut(const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

void message(const Invocation& inv, const std::string& text) {
    if (inv.command == Command::None)
        std::fprintf(stderr, "ldct: %s\n", text.c_str());
    else
        std::fprintf(stderr, "ldct %s: %s\n", commandName(inv.command), text.c_str());
}

namespace {

// A key shown in a message: quoted, with the escapes of JSON.
std::string shownKey(const std::string& key) { return jsonString(widenKey(key)); }

std::string utf8(const std::u16string& units) {
    std::string out;
    appendUtf8(out, units);
    return out;
}

}  // namespace

// Opens every input before anything is read, so a missing file gives no partial output.
bool openInputs(const Invocation& inv, const std::vector<std::string>& paths,
                std::vector<std::unique_ptr<InputFile>>& inputs) {
    bool stdinTaken = false;
    for (const std::string& name : paths) {
        // "-" is standard input, which can be read once.
        const bool isStdin = name == "-";
        if (isStdin && stdinTaken) {
            message(inv, "standard input ('-') can be read only once");
            return false;
        }
        stdinTaken = stdinTaken || isStdin;
        std::unique_ptr<InputFile> input(new InputFile);
        std::string error;
        if (!input->open(name, error)) {
            message(inv, "cannot open '" + name + "': " + error);
            return false;
        }
        inputs.push_back(std::move(input));
    }
    return true;
}

int validityStatus(const DictionarySession& dict) {
    return dict.isValid() ? kExitValid : kExitInvalid;
}

// The lines that say what went wrong in one file beyond what `lint` found: a read that
// stopped early, or an invalid dictionary for no reason a line shows.
std::string problemLines(const FileRead& read, const LintCounts& lint) {
    std::string out;
    if (!read.failure.empty() && !(read.conversionFailed && lint.conversionFailureFound))
        out += read.path + ": " + read.failure + "\n";
    if (read.madeInvalid && lint.rejectedLines == 0 && read.failure.empty())
        out += read.path + ": " +
               (read.text ? "the text made the dictionary invalid"
                          : "not a readable compiled dictionary (cut short, damaged, a value "
                            "that cannot be converted, or a version this library does not read)") +
               "\n";
    return out;
}

// Reads the files of one dictionary into `dict`, in order. Every command but check tells
// on standard error what a file's read refused; check writes its own report (runCheck).
std::vector<FileRead> readAll(const Invocation& inv, DictionarySession& dict,
                              const std::vector<std::unique_ptr<InputFile>>& inputs,
                              bool tellProblems) {
    std::vector<FileRead> reads;
    for (const std::unique_ptr<InputFile>& input : inputs) {
        {
            std::unique_ptr<std::istream> stream = input->stream();
            reads.push_back(dict.read(input->name(), *stream));
        }
        if (!tellProblems) continue;
        const FileRead& read = reads.back();
        LintCounts lint;
        if (read.text && (!dict.isValid() || read.conversionFailed)) {
            // The rejected lines and the line that could not be converted, with their
            // numbers, from a second read of the text.
            LintOptions options;
            options.warnings = false;
            options.fastArrayStore = dict.usesFastArray();
            KeyRegistry unused;
            lint = lintText(*input, options, unused, [](std::size_t) { return std::string(); },
                            [](const std::string& line) {
                                std::fputs((line + "\n").c_str(), stderr);
                            });
        }
        std::fputs(problemLines(read, lint).c_str(), stderr);
    }
    (void)inv;
    return reads;
}

// The keys of a compiled file on its own, for keys defined again across layered files.
void recordCompiledKeys(const InputFile& input, std::size_t fileIndex, bool fastArray,
                        KeyRegistry& registry,
                        const std::function<void(const std::string&, const KeyRegistry::Place&)>&
                            definedBefore,
                        const std::function<bool(const ListedEntry&)>& takes) {
    DictionarySession alone(fastArray);
    {
        std::unique_ptr<std::istream> stream = input.stream();
        alone.read(input.name(), *stream);
    }
    for (const ListedEntry& entry : alone.reachableEntries().entries) {
        if (takes && !takes(entry)) continue;
        KeyRegistry::Place before;
        if (registry.record(entry.key, KeyRegistry::Place{fileIndex, 0, std::u16string()},
                            before) &&
            before.file != fileIndex)
            definedBefore(entry.key, before);
    }
}


namespace {

// The key bytes a lookup literal's key stands for, spelled as dump prints keys: UTF-8 whose
// characters U+0000 to U+00FF are the bytes of the same value (a character above U+00FF
// keeps its low byte, as in a text dictionary). A key that is not valid UTF-8 is taken as
// the bytes it is.
std::string keyFromSpelling(const std::string& spelled) {
    std::u16string units;
    if (!decodeUtf8(spelled, units)) return spelled;
    // Each code unit keeps its low byte, as a text line's (a character above U+FFFF is two).
    std::string key;
    key.reserve(units.size());
    for (char16_t unit : units) key += static_cast<char>(unit & 0xFF);
    return key;
}

int runLookup(const Invocation& inv, DictionarySession& dict) {
    // Default texts are UTF-8 unless --encoding app.
    quarbit::EncodingInfo encoding{inv.hasEncoding ? inv.useUTF8 : 1u};
    int status = validityStatus(dict);
    for (const std::string& literal : inv.literals) {
        try {
            std::string value;
            // [$$$]KEY[=DEFAULT]; one or two dollar signs alone give the empty string, as
            // the library has it.
            if (!literal.empty() && literal[0] == '$' && literal.compare(0, 3, "$$$") != 0) {
                value = dict.lookupUtf8(literal, &encoding);
            } else {
                const std::string body = literal.compare(0, 3, "$$$") == 0 ? literal.substr(3)
                                                                          : literal;
                const std::size_t eq = body.find('=');
                const std::string key = keyFromSpelling(body.substr(0, eq));
                value = dict.lookupKeyUtf8(
                    key, eq == std::string::npos ? std::string() : body.substr(eq + 1), &encoding);
            }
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

int runCheck(const Invocation& inv, DictionarySession& dict,
             const std::vector<std::unique_ptr<InputFile>>& inputs) {
    auto emit = [](const std::string& line) { writeOut(line + "\n"); };
    auto fileName = [&inputs](std::size_t index) { return inputs[index]->name(); };
    KeyRegistry registry;
    unsigned long warnings = 0, rejected = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const InputFile& input = *inputs[i];
        FileRead read;
        {
            std::unique_ptr<std::istream> stream = input.stream();
            read = dict.read(input.name(), *stream);
        }
        emit(read.path + ": " + read.form);
        LintCounts lint;
        if (read.text) {
            LintOptions options;
            options.fileIndex = i;
            options.fastArrayStore = dict.usesFastArray();
            options.crossFileDuplicates = inv.strict;
            // Keys of earlier files count only for --strict.
            if (!inv.strict) registry.clear();
            lint = lintText(input, options, registry, fileName, emit);
        } else if (inv.strict && read.form.compare(0, 8, "compiled") == 0) {
            recordCompiledKeys(input, i, !inv.hashTable, registry,
                               [&](const std::string& key, const KeyRegistry::Place& before) {
                                   ++lint.warnings;
                                   const std::string where =
                                       before.line ? inputs[before.file]->name() + ":" +
                                                         std::to_string(before.line)
                                                   : inputs[before.file]->name();
                                   emit(read.path + ": warning: key " + shownKeyBytes(key) +
                                        " is also defined in " + where);
                               });
        }
        warnings += lint.warnings;
        rejected += lint.rejectedLines;
        const std::string problems = problemLines(read, lint);
        if (!problems.empty()) writeOut(problems);
    }
    unsigned long emptyValues = 0;
    for (const ListedEntry& entry : dict.reachableEntries().entries)
        if (entry.value.empty()) ++emptyValues;
    writeOut("keys: " + std::to_string(dict.numKeys()) +
             ", empty values: " + std::to_string(emptyValues) +
             ", warnings: " + std::to_string(warnings) +
             ", rejected lines: " + std::to_string(rejected) + "\n");
    writeOut(std::string("valid: ") + (dict.isValid() ? "yes" : "no") + "\n");
    if (!dict.isValid()) return kExitInvalid;
    return inv.strict && warnings > 0 ? kExitInvalid : kExitValid;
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
        case OutputFormat::V30:
            dictwriter::writeCompiled30(out, entries);
            return;
    }
}

// Why an entry that the iteration lists is left out of a compiled output.
std::string leftOutReason(const UnreachableEntry& entry) {
    if (entry.shadowed) return "lookups of its key give another entry of that key";
    if (entry.key.find('=') != std::string::npos)
        return "its key holds an equals sign, which no lookup literal can hold";
    if (entry.key.find('\0') != std::string::npos)
        return "its key holds a NUL byte, which no lookup literal can hold";
    return "it is filed where lookups of its key do not look (a bucket its key does not hash "
           "to)";
}

int runCompile(const Invocation& inv, DictionarySession& dict) {
    if (!dict.isValid()) {
        message(inv, "'" + inv.dictionary + "'" + (inv.also.empty() ? "" : " with --also files") +
                         " is not a valid dictionary; '" + inv.output + "' was not written");
        return kExitInvalid;
    }
    // Only what lookups of the input give, so OUT answers exactly the lookups IN answers.
    const ReachableEntries reachable = dict.reachableEntries();
    for (const UnreachableEntry& entry : reachable.leftOut)
        message(inv, "warning: left out an entry of key " + shownKey(entry.key) + " (value " +
                         jsonString(entry.value) + "): " + leftOutReason(entry));
    std::vector<dictwriter::Entry> entries;
    entries.reserve(reachable.entries.size());
    for (const ListedEntry& entry : reachable.entries) {
        dictwriter::Entry out;
        out.key = entry.key;
        out.value = entry.value;
        entries.push_back(std::move(out));
    }
    // The fast-array forms take a key of length 0 for a deleted entry: an empty key (which
    // the hash-table store holds and finds) would be written and then never found.
    if (inv.format == OutputFormat::V20 || inv.format == OutputFormat::V21) {
        for (const dictwriter::Entry& entry : entries) {
            if (!entry.key.empty()) continue;
            message(inv, std::string("cannot write the dictionary as ") + formatName(inv.format) +
                             ": the fast-array forms cannot hold the empty key (value " +
                             jsonString(entry.value) + "); '" + inv.output + "' was not written");
            return kExitTrouble;
        }
    }
    std::ostringstream bytes(std::ios::binary);
    try {
        writeFormat(bytes, entries, inv, dict.headerText());
    } catch (const std::runtime_error& e) {
        // A string stream fails only when its buffer cannot grow: that is out of memory,
        // not a dictionary the form cannot hold.
        if (bytes.bad()) throw std::bad_alloc();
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

const char* gCommandName = nullptr;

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
    if (inv.version) {
        std::fputs("ldct (OOBE launcher) " OOBELAUNCHER_VERSION_STRING "\n", stdout);
        return kExitValid;
    }
    if (inv.command != Command::None) gCommandName = commandName(inv.command);

    int status = kExitTrouble;
    if (inv.command == Command::Compare || inv.command == Command::Stats) {
        status = inv.command == Command::Compare ? runCompare(inv) : runStats(inv);
    } else {
        std::vector<std::string> paths{inv.dictionary};
        paths.insert(paths.end(), inv.also.begin(), inv.also.end());
        std::vector<std::unique_ptr<InputFile>> inputs;
        if (!openInputs(inv, paths, inputs)) return kExitTrouble;
        DictionarySession dict(!inv.hashTable);
        if (inv.command == Command::Check) {
            status = runCheck(inv, dict, inputs);
        } else {
            readAll(inv, dict, inputs, true);
            switch (inv.command) {
                case Command::Lookup:
                    status = runLookup(inv, dict);
                    break;
                case Command::Dump:
                    status = runDump(inv, dict);
                    break;
                case Command::Compile:
                    status = runCompile(inv, dict);
                    break;
                default:
                    break;
            }
        }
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
        // What was written so far stays; running out of memory says nothing of the
        // dictionary, so it is no "invalid" but a failure of its own.
        std::fflush(stdout);
        std::fprintf(stderr, "ldct%s%s: out of memory\n", ldct::gCommandName ? " " : "",
                     ldct::gCommandName ? ldct::gCommandName : "");
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "ldct%s%s: %s\n", ldct::gCommandName ? " " : "",
                     ldct::gCommandName ? ldct::gCommandName : "", e.what());
    }
    return 2;
}
