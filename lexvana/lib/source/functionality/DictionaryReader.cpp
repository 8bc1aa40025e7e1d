// DictionaryReader.cpp -- reader choice by byte-order mark, and the UTF-16 and multibyte
// line readers of text dictionaries.
#include "DictionaryReader.h"

#include <cstring>
#include <memory>

#include "LexvanaVersion.h"
#include "UnicodeUtil.h"

namespace quarbit_private {
namespace {

constexpr size_t kInitialLineCapacity = 256;

bool isLineEnd(unsigned short unit) {
    return unit == 0x000A || unit == 0x000D || unit == 0x2028 || unit == 0x2029;
}

}  // namespace

DictionaryReader* DictionaryReader::Make(std::istream* stream) {
    char mark[2];
    long count = 2;
    ReadDataStream(stream, mark, &count);
    if (count == 2) {
        unsigned short unit;
        std::memcpy(&unit, mark, 2);
        if (unit == 0xFEFF) return new UnicodeReader(stream);
        if (unit == 0xFFFE) return new ByteSwapUnicodeReader(stream);
    }
    if (stream) {
        stream->clear();
        stream->seekg(0, std::ios::beg);
    }
    return new MultibyteReader(stream);
}

DictionaryReader::DictionaryReader(std::istream* stream) : fStream(stream), fLastLineEnd(0) {
    fLine.data = new unsigned short[kInitialLineCapacity];
    fLine.capacity = kInitialLineCapacity;
    fLine.length = 0;
}

DictionaryReader::~DictionaryReader() { delete[] fLine.data; }

void DictionaryReader::ReadDataStream(char* buffer, long* count) {
    ReadDataStream(fStream, buffer, count);
}

void DictionaryReader::ReadDataStream(std::istream* stream, char* buffer, long* count) {
    const long wanted = *count;
    *count = 0;
    if (!stream || !*stream) return;
    // Single-character reads straight from the stream buffer: the istream sentry would
    // cost more than the byte itself.
    std::streambuf* source = stream->rdbuf();
    if (!source) return;
    long got = 0;
    while (got < wanted) {
        const std::streambuf::int_type c = source->sbumpc();
        if (std::streambuf::traits_type::eq_int_type(c, std::streambuf::traits_type::eof())) {
            stream->setstate(std::ios::eofbit);
            break;
        }
        buffer[got++] = std::streambuf::traits_type::to_char_type(c);
    }
    *count = got;
}

void DictionaryReader::AppendUnit(unsigned short unit) {
    if (fLine.length == fLine.capacity) fLine.Grow(fLine.length + 1);
    fLine.data[fLine.length++] = unit;
}

unsigned short* DictionaryReader::EndLine(unsigned short lineEnd) {
    fLastLineEnd = lineEnd;
    AppendUnit(0);
    return fLine.data;
}

unsigned short* UnicodeReader::ReadALine() {
    fLine.length = 0;
    for (;;) {
        unsigned short unit;
        if (ReadACharacter(unit)) {
            if (fLine.length == 0) {
                fLastLineEnd = 0;
                return nullptr;
            }
            return EndLine(0);
        }
        if (isLineEnd(unit)) return EndLine(unit);
        AppendUnit(unit);
    }
}

bool UnicodeReader::ReadACharacter(unsigned short& unit) {
    char bytes[2];
    long count = 2;
    ReadDataStream(bytes, &count);
    if (count != 2) return true;
    std::memcpy(&unit, bytes, 2);
    return unit == 0;
}

bool ByteSwapUnicodeReader::ReadACharacter(unsigned short& unit) {
    const bool end = UnicodeReader::ReadACharacter(unit);
    unit = UnicodeChar::ByteSwap(unit);
    return end;
}

MultibyteReader::MultibyteReader(std::istream* stream) : DictionaryReader(stream) {
    fBytes.data = new unsigned char[kInitialLineCapacity];
    fBytes.capacity = kInitialLineCapacity;
    fBytes.length = 0;
}

MultibyteReader::~MultibyteReader() { delete[] fBytes.data; }

unsigned short* MultibyteReader::ReadALine() {
    fBytes.length = 0;
    unsigned short lineEnd = 0;
    for (;;) {
        char c;
        long count = 1;
        ReadDataStream(&c, &count);
        if (count == 0 || c == 0) {
            if (fBytes.length == 0) {
                fLastLineEnd = 0;
                return nullptr;
            }
            break;
        }
        if (c == '\n' || c == '\r') {
            lineEnd = static_cast<unsigned char>(c);
            break;
        }
        if (fBytes.length == fBytes.capacity) fBytes.Grow(fBytes.length + 1);
        fBytes.data[fBytes.length++] = static_cast<unsigned char>(c);
    }
    fLine.length = 0;
    if (fBytes.length != 0) {
        // Throws HVErrException for bytes the application's text encoding cannot decode.
        UnicodeUtil::StringToUnicode(fBytes.data, fBytes.length, fLine, nullptr);
    }
    return EndLine(lineEnd);
}

}  // namespace quarbit_private
