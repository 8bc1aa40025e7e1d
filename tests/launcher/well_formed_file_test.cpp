// SPDX-License-Identifier: MIT
// The parameter file is well-formed XML whatever bytes the host passes: a strict reader
// (expat) accepts the file the OOBE application is handed and gets back every value as
// written, with U+FFFD where the bytes were not XML text; parseXml reads the same back.
#include <expat.h>

#include <map>

#include "launcher_test_support.h"

namespace {

using namespace oobe_test;

// The three bytes of U+FFFD in UTF-8. The kRows table below is built from this string at start-up,
// so it has to stay above that table: globals of one source file are initialized from top to
// bottom.
const std::string kFFFD = "\xEF\xBF\xBD";

// The "key" elements of a document as a strict reader sees them, or an error message.
struct StrictRead {
    bool wellFormed = false;
    std::string error;
    std::map<std::string, std::string> pairs;
};

// What the expat callbacks share during one parse. The map belongs to the StrictRead being filled,
// so that result has to outlive the parse.
struct ReaderState {
    std::map<std::string, std::string>* pairs;
    bool inKey = false;
    std::string name, text;
};

// Collects pairs through three callbacks: the start of a "key" element clears the state and takes
// its name, character data fills the text, and the end tag stores both. Pairs completed before an
// error stay in the result, so wellFormed has to be checked first.
StrictRead readStrictly(const std::string& bytes) {
    StrictRead result;
    ReaderState state;
    state.pairs = &result.pairs;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* element, const XML_Char** attributes) {
            auto* s = static_cast<ReaderState*>(data);
            if (std::string(element) != "key") return;
            s->inKey = true;
            s->name.clear();
            s->text.clear();
            // Expat passes attributes as a null-terminated array of alternating names and values,
            // hence the step of two.
            for (int i = 0; attributes[i]; i += 2)
                if (std::string(attributes[i]) == "name") s->name = attributes[i + 1];
        },
        [](void* data, const XML_Char* element) {
            auto* s = static_cast<ReaderState*>(data);
            if (std::string(element) != "key") return;
            s->inKey = false;
            // emplace keeps the first text when a name occurs twice.
            s->pairs->emplace(s->name, s->text);
        });
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
        auto* s = static_cast<ReaderState*>(data);
        // Expat may deliver one element's text in several pieces and does not null-terminate them,
        // so each piece is appended by its length.
        if (s->inKey) s->text.append(text, static_cast<size_t>(length));
    });
    // The last argument marks this as the final buffer, which makes expat report a document that
    // stops in the middle as an error.
    result.wellFormed =
        XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
    // The error code and line live in the parser, so they are fetched before it is freed.
    if (!result.wellFormed)
        result.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                       std::to_string(XML_GetCurrentLineNumber(parser));
    XML_ParserFree(parser);
    return result;
}

struct Row {
    const char* what;
    // Literals in the rows are split where the next letter is a hex digit: "\x80b" would be read
    // as a single escape.
    std::string given;
    std::string readBack;
};

// One row per kind of text; keys get the same treatment as values.
const Row kRows[] = {
    {"control characters", std::string("a\x01") + "b\x1F" + "c\x0B\x0C",
     "a" + kFFFD + "b" + kFFFD + "c" + kFFFD + kFFFD},
    {"tab, line feed, carriage return", "t\tl\nc\rcrlf\r\n", "t\tl\nc\rcrlf\r\n"},
    {"delete and C1 controls are XML characters", "x\x7F\xC2\x85y", "x\x7F\xC2\x85y"},
    {"lone high surrogate (CESU-8 bytes)", "a\xED\xA0\x80z", "a" + kFFFD + kFFFD + kFFFD + "z"},
    {"lone low surrogate", "\xED\xB0\x80", kFFFD + kFFFD + kFFFD},
    // Each of the six bytes of a pair in CESU-8 is an ill-formed part of its own.
    {"surrogate pair in CESU-8", "\xED\xA0\xBD\xED\xB8\x80",
     kFFFD + kFFFD + kFFFD + kFFFD + kFFFD + kFFFD},
    {"stray continuation and invalid bytes",
     "a\x80"
     "b\xFF"
     "c\xFE",
     "a" + kFFFD + "b" + kFFFD + "c" + kFFFD},
    {"sequence cut short, then ASCII", "\xE2\x82x", kFFFD + "x"},
    {"sequence cut by the end", "end\xC3", "end" + kFFFD},
    {"overlong form", "\xC0\xAF", kFFFD + kFFFD},
    {"above U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
    {"noncharacters U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", kFFFD + kFFFD},
    {"valid UTF-8 unchanged", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xEF\xBF\xBD",
     "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xEF\xBF\xBD"},
    {"reference look-alikes stay text", "&#x41; &#x1; &amp; &#", "&#x41; &#x1; &amp; &#"},
    {"reference look-alike at the end", "tail&#x", "tail&#x"},
    {"markup", "<a b=\"c\" d='e'>]]></a>", "<a b=\"c\" d='e'>]]></a>"},
};

class WellFormedFile : public LaunchSandbox {};

TEST_F(WellFormedFile, HostileTextsGiveAFileAStrictReaderReadsBack) {
    installStandIn();
    std::vector<std::string> items;
    std::map<std::string, std::string> wanted;
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        const Row& row = kRows[i];
        const std::string tag = std::to_string(i);
        // Row 4, for example, adds "v4" with the raw text as value, then "k4:" plus the raw text
        // with the value "4". The row number keeps keys apart even if two texts read back alike.
        items.push_back("v" + tag);  // the text as a value
        items.push_back(row.given);
        // This text comes back from an attribute, where XML turns a literal tab or line break into
        // a space. The row with those characters therefore passes only if they are written as
        // character references.
        items.push_back("k" + tag + ":" + row.given);  // and inside a key
        items.push_back(tag);
        wanted["v" + tag] = row.readBack;
        wanted["k" + tag + ":" + row.readBack] = tag;
    }
    ParamVector host(items);
    ASSERT_EQ(halvo_oobe_launcher(host.data(), nullptr, "First_Launch"), 0);
    const StandInReport report = waitForReport();
    ASSERT_EQ(report.file, StandInReport::Present);

    const StrictRead strict = readStrictly(report.fileBytes);
    ASSERT_TRUE(strict.wellFormed) << strict.error << "\n" << report.fileBytes;
    oobelibMoxelCall back(nullptr);
    // parseXml takes a mutable char pointer, so it gets a copy of the path.
    std::string path = report.filePath;
    ASSERT_EQ(back.parseXml(&path[0]), 0);
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        SCOPED_TRACE(kRows[i].what);
        const std::string tag = std::to_string(i);
        // Both pairs of the row are checked in both readers, the key being looked up in its
        // repaired form.
        for (const std::string& key : {"v" + tag, "k" + tag + ":" + kRows[i].readBack}) {
            const auto found = strict.pairs.find(key);
            // The assertion stops the test before the end iterator could be dereferenced.
            ASSERT_NE(found, strict.pairs.end()) << key;
            EXPECT_EQ(found->second, wanted[key]);
            std::string value;
            EXPECT_TRUE(back.findValueForKey(key.c_str(), value)) << key;
            EXPECT_EQ(value, wanted[key]);
        }
    }
    forget(report);
}

}  // namespace
