/* SPDX-License-Identifier: MIT */
// DictionaryReader.h -- the line readers of text dictionaries: UTF-16 in host order, UTF-16
// in the other order, and multibyte text in the application's text encoding.
//
// Make looks for a byte-order mark and picks the reader; ReadALine then hands out one line
// at a time, without its line end, until the text is exhausted. Lines have no length limit.
//
// After the mark, a reader takes the stream in blocks of kBlockSize bytes into its own
// buffer and finds line ends there; lines, units and characters may straddle block edges.
// When the reader is deleted, bytes it took but did not use are given back to a stream that
// can seek, so the stream stands where the text ended, as if read one byte at a time.
#ifndef QUARBIT_DICTIONARYREADER_H
#define QUARBIT_DICTIONARYREADER_H

#include <istream>
#include <memory>

#include "Buffer.h"
#include "UnicodeUtil.h"

namespace quarbit_private {

class DictionaryReader {
public:
    // Reads up to two bytes: FF FE (as a host-order unit U+FEFF) gives a UnicodeReader,
    // the swapped mark a ByteSwapUnicodeReader, both with the mark consumed; anything else
    // (also fewer than two bytes) rewinds the stream to position 0 and gives a
    // MultibyteReader. The stream is not owned; the caller deletes the reader.
    static DictionaryReader* Make(std::istream* stream);

    // Keeps the stream, makes the 256-unit line buffer.
    explicit DictionaryReader(std::istream* stream);
    virtual ~DictionaryReader();
    DictionaryReader(const DictionaryReader&) = delete;
    DictionaryReader& operator=(const DictionaryReader&) = delete;

    // The next line as a NUL-terminated UTF-16 string without its line end, held in the
    // reader and valid until the next call; null when the text is exhausted.
    virtual unsigned short* ReadALine() = 0;

    // Reads up to *count bytes and sets *count to the number read; stops at the end of the
    // stream. A null stream, or one in a failed state, yields 0 bytes. The member form
    // serves the reader's block first; the static form reads one byte at a time (Make
    // takes the mark with it, so nothing beyond the mark is consumed before the choice).
    void ReadDataStream(char* buffer, long* count);
    static void ReadDataStream(std::istream* stream, char* buffer, long* count);

    static constexpr size_t kBlockSize = 64 * 1024;

    // The unit that ended the line last returned: U+000A, U+000D, U+2028 or U+2029, or 0
    // when the line ended at the end of the text or at a 0 unit (byte). Lets a caller count
    // lines as their author does, a carriage return and line feed being one line end.
    unsigned short LastLineEnd() const { return fLastLineEnd; }
    // The units of the line last returned before its first 0 unit (its terminator, unless
    // a legacy encoding decoded a 0 inside the line).
    size_t LastLineLength() const { return fLineLength; }
    // Bytes of the stream the lines handed out so far took (and the byte-order mark), as
    // far as the reader knows: bytes it read ahead into its block are not counted.
    uint64_t BytesUsed() const { return fTaken - Unread(); }

protected:
    void AppendUnit(unsigned short unit);
    unsigned short* EndLine(unsigned short lineEnd);

    // Makes at least `wanted` unread bytes stand in the block (moving what is left to its
    // front and reading more), unless the stream ends first; returns the unread bytes now
    // there. On reaching the end of the stream it sets the stream's end-of-file state, as a
    // byte read past the end would.
    size_t Fill(size_t wanted);
    size_t Unread() const { return fEnd - fPos; }

    std::istream* fStream;
    Buffer<unsigned short> fLine;
    unsigned short fLastLineEnd;
    size_t fLineLength;
    std::unique_ptr<unsigned char[]> fBlock;  // kBlockSize bytes, made at the first read
    size_t fPos;                              // next unread byte of the block
    size_t fEnd;                              // end of the bytes in the block
    uint64_t fTaken = 0;                      // bytes read into the block so far
};

// UTF-16 in host byte order.
class UnicodeReader : public DictionaryReader {
public:
    explicit UnicodeReader(std::istream* stream) : UnicodeReader(stream, false) {}
    // Scans the block a whole run of units at a time, swapping them for the other byte
    // order; the same line rules as reading unit by unit with ReadACharacter.
    unsigned short* ReadALine() override;
    // Reads the next two bytes into unit (host order). True means the end of the text: no
    // complete unit could be read (a lone last byte is dropped), or the unit is 0.
    virtual bool ReadACharacter(unsigned short& unit);

protected:
    UnicodeReader(std::istream* stream, bool swapped)
        : DictionaryReader(stream), fSwapped(swapped) {}

private:
    const bool fSwapped;  // the text is in the other byte order
};

// UTF-16 in the other byte order.
class ByteSwapUnicodeReader : public UnicodeReader {
public:
    explicit ByteSwapUnicodeReader(std::istream* stream) : UnicodeReader(stream, true) {}
    bool ReadACharacter(unsigned short& unit) override;
};

// Text in the application's text encoding; each line is converted after its line end is
// found on the raw bytes. A line that cannot be converted throws HVErrException.
class MultibyteReader : public DictionaryReader {
public:
    explicit MultibyteReader(std::istream* stream);
    ~MultibyteReader() override;
    unsigned short* ReadALine() override;

private:
    Buffer<unsigned char> fBytes;     // a line that straddles block edges
    ApplicationTextDecoder fDecoder;  // the application's text encoding, once per text
};

namespace UnicodeChar {
// Exchanges the two bytes of a code unit.
inline unsigned short ByteSwap(unsigned short unit) {
    return static_cast<unsigned short>((unit << 8) | (unit >> 8));
}
}  // namespace UnicodeChar

}  // namespace quarbit_private

#endif  // QUARBIT_DICTIONARYREADER_H
