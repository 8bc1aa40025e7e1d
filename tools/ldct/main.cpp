// SPDX-License-Identifier: MIT
// main.cpp -- ldct, the dictionary tool for the people who author string dictionaries:
// looks literals up, lists entries, checks files and converts between the text and
// compiled forms (and, in po_export.cpp and po_import.cpp, to and from gettext PO files).
// Exit status: 0 valid, 1 read but invalid, 2 usage or file error.
#include <iconv.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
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
    // A key held twice (a 2.x block appended over a file that has it) is dumped once, with
    // the value lookups give: two lines would read back with the later one answering.
    std::vector<std::pair<std::string, std::size_t>> repeated;
    const std::vector<ListedEntry> entries = dict.distinctEntries(&repeated);
    for (const auto& key : repeated)
        message(inv, "warning: key " + shownKey(key.first) + " is held " +
                         std::to_string(key.second) +
                         " times; it is listed once, with the value a lookup of it gives");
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

}  // namespace

namespace {

// One piece of work on a thread of its own: finish() waits for it and passes on what it
// threw. Work that cannot have a thread runs on the caller's, at start(). A thread still
// running when its owner goes (the caller's side threw) is waited for.
class BesideThread {
public:
    BesideThread() = default;
    BesideThread(const BesideThread&) = delete;
    BesideThread& operator=(const BesideThread&) = delete;
    ~BesideThread() {
        if (thread_.joinable()) thread_.join();
    }
    void start(std::function<void()> work) {
        work_ = std::move(work);
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            run();
        }
    }
    void finish() {
        if (thread_.joinable()) thread_.join();
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

private:
    void run() {
        try {
            work_();
        } catch (...) {
            failure_ = std::current_exception();
        }
    }
    std::function<void()> work_;
    std::thread thread_;
    std::exception_ptr failure_;
};

}  // namespace

// Reads the inputs into `dict` in order, as check reports them: the form of each file
// (with `formLines`), then its rejected lines, errors and warnings, each line to `emit`.
CheckTally checkInputs(const Invocation& inv, DictionarySession& dict,
                       const std::vector<std::unique_ptr<InputFile>>& inputs, bool formLines,
                       const std::function<void(const std::string&)>& emit,
                       const std::function<void()>& afterReads) {
    auto fileName = [&inputs](std::size_t index) { return inputs[index]->name(); };
    KeyRegistry registry;
    CheckTally tally;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const InputFile& input = *inputs[i];
        LintOptions options;
        options.fileIndex = i;
        options.crossFileDuplicates = inv.strict;
        options.encodingNamed = !inv.inputEncoding.empty();
        LintCounts lint;
        // The report of a text file reads the file again on its own and needs nothing of
        // the library's read but that the file is text, which its first bytes tell (and a
        // text read leaves the store in use as it is): so, when no form line has to come
        // before it, it is made on a thread of its own meanwhile.
        BesideThread linting;
        const bool lintBeside = !formLines && dict.readsAsText(input);
        if (lintBeside) {
            options.fastArrayStore = dict.usesFastArray();
            // Keys of earlier files count only for --strict.
            if (!inv.strict) registry.clear();
            linting.start([&] { lint = lintText(input, options, registry, fileName, emit); });
        }
        FileRead read;
        {
            std::unique_ptr<std::istream> stream = input.stream();
            read = dict.read(input.name(), *stream);
        }
        if (afterReads && i + 1 == inputs.size()) afterReads();
        linting.finish();
        if (formLines) emit(read.path + ": " + read.form);
        if (lintBeside) {
            // Made above, beside the read.
        } else if (read.text) {
            options.fastArrayStore = dict.usesFastArray();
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
        tally.warnings += lint.warnings;
        tally.errors += lint.errors;
        tally.rejected += lint.rejectedLines;
        std::string problems = problemLines(read, lint);
        while (!problems.empty()) {
            const std::size_t end = problems.find('\n');
            emit(problems.substr(0, end));
            problems.erase(0, end == std::string::npos ? end : end + 1);
        }
    }
    return tally;
}

namespace {

int runCheck(const Invocation& inv, DictionarySession& dict,
             const std::vector<std::unique_ptr<InputFile>>& inputs) {
    const CheckTally tally = checkInputs(inv, dict, inputs, true,
                                         [](const std::string& line) { writeOut(line + "\n"); });
    const ReachableEntries reachable = dict.reachableEntries();
    unsigned long emptyValues = 0;
    for (const ListedEntry& entry : reachable.entries)
        if (entry.value.empty()) ++emptyValues;
    // The keys that dump, stats and compare list. The store may count more: entries of a key
    // that a later entry hides (a 1.x table layered over others), or one of the empty key,
    // which the fast-array store keeps but never lists or finds.
    std::string keys = std::to_string(reachable.entries.size());
    const long stored = dict.numKeys();
    if (stored >= 0 && static_cast<unsigned long>(stored) != reachable.entries.size())
        keys += " (the store holds " + std::to_string(stored) + " entries, of which lookups give " +
                std::to_string(reachable.entries.size()) +
                ": the others are earlier entries of a key or the empty key's)";
    writeOut("keys: " + keys + ", empty values: " + std::to_string(emptyValues) +
             ", warnings: " + std::to_string(tally.warnings) +
             (tally.errors ? ", errors: " + std::to_string(tally.errors) : std::string()) +
             ", rejected lines: " + std::to_string(tally.rejected) + "\n");
    writeOut(std::string("valid: ") + (dict.isValid() ? "yes" : "no") + "\n");
    if (!dict.isValid()) return kExitInvalid;
    return inv.strict && tally.warnings > 0 ? kExitInvalid : kExitValid;
}

void writeFormat(std::ostream& out, const std::vector<dictwriter::EntryView>& entries,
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

// `reachable`: the dictionary's reachableViews, made already when it is valid.
int runCompile(const Invocation& inv, DictionarySession& dict, unsigned long warnings,
               const ReachableViews& reachable) {
    if (!dict.isValid()) {
        message(inv, "'" + inv.dictionary + "'" + (inv.also.empty() ? "" : " with --also files") +
                         " is not a valid dictionary; '" + inv.output + "' was not written");
        return kExitInvalid;
    }
    for (const UnreachableEntry& entry : reachable.leftOut)
        message(inv, "warning: left out an entry of key " + shownKey(entry.key) + " (value " +
                         jsonString(entry.value) + "): " + leftOutReason(entry));
    warnings += reachable.leftOut.size();
    if (inv.strict && warnings > 0) {
        message(inv, "'" + inv.dictionary + "'" + (inv.also.empty() ? "" : " with --also files") +
                         " has " +
                         (warnings == 1 ? std::string("1 warning")
                                        : std::to_string(warnings) + " warnings") +
                         " (above); with --strict '" + inv.output + "' was not written");
        return kExitInvalid;
    }
    return writeDictionary(inv, reachable.entries, dict.headerText());
}

}  // namespace

int writeDictionary(const Invocation& inv, const std::vector<dictwriter::Entry>& entries,
                    const std::string& headerText) {
    return writeDictionary(inv, dictwriter::viewsOf(entries), headerText);
}

int writeDictionary(const Invocation& inv, const std::vector<dictwriter::EntryView>& entries,
                    const std::string& headerText) {
    // The fast-array forms take a key of length 0 for a deleted entry: an empty key (which
    // the hash-table store holds and finds) would be written and then never found.
    if (inv.format == OutputFormat::V20 || inv.format == OutputFormat::V21) {
        for (const dictwriter::EntryView& entry : entries) {
            if (!entry.key.empty()) continue;
            message(inv, std::string("cannot write the dictionary as ") + formatName(inv.format) +
                             ": the fast-array forms cannot hold the empty key (value " +
                             jsonString(std::u16string(entry.value)) + "); '" + inv.output +
                             "' was not written");
            return kExitTrouble;
        }
    }
    // The writers check every entry before their first byte, and the bytes go into a
    // temporary file as they are made (no copy of the file is held).
    std::string error;
    bool written = false;
    try {
        written = replaceFileWith(
            inv.output, [&](std::ostream& out) { writeFormat(out, entries, inv, headerText); },
            error);
    } catch (const std::runtime_error& e) {
        message(inv, std::string("cannot write the dictionary as ") + formatName(inv.format) +
                         ": " + e.what() + "; '" + inv.output + "' was not written");
        return kExitTrouble;
    }
    if (!written) {
        message(inv, error);
        return kExitTrouble;
    }
    return kExitValid;
}

namespace {

const char* gCommandName = nullptr;

// Makes `name` the encoding multibyte text is read in, for the library and for the reports
// alike; false when iconv cannot convert from it.
bool useInputEncoding(const Invocation& inv, const std::string& name) {
    iconv_t probe = iconv_open("UTF-16LE", name.c_str());
    if (probe == reinterpret_cast<iconv_t>(-1)) {
        message(inv, "--input-encoding: iconv cannot convert from '" + name +
                         "' (iconv -l lists the names it knows)");
        return false;
    }
    iconv_close(probe);
    // The library reads the application's text encoding from this setting on every
    // conversion; this is set before any thread of ldct starts (compile's lookups), so it
    // reaches every read.
    if (setenv("QEV_TEXT_ENCODING", name.c_str(), 1) != 0) {
        message(inv, std::string("cannot set the input encoding: ") + std::strerror(errno));
        return false;
    }
    return true;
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
    if (inv.version) {
        std::fputs("ldct (OOBE launcher) " OOBELAUNCHER_VERSION_STRING "\n", stdout);
        return kExitValid;
    }
    if (inv.command != Command::None) gCommandName = commandName(inv.command);
    if (!inv.inputEncoding.empty() && !useInputEncoding(inv, inv.inputEncoding))
        return kExitTrouble;

    int status = kExitTrouble;
    if (inv.command == Command::Compare || inv.command == Command::Stats) {
        status = inv.command == Command::Compare ? runCompare(inv) : runStats(inv);
    } else if (inv.command == Command::ExportPo) {
        status = runExportPo(inv);
    } else if (inv.command == Command::ImportPo) {
        status = runImportPo(inv);
    } else {
        std::vector<std::string> paths{inv.dictionary};
        paths.insert(paths.end(), inv.also.begin(), inv.also.end());
        std::vector<std::unique_ptr<InputFile>> inputs;
        if (!openInputs(inv, paths, inputs)) return kExitTrouble;
        DictionarySession dict(!inv.hashTable);
        if (inv.command == Command::Check) {
            status = runCheck(inv, dict, inputs);
        } else if (inv.command == Command::Compile) {
            // The warnings check would print, on standard error. Only what lookups of the
            // input give is written, so OUT answers exactly the lookups IN answers: from
            // views of the dictionary's own store, which hold no copy of the values, found
            // while the report of the last file is still being made.
            ReachableViews reachable;
            const CheckTally tally = checkInputs(
                inv, dict, inputs, false,
                [](const std::string& line) { std::fputs((line + "\n").c_str(), stderr); },
                [&] {
                    if (dict.isValid()) reachable = dict.reachableViews();
                });
            status = runCompile(inv, dict, tally.warnings, reachable);
        } else {
            readAll(inv, dict, inputs, true);
            switch (inv.command) {
                case Command::Lookup:
                    status = runLookup(inv, dict);
                    break;
                case Command::Dump:
                    status = runDump(inv, dict);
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
