// SPDX-License-Identifier: MIT
// Tests of ldct export-po and import-po against gettext's own tools: a base dictionary and
// its translation go out as PO, are read by msgfmt -c, python3-polib, msgmerge, msgattrib
// and translate-toolkit's pofilter, and come back through import-po with every lookup
// unchanged; every refusal names FILE:LINE and leaves OUT alone. Tests that need a tool
// which is not installed, or an ldct built without PO support, skip with the reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

// Runs the ldct program as a child process and checks what it prints, writes and returns. A
// fixture gives each test a fresh temporary folder holding a base dictionary and a French
// translation, and run() starts ldct or a gettext tool there and collects its exit status and
// output. The tests then chain commands through files: export to PO, have another tool read or
// change it, import it, and compare the sorted lines of JSON dumps. The later tests cover refused
// input, where the message, the exit status and an untouched output file all matter.
extern char** environ;

namespace {

using oobe_test::readFile;
using oobe_test::ScopedTempDir;
using oobe_test::writeFile;

// The path holds a slash, so posix_spawnp takes it as it stands and does not pick another ldct
// from PATH.
const std::string kLdct = std::string(OOBE_BIN_DIR) + "/ldct";

// The result of one finished child: its exit code, or 128 plus the signal number when a signal
// ended it, with all it wrote to standard output and standard error.
struct Outcome {
    int status = -1;  // -1: the program could not be started
    std::string out, err;
};

// Runs `program` (searched on PATH without a slash) with standard input from `input` (a
// file, or /dev/null), multibyte text read as UTF-8 and gettext's messages in English.
Outcome run(const ScopedTempDir& dir, const std::string& program,
            const std::vector<std::string>& args, const std::string& input = "/dev/null") {
    // argv points into these strings, so the vector must be complete before the first pointer is
    // taken and must live until the spawn; growing it later could move them.
    std::vector<std::string> storage{program};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    // The fixed settings go in first and the loop below drops inherited ones of the same names, so
    // the child sees one value for each whatever the caller's environment holds.
    std::vector<std::string> env{"QEV_TEXT_ENCODING=UTF-8", "LC_ALL=C.UTF-8", "LANGUAGE="};
    // The lengths 18, 7 and 9 take in the '=', so a variable whose name merely begins with LC_ALL
    // is still passed on.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "QEV_TEXT_ENCODING=", 18) != 0 &&
            std::strncmp(*e, "LC_ALL=", 7) != 0 && std::strncmp(*e, "LANGUAGE=", 9) != 0)
            env.push_back(*e);
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    // Output goes to files rather than pipes, so a child that writes much to both streams cannot
    // block on a full pipe. The next run in the same folder truncates .out and .err, which is why
    // their contents are copied into the result before returning.
    posix_spawn_file_actions_addopen(&actions, 1, dir.file(".out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, dir.file(".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = -1;
    Outcome result;
    const int spawned =
        posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // A program that could not be started leaves status at -1, which have() tests for; there is no
    // child to wait for.
    if (spawned != 0) return result;
    int status = 0;
    // waitpid can return early when a signal arrives, so it is called again until the child's
    // status is in.
    while (waitpid(child, &status, 0) < 0) {
    }
    // A child ended by signal 11 gives 139, so a crash is not mistaken for success or for the
    // statuses 1 and 2 that the refusal tests expect.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile(dir.file(".out"));
    result.err = readFile(dir.file(".err"));
    return result;
}

// A base dictionary with every escape, reference and entity kind, accelerator markers,
// printf conversions (numbered too), line ends, tabs, characters outside the BMP, an empty
// value and keys with bytes above 0x7F (UTF-8 text, read as such).
const char kBase[] =
    "\"$$$/App/Title=Halvo^C Moxel^R^T \\\"Setup\\\"\"\n"
    "\"$$$/App/Count=%d files in %s\"\n"
    "\"$$$/App/Pos=%2$s has %1$d items\"\n"
    "\"$$$/App/Lines=First line\\nSecond\\tcolumn\\rback\\bspace\"\n"
    "\"$$$/App/Carets=^[quoted^] ^{single^} ^D ^B ^# ^! ^I ^S ^Q ^^ ^n^r\"\n"
    "\"$$$/App/Refs=#{amp} #{copy} #{euro} #{U+20AC} #{u00e9} #{lt}#{gt} "
    "#{tab}#{lf}#{endl}#{cr}\"\n"
    "\"$$$/Menu/File=&File && more\"\n"
    "\"$$$/App/Emoji=Smile \xF0\x9F\x98\x80 and \xE2\x9C\x93\"\n"
    "\"$$$/App/Empty=\"\n"
    "\"$$$/App/Caf\xC3\xA9=Coffee\"\n"
    "\"$$$/K/\xC3\xBF\xC2\x80=High bytes\"\n"
    "\"$$$/App/Percent=50% off, 100%% sure\"\n"
    "\"$$$/App/Literal=$$$not a key #{ and \\\\ backslash ^ caret\"\n";

// Its translation: every base key but /App/Empty, with values of every kind as well, one
// key the base lacks, and a value left empty (untranslated).
const char kTranslation[] =
    "\"$$$/App/Title=Halvo^C Moxel^R^T \\\"Installation\\\"\"\n"
    "\"$$$/App/Count=%d fichiers dans %s\"\n"
    "\"$$$/App/Pos=%1$d objets chez %2$s\"\n"
    "\"$$$/App/Lines=Premi\xC3\xA8re ligne\\nDeuxi\xC3\xA8me\\tcolonne\\rretour\\bespace\"\n"
    "\"$$$/App/Carets=^[cit\xC3\xA9^] ^{simple^} ^D ^B ^# ^! ^I ^S ^Q ^^ ^n^r\"\n"
    "\"$$$/App/Refs=#{amp} #{copy} #{euro} #{U+20AC} #{u00e9} #{lt}#{gt} "
    "#{tab}#{lf}#{endl}#{cr}\"\n"
    "\"$$$/Menu/File=&Fichier && plus\"\n"
    "\"$$$/App/Emoji=Sourire \xF0\x9F\x98\x80 et \xE2\x9C\x93\"\n"
    "\"$$$/App/Caf\xC3\xA9=\"\n"
    "\"$$$/K/\xC3\xBF\xC2\x80=Octets hauts\"\n"
    "\"$$$/App/Percent=50% de remise, 100%% s\xC3\xBBr\"\n"
    "\"$$$/App/Literal=$$$pas une cl\xC3\xA9 #{ et \\\\ barre ^ chapeau\"\n"
    "\"$$$/App/Gone=Disparu\"\n";

// These are the values given to --format. They also become file name endings in the round trip
// test, which later reads fr.2.1 by name, so 2.1 must stay in the list.
const std::vector<std::string> kFormats = {"text-utf16le", "text-utf16be", "text-utf8", "1.0",
                                           "1.5",          "2.0",          "2.1"};

// The members of a `dump --json` object (one per line), sorted.
std::vector<std::string> members(const std::string& json) {
    // Comparing lines avoids a JSON parser. The indent of a line is kept, so expected text passed
    // through here needs the same two leading spaces as the dump.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < json.size()) {
        std::size_t end = json.find('\n', start);
        // A last line without a line feed runs to the end of the text; start then becomes size + 1
        // and the loop ends.
        if (end == std::string::npos) end = json.size();
        std::string line = json.substr(start, end - start);
        // The last member of an object has no comma. Dropping it from the others lets a member
        // compare equal wherever it stood before the sort.
        if (!line.empty() && line.back() == ',') line.pop_back();
        // An empty dictionary, printed as {}, therefore gives an empty list.
        if (line != "{" && line != "}" && line != "{}" && !line.empty()) lines.push_back(line);
        start = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Shared state of the tests: googletest builds a new object for each one, so the folder and its
// files are never carried over from another test. SetUp writes the two dictionaries, and the
// helpers return paths or outcomes for the test to pass on.
class LdctPoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An ldct built without libgettextpo cannot import; it says so.
        const std::string po = file("probe.po", "msgid \"\"\nmsgstr \"\"\n");
        // The probe is a PO file with just an empty header. file() is used for the output too,
        // merely to get a path in the folder.
        const Outcome r = ldct({"import-po", "--format", "2.1", po, file("probe.ldct", "")});
        // Only this message turns imports off. Any other failure of the probe leaves canImport_
        // true, so the import tests run and show the failure instead of skipping.
        canImport_ = r.err.find("built without PO support") == std::string::npos;
        base_ = file("en.txt", kBase);
        translation_ = file("fr.txt", kTranslation);
    }

    // Returns the full path, ready to be a command argument. A name used twice overwrites the
    // earlier file, and a failed write throws.
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = dir_.file(name);
        writeFile(path, bytes);
        return path;
    }
    Outcome ldct(const std::vector<std::string>& args, const std::string& input = "/dev/null") {
        return run(dir_, kLdct, args, input);
    }
    // True, or a skip, when `program` can be started.
    bool have(const std::string& program, const std::vector<std::string>& probe) {
        // Any exit status will do, even a failing one; the question is whether the program starts.
        return run(dir_, program, probe).status >= 0;
    }
    // A Python with polib: the one on PATH, or Debian's.
    std::string pythonWithPolib() {
        // Here the status must be 0, since a Python that starts but lacks polib is of no use. The
        // fixed path helps when the first python3 on PATH is a separate installation without the
        // module. An empty result means neither has it.
        for (const char* python : {"python3", "/usr/bin/python3"})
            if (run(dir_, python, {"-c", "import polib"}).status == 0) return python;
        return std::string();
    }
    // Options go before the two file arguments, and the base is always base_.
    std::string exportPo(const std::string& name, std::vector<std::string> options = {}) {
        const std::string out = dir_.file(name);
        std::vector<std::string> args{"export-po"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(base_);
        args.push_back(out);
        const Outcome r = ldct(args);
        // A helper that returns a value cannot use ASSERT, so a failed export is recorded here and
        // the test goes on with the path.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return out;
    }
    std::string dumpJson(const std::string& dict) {
        const Outcome r = ldct({"dump", "--json", dict});
        EXPECT_EQ(r.status, 0) << dict << ": " << r.err;
        return r.out;
    }

    // Declared before the paths into it and destroyed with the fixture, so files made by a test
    // last until that test is over.
    ScopedTempDir dir_;
    std::string base_, translation_;
    bool canImport_ = true;
};

// Skips a test that imports PO files when this ldct cannot.
#define REQUIRE_IMPORT()                                                                      \
    do {                                                                                      \
        if (!canImport_)                                                                      \
            GTEST_SKIP() << "ldct was built without libgettextpo (Debian: libgettextpo-dev)"; \
    } while (0)

TEST_F(LdctPoTest, ExportThenImportGivesEveryLookupOfTheTranslationInEveryForm) {
    // The macro has to stand in the test body itself, because the skip works by returning from the
    // function that holds it.
    REQUIRE_IMPORT();
    const std::string po = exportPo("fr.po", {"--language", "fr", "--translation", translation_});
    // What lookups of the translation give for the base's keys, less its empty value; the
    // key the base lacks goes out as an obsolete entry and does not come back.
    std::vector<std::string> expected = members(dumpJson(translation_));
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [](const std::string& m) {
                                      // The key is matched with its quotes, and a colon followed
                                      // by two quotes finds an empty value, here that of
                                      // /App/Café.
                                      return m.find("\"/App/Gone\"") != std::string::npos ||
                                             m.find(": \"\"") != std::string::npos;
                                  }),
                   expected.end());
    // The translation has 13 entries; /App/Gone and the empty /App/Café are taken out, which
    // leaves 11. The check stops the test if the filter removed more or fewer, since the
    // comparisons below would then prove little.
    ASSERT_EQ(expected.size(), 11u);
    // One PO file is imported into every form, so a difference between the dumps can come only
    // from writing or reading that form.
    for (const std::string& format : kFormats) {
        const std::string out = dir_.file("fr." + format);
        const Outcome r = ldct({"import-po", "--format", format, po, out});
        ASSERT_EQ(r.status, 0) << format << ": " << r.err;
        EXPECT_EQ(r.err, "") << format;
        EXPECT_EQ(members(dumpJson(out)), expected) << format;
    }
    // Untranslated there, so a host layering it over the base finds the base's text.
    const std::string layered = dir_.file("fr.2.1");
    // /App/Café is missing from the imported file and falls through to the base, while /App/Count
    // is found in the translation, so the two output lines come from different dictionaries.
    Outcome r = ldct({"lookup", base_, "--also", layered, "/App/Caf\xC3\xA9", "/App/Count"});
    EXPECT_EQ(r.out, "Coffee\n%d fichiers dans %s\n");
    // The loader is the one every command uses: a compiled base exports the same PO.
    const std::string compiledBase = dir_.file("en.ldct");
    ASSERT_EQ(ldct({"compile", "--format", "2.1", base_, compiledBase}).status, 0);
    const std::string again = dir_.file("again.po");
    // The translation is now the imported 2.1 file. It lacks /App/Café where the first one had it
    // empty, and both must export as an untranslated entry for the texts to match.
    r = ldct({"export-po", "--language", "fr", "--translation", layered, compiledBase, again});
    ASSERT_EQ(r.status, 0) << r.err;
    // The file names in the first comment differ; the obsolete entry is gone.
    std::string first = readFile(po), second = readFile(again);
    first = first.substr(first.find('\n'));
    second = second.substr(second.find('\n'));
    // The first export is cut where its obsolete entries begin, because /App/Gone was dropped by
    // the import and the second export has nothing to put there.
    EXPECT_EQ(second, first.substr(0, first.find("\n#~ ")));
    // Standard input is read as well.
    r = ldct({"import-po", "--format", "text-utf8", "-", dir_.file("stdin.txt")}, po);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(members(dumpJson(dir_.file("stdin.txt"))), expected);
}

TEST_F(LdctPoTest, TheExportPassesMsgfmtAndReadsInPolibWithEveryField) {
    if (!have("msgfmt", {"--version"})) GTEST_SKIP() << "msgfmt (Debian: gettext) is not installed";
    const std::string po = exportPo("fr.po", {"--language", "fr", "--translation", translation_});
    // Only the checks of -c are wanted, so the compiled catalogue is thrown away.
    Outcome r = run(dir_, "msgfmt", {"-c", "-o", "/dev/null", po});
    EXPECT_EQ(r.status, 0) << r.err;
    // Not even a warning about the header (gettext only frowns on the backspace).
    EXPECT_EQ(r.err.find("header"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
    // The c-format flag makes msgfmt compare the placeholders of a translation.
    const std::string wrong = file("wrong.txt", "\"$$$/App/Count=%s fichiers dans %d\"\n");
    // exportPo expects status 0 and no messages, so this also shows that ldct exports mismatched
    // placeholders without complaint and leaves them to msgfmt.
    const std::string wrongPo = exportPo("wrong.po", {"--translation", wrong});
    r = run(dir_, "msgfmt", {"-c", "-o", "/dev/null", wrongPo});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(
        r.err.find("format specifications in 'msgid' and 'msgstr' for argument 1 are not the same"),
        std::string::npos)
        << r.err;

    const std::string python = pythonWithPolib();
    // The msgfmt checks above have already run by now; the skip gives up just the polib half.
    if (python.empty()) GTEST_SKIP() << "polib (Debian: python3-polib) is not installed";
    // polib, an independent reader, against ldct's own listing of both dictionaries.
    const std::string script = file("check.py", R"PY(
import json, sys, polib
po = polib.pofile(sys.argv[1])
base = json.load(open(sys.argv[2], encoding="utf-8"))
tr = json.load(open(sys.argv[3], encoding="utf-8"))
formats = set(sys.argv[4].split(","))
problems = []
meta = po.metadata
for field, value in [("Content-Type", "text/plain; charset=UTF-8"), ("Language", "fr"),
                     ("MIME-Version", "1.0"), ("Content-Transfer-Encoding", "8bit")]:
    if meta.get(field) != value:
        problems.append("header %s: %r" % (field, meta.get(field)))
active = [e for e in po if not e.obsolete]
if [e.msgctxt for e in active] != list(base):
    problems.append("keys %r" % [e.msgctxt for e in active])
for e in active:
    if e.msgid != base.get(e.msgctxt):
        problems.append("msgid of %r: %r" % (e.msgctxt, e.msgid))
    if e.msgstr != tr.get(e.msgctxt, ""):
        problems.append("msgstr of %r: %r" % (e.msgctxt, e.msgstr))
    if ("c-format" in e.flags) != (e.msgctxt in formats) or (e.flags and e.flags != ["c-format"]):
        problems.append("flags of %r: %r" % (e.msgctxt, e.flags))
obsolete = {e.msgctxt: e.msgstr for e in po.obsolete_entries()}
if obsolete != {k: v for k, v in tr.items() if k not in base}:
    problems.append("obsolete %r" % obsolete)
print("\n".join(problems) or "ok")
)PY");
    const std::string baseJson = file("en.json", dumpJson(base_));
    const std::string trJson = file("fr.json", dumpJson(translation_));
    // The last argument lists the keys that must carry c-format. The script also objects to the
    // flag elsewhere, so /App/Percent, with its "50% off", must go without it.
    r = run(dir_, python, {script, po, baseJson, trJson, "/App/Count,/App/Pos"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok\n");
}

TEST_F(LdctPoTest, MsgmergeAndMsgattribWorkOnExportsAndImportKeepsTheSurvivingTranslations) {
    REQUIRE_IMPORT();
    if (!have("msgmerge", {"--version"}) || !have("msgattrib", {"--version"}))
        GTEST_SKIP() << "msgmerge and msgattrib (Debian: gettext) are not installed";
    // Four keys with clearly different sentences, so that each can meet a different fate in the
    // merge: two stay, one changes its text and one disappears.
    const std::string oldBase = file("old-en.txt",
                                     "\"$$$/App/Open=Open the document\"\n"
                                     "\"$$$/App/Save=Save your work\"\n"
                                     "\"$$$/App/Quit=Quit the program\"\n"
                                     "\"$$$/App/Help=Show the manual\"\n");
    const std::string oldFr = file("old-fr.txt",
                                   "\"$$$/App/Open=Ouvrir le document\"\n"
                                   "\"$$$/App/Save=Enregistrer votre travail\"\n"
                                   "\"$$$/App/Quit=Quitter le programme\"\n"
                                   "\"$$$/App/Help=Afficher le manuel\"\n");
    // The new base: /App/Help is gone, /App/Quit's text changed, /App/Print is new.
    const std::string newBase = file("new-en.txt",
                                     "\"$$$/App/Open=Open the document\"\n"
                                     "\"$$$/App/Save=Save your work\"\n"
                                     "\"$$$/App/Quit=Quit the whole program\"\n"
                                     "\"$$$/Print/Now=Print 4 pages\"\n");
    const std::string oldPo = dir_.file("old.po"), newPot = dir_.file("new.pot");
    ASSERT_EQ(
        ldct({"export-po", "--language", "fr", "--translation", oldFr, oldBase, oldPo}).status, 0);
    ASSERT_EQ(ldct({"export-po", newBase, newPot}).status, 0);
    const std::string merged = dir_.file("merged.po");
    // msgmerge takes the file with the translations first and the new template second; swapped,
    // the old base would decide which entries survive.
    Outcome r = run(dir_, "msgmerge", {"--quiet", "-o", merged, oldPo, newPot});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string imported = dir_.file("merged.ldct");
    r = ldct({"import-po", "--format", "2.1", merged, imported});
    ASSERT_EQ(r.status, 0) << r.err;
    // Unchanged keys keep their translation; the changed one is fuzzy and left out; the new
    // one is untranslated; the removed one is obsolete.
    EXPECT_EQ(members(dumpJson(imported)),
              members("{\n  \"/App/Open\": \"Ouvrir le document\",\n"
                      "  \"/App/Save\": \"Enregistrer votre travail\"\n}\n"));
    // The same merged file with fuzzy entries accepted: /App/Quit comes in with the translation of
    // its old wording, giving three members instead of two. The earlier output is replaced.
    r = ldct({"import-po", "--use-fuzzy", "--format", "2.1", merged, imported});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(members(dumpJson(imported)),
              members("{\n  \"/App/Open\": \"Ouvrir le document\",\n"
                      "  \"/App/Save\": \"Enregistrer votre travail\",\n"
                      "  \"/App/Quit\": \"Quitter le programme\"\n}\n"));
    // msgattrib: only the fuzzy entry, then the fuzzy mark cleared (as a translator who
    // reviewed it would).
    const std::string fuzzy = dir_.file("fuzzy.po"), cleared = dir_.file("cleared.po");
    ASSERT_EQ(run(dir_, "msgattrib", {"--only-fuzzy", "-o", fuzzy, merged}).status, 0);
    r = ldct({"import-po", "--use-fuzzy", "--format", "text-utf8", fuzzy, imported});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(members(dumpJson(imported)),
              members("{\n  \"/App/Quit\": \"Quitter le programme\"\n}\n"));
    // The file's one entry is fuzzy, so without the option nothing is left to import. That is
    // still a success and gives an empty dictionary, not a refusal.
    r = ldct({"import-po", "--format", "text-utf8", fuzzy, imported});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(members(dumpJson(imported)), members("{}\n"));
    ASSERT_EQ(run(dir_, "msgattrib", {"--clear-fuzzy", "-o", cleared, merged}).status, 0);
    // With the mark cleared, the three entries come in without --use-fuzzy, matching what the
    // option gave for the uncleared file.
    r = ldct({"import-po", "--format", "1.5", cleared, imported});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(members(dumpJson(imported)),
              members("{\n  \"/App/Open\": \"Ouvrir le document\",\n"
                      "  \"/App/Save\": \"Enregistrer votre travail\",\n"
                      "  \"/App/Quit\": \"Quitter le programme\"\n}\n"));
}

TEST_F(LdctPoTest, PofilterChecksAnExport) {
    if (!have("pofilter", {"--version"}))
        GTEST_SKIP() << "pofilter (Debian: translate-toolkit) is not installed";
    // /App/Count keeps both conversions, while /App/Pos loses %2$s, so the report has one entry to
    // include and one to leave out. The base's other keys are untranslated.
    const std::string wrong = file("wrong.txt",
                                   "\"$$$/App/Count=%d fichiers dans %s\"\n"
                                   "\"$$$/App/Pos=%1$d objets\"\n");
    const std::string po = exportPo("fr.po", {"--language", "fr", "--translation", wrong});
    const std::string report = dir_.file("report.po");
    const Outcome r =
        run(dir_, "pofilter", {"--progress=none", "-t", "printf", "-i", po, "-o", report});
    // Failed checks do not show in the exit status; they have to be looked for in the report.
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the entry whose translation lost a conversion is reported.
    const std::string text = readFile(report);
    EXPECT_NE(text.find("(pofilter) printf"), std::string::npos) << text;
    EXPECT_NE(text.find("msgctxt \"/App/Pos\""), std::string::npos) << text;
    EXPECT_EQ(text.find("msgctxt \"/App/Count\""), std::string::npos) << text;
}

TEST_F(LdctPoTest, ExportReadsMultibyteTextInTheEncodingNamed) {
    // The same dictionary in Latin-1 and in UTF-8 gives the same UTF-8 PO file.
    const std::string latin1 = file("latin1.txt", "\"$$$/App/Caf\xE9=Caf\xE9 cr\xE8me\"\n");
    const std::string utf8 = file("utf8.txt", "\"$$$/App/Caf\xC3\xA9=Caf\xC3\xA9 cr\xC3\xA8me\"\n");
    const std::string fromLatin1 = dir_.file("latin1.po"), fromUtf8 = dir_.file("utf8.po");
    // run() sets QEV_TEXT_ENCODING to UTF-8 for every child, so the option has to win over the
    // environment for this file to be read correctly. The other export relies on the environment
    // alone.
    Outcome r = ldct({"export-po", "--input-encoding", "ISO-8859-1", latin1, fromLatin1});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(ldct({"export-po", utf8, fromUtf8}).status, 0);
    std::string a = readFile(fromLatin1), b = readFile(fromUtf8);
    // The UTF-8 export is checked against literal bytes first; the comparison below then carries
    // that result over to the Latin-1 one.
    EXPECT_NE(b.find("msgctxt \"/App/Caf\xC3\xA9\"\nmsgid \"Caf\xC3\xA9 cr\xC3\xA8me\"\n"),
              std::string::npos)
        << b;
    // The first line is left out because it names the input file, which differs.
    EXPECT_EQ(a.substr(a.find('\n')), b.substr(b.find('\n')));
}

TEST_F(LdctPoTest, ImportRefusesWhatItCannotTakeWithFileAndLine) {
    REQUIRE_IMPORT();
    const std::string header =
        "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
    const struct {
        const char* name;
        std::string text;
        std::string message;  // after "FILE:"
    } cases[] = {
        {"no-context.po", header + "msgid \"Open\"\nmsgstr \"Ouvrir\"\n",
         "5: error: an entry without msgctxt (msgid \"Open\"): the key of each entry is its "
         "msgctxt"},
        {"plural.po",
         header + "msgctxt \"/a\"\nmsgid \"file\"\nmsgid_plural \"files\"\nmsgstr[0] \"f\"\n"
                  "msgstr[1] \"fs\"\n",
         "6: error: an entry with msgid_plural: a dictionary has no plural forms"},
        {"syntax.po", header + "msgctxt \"/a\"\nmsgid \"x\"\nmsgstr \"cut\n",
         "8: error: end-of-line within string"},
        {"charset.po",
         "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=NO-SUCH-SET\\n\"\n\n"
         "msgctxt \"/a\"\nmsgid \"x\"\nmsgstr \"y\"\n",
         "1: error: charset \"NO-SUCH-SET\" of the header cannot be converted (iconv does not "
         "know it)"},
        {"bytes.po", header + "msgctxt \"/a\"\nmsgid \"x\"\nmsgstr \"\xE9t\xE9\"\n",
         "7: error: invalid multibyte sequence"},
        {"ascii.po", "msgctxt \"/a\"\nmsgid \"x\"\nmsgstr \"\xE9t\xE9\"\n",
         "2: error: msgstr is not valid ASCII text"},
        {"twice.po",
         header + "msgctxt \"/a\"\nmsgid \"x\"\nmsgstr \"1\"\n\nmsgctxt \"/a\"\nmsgid \"y\"\n"
                  "msgstr \"2\"\n",
         "10: error: key \"/a\" again (first at line 6): a dictionary holds one value per key"},
        {"wide.po", header + "msgctxt \"/K/\xC5\x90\"\nmsgid \"x\"\nmsgstr \"y\"\n",
         "6: error: msgctxt \"/K/\xC5\x90\" spells no key: its characters must be U+0000 to "
         "U+00FF, each one key byte, as dump prints keys"},
        {"equals.po", header + "msgctxt \"/a=b\"\nmsgid \"x\"\nmsgstr \"y\"\n",
         "6: error: msgctxt \"/a=b\" spells a key holding '=', which no lookup can find"},
        {"domain.po", header + "domain \"other\"\nmsgctxt \"/a\"\nmsgid \"x\"\nmsgstr \"y\"\n",
         "5: error: a domain directive (\"other\"): a dictionary is one domain; give its "
         "entries without one"},
    };
    const std::string out = dir_.file("out.ldct");
    for (const auto& c : cases) {
        const std::string po = file(c.name, c.text);
        // Both passes are needed: a refusal must neither create the output nor alter one that is
        // there. The file is removed or rewritten each time because the case before leaves "old"
        // behind.
        for (const bool existing : {false, true}) {
            if (existing)
                writeFile(out, "old");
            else
                unlink(out.c_str());
            const Outcome r = ldct({"import-po", "--format", "2.1", po, out});
            EXPECT_EQ(r.status, 2) << c.name;
            // The closing line feed makes the match cover the message to its end, so extra words
            // after it would fail the test.
            EXPECT_NE(r.err.find(po + ":" + c.message + "\n"), std::string::npos) << c.name << "\n"
                                                                                  << r.err;
            EXPECT_NE(r.err.find("'" + out + "' was not written"), std::string::npos) << c.name;
            if (existing)
                EXPECT_EQ(readFile(out), "old") << c.name;
            else
                EXPECT_NE(access(out.c_str(), F_OK), 0) << c.name;
        }
    }
    // A key the text form cannot hold (a line feed) is refused with its line too.
    const std::string lineEnd =
        file("lf.po", header + "msgctxt \"/a\\nb\"\nmsgid \"x\"\nmsgstr \"y\"\n");
    // The text form is asked for because this refusal depends on the output format. The PO escape
    // stands for a real line feed in the key, which the message prints as an escape again.
    const Outcome r = ldct({"import-po", "--format", "text-utf8", lineEnd, out});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(lineEnd +
                         ":6: error: msgctxt \"/a\\nb\" spells a key the text form cannot hold"),
              std::string::npos)
        << r.err;
}

TEST_F(LdctPoTest, ExportRefusesValuesAPoFileCannotCarryAndInvalidInputs) {
    const std::string out = dir_.file("out.po");
    // An unpaired surrogate has no UTF-8; U+0000 ends a PO string.
    const struct {
        const char* name;
        const char* text;
        // A printf template: the first %s is the dictionary's path and the second the output's, in
        // the order given to snprintf below.
        const char* problem;
    } values[] = {
        {"surrogate.txt", "\"$$$/App/Ok=fine\"\n\"$$$/App/Half=#{U+D83D} alone\"\n",
         "key \"/App/Half\": its value in '%s' holds an unpaired surrogate U+D83D, which UTF-8 "
         "cannot carry; '%s' was not written"},
        {"nul.txt", "\"$$$/App/Nul=a#{U+0000}b\"\n",
         "key \"/App/Nul\": its value in '%s' holds U+0000, which a PO string cannot hold; '%s' "
         "was not written"},
    };
    for (const auto& v : values) {
        const std::string dict = file(v.name, v.text);
        char expected[512];
        // Each dictionary is tried as the base alone and then with --translation, where it fills
        // both places, and the same message is expected both times.
        for (const bool asTranslation : {false, true}) {
            std::snprintf(expected, sizeof expected, v.problem, dict.c_str(), out.c_str());
            writeFile(out, "old");
            const Outcome r = asTranslation ? ldct({"export-po", "--translation", dict, dict, out})
                                            : ldct({"export-po", dict, out});
            EXPECT_EQ(r.status, 2) << v.name;
            EXPECT_NE(r.err.find(expected), std::string::npos) << v.name << "\n" << r.err;
            EXPECT_EQ(readFile(out), "old") << v.name;
        }
    }
    // An invalid base or translation is not exported.
    const std::string bad = file("bad.txt", "\"$$$/a=1\"\n$$/b=2\n");
    // The bad file is tried first as the base and then as the translation of a good base. The
    // vectors are spelled out so that the braces form a list of two argument lists the loop can
    // deduce.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"export-po", bad, out},
          std::vector<std::string>{"export-po", "--translation", bad, base_, out}}) {
        writeFile(out, "old");
        const Outcome r = ldct(args);
        // An invalid dictionary gives status 1, whereas a valid one with a value PO cannot hold
        // gives 2 above; callers can tell the two apart.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(bad + ":2: rejected line"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("is not a valid dictionary; '" + out + "' was not written"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(readFile(out), "old");
    }
}

}  // namespace
