/* SPDX-License-Identifier: MIT */
// command_line.h -- the command line of ldct: commands, options, operands and help texts.
// Parsing never prints or exits; it returns a description of what was asked, or the
// usage error in words, and main decides what to do with it.
#ifndef LDCT_COMMAND_LINE_H
#define LDCT_COMMAND_LINE_H

#include <cstdint>
#include <string>
#include <vector>

namespace ldct {

enum class Command { None, Lookup, Dump, Check, Compile, Compare, Stats, ExportPo, ImportPo };

// The forms `compile --format` can write.
enum class OutputFormat { TextUtf16LE, TextUtf16BE, TextUtf8, V10, V15, V20, V21, V30 };

struct Invocation {
    Command command = Command::None;
    bool help = false;         // --help: print the help of `command` (or of the tool)
    bool version = false;      // --version: print the version of the tool
    bool hashTable = false;    // --hash-table: read into the hash-table store
    bool json = false;         // dump, compare and stats --json
    bool strict = false;       // check and compile --strict
    bool hasEncoding = false;  // lookup --encoding given
    uint32_t useUTF8 = 0;      // its value: 1 for utf8, 0 for app
    OutputFormat format = OutputFormat::TextUtf8;
    bool bigEndian = false;             // compile --big-endian (2.1 only)
    bool utf8Values = false;            // compile --utf8-values (1.0 and 1.5 only)
    std::string dictionary;             // DICT (IN for compile)
    std::vector<std::string> also;      // --also FILE, in the order given
    std::vector<std::string> literals;  // lookup LITERAL...
    std::string output;                 // compile OUT
    // compare BASE OTHER... and stats DICT...: the dictionaries in order, each with the
    // --also files that belong to it (those given after it and before the next one; those
    // given before the first belong to the first).
    struct Layered {
        std::string path;
        std::vector<std::string> also;
    };
    std::vector<Layered> dictionaries;
    std::string base;  // stats --base FILE
    // --input-encoding NAME: the encoding of multibyte text (any name iconv knows); empty
    // for the application's text encoding.
    std::string inputEncoding;
    std::string translation;  // export-po --translation FILE
    std::string language;     // export-po --language TAG
    bool useFuzzy = false;    // import-po --use-fuzzy
};

struct ParseResult {
    Invocation invocation;
    std::string error;  // empty when the command line is usable
};

// Parses argv[1..argc-1].
ParseResult parseCommandLine(int argc, const char* const* argv);

// "lookup", "dump", ... ; "ldct" for Command::None.
const char* commandName(Command command);

// The help text of a command, or of the tool for Command::None.
const char* helpText(Command command);

// The name of a format as the command line spells it ("text-utf16le", "2.1", ...).
const char* formatName(OutputFormat format);

}  // namespace ldct

#endif  // LDCT_COMMAND_LINE_H
