/* SPDX-License-Identifier: MIT */
// tool.h -- what the commands of ldct share: exit statuses, messages, standard output and
// the reading of a dictionary's files (main.cpp), and the commands of compare.cpp.
#ifndef LDCT_TOOL_H
#define LDCT_TOOL_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "dictionary_session.h"
#include "dictwriter.h"
#include "input_file.h"
#include "text_lint.h"

namespace ldct {

constexpr int kExitValid = 0;
constexpr int kExitInvalid = 1;  // read but invalid; for compare: something differs
constexpr int kExitTrouble = 2;  // usage error, a file not opened or written, out of memory

// Writes bytes to standard output as they are.
void writeOut(const std::string& bytes);
// "ldct COMMAND: TEXT" on standard error.
void message(const Invocation& inv, const std::string& text);
int validityStatus(const DictionarySession& dict);

// Opens every one of `paths` ("-" once at most); false, with a message, at the first that
// cannot be opened.
bool openInputs(const Invocation& inv, const std::vector<std::string>& paths,
                std::vector<std::unique_ptr<InputFile>>& inputs);
// What went wrong in one file beyond the lines `lint` reported.
std::string problemLines(const FileRead& read, const LintCounts& lint);
// Reads the inputs into `dict` in order; with tellProblems, the rejected and unconvertible
// lines of each file go to standard error with their numbers.
std::vector<FileRead> readAll(const Invocation& inv, DictionarySession& dict,
                              const std::vector<std::unique_ptr<InputFile>>& inputs,
                              bool tellProblems);

// Records in `registry` the keys that lookups of the compiled file `input` give on its
// own, as defined by file `fileIndex` (line 0); calls definedBefore for each key that an
// earlier file defined. With `takes`, only the entries it accepts are recorded.
void recordCompiledKeys(const InputFile& input, std::size_t fileIndex, bool fastArray,
                        KeyRegistry& registry,
                        const std::function<void(const std::string&, const KeyRegistry::Place&)>&
                            definedBefore,
                        const std::function<bool(const ListedEntry&)>& takes = nullptr);

// What check found in the files of one dictionary.
struct CheckTally {
    unsigned long warnings = 0;
    unsigned long errors = 0;  // lines the library stopped reading at
    unsigned long rejected = 0;
};
// Reads the inputs into `dict` in order, as check reports them: the form of each file
// (with `formLines`), then its rejected lines, errors and warnings, each line to `emit`.
// `afterReads`, if given, runs once the last file is read, before the report of that file
// is done. Without `formLines`, a text file's report is made on a thread of its own while
// the library reads the file (and while `afterReads` runs): `emit` must then take lines
// from another thread, and `afterReads` must emit nothing.
CheckTally checkInputs(const Invocation& inv, DictionarySession& dict,
                       const std::vector<std::unique_ptr<InputFile>>& inputs, bool formLines,
                       const std::function<void(const std::string&)>& emit,
                       const std::function<void()>& afterReads = nullptr);

// Writes `entries` to inv.output in inv.format (with --big-endian and --utf8-values) through
// a temporary file renamed into place, the bytes going there as they are made; a status,
// with a message on failure.
int writeDictionary(const Invocation& inv, const std::vector<dictwriter::Entry>& entries,
                    const std::string& headerText);
int writeDictionary(const Invocation& inv, const std::vector<dictwriter::EntryView>& entries,
                    const std::string& headerText);

// compare BASE OTHER... and stats DICT... (compare.cpp).
int runCompare(const Invocation& inv);
int runStats(const Invocation& inv);

// export-po BASE OUT (po_export.cpp) and import-po IN.po OUT (po_import.cpp).
int runExportPo(const Invocation& inv);
int runImportPo(const Invocation& inv);

}  // namespace ldct

#endif  // LDCT_TOOL_H
