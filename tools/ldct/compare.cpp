// SPDX-License-Identifier: MIT
// compare.cpp -- `ldct compare` (translations against a base: missing and extra keys,
// values left untranslated or empty, placeholders that differ) and `ldct stats` (keys,
// empty values, characters, share translated).
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "text_output.h"
#include "tool.h"

namespace ldct {
namespace {

// One dictionary of compare or stats: its files read into a session of its own, what
// lookups give, and where each key is defined.
struct Loaded {
    // Also what place() and jsonPlace() fall back on when the registry has no entry for a key.
    std::string name;  // the first file
    // The position of a file here is the file number that load() hands to the key registry, so
    // place() can use Place::file as a subscript. Reordering this vector after load() would make
    // reports name the wrong file.
    std::vector<std::unique_ptr<InputFile>> inputs;
    std::unique_ptr<DictionarySession> dict;
    std::vector<ListedEntry> entries;                  // what lookups give, each key once
    // Holds positions, so entries must not be reordered or shortened once load() has filled this
    // map.
    std::unordered_map<std::string, std::size_t> index;  // key -> position in entries
    KeyRegistry places;
    bool valid = true;

    // Null means the key is absent, which callers tell apart from a key whose value is the empty
    // string. The pointer leads into entries and stays good only while that vector is left alone.
    const std::u16string* value(const std::string& key) const {
        auto found = index.find(key);
        return found == index.end() ? nullptr : &entries[found->second].value;
    }
    // FILE:LINE of a text definition, FILE for a compiled one.
    std::string place(const std::string& key) const {
        KeyRegistry::Place at;
        if (!places.find(key, at)) return name;
        const std::string& file = inputs[at.file]->name();
        return at.line ? file + ":" + std::to_string(at.line) : file;
    }
    // The same place as JSON members: "file": F, "line": N (null for a compiled file);
    // `prefix` goes before each member name ("base_").
    std::string jsonPlace(const std::string& key, const char* prefix = "") const {
        KeyRegistry::Place at;
        // When the key is not found, `at` is not consulted: the file is the dictionary's name and
        // the line is null.
        const bool known = places.find(key, at);
        const std::string& file = known ? inputs[at.file]->name() : name;
        const std::string line = known && at.line ? std::to_string(at.line) : "null";
        return std::string("\"") + prefix + "file\": " + jsonString(decodeName(file)) + ", \"" +
               prefix + "line\": " + line;
    }
    // The name for a summary line: "(invalid)" follows that of an invalid dictionary.
    std::string summaryName() const { return valid ? name : name + " (invalid)"; }
};

// Opens the files of every dictionary first, so a missing file gives no partial output.
bool openAll(const Invocation& inv, const std::vector<Invocation::Layered>& wanted,
             std::vector<Loaded>& loaded) {
    // Paths are flattened in the order DICT, its --also files, next DICT and so on. The loop below
    // relies on that same order to hand the opened files back to their dictionaries.
    std::vector<std::string> paths;
    for (const Invocation::Layered& d : wanted) {
        paths.push_back(d.path);
        paths.insert(paths.end(), d.also.begin(), d.also.end());
    }
    std::vector<std::unique_ptr<InputFile>> inputs;
    // On failure `loaded` is still untouched, and the callers leave before any report text is
    // built.
    if (!openInputs(inv, paths, inputs)) return false;
    std::size_t next = 0;
    for (const Invocation::Layered& d : wanted) {
        Loaded one;
        one.name = d.path;
        // The bound is inclusive because a dictionary owns its main file plus its --also files.
        // For A with --also a1, followed by B, the opened files are A, a1, B: A takes two and B
        // takes one.
        for (std::size_t k = 0; k <= d.also.size(); ++k) one.inputs.push_back(std::move(inputs[next++]));
        loaded.push_back(std::move(one));
    }
    return true;
}

// Fills a Loaded whose files are already open. The order matters: the session is read first,
// entries are taken from it, the index is built over entries, and the search for places comes last
// because its callback asks value(), which needs both entries and index.
void load(const Invocation& inv, Loaded& one) {
    one.dict.reset(new DictionarySession(!inv.hashTable));
    readAll(inv, *one.dict, one.inputs, true);
    one.valid = one.dict->isValid();
    // Taken after every file of the dictionary has been read, so the later figures and comparisons
    // see the combined result of the layers.
    one.entries = one.dict->reachableEntries().entries;
    for (std::size_t i = 0; i < one.entries.size(); ++i) one.index.emplace(one.entries[i].key, i);
    // Where each key is defined: the text files' lines, read again; compiled files by name.
    for (std::size_t i = 0; i < one.inputs.size(); ++i) {
        const InputFile& input = *one.inputs[i];
        // The format is judged from the content, not from the file name. A file shorter than 21
        // bytes fails the gcount test and is handled as text.
        std::unique_ptr<std::istream> probe = input.stream();
        char magic[21];
        probe->read(magic, sizeof magic);
        const bool compiled = probe->gcount() == 21 &&
                              std::string(magic, 21) == "Lexvana Binary Format";
        if (compiled) {
            // A key whose lookups still give an earlier value (a 2.x block appended after
            // the entries read so far) keeps the place of that value.
            recordCompiledKeys(
                input, i, !inv.hashTable, one.places,
                [](const std::string&, const KeyRegistry::Place&) {},
                [&](const ListedEntry& entry) {
                    // Runs against the index built above. A definition whose key is not in the
                    // index, or whose value differs from the one lookups give, is answered with
                    // false.
                    const std::u16string* given = one.value(entry.key);
                    return given && *given == entry.value;
                });
        } else {
            LintOptions options;
            // Must be the position in one.inputs, since place() looks the file name up by it.
            options.fileIndex = i;
            // Asked of the session after reading, so the second pass over the text goes by the
            // store that the session really ended up with.
            options.fastArrayStore = one.dict->usesFastArray();
            options.crossFileDuplicates = true;
            // Run here for the places it records in one.places. Both callbacks discard what they
            // are given, so nothing from this pass reaches the report.
            lintText(input, options, one.places, [](std::size_t) { return std::string(); },
                     [](const std::string&) {});
        }
    }
}

// ---- placeholders -----------------------------------------------------------------------

// The printf conversions of a value, argument by argument, and its accelerator marker.
struct Placeholders {
    // Meant for the reports. The comparison goes by args, so a difference in width or flags alone
    // is not reported.
    std::vector<std::u16string> written;  // each conversion as written, in order
    // Keyed by argument number so that a translation may reorder its text: "%1$s %2$d" and "%2$d
    // %1$s" both give 1 -> string, 2 -> int. Without numbers, "%s %d" and "%d %s" give different
    // maps.
    std::map<unsigned, std::string> args;  // argument number (1-based) -> its kind
    bool accelerator = false;

    // Equal maps mean the same argument numbers with the same kinds. "%5d" and "%i" therefore
    // match, as both give 1 -> int.
    bool sameConversions(const Placeholders& other) const { return args == other.args; }
};

bool isDigit(char16_t u) { return u >= u'0' && u <= u'9'; }

// Reads digits at i; returns the number, or 0 when there are none.
unsigned readNumber(const std::u16string& v, std::size_t& i) {
    // The cap keeps n at 999999 or less, so the multiplication cannot overflow, while i still
    // moves past the whole run of digits. "1234567" gives 123456 and leaves i after the 7. A
    // written 0 also returns 0, which callers treat as no number.
    unsigned n = 0;
    while (i < v.size() && isDigit(v[i])) {
        if (n < 100000) n = n * 10 + unsigned(v[i] - u'0');
        ++i;
    }
    return n;
}

// The kind of argument a conversion takes: its length modifier and its class (int,
// unsigned, double, char, string, pointer, count); empty when `c` is no conversion.
std::string conversionKind(const std::string& length, char16_t c) {
    const char* cls = nullptr;
    switch (c) {
        case u'd':
        case u'i':
            cls = "int";
            break;
        case u'o':
        case u'u':
        case u'x':
        case u'X':
            cls = "unsigned";
            break;
        case u'e':
        case u'E':
        case u'f':
        case u'F':
        case u'g':
        case u'G':
        case u'a':
        case u'A':
            cls = "double";
            break;
        case u'c':
            cls = "char";
            break;
        case u'C':
            // The same kind that "%lc" yields, so a translation may use either spelling. The 'S'
            // case below does likewise for "%ls".
            return "l char";
        case u's':
            cls = "string";
            break;
        case u'S':
            return "l string";
        case u'p':
            cls = "pointer";
            break;
        case u'n':
            cls = "count";
            break;
        default:
            // The empty string tells placeholders() that the text after the percent sign was no
            // conversion after all.
            return std::string();
    }
    // "l" does nothing to a double conversion (%lf is %f); "q" is "ll".
    if (length == "l" && std::string(cls) == "double") return cls;
    // Gives "%qd" the kind "ll int", the same as "%lld".
    if (length == "q") return std::string("ll ") + cls;
    return length.empty() ? std::string(cls) : length + " " + cls;
}

// Scans the value twice, once for conversions and once for the accelerator marker. Arguments
// without an explicit number are counted from 1 by nextArg, which moves on only once a conversion
// is known to be complete, so a stray percent sign does not shift the numbers of later ones.
Placeholders placeholders(const std::u16string& v) {
    Placeholders result;
    unsigned nextArg = 1;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != u'%') continue;
        std::size_t j = i + 1;
        if (j < v.size() && v[j] == u'%') {
            // Skips the second percent sign as well; otherwise "%%d" would be taken for a
            // conversion "%d".
            i = j;  // a percent sign
            continue;
        }
        // %[N$][flags][width][.precision][length]conversion; a space flag is not taken,
        // so "50% off" holds no conversion.
        std::vector<std::pair<unsigned, std::string>> taken;
        // Reads ahead on a copy, because digits here are an argument number only if '$' follows.
        // For "%05d" the number read is 5 with no '$', so j stays put and the 0 and the 5 are read
        // again as flag and width.
        std::size_t k = j;
        unsigned position = readNumber(v, k);
        if (position && k < v.size() && v[k] == u'$') {
            j = k + 1;
        } else {
            position = 0;
        }
        while (j < v.size() && (v[j] == u'-' || v[j] == u'+' || v[j] == u'#' || v[j] == u'0' ||
                                v[j] == u'\''))
            ++j;
        // Handles a '*' as width or precision, which takes an int argument of its own. "*2$" names
        // argument 2; a plain '*' is stored as 0, meaning the next argument in sequence. That
        // number is assigned later, once the conversion character has been accepted.
        auto starArgument = [&](std::size_t& at) {
            ++at;  // the '*'
            std::size_t m = at;
            const unsigned n = readNumber(v, m);
            if (n && m < v.size() && v[m] == u'$') {
                taken.emplace_back(n, "int");
                at = m + 1;
            } else {
                taken.emplace_back(0, "int");
            }
        };
        if (j < v.size() && v[j] == u'*')
            starArgument(j);
        else
            readNumber(v, j);
        if (j < v.size() && v[j] == u'.') {
            ++j;
            if (j < v.size() && v[j] == u'*')
                starArgument(j);
            else
                readNumber(v, j);
        }
        std::string length;
        // At most two modifier characters are taken, enough for "hh" and "ll".
        while (j < v.size() && (v[j] == u'h' || v[j] == u'l' || v[j] == u'L' || v[j] == u'q' ||
                                v[j] == u'j' || v[j] == u'z' || v[j] == u't') &&
               length.size() < 2)
            length += static_cast<char>(v[j++]);
        // The value ended inside the conversion. As i has not moved, the scan goes on right after
        // this percent sign, and another one further along is still seen. The same holds when the
        // kind is empty.
        if (j >= v.size()) continue;
        const std::string kind = conversionKind(length, v[j]);
        if (kind.empty()) continue;
        // Star arguments get their numbers before the converted value, the order in which printf
        // consumes them. "%*d" gives 1 -> int for the width and 2 -> int for the value.
        for (const auto& star : taken) {
            const unsigned arg = star.first ? star.first : nextArg++;
            result.args[arg] = star.second;
        }
        const unsigned arg = position ? position : nextArg++;
        // Two conversions of one argument with different kinds: both are kept apart.
        auto placed = result.args.emplace(arg, kind);
        // "%1$d %1$s" gives argument 1 the kind "int|string". Repeating an argument with the same
        // kind changes nothing, so a translation may use "%1$s" twice where the base has it once.
        if (!placed.second && placed.first->second != kind) placed.first->second += "|" + kind;
        result.written.push_back(v.substr(i, j - i + 1));
        // The loop's own increment then resumes just after the conversion character.
        i = j;
    }
    // An accelerator marker: '&' before any unit but a space or another '&' ("&&" is a
    // plain ampersand, "& " stays as written).
    for (std::size_t i = 0; i + 1 < v.size(); ++i) {
        // A final '&' is never examined, since the loop stops one unit before the end and a marker
        // needs a unit after it.
        if (v[i] != u'&') continue;
        if (v[i + 1] == u'&') {
            // Steps over both ampersands so the second is not taken for a marker. In "&&&F" the
            // first two are skipped and the third, before F, counts.
            ++i;
            continue;
        }
        if (v[i + 1] != u' ') {
            result.accelerator = true;
            break;
        }
    }
    return result;
}

// For the text report; "none" keeps the sentence readable when one side has no conversions.
std::string writtenList(const Placeholders& p) {
    if (p.written.empty()) return "none";
    std::string out;
    for (const std::u16string& w : p.written) {
        if (!out.empty()) out += " ";
        appendUtf8(out, w);
    }
    return out;
}

// The same list as a JSON array, which is "[]" when there are no conversions.
std::string jsonList(const Placeholders& p) {
    std::string out = "[";
    for (std::size_t i = 0; i < p.written.size(); ++i)
        out += (i ? ", " : "") + jsonString(p.written[i]);
    return out + "]";
}

// Whether a value needs translating at all: it holds a letter.
bool hasLetter(const std::u16string& v) {
    // Values such as "100" or "-" are meant to be equal in every language, so differences() does
    // not report them as untranslated.
    for (char16_t u : v) {
        if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z')) return true;
        // A coarse test by range: from 0xC0 up, units count as letters except the multiplication
        // and division signs and the block 0x2000 to 0x2BFF, which holds punctuation, arrows and
        // symbols. Surrogates fall in the accepted range, so a character outside the basic plane
        // counts as a letter.
        if (u >= 0xC0 && u != 0xD7 && u != 0xF7 && !(u >= 0x2000 && u <= 0x2BFF)) return true;
    }
    return false;
}

// Used in the text report as well as in JSON, so a key with quotes or control characters is
// spelled the same way in both.
std::string key(const std::string& bytes) { return jsonString(widenKey(bytes)); }

// A missing or empty key appears in no other list, while one key can be in both conversions and
// accelerators. Keys follow the base's order, except in extra, which follows the other
// dictionary's.
struct Differences {
    std::vector<std::string> missing, extra, untranslated, empty;
    struct Conversions {
        std::string key;
        Placeholders base, other;
    };
    std::vector<Conversions> conversions;
    struct Accelerator {
        std::string key;
        bool base, other;
    };
    std::vector<Accelerator> accelerators;
    // Decides the exit code of compare, so extra keys count as a difference just as missing ones
    // do.
    bool any() const {
        return !missing.empty() || !extra.empty() || !untranslated.empty() || !empty.empty() ||
               !conversions.empty() || !accelerators.empty();
    }
};

Differences differences(const Loaded& base, const Loaded& other) {
    Differences d;
    for (const ListedEntry& entry : base.entries) {
        const std::u16string* value = other.value(entry.key);
        // Null is a missing key; an existing but empty value goes on to the tests below.
        if (!value) {
            d.missing.push_back(entry.key);
            continue;
        }
        // An equal value is not a reason to stop: the checks below simply find nothing to report,
        // as both sides have the same conversions and marker.
        if (*value == entry.value && hasLetter(entry.value)) d.untranslated.push_back(entry.key);
        // An empty value where the base has text is left to translate as well.
        if (value->empty() && !entry.value.empty()) {
            // Reached only when the base has text. If both values are empty, nothing is reported.
            d.empty.push_back(entry.key);
            continue;  // its placeholders and marker are still to be written
        }
        const Placeholders b = placeholders(entry.value), o = placeholders(*value);
        // Copies of both sides are kept so that the report can print the conversions as written.
        if (!b.sameConversions(o)) d.conversions.push_back({entry.key, b, o});
        if (b.accelerator != o.accelerator)
            d.accelerators.push_back({entry.key, b.accelerator, o.accelerator});
    }
    for (const ListedEntry& entry : other.entries)
        if (!base.value(entry.key)) d.extra.push_back(entry.key);
    return d;
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int runCompare(const Invocation& inv) {
    // Every dictionary is opened and loaded before the first comparison. The vector is not changed
    // afterwards, so the reference to its first element stays good.
    std::vector<Loaded> loaded;
    if (!openAll(inv, inv.dictionaries, loaded)) return kExitTrouble;
    for (Loaded& one : loaded) load(inv, one);
    const Loaded& base = loaded[0];
    bool differs = false, invalid = false;
    // Includes the base: an invalid base alone makes the command return kExitInvalid, even when no
    // difference is found.
    for (const Loaded& one : loaded) invalid = invalid || !one.valid;
    std::string json = "{\n  \"base\": " + jsonString(decodeName(base.name)) +
                       ",\n  \"base_valid\": " + (base.valid ? "true" : "false") +
                       ",\n  \"others\": [";
    // Starts at 1 because element 0 is the base.
    for (std::size_t n = 1; n < loaded.size(); ++n) {
        const Loaded& other = loaded[n];
        const Differences d = differences(base, other);
        differs = differs || d.any();
        if (inv.json) {
            // Each key with the FILE:LINE the text report gives it: where `at` defines it,
            // and for a value compared with the base's, where the base defines it.
            auto list = [](const std::vector<std::string>& keys, const Loaded& at,
                           const Loaded* alsoBase) {
                std::string out = "[";
                for (std::size_t i = 0; i < keys.size(); ++i) {
                    // The comma goes before each item but the first, so no trailing comma can
                    // appear. An empty list closes as "[]" on one line.
                    out += std::string(i ? "," : "") + "\n        {\"key\": " + key(keys[i]) +
                           ", " + at.jsonPlace(keys[i]);
                    if (alsoBase) out += ", " + alsoBase->jsonPlace(keys[i], "base_");
                    out += "}";
                }
                return out + (keys.empty() ? "]" : "\n      ]");
            };
            json += n > 1 ? ",\n    {" : "\n    {";
            json += "\n      \"file\": " + jsonString(decodeName(other.name)) + ",";
            json += std::string("\n      \"valid\": ") + (other.valid ? "true" : "false") + ",";
            // Places come from the base, as the other dictionary has no definition to point at.
            // Extra keys are the reverse case.
            json += "\n      \"missing\": " + list(d.missing, base, nullptr) + ",";
            json += "\n      \"extra\": " + list(d.extra, other, nullptr) + ",";
            json += "\n      \"untranslated\": " + list(d.untranslated, other, &base) + ",";
            json += "\n      \"empty\": " + list(d.empty, other, &base) + ",";
            json += "\n      \"placeholders\": [";
            for (std::size_t i = 0; i < d.conversions.size(); ++i)
                json += std::string(i ? "," : "") +
                        "\n        {\"key\": " + key(d.conversions[i].key) + ", " +
                        other.jsonPlace(d.conversions[i].key) + ", " +
                        base.jsonPlace(d.conversions[i].key, "base_") +
                        ", \"base\": " + jsonList(d.conversions[i].base) +
                        ", \"other\": " + jsonList(d.conversions[i].other) + "}";
            json += d.conversions.empty() ? "]," : "\n      ],";
            json += "\n      \"accelerators\": [";
            for (std::size_t i = 0; i < d.accelerators.size(); ++i)
                json += std::string(i ? "," : "") +
                        "\n        {\"key\": " + key(d.accelerators[i].key) + ", " +
                        other.jsonPlace(d.accelerators[i].key) + ", " +
                        base.jsonPlace(d.accelerators[i].key, "base_") +
                        ", \"base\": " + (d.accelerators[i].base ? "true" : "false") +
                        ", \"other\": " + (d.accelerators[i].other ? "true" : "false") + "}";
            json += d.accelerators.empty() ? "]" : "\n      ]";
            json += "\n    }";
            // JSON is gathered in one string and written after the loop, whereas the text report
            // is written after each dictionary.
            continue;
        }
        std::string out;
        for (const std::string& k : d.missing)
            out += base.place(k) + ": missing from " + other.name + ": key " + key(k) + "\n";
        for (const std::string& k : d.extra)
            out += other.place(k) + ": extra key " + key(k) + " (not in " + base.name + ")\n";
        // base.value() can be dereferenced here and in the next loop: these keys were taken from
        // the base's own entries, so the lookup cannot give null.
        for (const std::string& k : d.untranslated)
            out += other.place(k) + ": untranslated: key " + key(k) + " has the value of " +
                   base.place(k) + ": " + jsonString(*base.value(k)) + "\n";
        for (const std::string& k : d.empty)
            out += other.place(k) + ": empty value for key " + key(k) + ", where " + base.place(k) +
                   " has " + jsonString(*base.value(k)) + "\n";
        for (const Differences::Conversions& c : d.conversions)
            out += other.place(c.key) + ": placeholders differ for key " + key(c.key) + ": " +
                   base.place(c.key) + " has " + writtenList(c.base) + ", " + other.name +
                   " has " + writtenList(c.other) + "\n";
        for (const Differences::Accelerator& a : d.accelerators)
            out += other.place(a.key) + ": accelerator marker differs for key " + key(a.key) +
                   ": " + base.place(a.key) + " has " + (a.base ? "one" : "none") + ", " +
                   other.name + " has " + (a.other ? "one" : "none") + "\n";
        // Added even when the lists are empty, so each compared dictionary gets a summary line.
        out += other.summaryName() + ": " + plural(other.entries.size(), "key", "keys") +
               " against " + plural(base.entries.size(), "key", "keys") + " of " +
               base.summaryName() + "; missing " + std::to_string(d.missing.size()) + ", extra " +
               std::to_string(d.extra.size()) + ", untranslated " +
               std::to_string(d.untranslated.size()) + ", empty " + std::to_string(d.empty.size()) +
               ", placeholders " + std::to_string(d.conversions.size()) + ", accelerators " +
               std::to_string(d.accelerators.size()) + "\n";
        writeOut(out);
    }
    if (inv.json) writeOut(json + "\n  ]\n}\n");
    return differs || invalid ? kExitInvalid : kExitValid;
}

int runStats(const Invocation& inv) {
    std::vector<Invocation::Layered> wanted = inv.dictionaries;
    const bool withBase = !inv.base.empty();
    // The base goes last, so the first inv.dictionaries.size() elements stay the ones to report
    // and the base is found at the back.
    if (withBase) wanted.push_back({inv.base, {}});
    std::vector<Loaded> loaded;
    if (!openAll(inv, wanted, loaded)) return kExitTrouble;
    for (Loaded& one : loaded) load(inv, one);
    // Taken after `loaded` has reached its full size; an earlier pointer could dangle when the
    // vector grows.
    const Loaded* base = withBase ? &loaded.back() : nullptr;
    const std::size_t count = inv.dictionaries.size();

    struct Figures {
        // translated and toTranslate stay zero without --base.
        unsigned long long keys = 0, empty = 0, characters = 0, translated = 0, toTranslate = 0;
    };
    auto figure = [base](const Loaded& one) {
        Figures f;
        for (const ListedEntry& entry : one.entries) {
            ++f.keys;
            if (entry.value.empty()) ++f.empty;
            for (std::size_t i = 0; i < entry.value.size(); ++i) {
                // A surrogate pair is one character.
                if (entry.value[i] >= 0xDC00 && entry.value[i] <= 0xDFFF && i > 0 &&
                    entry.value[i - 1] >= 0xD800 && entry.value[i - 1] <= 0xDBFF)
                    continue;
                // The pair D83D DE00 adds 1: the high half is counted and the low half skipped. A
                // low surrogate with no high one before it is counted by itself.
                ++f.characters;
            }
        }
        if (base) {
            // Walks the base's keys, not the dictionary's, so extra keys never raise the share and
            // translated cannot exceed toTranslate.
            for (const ListedEntry& entry : base->entries) {
                ++f.toTranslate;
                const std::u16string* value = one.value(entry.key);
                // A key counts when its value has text, or when the base's value is empty too.
                // Text identical to the base's also counts here, although compare lists it as
                // untranslated if it holds a letter.
                if (value && (!value->empty() || entry.value.empty())) ++f.translated;
            }
        }
        return f;
    };
    // The text report's form: 2 of 3 keys gives "66.7%". A base without keys gives 100.0%, which
    // also avoids dividing by zero.
    auto share = [](const Figures& f) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f%%",
                      f.toTranslate ? 100.0 * double(f.translated) / double(f.toTranslate) : 100.0);
        return std::string(text);
    };
    // The JSON form of the same figure, a number from 0 to 1: 2 of 3 keys gives 0.6667.
    auto ratio = [](const Figures& f) {
        char text[32];
        std::snprintf(text, sizeof text, "%.4f",
                      f.toTranslate ? double(f.translated) / double(f.toTranslate) : 1.0);
        return std::string(text);
    };
    auto line = [&](const std::string& name, const Figures& f) {
        std::string out = name + ": " + plural(f.keys, "key", "keys") + ", " +
                          plural(f.empty, "empty value", "empty values") + ", " +
                          plural(f.characters, "character", "characters");
        if (base)
            out += ", " + std::to_string(f.translated) + " of " + std::to_string(f.toTranslate) +
                   " keys of " + base->summaryName() + " translated (" + share(f) + ")";
        return out + "\n";
    };
    // Returns members without the braces, so that a dictionary's entry can put its file name and
    // validity in front while the total uses them as they are.
    auto object = [&](const Figures& f) {
        std::string out = "\"keys\": " + std::to_string(f.keys) +
                          ", \"empty_values\": " + std::to_string(f.empty) +
                          ", \"characters\": " + std::to_string(f.characters);
        if (base)
            out += ", \"translated\": " + std::to_string(f.translated) +
                   ", \"base_keys\": " + std::to_string(f.toTranslate) +
                   ", \"share_translated\": " + ratio(f);
        return out;
    };
    // Plain sums over the dictionaries. Two dictionaries against a base of 100 keys give a
    // toTranslate of 200, so the total share is taken over both together.
    Figures total;
    std::string text, json = "{\n";
    if (base)
        json += "  \"base\": " + jsonString(decodeName(base->name)) +
                ",\n  \"base_valid\": " + (base->valid ? "true" : "false") + ",\n";
    json += "  \"dictionaries\": [";
    // An invalid base affects the exit code but not invalidCount, which covers the listed
    // dictionaries; the base's state shows in its own name or in "base_valid".
    bool invalid = base && !base->valid;
    std::size_t invalidCount = 0;
    for (std::size_t n = 0; n < count; ++n) {
        const Figures f = figure(loaded[n]);
        invalid = invalid || !loaded[n].valid;
        if (!loaded[n].valid) ++invalidCount;
        total.keys += f.keys;
        total.empty += f.empty;
        total.characters += f.characters;
        total.translated += f.translated;
        total.toTranslate += f.toTranslate;
        text += line(loaded[n].summaryName(), f);
        json += std::string(n ? "," : "") +
                "\n    {\"file\": " + jsonString(decodeName(loaded[n].name)) +
                ", \"valid\": " + (loaded[n].valid ? "true" : "false") + ", " + object(f) + "}";
    }
    text += line(invalidCount ? "total (" + std::to_string(invalidCount) + " invalid)" : "total",
                 total);
    json += "\n  ],\n  \"total\": {" + object(total) + "}\n}\n";
    // Both reports are built in the loop and one of them is written in a single call.
    writeOut(inv.json ? json : text);
    return invalid ? kExitInvalid : kExitValid;
}

}  // namespace ldct
