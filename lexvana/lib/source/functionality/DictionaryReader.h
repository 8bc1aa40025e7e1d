// DictionaryReader.h -- the line readers of text dictionaries: UTF-16 in host order, UTF-16
// in the other order, and multibyte text in the application's text encoding.
//
// Make looks for a byte-order mark and picks the reader; ReadALine then hands out one line
// at a time, without its line end, until the text is exhausted. Lines have no length limit.
#ifndef QUARBIT_DICTIONARYREADER_H
#define QUARBIT_DICTIONARYREADER_H

#include <istream>

#include "Buffer.h"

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

    // Reads up to *count bytes, one at a time, and sets *count to the number read; stops at
    // the end of the stream. A null stream, or one in a failed state, yields 0 bytes.
    void ReadDataStream(char* buffer, long* count);
    static void ReadDataStream(std::istream* stream, char* buffer, long* count);

    // The unit that ended the line last returned: U+000A, U+000D, U+2028 or U+2029, or 0
    // when the line ended at the end of the text or at a 0 unit (byte). Lets a caller count
    // lines as their author does, a carriage return and line feed being one line end.
    unsigned short LastLineEnd() const { return fLastLineEnd; }

protected:
    void AppendUnit(unsigned short unit);
    unsigned short* EndLine(unsigned short lineEnd);

    std::istream* fStream;
    Buffer<unsigned short> fLine;
    unsigned short fLastLineEnd;
};

// UTF-16 in host byte order.
class UnicodeReader : public DictionaryReader {
public:
    explicit UnicodeReader(std::istream* stream) : DictionaryReader(stream) {}
    unsigned short* ReadALine() override;
    // Reads the next two bytes into unit (host order). True means the end of the text: no
    // complete unit could be read (a lone last byte is dropped), or the unit is 0.
    virtual bool ReadACharacter(unsigned short& unit);
};

// UTF-16 in the other byte order.
class ByteSwapUnicodeReader : public UnicodeReader {
public:
    explicit ByteSwapUnicodeReader(std::istream* stream) : UnicodeReader(stream) {}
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
    Buffer<unsigned char> fBytes;
};

namespace UnicodeChar {
// Exchanges the two bytes of a code unit.
inline unsigned short ByteSwap(unsigned short unit) {
    return static_cast<unsigned short>((unit << 8) | (unit >> 8));
}
}  // namespace UnicodeChar

}  // namespace quarbit_private

#endif  // QUARBIT_DICTIONARYREADER_H
