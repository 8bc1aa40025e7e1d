// SPDX-License-Identifier: MIT
// Writes the seed corpus of every fuzzer: valid inputs made with the project's own
// writers (dictionaries in every form) and small hand-made examples for the rest.
//   fuzz_seeds DIR   creates DIR/<fuzzer>/seed-N for each fuzzer
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dictwriter.h"

namespace {

// Must be set before the first call of seed, which builds every path from it; main does so from
// its argument.
std::string gRoot;

// Stores bytes as the next numbered file of one fuzzer. Numbers start at 0 in each run and follow
// the order of the calls, so a rerun into the same folder overwrites seed-0, seed-1 and so on, and
// inserting a call shifts the numbers after it.
void seed(const std::string& fuzzer, const std::string& bytes) {
    static std::vector<std::pair<std::string, int>> counters;
    int n = 0;
    // The first call for a fuzzer finds no counter, keeps n at 0 and adds one below; the second
    // raises it to 1 and writes seed-1.
    for (auto& c : counters)
        if (c.first == fuzzer) n = ++c.second;
    if (n == 0) counters.push_back({fuzzer, 0});
    const std::string dir = gRoot + "/" + fuzzer;
    // The result is not looked at, since the folder exists from the second seed on. If it could
    // not be made, the stream fails to open and the check after the write ends the program.
    mkdir(dir.c_str(), 0755);
    std::ofstream out(dir + "/seed-" + std::to_string(n), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::perror(dir.c_str());
        std::exit(1);
    }
}

// Gives the code units in the host's byte order, two bytes each, without a terminator.
std::string u16bytes(const std::u16string& s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

void dictionarySeeds() {
    const std::vector<dictwriter::Entry> entries = {
        {"/oobe/provisioning/Default", u"Your application install seems to be damaged.", u""},
        {"/oobe/provisioning/First_Launch", u"Erste \u00C4nderung \u00A9 \u20AC", u""},
        {"/a", u"b", u"&b"},
        {"/empty", u"", u""},
        {"/quoted", u"say \"hi\"\nnext line", u""},
    };
    // Generic because each lambda passed in has its own type. The writer fills a memory stream, so
    // seed receives the finished bytes, zero bytes included.
    auto emit = [&](auto write) {
        std::ostringstream s;
        write(s);
        seed("dictionary", s.str());
    };
    using dictwriter::TextForm;
    for (TextForm form : {TextForm::Utf16LE, TextForm::Utf16BE, TextForm::Utf8})
        emit([&](std::ostream& s) { dictwriter::writeText(s, entries, form); });
    for (bool utf8 : {false, true}) {
        emit([&](std::ostream& s) { dictwriter::writeCompiled10(s, entries, utf8); });
        emit([&](std::ostream& s) { dictwriter::writeCompiled15(s, entries, utf8); });
    }
    for (int minor : {0, 1, 7}) {
        for (bool big : {false, true}) {
            dictwriter::FastArrayOptions o;
            o.minor = minor;
            o.bigEndian = big;
            o.headerText = "seed";
            emit([&](std::ostream& s) { dictwriter::writeCompiled2x(s, entries, o); });
        }
    }
    dictwriter::FastArrayOptions keyless;
    keyless.withKeys = false;
    emit([&](std::ostream& s) { dictwriter::writeCompiled2x(s, entries, keyless); });
    emit([&](std::ostream& s) { dictwriter::writeCompiled30(s, entries); });
    // Hand-written text for line shapes beside the plain quoted one: mixed line ends, an unquoted
    // line, a second "=", an escaped quote and words after the closing quote.
    seed("dictionary", "\"$$$/a=b\"\r\n$$/bad=x\n/x=y=z\n\"$$$/q=a\\\"b\" tail\n");
}

// The in-place form: small files, one whose keys crowd one probe run, and an empty one.
void inPlaceSeeds() {
    std::vector<dictwriter::Entry> entries = {
        {"/a", u"alpha", u""},
        {"/oobe/provisioning/Default", u"Erste \u00C4nderung \u00A9 \U0001F600", u""},
        {"", u"empty key", u""},
        {"/empty", u"", u""},
    };
    auto emit = [&](const std::vector<dictwriter::Entry>& e) {
        std::ostringstream s;
        dictwriter::writeCompiled30(s, e);
        seed("inplace", s.str());
    };
    emit(entries);
    emit({});
    std::vector<dictwriter::Entry> many;
    // Value lengths cycle through 0 to 4, so "/k5" is empty and "/k7", which the in-place fuzzer
    // looks up, holds "vv".
    for (int i = 0; i < 40; ++i)
        many.push_back({"/k" + std::to_string(i), std::u16string(i % 5, u'v'), u""});
    emit(many);
}

void textSeeds() {
    const char* const xml[] = {
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<QEVLIB_Moxel xmlns:xsi=\"http://www.w3.org/"
        "2001/XMLSchema-instance\" xsi:noNamespaceSchemaLocation=\"QEVLIB-Moxel.xsd\">\n"
        "    <qevlib_parameters>\n        <key name=\"AppName\">Halvo &amp; Co</key>\n"
        "        <key name=\"empty\"></key>\n    </qevlib_parameters>\n</QEVLIB_Moxel>\n",
        "<QEVLIB_Moxel><qevlib_parameters /></QEVLIB_Moxel>",
        "<Other><p><key name=\"a\">b</key><key>no name</key></p></Other>",
    };
    for (const char* x : xml) seed("parse_xml", x);

    for (const char16_t* e : {u"\\n\\t\\\"\\\\\\x", u"^C^[^]^#^^^e", u"#{copy}#{endl}#{U+20AC}",
                              u"#{u20ac}#{20ac}##{amp}#{COPY}#{U+1F600}", u"^#{amp}\\#{amp}#{"})
        seed("escapes", u16bytes(e));
    for (const char16_t* a :
         {u"&File", u"Save && Exit", u"Open (&O)", u"Copy \b Ctrl+C", u"&(&X)&Y", u"x(&)y", u"A&"})
        seed("accelerators", u16bytes(a));
    // The first two bytes may be zero, so the length is measured from the third: "plain ascii"
    // gives 2 + 11 = 13 bytes. The literals are split because a hex escape would otherwise swallow
    // following letters such as "caf".
    for (const char* c : {"\x01\x10"
                          "caf\xC3\xA9",
                          "\x00\x08"
                          "plain ascii",
                          "\x02\x03"
                          "\x82\xA0\x82\xA2",
                          "\x05\x00"
                          "\xED\xA0\x80\xF4\x90\x80\x80"})
        seed("conversion", std::string(c, 2 + std::char_traits<char>::length(c + 2)));
    // The leading byte sets the fuzzer's buffer size: 4 gives 1 + 4 = 5, too small for "abcdef" in
    // one piece.
    for (const char* l : {"\x04"
                          "abcdef\nxy\r\nz\rq",
                          "\x01"
                          "\r",
                          "\x10"
                          "\n\n\r\r\n"})
        seed("fgetline", l);
    // Two valid texts, one of odd length, one of even length without hex digits, and an empty
    // file.
    for (const char* h : {"00ABff", "0aB1", "abc", "zz", ""}) seed("hex", h);
    // The first four keys are names the preference fuzzer asks for; FUZZ_FROM_ENV is also set in
    // its environment, so both sources hold a value.
    seed("preferences",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "<key>name</key><string>abc</string>\n<key>flag</key><true/>\n"
         "<key>number</key><integer>42</integer>\n<key>FUZZ_FROM_ENV</key><real>1.5</real>\n"
         "<key>other</key><array><string>x</string></array>\n</dict>\n</plist>\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    gRoot = argv[1];
    // An existing folder is accepted, but parent folders are not created.
    if (mkdir(gRoot.c_str(), 0755) != 0 && errno != EEXIST) {
        std::perror(gRoot.c_str());
        return 1;
    }
    dictionarySeeds();
    inPlaceSeeds();
    textSeeds();
    return 0;
}
