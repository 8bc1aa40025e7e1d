// SPDX-License-Identifier: MIT
// Text readers take the stream in blocks: lines, line-end pairs, UTF-8 sequences and
// UTF-16 surrogate pairs that straddle a block edge read as if the text came one byte at a
// time; unused bytes go back to the stream; the application's text encoding is worked out
// once per text.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DictionaryReader.h"
#include "dictionary_fixtures.h"
#include "test_support.h"
#include "writer_util.h"

using namespace dicttest;
using quarbit_private::DictionaryReader;

namespace {

constexpr size_t kBlock = DictionaryReader::kBlockSize;

struct Line {
    std::u16string text;
    char16_t end;  // the unit that ends the line; 0 for the end of the text
};

enum class Form { Utf8, Utf16LE, Utf16BE };

std::string encode(const std::u16string& text, Form form) {
    switch (form) {
        case Form::Utf8:
            return dictwriter::detail::toUtf8(text, "fixture");
        case Form::Utf16LE:
            return utf16le(text);
        case Form::Utf16BE:
            return utf16be(text);
    }
    return {};
}

// Every line the reader hands out, with the unit that ended it and its length.
std::vector<Line> readLines(const std::string& bytes) {
    std::istringstream in(bytes, std::ios::in | std::ios::binary);
    std::unique_ptr<DictionaryReader> reader(DictionaryReader::Make(&in));
    std::vector<Line> lines;
    while (unsigned short* line = reader->ReadALine()) {
        const std::u16string text(reinterpret_cast<const char16_t*>(line),
                                  reader->LastLineLength());
        EXPECT_EQ(line[text.size()], 0) << "line length and terminator disagree";
        lines.push_back(Line{text, static_cast<char16_t>(reader->LastLineEnd())});
    }
    return lines;
}

bool operator==(const Line& a, const Line& b) { return a.text == b.text && a.end == b.end; }

// The lines below, after a first line whose length moves them across the first block edge
// one byte (UTF-8) or one unit (UTF-16) at a time: each line end, the CR LF pair, every byte
// of the two-, three- and four-byte sequences and both halves of the surrogate pair meet
// the edge in one of the shifts.
TEST(TextBlocks, EverythingThatStraddlesABlockEdgeReadsAsOneByteAtATimeWould) {
    const std::u16string accented = u"/a=caf\u00E9 \u20AC \U0001F600 end";
    for (Form form : {Form::Utf8, Form::Utf16LE, Form::Utf16BE}) {
        const bool utf16 = form != Form::Utf8;
        const size_t unitBytes = utf16 ? 2 : 1;
        for (size_t shift = 0; shift < 48; ++shift) {
            // The mark takes 2 bytes of the first block in UTF-16.
            const size_t padUnits = (kBlock - (utf16 ? 2 : 0)) / unitBytes - 40 + shift;
            std::vector<Line> expected = {
                {u"/pad=" + std::u16string(padUnits - 6, u'x'), u'\n'},
                {accented, u'\r'},
                {u"", u'\n'},  // the line feed of a CR LF pair ends an empty line
                {u"/b=2", utf16 ? u'\u2028' : u'\n'},
                {u"/c=3", u'\r'},
            };
            std::u16string text;
            for (const Line& line : expected) text += line.text + line.end;
            text += u"/d=last";
            expected.push_back({u"/d=last", 0});
            ASSERT_EQ(readLines(encode(text, form)), expected)
                << "form " << static_cast<int>(form) << ", shift " << shift;
        }
    }
}

TEST(TextBlocks, LinesLongerThanSeveralBlocksAndTheirEntries) {
    const std::u16string value(kBlock * 2 + 77, u'\u00E9');  // two UTF-8 bytes each
    for (Form form : {Form::Utf8, Form::Utf16LE, Form::Utf16BE}) {
        oobe_test::ScopedEnv encoding("QEV_TEXT_ENCODING", "UTF-8");
        for (bool fast : {true, false}) {
            auto dict = readDict(encode(u"/long=" + value + u"\n/x=1", form), fast);
            // The fast-array store holds values of at most 65535 bytes and refuses the line;
            // the hash table holds any.
            EXPECT_EQ(dict->IsValid(), !fast);
            EXPECT_EQ(lookup(*dict, "/long"), fast ? u"" : value);
            EXPECT_EQ(lookup(*dict, "/x"), u"1");
        }
    }
}

// A 0 unit or byte at the start of a line ends the text; the bytes after it that the reader
// took into its block go back, so the stream stands right after the 0, as it did when bytes
// came one at a time.
TEST(TextBlocks, UnusedBytesGoBackToTheStream) {
    oobe_test::ScopedEnv encoding("QEV_TEXT_ENCODING", "UTF-8");
    struct Case {
        std::string bytes;
        std::streamoff after;  // position after the 0
    } cases[] = {
        {std::string("/a=1\n\0/c=3\n", 12), 6},
        {utf16le(std::u16string(u"/a=1\n\0/c=3", 10)), 2 + 12},
        {utf16be(std::u16string(u"/a=1\n\0/c=3", 10)), 2 + 12},
    };
    for (const Case& c : cases) {
        for (bool fast : {true, false}) {
            Dictionary dict(fast);
            std::istringstream in(c.bytes, std::ios::in | std::ios::binary);
            dict.Read(&in);
            EXPECT_EQ(lookup(dict, "/a"), u"1");
            EXPECT_EQ(lookup(dict, "/c"), u"");
            in.clear();
            EXPECT_EQ(in.tellg(), c.after);
        }
    }
}

// The text load asks such a stream how many bytes it holds (seeking to its end and back)
// and must find it again where the text starts; a text ended by a 0 leaves it right after.
TEST(TextBlocks, StreamsThatSeekByOffsetOnlyAreReadWhole) {
    oobe_test::ScopedEnv encoding("QEV_TEXT_ENCODING", "UTF-8");
    std::u16string text;
    for (int i = 0; i < 3000; ++i)  // enough lines for the store to make room ahead
        text += u"/k" + std::u16string(1, char16_t(u'a' + i % 26)) + u"/" +
                std::u16string(i / 26 + 1, u'x') + u"=caf\u00E9\n";
    text += u"/last=1";
    for (Form form : {Form::Utf8, Form::Utf16LE, Form::Utf16BE}) {
        const std::string bytes = encode(text, form);
        const std::string zero(form == Form::Utf8 ? 1 : 2, '\0');
        for (bool fast : {true, false}) {
            Dictionary dict(fast);
            OffsetSeekBuf buf(bytes + zero + zero + encode(u"/after=1", Form::Utf8));
            std::istream in(&buf);
            dict.Read(&in);
            EXPECT_TRUE(dict.IsValid());
            EXPECT_EQ(dict.NumKeys(), 3001) << "form " << static_cast<int>(form);
            EXPECT_EQ(lookup(dict, "/ka/x"), u"caf\u00E9");
            EXPECT_EQ(lookup(dict, "/last"), u"1");
            EXPECT_EQ(lookup(dict, "/after"), u"");
            EXPECT_EQ(in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in),
                      std::streampos(static_cast<std::streamoff>(bytes.size() + 2 * zero.size())));
        }
    }
}

// Hands out a few bytes per read, and changes the application's text encoding once the
// first line has gone out: a reader that worked the encoding out per line would decode the
// second line in the new one.
class EncodingSwitchingBuf : public std::streambuf {
public:
    EncodingSwitchingBuf(const std::string& bytes, size_t switchAt)
        : fBytes(bytes), fSwitchAt(switchAt) {}

protected:
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        if (fAt >= fSwitchAt && !fSwitched) {
            setenv("QEV_TEXT_ENCODING", "ISO-8859-1", 1);
            fSwitched = true;
        }
        const size_t limit = fAt < fSwitchAt ? fSwitchAt : fBytes.size();
        const size_t take = std::min<size_t>(static_cast<size_t>(n), limit - fAt);
        fBytes.copy(s, take, fAt);
        fAt += take;
        return static_cast<std::streamsize>(take);
    }
    int_type underflow() override {
        return fAt < fBytes.size() ? traits_type::to_int_type(fBytes[fAt]) : traits_type::eof();
    }
    int_type uflow() override {
        return fAt < fBytes.size() ? traits_type::to_int_type(fBytes[fAt++]) : traits_type::eof();
    }
    pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode) override {
        const off_type base = dir == std::ios::beg   ? 0
                              : dir == std::ios::cur ? static_cast<off_type>(fAt)
                                                     : static_cast<off_type>(fBytes.size());
        return seekpos(pos_type(base + off), std::ios::in);
    }
    pos_type seekpos(pos_type pos, std::ios::openmode) override {
        const off_type at = off_type(pos);
        if (at < 0 || at > static_cast<off_type>(fBytes.size())) return pos_type(off_type(-1));
        fAt = static_cast<size_t>(at);
        return pos;
    }

private:
    std::string fBytes;
    size_t fSwitchAt;
    size_t fAt = 0;
    bool fSwitched = false;
};

TEST(TextBlocks, TheApplicationEncodingIsWorkedOutOncePerRead) {
    oobe_test::ScopedEnv encoding("QEV_TEXT_ENCODING", "UTF-8");
    const std::string text = "/a=caf\xC3\xA9\n/b=caf\xC3\xA9\n";
    for (bool fast : {true, false}) {
        setenv("QEV_TEXT_ENCODING", "UTF-8", 1);
        Dictionary dict(fast);
        EncodingSwitchingBuf buf(text, 10);
        std::istream in(&buf);
        dict.Read(&in);
        EXPECT_EQ(lookup(dict, "/a"), u"caf\u00E9");
        EXPECT_EQ(lookup(dict, "/b"), u"caf\u00E9") << "encoding changed within one Read";
        // The next Read works it out afresh.
        readMore(dict, "/c=caf\xC3\xA9\n");
        EXPECT_EQ(lookup(dict, "/c"), u"caf\u00C3\u00A9");
    }
}

}  // namespace
