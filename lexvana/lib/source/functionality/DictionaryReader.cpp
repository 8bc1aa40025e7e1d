// SPDX-License-Identifier: MIT
// DictionaryReader.cpp -- reader choice by byte-order mark, and the UTF-16 and multibyte
// line readers of text dictionaries.
#include "DictionaryReader.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Dictionary.h"

#if defined(__x86_64__) || defined(__SSE2__)
#include <emmintrin.h>
#define QUARBIT_READER_SSE2 1
#endif

#include "LexvanaVersion.h"
#include "UnicodeUtil.h"

namespace quarbit_private {
namespace {

constexpr size_t kInitialLineCapacity = 256;

bool isLineEnd(unsigned short unit) {
    return unit == 0x000A || unit == 0x000D || unit == 0x2028 || unit == 0x2029;
}

// The first byte of bytes[0..count) that ends a multibyte line (0, line feed, carriage
// return), or count.
size_t findLineByte(const unsigned char* bytes, size_t count) {
    size_t i = 0;
#ifdef QUARBIT_READER_SSE2
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i zero = _mm_setzero_si128();
    for (; count - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)),
                                         _mm_cmpeq_epi8(v, zero));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < count; ++i) {
        const unsigned char c = bytes[i];
        if (c == 0 || c == '\n' || c == '\r') return i;
    }
    return count;
}

template <typename T>
void append(Buffer<T>& buffer, const T* items, size_t count) {
    if (count == 0) return;
    if (buffer.capacity - buffer.length < count) buffer.Grow(buffer.length + count);
    std::memcpy(buffer.data + buffer.length, items, count * sizeof(T));
    buffer.length += count;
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

namespace {

// Sets badbit as the stream's own reads do when its buffer throws: quietly, the buffer's
// exception going on when the stream's mask asks for badbit (as Dictionary::Read sets it),
// else no byte coming.
void BufferFailed(std::istream& stream) {
    SetStateQuietly(stream, std::ios::badbit);
    if (stream.exceptions() & std::ios::badbit) throw;
}

// Bytes from the stream's buffer; a buffer that throws is treated as the stream's own reads
// treat it (BufferFailed).
std::streamsize GetBytes(std::istream& stream, std::streambuf& source, unsigned char* out,
                         std::streamsize count) {
    try {
        return source.sgetn(reinterpret_cast<char*>(out), count);
    } catch (...) {
        BufferFailed(stream);
        return 0;
    }
}

}  // namespace

DictionaryReader::DictionaryReader(std::istream* stream)
    : fStream(stream), fLastLineEnd(0), fLineLength(0), fPos(0), fEnd(0) {
    fLine.data = new unsigned short[kInitialLineCapacity];
    fLine.capacity = kInitialLineCapacity;
    fLine.length = 0;
}

DictionaryReader::~DictionaryReader() {
    // Bytes taken into the block but not used go back to a stream that can seek (a text
    // ended by a 0 unit or byte leaves the stream right after it); a stream that cannot
    // seek simply stays where the last block ended.
    if (fStream && Unread() != 0) {
        try {
            if (std::streambuf* source = fStream->rdbuf())
                source->pubseekoff(-static_cast<std::streamoff>(Unread()), std::ios::cur,
                                   std::ios::in);
        } catch (...) {
        }
    }
    delete[] fLine.data;
}

size_t DictionaryReader::Fill(size_t wanted) {
    if (Unread() >= wanted) return Unread();
    if (!fBlock) fBlock.reset(new unsigned char[kBlockSize]);
    if (fPos != 0) {
        if (Unread() != 0) std::memmove(fBlock.get(), fBlock.get() + fPos, Unread());
        fEnd -= fPos;
        fPos = 0;
    }
    while (fEnd < wanted) {
        if (!fStream || !*fStream) break;
        std::streambuf* source = fStream->rdbuf();
        if (!source) break;
        const std::streamsize got = GetBytes(*fStream, *source, fBlock.get() + fEnd,
                                             static_cast<std::streamsize>(kBlockSize - fEnd));
        if (got <= 0) {
            fStream->setstate(std::ios::eofbit);
            break;
        }
        fEnd += static_cast<size_t>(got);
        fTaken += static_cast<uint64_t>(got);
    }
    return Unread();
}

void DictionaryReader::ReadDataStream(char* buffer, long* count) {
    const long wanted = *count;
    long got = 0;
    while (got < wanted) {
        if (Unread() == 0 && Fill(1) == 0) break;
        const size_t take = std::min(Unread(), static_cast<size_t>(wanted - got));
        std::memcpy(buffer + got, fBlock.get() + fPos, take);
        fPos += take;
        got += static_cast<long>(take);
    }
    *count = got;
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
        std::streambuf::int_type c;
        try {
            c = source->sbumpc();
        } catch (...) {
            BufferFailed(*stream);
            break;
        }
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
    fLineLength = fLine.length;
    AppendUnit(0);
    return fLine.data;
}

unsigned short* UnicodeReader::ReadALine() {
    fLine.length = 0;
    for (;;) {
        if (Fill(2) < 2) {
            // No complete unit is left: the text ends here (a lone last byte is dropped).
            fPos = fEnd;
            if (fLine.length == 0) {
                fLastLineEnd = 0;
                return nullptr;
            }
            return EndLine(0);
        }
        // Every whole unit in the block, scanned for a line end or a 0 unit and copied on
        // the way; the line buffer first gets room for all of them and the terminator.
        const size_t units = Unread() / 2;
        if (fLine.capacity - fLine.length < units + 1) fLine.Grow(fLine.length + units + 1);
        const unsigned char* in = fBlock.get() + fPos;
        unsigned short* out = fLine.data + fLine.length;
        size_t k = 0;
        unsigned short unit = 0;
        bool stop = false;
        for (; k < units; ++k) {
            std::memcpy(&unit, in + 2 * k, 2);
            if (fSwapped) unit = UnicodeChar::ByteSwap(unit);
            // One test keeps ordinary text on the fast path: U+0000..U+000D, U+2028, U+2029.
            if ((unit <= 0x000D || (unit & 0xFFFE) == 0x2028) && (unit == 0 || isLineEnd(unit))) {
                stop = true;
                break;
            }
            out[k] = unit;
        }
        fLine.length += k;
        if (!stop) {
            fPos += 2 * k;
            continue;
        }
        fPos += 2 * (k + 1);
        if (unit != 0) return EndLine(unit);
        // A 0 unit ends the text (the next call goes on after it).
        if (fLine.length == 0) {
            fLastLineEnd = 0;
            return nullptr;
        }
        return EndLine(0);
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
    // Line ends are found on the raw bytes. A line that lies whole in the block is decoded
    // from there; one that straddles a block edge is gathered in fBytes first.
    fBytes.length = 0;
    const unsigned char* line = nullptr;
    size_t lineLength = 0;
    unsigned short lineEnd = 0;
    for (;;) {
        if (Fill(1) == 0) {  // the end of the stream
            if (fBytes.length == 0) {
                fLastLineEnd = 0;
                return nullptr;
            }
            line = fBytes.data;
            lineLength = fBytes.length;
            break;
        }
        const unsigned char* in = fBlock.get() + fPos;
        const size_t available = Unread();
        const size_t k = findLineByte(in, available);
        if (k == available) {
            append(fBytes, in, available);
            fPos = fEnd;
            continue;
        }
        if (fBytes.length == 0) {
            line = in;
            lineLength = k;
        } else {
            append(fBytes, in, k);
            line = fBytes.data;
            lineLength = fBytes.length;
        }
        const unsigned char c = in[k];
        fPos += k + 1;
        if (c == 0 && lineLength == 0) {  // a 0 byte at the start of a line ends the text
            fLastLineEnd = 0;
            return nullptr;
        }
        lineEnd = c;
        break;
    }
    fLine.length = 0;
    // Throws HVErrException for bytes the application's text encoding cannot decode.
    if (lineLength != 0) fDecoder.Decode(line, lineLength, fLine);
    unsigned short* text = EndLine(lineEnd);
    // UTF-8 without a 0 byte decodes to no 0 unit; a legacy encoding might.
    if (!fDecoder.IsUTF8()) fLineLength = UnicodeUtil::StringLength(text);
    return text;
}

}  // namespace quarbit_private
