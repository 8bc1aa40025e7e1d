// command_line.cpp -- parsing of the ldct command line and the help texts of the tool.
#include "command_line.h"

#include <cstring>

namespace ldct {
namespace {

struct CommandSpelling {
    const char* name;
    Command command;
};
constexpr CommandSpelling kCommands[] = {
    {"lookup", Command::Lookup},
    {"dump", Command::Dump},
    {"check", Command::Check},
    {"compile", Command::Compile},
};

struct FormatSpelling {
    const char* name;
    OutputFormat format;
};
constexpr FormatSpelling kFormats[] = {
    {"text-utf16le", OutputFormat::TextUtf16LE},
    {"text-utf16be", OutputFormat::TextUtf16BE},
    {"text-utf8", OutputFormat::TextUtf8},
    {"1.0", OutputFormat::V10},
    {"1.5", OutputFormat::V15},
    {"2.0", OutputFormat::V20},
    {"2.1", OutputFormat::V21},
};

constexpr const char kToolHelp[] =
    "Usage: ldct COMMAND [OPTIONS] ARGUMENTS\n"
    "\n"
    "Reads, checks and converts Lexvana string dictionaries (text or compiled).\n"
    "\n"
    "Commands:\n"
    "  lookup   print the value of each lookup literal\n"
    "  dump     list every key with its value, as text lines or as JSON\n"
    "  check    report the form of each file, the number of keys, validity and the\n"
    "           rejected lines of text files\n"
    "  compile  read a dictionary in any form and write it in the form asked for\n"
    "\n"
    "DICT, IN and the files of --also may be '-' for standard input (once).\n"
    "\n"
    "Options every command takes:\n"
    "  --also FILE   read FILE into the same dictionary after DICT (repeatable, in\n"
    "                order), as a host layers an update over a base dictionary\n"
    "  --help        print the help of the command\n"
    "\n"
    "Run 'ldct COMMAND --help' for the options of one command.\n"
    "\n"
    "Exit status: 0 the dictionary is valid; 1 it was read but is invalid;\n"
    "2 usage error, or a file that cannot be opened or written.\n";

constexpr const char kLookupHelp[] =
    "Usage: ldct lookup [--hash-table] [--encoding utf8|app] [--also FILE]... DICT LITERAL...\n"
    "\n"
    "Reads DICT and prints the value of each LITERAL as UTF-8, one per line (a line\n"
    "feed after each), exactly as the dictionary holds it: accelerator markers (&)\n"
    "are not removed. A literal is [$$$]KEY[=DEFAULT]; a key that is missing gives its\n"
    "DEFAULT text with escapes resolved, or an empty line. The values are printed also\n"
    "when the dictionary is invalid.\n"
    "\n"
    "Options:\n"
    "  --hash-table         read into the hash-table store (default: fast-array store)\n"
    "  --encoding utf8|app  the encoding of the default texts: utf8 passes UTF-8, app\n"
    "                       the application's text encoding; without it no encoding\n"
    "                       is passed and each byte of a default text is one character\n"
    "  --also FILE          read FILE after DICT into the same dictionary (repeatable)\n"
    "  --                   everything after it is DICT or a LITERAL (for literals\n"
    "                       that start with '-')\n"
    "\n"
    "Exit status: 0 valid, 1 read but invalid, 2 usage error, file not opened, or a\n"
    "DEFAULT text that cannot be converted from its encoding (that LITERAL prints\n"
    "nothing, the others are printed).\n";

constexpr const char kDumpHelp[] =
    "Usage: ldct dump [--hash-table] [--json] [--also FILE]... DICT\n"
    "\n"
    "Reads DICT and lists every key in iteration order with its value, also when the\n"
    "dictionary is invalid. A key that the iteration yields twice is listed twice.\n"
    "\n"
    "As text (the default), one line per entry in the text dictionary form, UTF-8:\n"
    "    \"$$$KEY=VALUE\"\n"
    "with the value escaped so that reading the line back gives the same value:\n"
    "\\\" \\n \\r \\\\ ^^ and #{U+XXXX} for characters the form cannot hold as they are.\n"
    "\n"
    "With --json, one JSON object {\"KEY\": \"VALUE\", ...} in iteration order: each key\n"
    "byte becomes the character of the same value (byte E9 is U+00E9), values are\n"
    "UTF-8; a lone surrogate in a value is written as a \\uXXXX escape.\n"
    "\n"
    "Options:\n"
    "  --hash-table  read into the hash-table store (default: fast-array store)\n"
    "  --json        write JSON instead of text lines\n"
    "  --also FILE   read FILE after DICT into the same dictionary (repeatable)\n"
    "\n"
    "Exit status: 0 valid, 1 read but invalid, 2 usage error or file not opened.\n";

constexpr const char kCheckHelp[] =
    "Usage: ldct check [--hash-table] [--also FILE]... DICT\n"
    "\n"
    "Reads DICT and reports, for each file read, the form found (text UTF-16LE, text\n"
    "UTF-16BE or multibyte text; or compiled, with its version and byte order) and\n"
    "every rejected line of a text file as FILE:LINE: followed by the line's text;\n"
    "then the number of keys and whether the dictionary is valid.\n"
    "\n"
    "Options:\n"
    "  --hash-table  read into the hash-table store (default: fast-array store)\n"
    "  --also FILE   read FILE after DICT into the same dictionary (repeatable)\n"
    "\n"
    "Exit status: 0 valid, 1 read but invalid, 2 usage error or file not opened.\n";

constexpr const char kCompileHelp[] =
    "Usage: ldct compile --format FORMAT [--big-endian] [--utf8-values] [--also FILE]...\n"
    "                    IN OUT\n"
    "\n"
    "Reads IN (any form) and writes the dictionary to OUT in FORMAT. Each key is\n"
    "written once, with the value a lookup of it gives. OUT is written to a temporary\n"
    "file beside it and renamed into place, so a failed compile leaves OUT as it was.\n"
    "An invalid input is not compiled: its problems are listed and OUT is not written.\n"
    "The 2.x forms keep the header text of a 2.x input. Accelerator texts are not\n"
    "carried over.\n"
    "\n"
    "Formats:\n"
    "  text-utf16le  text, UTF-16 little-endian with a byte-order mark\n"
    "  text-utf16be  text, UTF-16 big-endian with a byte-order mark\n"
    "  text-utf8     text, UTF-8 without a byte-order mark\n"
    "  1.0           compiled hash-table form 1.0 (host byte order)\n"
    "  1.5           compiled hash-table form 1.5 (big-endian)\n"
    "  2.0           compiled fast-array form 2.0 (no byte-order byte)\n"
    "  2.1           compiled fast-array form 2.1 (little-endian unless --big-endian)\n"
    "\n"
    "Options:\n"
    "  --format FORMAT  the form of OUT (required)\n"
    "  --big-endian     with 2.1: write big-endian data\n"
    "  --utf8-values    with 1.0 and 1.5: store values as UTF-8 (encoding byte 1)\n"
    "                   instead of UTF-16\n"
    "  --hash-table     read into the hash-table store (default: fast-array store)\n"
    "  --also FILE      read FILE after IN into the same dictionary (repeatable)\n"
    "\n"
    "Exit status: 0 compiled; 1 IN was read but is invalid (OUT not written);\n"
    "2 usage error, a file that cannot be opened, or OUT cannot be written.\n";

// Splits "--name=value" into name and value; returns false when there is no '='.
bool splitInlineValue(const std::string& arg, std::string& name, std::string& value) {
    const std::string::size_type eq = arg.find('=');
    if (eq == std::string::npos) return false;
    name = arg.substr(0, eq);
    value = arg.substr(eq + 1);
    return true;
}

class Parser {
public:
    Parser(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

    ParseResult run() {
        ParseResult result;
        Invocation& inv = result.invocation;
        if (argc_ < 2) {
            result.error = "no command given";
            return result;
        }
        const std::string first = argv_[1];
        if (first == "--help" || first == "-h") {
            inv.help = true;
            return result;
        }
        if (first == "help") {
            inv.help = true;
            if (argc_ > 2) {
                inv.command = lookupCommand(argv_[2]);
                if (inv.command == Command::None) {
                    inv.help = false;
                    result.error = "unknown command '" + std::string(argv_[2]) + "'";
                }
            }
            return result;
        }
        inv.command = lookupCommand(first);
        if (inv.command == Command::None) {
            result.error = first.compare(0, 1, "-") == 0
                               ? "the command comes first; unknown command '" + first + "'"
                               : "unknown command '" + first + "'";
            return result;
        }
        std::string error = parseArguments(inv);
        // --help anywhere wins over every other problem of the command line.
        if (inv.help) return result;
        if (error.empty()) error = checkOperands(inv);
        result.error = error;
        return result;
    }

private:
    static Command lookupCommand(const std::string& word) {
        for (const CommandSpelling& c : kCommands)
            if (word == c.name) return c.command;
        return Command::None;
    }

    // Fetches the value of an option that takes one, from "--name=value" or the next
    // argument.
    bool takeValue(int& i, bool hasInline, const std::string& inlineValue, const char* name,
                   std::string& value, std::string& error) {
        if (hasInline) {
            value = inlineValue;
            return true;
        }
        if (i + 1 >= argc_) {
            error = std::string("option ") + name + " needs a value";
            return false;
        }
        value = argv_[++i];
        return true;
    }

    std::string parseArguments(Invocation& inv) {
        std::string firstError;
        std::vector<std::string> operands;
        bool formatSeen = false;
        bool optionsEnded = false;
        for (int i = 2; i < argc_; ++i) {
            const std::string arg = argv_[i];
            if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
                operands.push_back(arg);
                continue;
            }
            if (arg == "--") {
                optionsEnded = true;
                continue;
            }
            std::string name = arg, inlineValue;
            const bool hasInline =
                arg.compare(0, 2, "--") == 0 && splitInlineValue(arg, name, inlineValue);
            std::string error;
            if (name == "--help" || name == "-h") {
                inv.help = true;
            } else if (name == "--also") {
                std::string value;
                if (takeValue(i, hasInline, inlineValue, "--also", value, error)) {
                    if (value.empty())
                        error = "option --also needs a file name";
                    else
                        inv.also.push_back(value);
                }
            } else if (name == "--hash-table" && !hasInline) {
                inv.hashTable = true;
            } else if (name == "--json" && !hasInline && inv.command == Command::Dump) {
                inv.json = true;
            } else if (name == "--encoding" && inv.command == Command::Lookup) {
                std::string value;
                if (takeValue(i, hasInline, inlineValue, "--encoding", value, error)) {
                    if (inv.hasEncoding)
                        error = "option --encoding given more than once";
                    else if (value == "utf8")
                        inv.useUTF8 = 1;
                    else if (value == "app")
                        inv.useUTF8 = 0;
                    else
                        error = "--encoding takes utf8 or app, not '" + value + "'";
                    inv.hasEncoding = true;
                }
            } else if (name == "--format" && inv.command == Command::Compile) {
                std::string value;
                if (takeValue(i, hasInline, inlineValue, "--format", value, error)) {
                    if (formatSeen) error = "option --format given more than once";
                    formatSeen = true;
                    bool known = false;
                    for (const FormatSpelling& f : kFormats) {
                        if (value == f.name) {
                            inv.format = f.format;
                            known = true;
                        }
                    }
                    if (!known && error.empty())
                        error = "unknown format '" + value +
                                "' (text-utf16le, text-utf16be, text-utf8, 1.0, 1.5, 2.0 or "
                                "2.1)";
                }
            } else if (name == "--big-endian" && !hasInline && inv.command == Command::Compile) {
                inv.bigEndian = true;
            } else if (name == "--utf8-values" && !hasInline && inv.command == Command::Compile) {
                inv.utf8Values = true;
            } else {
                error = "unknown option '" + arg + "'";
            }
            if (!error.empty() && firstError.empty()) firstError = error;
        }
        if (!firstError.empty()) return firstError;
        if (inv.command == Command::Compile) {
            if (!formatSeen) return "missing --format FORMAT";
            if (inv.bigEndian && inv.format != OutputFormat::V21)
                return "--big-endian goes with --format 2.1 only (text-utf16be is the "
                       "big-endian text form; 1.5 is always big-endian)";
            if (inv.utf8Values && inv.format != OutputFormat::V10 &&
                inv.format != OutputFormat::V15)
                return "--utf8-values goes with --format 1.0 or 1.5 only";
        }
        operands_ = operands;
        return std::string();
    }

    std::string checkOperands(Invocation& inv) {
        const std::vector<std::string>& ops = operands_;
        switch (inv.command) {
            case Command::Lookup:
                if (ops.empty())
                    return "missing DICT and LITERAL (lookup needs DICT and at least one LITERAL)";
                if (ops.size() < 2)
                    return "missing LITERAL (lookup needs at least one LITERAL after DICT)";
                inv.dictionary = ops[0];
                inv.literals.assign(ops.begin() + 1, ops.end());
                break;
            case Command::Dump:
            case Command::Check:
                if (ops.empty()) return "missing DICT";
                if (ops.size() > 1)
                    return "takes one DICT (further files go with --also); unexpected '" + ops[1] +
                           "'";
                inv.dictionary = ops[0];
                break;
            case Command::Compile:
                if (ops.size() < 2) return "missing IN or OUT (compile needs IN and OUT)";
                if (ops.size() > 2)
                    return "takes IN and OUT (further input goes with --also); unexpected '" +
                           ops[2] + "'";
                inv.dictionary = ops[0];
                inv.output = ops[1];
                break;
            case Command::None:
                break;
        }
        for (const std::string& op : ops)
            if (op.empty() && inv.command != Command::Lookup) return "empty file name";
        if (!inv.dictionary.empty() || inv.command == Command::None) return std::string();
        return "empty file name";
    }

    int argc_;
    const char* const* argv_;
    std::vector<std::string> operands_;
};

}  // namespace

ParseResult parseCommandLine(int argc, const char* const* argv) { return Parser(argc, argv).run(); }

const char* commandName(Command command) {
    for (const CommandSpelling& c : kCommands)
        if (c.command == command) return c.name;
    return "ldct";
}

const char* helpText(Command command) {
    switch (command) {
        case Command::Lookup:
            return kLookupHelp;
        case Command::Dump:
            return kDumpHelp;
        case Command::Check:
            return kCheckHelp;
        case Command::Compile:
            return kCompileHelp;
        case Command::None:
            break;
    }
    return kToolHelp;
}

const char* formatName(OutputFormat format) {
    for (const FormatSpelling& f : kFormats)
        if (f.format == format) return f.name;
    return "?";
}

}  // namespace ldct
