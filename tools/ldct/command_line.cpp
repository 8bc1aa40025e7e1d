// SPDX-License-Identifier: MIT
// command_line.cpp -- parsing of the ldct command line and the help texts of the tool.
#include "command_line.h"

#include <cstring>
#include <utility>

namespace ldct {
namespace {

// Turns argv into an Invocation, or into one error message, and supplies the help texts and
// spellings that go with it. The command word is looked up first, because it decides which options
// the argument scan accepts. The scan then sorts the remaining arguments into options and
// operands, checks that the options fit together, and leaves the operands for a last step that
// checks their number and gives them their roles. Two tables tie spellings to enum values and
// serve both directions, parsing and naming. An empty error string means success throughout.
struct CommandSpelling {
    const char* name;
    Command command;
};
// Searched from front to back in both directions, by name when parsing and by value in
// commandName, so a name or a value entered twice would answer with its first entry. Command::None
// has no entry, which lets it stand for "not found". A new command also needs a case in
// checkOperands and helpText, a line in kToolHelp, and a look at the option conditions in
// parseArguments: those written as "not ImportPo" accept it without a change.
constexpr CommandSpelling kCommands[] = {
    // clang-format off
    {"lookup", Command::Lookup},
    {"dump", Command::Dump},
    {"check", Command::Check},
    {"compile", Command::Compile},
    {"compare", Command::Compare},
    {"stats", Command::Stats},
    {"export-po", Command::ExportPo},
    {"import-po", Command::ImportPo},
    // clang-format on
};

// Pairs the word given to --format with its enum value. The names are string literals, which live
// as long as the program, so formatName can hand out the pointer itself.
struct FormatSpelling {
    const char* name;
    OutputFormat format;
};
// The spellings are compared whole and with case, so "V2.1" or "2.10" is no format. The list is
// repeated by hand in the "unknown format" message of parseArguments and in the help of compile
// and import-po, and those have to follow a change here.
constexpr FormatSpelling kFormats[] = {
    {"text-utf16le", OutputFormat::TextUtf16LE},
    {"text-utf16be", OutputFormat::TextUtf16BE},
    {"text-utf8", OutputFormat::TextUtf8},
    {"1.0", OutputFormat::V10},
    {"1.5", OutputFormat::V15},
    {"2.0", OutputFormat::V20},
    {"2.1", OutputFormat::V21},
    {"3.0", OutputFormat::V30},
};

// The compiler joins the adjacent literals into one string, so a line break appears only where a
// literal ends in \n. The text ends with its own line feed and can be printed as it is. helpText
// returns it when no single command is asked about.
constexpr const char kToolHelp[] =
    "Usage: ldct COMMAND [OPTIONS] ARGUMENTS\n"
    "       ldct --version\n"
    "\n"
    "Reads, checks, compares and converts Lexvana string dictionaries (text or compiled).\n"
    "\n"
    "Commands:\n"
    "  lookup     print the value of each lookup literal\n"
    "  dump       list every key with its value, as text lines or as JSON\n"
    "  check      report the form of each file and every line the library refuses or\n"
    "             most likely reads otherwise than its author meant, with a summary;\n"
    "             --strict makes any warning exit with 1\n"
    "  compile    read a dictionary in any form and write it in the form asked for,\n"
    "             with the warnings of check on standard error; --strict refuses any\n"
    "  compare    list the keys missing, extra, untranslated, empty or with other\n"
    "             placeholders in translations against a base dictionary\n"
    "  stats      count keys, empty values and characters, and the share of a --base\n"
    "             dictionary's keys translated\n"
    "  export-po  write a base dictionary and its translation as a gettext PO file,\n"
    "             for PO editors, translation platforms and gettext's tools\n"
    "  import-po  make a dictionary, in any form compile writes, of the translations\n"
    "             of a PO file\n"
    "\n"
    "DICT, IN and the files of --also may be '-' for standard input (once).\n"
    "\n"
    "Options every command but import-po takes:\n"
    "  --also FILE   read FILE into the same dictionary after DICT (repeatable, in\n"
    "                order), as a host layers an update over a base dictionary\n"
    "  --input-encoding NAME\n"
    "                read multibyte text (a text file without a byte-order mark) in\n"
    "                NAME, any name iconv knows (UTF-8, ISO-8859-1, SHIFT_JIS...),\n"
    "                instead of the application's text encoding (QEV_TEXT_ENCODING,\n"
    "                else the locale's)\n"
    "  --help        print the help of the command\n"
    "\n"
    "  --version     (alone) print the version of ldct\n"
    "\n"
    "Run 'ldct COMMAND --help' for the options of one command.\n"
    "\n"
    "Exit status: 0 the dictionary is valid; 1 it was read but is invalid (check and\n"
    "compile --strict: or there is a warning; compare: or something differs); 2 usage\n"
    "error, a file that cannot be opened or written, a PO file import-po refuses, or\n"
    "out of memory.\n";

// The two \x escapes spell the UTF-8 bytes of an e with acute accent. A hex escape in C++ takes in
// as many hex digits as follow it, so the space after \xA9 matters: a digit or a letter from a to
// f in its place would become part of the escape.
constexpr const char kLookupHelp[] =
    "Usage: ldct lookup [--hash-table] [--encoding utf8|app] [--input-encoding NAME]\n"
    "                   [--also FILE]... DICT LITERAL...\n"
    "\n"
    "Reads DICT and prints the value of each LITERAL as UTF-8, one per line (a line\n"
    "feed after each), exactly as the dictionary holds it: accelerator markers (&)\n"
    "are not removed. A literal is [$$$]KEY[=DEFAULT]; a key that is missing gives its\n"
    "DEFAULT text with escapes resolved, or an empty line. The values are printed also\n"
    "when the dictionary is invalid.\n"
    "\n"
    "KEY is spelled as dump prints keys: UTF-8, each character U+0000 to U+00FF\n"
    "standing for the key byte of the same value, so /App/Caf\xC3\xA9 finds the key whose\n"
    "last byte is E9 (a character above U+00FF keeps its low byte, as in a text\n"
    "dictionary, also when that byte is \"=\" or NUL: U+013D, U+0100). A KEY that is not\n"
    "valid UTF-8 is taken as bytes as it stands.\n"
    "\n"
    "Options:\n"
    "  --hash-table         read into the hash-table store (default: fast-array store)\n"
    "  --encoding utf8|app  the encoding of the DEFAULT texts (default utf8): utf8\n"
    "                       decodes them from UTF-8; app passes the application's text\n"
    "                       encoding to the library as its hosts do, which decodes them\n"
    "                       from that encoding (QEV_TEXT_ENCODING, else the codeset of\n"
    "                       LC_ALL, LC_CTYPE or LANG, else UTF-8)\n"
    "  --also FILE          read FILE after DICT into the same dictionary (repeatable)\n"
    "  --input-encoding NAME\n"
    "                       read multibyte text (no byte-order mark) in NAME, any\n"
    "                       name iconv knows, instead of the application's text\n"
    "                       encoding\n"
    "  --                   everything after it is DICT or a LITERAL (for literals\n"
    "                       that start with '-')\n"
    "\n"
    "Exit status: 0 valid, 1 read but invalid, 2 usage error, file not opened, or a\n"
    "DEFAULT text that cannot be converted from its encoding (that LITERAL prints\n"
    "nothing, the others are printed).\n";

constexpr const char kDumpHelp[] =
    "Usage: ldct dump [--hash-table] [--json] [--input-encoding NAME] [--also FILE]...\n"
    "                 DICT\n"
    "\n"
    "Reads DICT and lists every key in iteration order with its value, also when the\n"
    "dictionary is invalid. A key the dictionary holds more than once (a 2.x block\n"
    "appended by --also) is listed once, at its first place, with the value a lookup\n"
    "of it gives, and a warning on standard error.\n"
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
    "  --input-encoding NAME\n"
    "                read multibyte text (no byte-order mark) in NAME, any name\n"
    "                iconv knows, instead of the application's text encoding\n"
    "\n"
    "Exit status: 0 valid, 1 read but invalid, 2 usage error or file not opened.\n";

// The backslash of the sample escape \\q is doubled so that one is printed. The --strict described
// here is the flag parseArguments accepts for check and compile only; with another command it ends
// as an unknown option.
constexpr const char kCheckHelp[] =
    "Usage: ldct check [--hash-table] [--strict] [--input-encoding NAME]\n"
    "                  [--also FILE]... DICT\n"
    "\n"
    "Reads DICT and reports, for each file read, the form found (text UTF-16LE, text\n"
    "UTF-16BE or multibyte text with the encoding it was read in; or compiled, with its\n"
    "version and byte order), then for a text file every line the library refuses, as\n"
    "    FILE:LINE: rejected line (REASON): TEXT\n"
    "(TEXT up to 200 characters; after the first 1000 of a file, only their number),\n"
    "a line the library stops reading at (it cannot be converted from the encoding of\n"
    "the text), as\n"
    "    FILE:LINE: error: ...\n"
    "and a warning\n"
    "    FILE:LINE: warning: ...\n"
    "for each line the library reads otherwise than its author most likely meant: no\n"
    "closing quotation mark; text outside the quotation marks; an escape (\\q, ^Z) or\n"
    "reference (#{nosuch}, #{U+ZZZZ}) that resolves to nothing and stays as written;\n"
    "an empty key; a line without quotation marks or an equals sign (the form has no\n"
    "comments: such a line is a key); a space before or after the = that ends the key\n"
    "(it belongs to the key or the value); a key repeated in the file (naming both\n"
    "lines); a key character above U+00FF, which keeps only its low byte (with the\n"
    "key it becomes), and keys that become the same that way; a NUL character that\n"
    "ends a line or the text; a file that looks like UTF-16 without a byte-order\n"
    "mark, or starts with a UTF-8 one; a file of UTF-8 read in another encoding that\n"
    "--input-encoding did not name.\n"
    "Then a summary\n"
    "    keys: N, empty values: N, warnings: N, rejected lines: N\n"
    "(with \", errors: N\" before the rejected lines when there are any; the keys are\n"
    "those dump lists, and the store's own count follows when it holds more entries)\n"
    "and whether the dictionary is valid. The report is written as the files are\n"
    "read. Compiled files are reported as read; a key that a later file defines again\n"
    "(layered with --also) is reported only with --strict.\n"
    "\n"
    "Options:\n"
    "  --hash-table  read into the hash-table store (default: fast-array store)\n"
    "  --strict      also report keys defined again by a later file, and exit with 1\n"
    "                when there is any warning\n"
    "  --also FILE   read FILE after DICT into the same dictionary (repeatable)\n"
    "  --input-encoding NAME\n"
    "                read multibyte text (no byte-order mark) in NAME, any name\n"
    "                iconv knows, instead of the application's text encoding\n"
    "\n"
    "Exit status: 0 valid (with --strict: and no warning), 1 read but invalid (with\n"
    "--strict: or a warning), 2 usage error, file not opened, or out of memory.\n";

// Three rules stated here are enforced at the end of parseArguments: --format is required,
// --big-endian goes with 2.1 only, and --utf8-values goes with 1.0 and 1.5 only. Text and
// conditions have to change together.
constexpr const char kCompileHelp[] =
    "Usage: ldct compile --format FORMAT [--big-endian] [--utf8-values] [--strict]\n"
    "                    [--input-encoding NAME] [--also FILE]... IN OUT\n"
    "\n"
    "Reads IN (any form) and writes the dictionary to OUT in FORMAT. Each key is\n"
    "written once, with the value a lookup of it gives, so OUT answers exactly the\n"
    "lookups IN answers: an entry that no lookup reaches (a second entry of a key, one\n"
    "filed under a bucket its key does not hash to, a key holding '=' or NUL) is left\n"
    "out with a warning. OUT is written to a temporary file beside it (beside the\n"
    "file a symbolic link OUT points to, which is replaced and the link kept) and\n"
    "renamed into place, so a failed compile leaves OUT as it was; an existing OUT\n"
    "keeps its permission bits, and a device, a named pipe or standard output\n"
    "(/dev/null, /dev/stdout) is written to, not replaced. An invalid input is not\n"
    "compiled: its problems are listed and OUT is not written. The 2.x forms keep the\n"
    "header text of a 2.x input. Accelerator texts are not carried over.\n"
    "\n"
    "Every warning that check prints for the inputs goes to standard error, as the\n"
    "same FILE:LINE: warning: lines; with --strict (which also counts the keys a\n"
    "later --also file defines again, as check --strict does) any warning, of check\n"
    "or of compile itself, refuses the input: OUT is not written and the status is 1.\n"
    "\n"
    "Formats:\n"
    "  text-utf16le  text, UTF-16 little-endian with a byte-order mark\n"
    "  text-utf16be  text, UTF-16 big-endian with a byte-order mark\n"
    "  text-utf8     text, UTF-8 without a byte-order mark\n"
    "  1.0           compiled hash-table form 1.0 (host byte order)\n"
    "  1.5           compiled hash-table form 1.5 (big-endian)\n"
    "  2.0           compiled fast-array form 2.0 (no byte-order byte)\n"
    "  2.1           compiled fast-array form 2.1 (little-endian unless --big-endian)\n"
    "  3.0           compiled in-place form 3.0 (little-endian; used where it lies)\n"
    "\n"
    "Options:\n"
    "  --format FORMAT  the form of OUT (required)\n"
    "  --big-endian     with 2.1: write big-endian data\n"
    "  --utf8-values    with 1.0 and 1.5: store values as UTF-8 (encoding byte 1)\n"
    "                   instead of UTF-16\n"
    "  --strict         refuse (status 1, OUT not written) when there is any warning\n"
    "  --hash-table     read into the hash-table store (default: fast-array store)\n"
    "  --also FILE      read FILE after IN into the same dictionary (repeatable)\n"
    "  --input-encoding NAME\n"
    "                   read multibyte text (no byte-order mark) in NAME, any\n"
    "                   name iconv knows, instead of the application's text encoding\n"
    "\n"
    "Exit status: 0 compiled; 1 IN was read but is invalid, or with --strict has a\n"
    "warning (OUT not written); 2 usage error, a file that cannot be opened, or OUT\n"
    "cannot be written.\n";

// The text holds % signs meant for the user as they stand, such as %1$s and %%. It must be written
// out as plain data: used as a printf format, it would make printf look for arguments that are not
// there and shorten %% to %.
constexpr const char kCompareHelp[] =
    "Usage: ldct compare [--hash-table] [--json] [--input-encoding NAME]\n"
    "                    [--also FILE]... BASE OTHER...\n"
    "\n"
    "Reads BASE and each OTHER as dictionaries of their own and lists, for each\n"
    "OTHER, as FILE:LINE (the line of a text file, where the key is defined):\n"
    "  missing       keys of BASE that OTHER lacks\n"
    "  extra         keys of OTHER that BASE lacks\n"
    "  untranslated  values equal to BASE's (values without letters are not counted)\n"
    "  empty         values that are empty where BASE's is not (placeholders and\n"
    "                markers are then not compared)\n"
    "  placeholders  values whose printf conversions (%s, %d, %1$s, %*d; %% is none)\n"
    "                differ from BASE's in kind or count, argument by argument (so a\n"
    "                reordering with positions %2$s %1$d is no difference)\n"
    "  accelerators  values with an accelerator marker (&X; && is a plain ampersand)\n"
    "                where BASE has none, or the other way round\n"
    "then one summary line per OTHER, where an invalid dictionary's name is followed by\n"
    "(invalid). With --json, one JSON object instead, each key with its \"file\" and\n"
    "\"line\" (null for a compiled file) and each dictionary with \"valid\".\n"
    "\n"
    "An --also FILE is layered over the dictionary named last before it (over BASE\n"
    "when none is named yet), as the other commands layer it over DICT.\n"
    "\n"
    "Options:\n"
    "  --hash-table  read into the hash-table store (default: fast-array store)\n"
    "  --json        write one JSON object instead of text lines\n"
    "  --also FILE   layer FILE over the dictionary named before it (repeatable)\n"
    "  --input-encoding NAME\n"
    "                read multibyte text (no byte-order mark) in NAME, any name\n"
    "                iconv knows, instead of the application's text encoding\n"
    "\n"
    "Exit status: 0 nothing differs, 1 something differs (or a dictionary is\n"
    "invalid), 2 usage error, file not opened, or out of memory.\n";

// The layering of --also described here and in the help of compare comes from the owner
// calculation in parseArguments, where the number of operands already seen picks the dictionary a
// file belongs to.
constexpr const char kStatsHelp[] =
    "Usage: ldct stats [--hash-table] [--json] [--base FILE] [--input-encoding NAME]\n"
    "                  [--also FILE]... DICT...\n"
    "\n"
    "Reads each DICT as a dictionary of its own and prints, for each and in total,\n"
    "the number of keys, of empty values and of characters in the values (a\n"
    "character above U+FFFF counts once), and with --base the share of the keys of\n"
    "FILE that DICT translates (holds with a value that is not empty, or empty as\n"
    "FILE's is). An invalid dictionary's name is followed by (invalid) (in JSON,\n"
    "\"valid\": false).\n"
    "\n"
    "An --also FILE is layered over the DICT named last before it (over the first\n"
    "when none is named yet).\n"
    "\n"
    "Options:\n"
    "  --base FILE   the dictionary whose keys are to be translated\n"
    "  --hash-table  read into the hash-table store (default: fast-array store)\n"
    "  --json        write one JSON object instead of text lines\n"
    "  --also FILE   layer FILE over the DICT named before it (repeatable)\n"
    "  --input-encoding NAME\n"
    "                read multibyte text (no byte-order mark) in NAME, any name\n"
    "                iconv knows, instead of the application's text encoding\n"
    "\n"
    "Exit status: 0 every dictionary is valid, 1 one was read but is invalid,\n"
    "2 usage error, file not opened, or out of memory.\n";

// The TAG of --language is checked while parsing only for characters that would upset a quoted
// header line; whether it names a real language is not looked at there.
constexpr const char kExportPoHelp[] =
    "Usage: ldct export-po [--translation FILE] [--language TAG] [--hash-table]\n"
    "                      [--input-encoding NAME] [--also FILE]... BASE OUT\n"
    "\n"
    "Writes to OUT a gettext PO file (UTF-8) for translating BASE: a header with\n"
    "Content-Type (charset=UTF-8), Content-Transfer-Encoding, MIME-Version and\n"
    "Language (TAG, or empty), then one entry per key of BASE, in BASE's key order:\n"
    "  msgctxt  the key, spelled as dump prints it\n"
    "  msgid    BASE's value, as a lookup gives it (escapes and references resolved,\n"
    "           accelerator markers & kept)\n"
    "  msgstr   the value of --translation FILE for the key, or empty\n"
    "  #, c-format  when BASE's value is a well-formed printf format with at least one\n"
    "           conversion, so that msgfmt -c compares the translation's with it\n"
    "Keys of the translation that BASE lacks follow as obsolete entries (#~), as\n"
    "msgmerge writes them. BASE and FILE are read as every command reads a dictionary\n"
    "(any form); the --also files are layered over BASE. OUT is written as compile\n"
    "writes its output (a temporary file renamed into place). A value that a PO file\n"
    "cannot carry (an unpaired surrogate, U+0000) is an error naming the key; OUT is\n"
    "then not written.\n"
    "\n"
    "Options:\n"
    "  --translation FILE  the dictionary whose values fill msgstr\n"
    "  --language TAG      the Language header field (fr, pt_BR, ...)\n"
    "  --hash-table        read into the hash-table store (default: fast-array store)\n"
    "  --also FILE         read FILE after BASE into the same dictionary (repeatable)\n"
    "  --input-encoding NAME\n"
    "                      read multibyte text (no byte-order mark) in NAME, any name\n"
    "                      iconv knows, instead of the application's text encoding\n"
    "\n"
    "Exit status: 0 written; 1 BASE or FILE was read but is invalid (its problems are\n"
    "listed, OUT not written); 2 usage error, a file that cannot be opened or written,\n"
    "or a value a PO file cannot carry.\n";

// The options shared by the dictionary-reading commands (--also, --hash-table, --input-encoding)
// are left out on purpose: parseArguments excludes import-po from each of them, so they are
// reported as unknown options.
constexpr const char kImportPoHelp[] =
    "Usage: ldct import-po --format FORMAT [--use-fuzzy] [--big-endian] [--utf8-values]\n"
    "                      IN.po OUT\n"
    "\n"
    "Reads the PO file IN.po with gettext's own PO library and writes to OUT, in any\n"
    "FORMAT of compile, a dictionary whose keys are the entries' msgctxt (spelled as\n"
    "dump prints keys) and whose values are their msgstr, exactly: a lookup gives the\n"
    "msgstr's characters, whatever quotation marks, backslashes, line ends, tabs, &, ^,\n"
    "#{ or $$$ they hold. As msgfmt does, untranslated entries (empty msgstr) are left\n"
    "out, so that a host layering the result over the base dictionary finds the base's\n"
    "text for them; so are fuzzy entries unless --use-fuzzy, and obsolete ones always.\n"
    "The PO file's charset is converted to UTF-16.\n"
    "\n"
    "Refused, with FILE:LINE: error: ..., status 2 and OUT not written: a PO file that\n"
    "does not parse, an entry without msgctxt or with msgid_plural, two entries of one\n"
    "key, a msgctxt that spells no key (a character above U+00FF, =, or empty), a\n"
    "charset that cannot be converted, or text that is not valid in it.\n"
    "\n"
    "Options:\n"
    "  --format FORMAT  the form of OUT (required): text-utf16le, text-utf16be,\n"
    "                   text-utf8, 1.0, 1.5, 2.0, 2.1, 3.0 (see compile --help)\n"
    "  --use-fuzzy      take fuzzy entries too\n"
    "  --big-endian     with 2.1: write big-endian data\n"
    "  --utf8-values    with 1.0 and 1.5: store values as UTF-8\n"
    "\n"
    "Exit status: 0 written; 2 usage error, a file that cannot be opened or written,\n"
    "a PO file refused as above, or an ldct built without PO support.\n";

// Splits "--name=value" into name and value; returns false when there is no '='.
bool splitInlineValue(const std::string& arg, std::string& name, std::string& value) {
    // Only the first '=' splits, so a value may hold more of them: "--also=a=b.txt" gives the name
    // "--also" and the value "a=b.txt". "--base=" returns true with an empty value, which callers
    // can thus tell from a missing one. Without '=' the outputs stay as they were, and
    // parseArguments relies on that for its preset name.
    const std::string::size_type eq = arg.find('=');
    if (eq == std::string::npos) return false;
    name = arg.substr(0, eq);
    value = arg.substr(eq + 1);
    return true;
}

// Holds the state of one parse. parseArguments has to run before checkOperands, because it fills
// operands_, which checkOperands reads; run() keeps that order.
class Parser {
public:
    // The argument array is borrowed, not copied, so it has to outlive the call to run().
    Parser(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

    // Deals with the forms that need no option scan first (no argument, --help, --version, help),
    // then looks up the command, scans the options and checks the operands. An error leaves the
    // Invocation possibly half filled, so a caller has to look at the error before using the other
    // fields.
    ParseResult run() {
        ParseResult result;
        Invocation& inv = result.invocation;
        // argv[0] is the program name, so a count below 2 means there is no command word. The test
        // also guards the read of argv_[1] below.
        if (argc_ < 2) {
            result.error = "no command given";
            return result;
        }
        const std::string first = argv_[1];
        // These spellings count here only as the first word, before a command is known, and what
        // follows them is not read. After a command, --help and -h are handled in parseArguments
        // and ask for that command's help.
        if (first == "--help" || first == "-h") {
            inv.help = true;
            return result;
        }
        if (first == "--version") {
            inv.version = true;
            return result;
        }
        // "help" is a word of the parser rather than an entry of kCommands. "help dump" sets the
        // same two fields as "dump --help"; "help" alone leaves the command at its default, and
        // words after the second are not read.
        if (first == "help") {
            inv.help = true;
            if (argc_ > 2) {
                inv.command = lookupCommand(argv_[2]);
                if (inv.command == Command::None) {
                    // Taken back so that the result is either a help request or an error, not
                    // both: "help nosuch" has to end as an error.
                    inv.help = false;
                    result.error = "unknown command '" + std::string(argv_[2]) + "'";
                }
            }
            return result;
        }
        inv.command = lookupCommand(first);
        if (inv.command == Command::None) {
            // A leading '-' suggests an option placed before the command, as in "ldct --json
            // dump", so the message says that the command comes first. An empty first word does
            // not match "-" and gets the plain message.
            result.error = first.compare(0, 1, "-") == 0
                               ? "the command comes first; unknown command '" + first + "'"
                               : "unknown command '" + first + "'";
            return result;
        }
        // The Invocation is filled through the reference even when an error comes back, which is
        // why inv.help can be tested next.
        std::string error = parseArguments(inv);
        // --help anywhere wins over every other problem of the command line.
        if (inv.help) return result;
        // Operands are checked only after a clean option scan, since operands_ is not filled when
        // the scan fails.
        if (error.empty()) error = checkOperands(inv);
        // An empty string here is the sign of success.
        result.error = error;
        return result;
    }

private:
    // The match is exact, so neither abbreviations nor other letter cases are accepted.
    // Command::None as the result means the word is unknown, and both callers turn it into an
    // error message.
    static Command lookupCommand(const std::string& word) {
        for (const CommandSpelling& c : kCommands)
            if (word == c.name) return c.command;
        return Command::None;
    }

    // Fetches the value of an option that takes one, from "--name=value" or the next
    // argument.
    bool takeValue(int& i, bool hasInline, const std::string& inlineValue, const char* name,
                   std::string& value, std::string& error) {
        // An inline value is taken even when empty; refusing "--base=" is left to the branch of
        // the option.
        if (hasInline) {
            value = inlineValue;
            return true;
        }
        // i still points at the option itself here, so i + 1 is the value. When the option is the
        // last argument, the call fails without moving i.
        if (i + 1 >= argc_) {
            error = std::string("option ") + name + " needs a value";
            return false;
        }
        // Moving i makes the loop in parseArguments step over the value. The argument is taken
        // whatever it looks like, so in "--also -x" the file is "-x" and not an option.
        value = argv_[++i];
        return true;
    }

    // Scans everything after the command word and returns the first error, or an empty string. The
    // operands and the per-dictionary --also lists are stored only at the end, once the scan and
    // the checks between options have passed.
    std::string parseArguments(Invocation& inv) {
        // Later errors are dropped, but the scan goes on after the first one so that a --help
        // further along is still found.
        std::string firstError;
        std::vector<std::string> operands;
        // An --also file can come before the dictionary it belongs to, so its owner is worked out
        // after the loop. Until then the file is kept with the number of operands seen before it.
        std::vector<std::pair<std::size_t, std::string>> alsoAt;  // operand count, file
        // Tells whether --format was given at all, which the value in inv.format alone could not
        // show.
        bool formatSeen = false;
        bool optionsEnded = false;
        // Starts at 2 because argv_[0] is the program and argv_[1] the command, which run() has
        // already handled.
        for (int i = 2; i < argc_; ++i) {
            const std::string arg = argv_[i];
            // A lone "-" is shorter than two characters and so counts as an operand, which the
            // help texts use for standard input. An empty argument also lands here; checkOperands
            // decides later whether it is allowed. After "--" even "--help" is an operand.
            if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
                operands.push_back(arg);
                continue;
            }
            // Tested before the name is split, and not stored as an operand. A second "--" does
            // not reach this line, because optionsEnded sends it to the operands.
            if (arg == "--") {
                optionsEnded = true;
                continue;
            }
            // The name starts as the whole argument and is shortened only when a long option
            // carries '='. A short form such as "-h=x" is not split and so ends as unknown.
            std::string name = arg, inlineValue;
            const bool hasInline =
                arg.compare(0, 2, "--") == 0 && splitInlineValue(arg, name, inlineValue);
            // Fresh for each argument, so a branch that tests it sees only the problem of its own
            // option.
            std::string error;
            if (name == "--help" || name == "-h") {
                inv.help = true;
            } else if (name == "--also" && inv.command != Command::ImportPo) {
                std::string value;
                if (takeValue(i, hasInline, inlineValue, "--also", value, error)) {
                    if (value.empty())
                        error = "option --also needs a file name";
                    else {
                        // Stored twice for two uses: inv.also is the plain list in command-line
                        // order, while alsoAt keeps the position from which the owning dictionary
                        // is found.
                        inv.also.push_back(value);
                        alsoAt.emplace_back(operands.size(), value);
                    }
                }
            } else if (name == "--hash-table" && !hasInline && inv.command != Command::ImportPo) {
                // Plain switches require that no inline value was given, so "--hash-table=1" falls
                // through to the unknown-option branch instead of being read as on. Repeating a
                // switch changes nothing.
                inv.hashTable = true;
            } else if (name == "--json" && !hasInline &&
                       (inv.command == Command::Dump || inv.command == Command::Compare ||
                        inv.command == Command::Stats)) {
                inv.json = true;
            } else if (name == "--strict" && !hasInline &&
                       (inv.command == Command::Check || inv.command == Command::Compile)) {
                inv.strict = true;
            } else if (name == "--input-encoding" && inv.command != Command::ImportPo) {
                std::string value;
                if (takeValue(i, hasInline, inlineValue, "--input-encoding", value, error)) {
                    // The stored name itself serves as the "already given" mark. That works
                    // because an empty value is refused below, so a value once accepted is not
                    // empty. --translation and --base use the same scheme.
                    if (!inv.inputEncoding.empty())
                        error = "option --input-encoding given more than once";
                    else if (value.empty())
                        error = "option --input-encoding needs an encoding name";
                    else
                        inv.inputEncoding = value;
                }
            } else if (name == "--translation" && inv.command == Command::ExportPo) {
                std::string value;
                if (takeValue(i, hasInline, inlineValue, "--translation", value, error)) {
                    if (!inv.translation.empty())
                        error = "option --translation given more than once";
                    else if (value.empty())
                        error = "option --translation needs a file name";
                    else
                        inv.translation = value;
                }
            } else if (name == "--language" && inv.command == Command::ExportPo) {
                std::string value;
                if (takeValue(i, hasInline, inlineValue, "--language", value, error)) {
                    if (!inv.language.empty())
                        error = "option --language given more than once";
                    else if (value.find_first_of("\n\r\"\\") != std::string::npos)
                        error = "--language takes a language tag such as fr or pt_BR";
                    else
                        inv.language = value;
                }
            } else if (name == "--use-fuzzy" && !hasInline && inv.command == Command::ImportPo) {
                inv.useFuzzy = true;
            } else if (name == "--base" && inv.command == Command::Stats) {
                std::string value;
                if (takeValue(i, hasInline, inlineValue, "--base", value, error)) {
                    if (!inv.base.empty())
                        error = "option --base given more than once";
                    else if (value.empty())
                        error = "option --base needs a file name";
                    else
                        inv.base = value;
                }
            } else if (name == "--encoding" && inv.command == Command::Lookup) {
                std::string value;
                if (takeValue(i, hasInline, inlineValue, "--encoding", value, error)) {
                    // A separate flag records the option, because both 0 and 1 are real choices
                    // for useUTF8 and neither could mean "not given".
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
            } else if (name == "--format" &&
                       (inv.command == Command::Compile || inv.command == Command::ImportPo)) {
                std::string value;
                if (takeValue(i, hasInline, inlineValue, "--format", value, error)) {
                    // Noted before the value is looked up, so that a second --format is reported
                    // as a repeat even when its value is valid. inv.format is then overwritten,
                    // which has no effect because the error ends the parse.
                    if (formatSeen) error = "option --format given more than once";
                    formatSeen = true;
                    bool known = false;
                    // The loop has no early exit; since the names in the table differ, at most one
                    // entry matches.
                    for (const FormatSpelling& f : kFormats) {
                        if (value == f.name) {
                            inv.format = f.format;
                            known = true;
                        }
                    }
                    // The test of error keeps the "more than once" message when the repeated
                    // option also names an unknown format. The names in the message are typed out
                    // and have to be kept in step with kFormats.
                    if (!known && error.empty())
                        error = "unknown format '" + value +
                                "' (text-utf16le, text-utf16be, text-utf8, 1.0, 1.5, 2.0, "
                                "2.1 or 3.0)";
                }
            } else if (name == "--big-endian" && !hasInline &&
                       (inv.command == Command::Compile || inv.command == Command::ImportPo)) {
                inv.bigEndian = true;
            } else if (name == "--utf8-values" && !hasInline &&
                       (inv.command == Command::Compile || inv.command == Command::ImportPo)) {
                inv.utf8Values = true;
            } else {
                // Reached also by options that exist but belong to other commands, such as
                // --strict with dump, and by switches given a value. The message quotes the
                // argument as typed, including any "=value".
                error = "unknown option '" + arg + "'";
            }
            if (!error.empty() && firstError.empty()) firstError = error;
        }
        if (!firstError.empty()) return firstError;
        // These checks wait until the loop is over because options may come in any order:
        // "--big-endian --format 2.1" is as good as the reverse.
        if (inv.command == Command::Compile || inv.command == Command::ImportPo) {
            // Comes before the two checks below, since they compare inv.format, which means
            // something only once a format was given.
            if (!formatSeen) return "missing --format FORMAT";
            // With "--format 1.5 --big-endian" the command is refused, although 1.5 is written
            // big-endian anyway; the message explains this instead of ignoring the option.
            if (inv.bigEndian && inv.format != OutputFormat::V21)
                return "--big-endian goes with --format 2.1 only (text-utf16be is the "
                       "big-endian text form; 1.5 is always big-endian)";
            if (inv.utf8Values && inv.format != OutputFormat::V10 &&
                inv.format != OutputFormat::V15)
                return "--utf8-values goes with --format 1.0 or 1.5 only";
        }
        // Reached only without an error, so checkOperands works on a complete list.
        operands_ = operands;
        // Every operand gets an entry with an empty --also list, whatever the command. For compare
        // and stats the entries are the dictionaries in order; for other commands they can also
        // include an output file or lookup literals, so those commands have their operands in the
        // fields set by checkOperands.
        for (const std::string& op : operands) inv.dictionaries.push_back({op, {}});
        for (const auto& also : alsoAt) {
            // Without operands there is no entry 0 to attach to. The files are left unassigned and
            // checkOperands reports the missing operand.
            if (inv.dictionaries.empty()) break;
            // The stored count minus one is the index of the last operand before the option; a
            // count of 0 goes to the first dictionary. In "compare --also u BASE A --also v B", u
            // has count 0 and goes to BASE, while v has count 2 and goes to index 1, which is A.
            // The count cannot exceed the number of operands, so the index is in range.
            const std::size_t owner = also.first == 0 ? 0 : also.first - 1;
            inv.dictionaries[owner].also.push_back(also.second);
        }
        return std::string();
    }

    // Checks the number of operands for the command and copies them into named fields. Each case
    // tests the size before it indexes, and a message is returned in place of an empty string when
    // something is wrong.
    std::string checkOperands(Invocation& inv) {
        const std::vector<std::string>& ops = operands_;
        switch (inv.command) {
            case Command::Lookup:
                if (ops.empty())
                    return "missing DICT and LITERAL (lookup needs DICT and at least one LITERAL)";
                // A separate test, so that a user who gave a DICT is told only about the LITERAL.
                if (ops.size() < 2)
                    return "missing LITERAL (lookup needs at least one LITERAL after DICT)";
                inv.dictionary = ops[0];
                // At least two operands exist at this point, so the range after the first is not
                // empty. The literals are taken as they are, in order and with repeats.
                inv.literals.assign(ops.begin() + 1, ops.end());
                break;
            case Command::Dump:
            case Command::Check:
                if (ops.empty()) return "missing DICT";
                // An extra operand is refused rather than ignored, since a second file may have
                // been meant as a layer; the message points to --also.
                if (ops.size() > 1)
                    return "takes one DICT (further files go with --also); unexpected '" + ops[1] +
                           "'";
                inv.dictionary = ops[0];
                break;
            case Command::Compile:
                if (ops.size() < 2) return "missing IN or OUT (compile needs IN and OUT)";
                // Only the first surplus operand is named: for "compile --format 3.0 a b c d" it
                // is c.
                if (ops.size() > 2)
                    return "takes IN and OUT (further input goes with --also); unexpected '" +
                           ops[2] + "'";
                inv.dictionary = ops[0];
                inv.output = ops[1];
                break;
            case Command::ExportPo:
                if (ops.size() < 2) return "missing BASE or OUT (export-po needs BASE and OUT)";
                if (ops.size() > 2)
                    return "takes BASE and OUT (the translation goes with --translation); "
                           "unexpected '" +
                           ops[2] + "'";
                inv.dictionary = ops[0];
                inv.output = ops[1];
                break;
            case Command::ImportPo:
                if (ops.size() < 2) return "missing IN.po or OUT (import-po needs IN.po and OUT)";
                if (ops.size() > 2) return "takes IN.po and OUT; unexpected '" + ops[2] + "'";
                inv.dictionary = ops[0];
                inv.output = ops[1];
                break;
            case Command::Compare:
                // There is no upper limit, as each further operand is another OTHER. Only BASE is
                // copied below; the rest are reached through inv.dictionaries, filled in
                // parseArguments.
                if (ops.size() < 2)
                    return "missing BASE or OTHER (compare needs BASE and at least one OTHER)";
                inv.dictionary = ops[0];
                break;
            case Command::Stats:
                if (ops.empty()) return "missing DICT";
                // Holds just the first DICT. The full list, with the --also files of each, is in
                // inv.dictionaries.
                inv.dictionary = ops[0];
                break;
            // run() returns before this point when the command is None. Naming the case instead of
            // writing a default lets compilers that check switches over enums warn when a new
            // command has no case here.
            case Command::None:
                break;
        }
        // Outside lookup the operands are file names, so an empty one, often an unset shell
        // variable in quotes, is refused wherever it stands. In lookup an empty LITERAL is
        // allowed, so only its DICT is tested, by the next statement.
        for (const std::string& op : ops)
            if (op.empty() && inv.command != Command::Lookup) return "empty file name";
        // Decides lookup with an empty DICT: 'lookup "" KEY' passes the loop above and ends in the
        // error below. For the other commands the loop has already ruled out an empty first
        // operand.
        if (!inv.dictionary.empty() || inv.command == Command::None) return std::string();
        return "empty file name";
    }

    // Counts the program name too, so the last valid index is argc_ - 1.
    int argc_;
    const char* const* argv_;
    // Carries the operands from parseArguments to checkOperands; empty until the option scan has
    // succeeded.
    std::vector<std::string> operands_;
};

}  // namespace

// The Parser is a temporary that lasts for this one call, so no state passes from one parse to the
// next.
ParseResult parseCommandLine(int argc, const char* const* argv) { return Parser(argc, argv).run(); }

// The reverse of lookupCommand. The pointer refers to a string literal, so the caller neither
// frees nor copies it. Command::None has no entry in the table and gets the name of the tool.
const char* commandName(Command command) {
    for (const CommandSpelling& c : kCommands)
        if (c.command == command) return c.name;
    return "ldct";
}

// None leaves the switch and gets the general help, which fits "ldct --help", where no command was
// named. There is no default label, so a compiler can point out a command without a text; such a
// command would get the general help too.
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
        case Command::Compare:
            return kCompareHelp;
        case Command::Stats:
            return kStatsHelp;
        case Command::ExportPo:
            return kExportPoHelp;
        case Command::ImportPo:
            return kImportPoHelp;
        case Command::None:
            break;
    }
    return kToolHelp;
}

// The result for a listed format is the exact word --format accepts, so it can be given back to
// the parser. "?" stands for a value without an entry in kFormats and keeps the result from being
// a null pointer.
const char* formatName(OutputFormat format) {
    for (const FormatSpelling& f : kFormats)
        if (f.format == format) return f.name;
    return "?";
}

}  // namespace ldct
