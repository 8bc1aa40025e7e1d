// SPDX-License-Identifier: MIT
// Costs of text conversion: the UTF-8 codec on its own, and whole hand-outs (size query and
// conversion) through UnicodeUtil in UTF-8 and in legacy application encodings, where each
// call opens and closes its own iconv converter. Beside them, in the same run, the anchors:
// iconv's UTF-16 to UTF-8 conversion of the same text (a converter opened once, the output
// buffer large enough) and memcpy of the UTF-8 output.
//
// Texts: "alert" (ASCII with a few accented letters and quotes), "ascii", and "dense" (a third
// of the units accents or Japanese, between ASCII runs of about two units).
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <stdlib.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "Buffer.h"
#include "UnicodeUtil.h"
#include "platform.h"

namespace {

using quarbit_private::Buffer;
using quarbit_private::UnicodeUtil;

// A typical alert text: ASCII with a few accented letters and typographic quotes.
std::vector<uint16_t> alertText(size_t units) {
    const std::u16string piece =
        u"The application \u201CMoxel\u201D could not be found. R\u00E9installez. ";
    std::vector<uint16_t> out;
    while (out.size() < units) out.insert(out.end(), piece.begin(), piece.end());
    out.resize(units);
    return out;
}

// ASCII runs of one to three units (two on average), each followed by an accented letter or
// a Japanese character: a third of the units are not ASCII.
std::vector<uint16_t> denseText(size_t units) {
    static const char16_t kWide[] = {u'\u00E9', u'\u65E5', u'\u00E0', u'\u672C', u'\u00FC',
                                     u'\u8A9E', u'\u00E7', u'\u3067', u'\u00F6', u'\u3059'};
    std::vector<uint16_t> out;
    uint32_t seed = 12345;
    size_t wide = 0;
    while (out.size() < units) {
        seed = seed * 1103515245u + 12345u;
        const size_t run = 1 + (seed >> 16) % 3;
        for (size_t k = 0; k < run; ++k)
            out.push_back(static_cast<uint16_t>('a' + (seed >> (k + 3)) % 26));
        out.push_back(kWide[wide++ % (sizeof kWide / sizeof *kWide)]);
    }
    out.resize(units);
    return out;
}

std::vector<uint16_t> asciiText(size_t units) {
    std::vector<uint16_t> out(units);
    for (size_t i = 0; i < units; ++i) out[i] = static_cast<uint16_t>('a' + i % 26);
    return out;
}

enum Text { kAlert, kAscii, kDense };
std::vector<uint16_t> textOf(int text, size_t units) {
    switch (text) {
        case kAscii:
            return asciiText(units);
        case kDense:
            return denseText(units);
        default:
            return alertText(units);
    }
}

void BM_Utf8CodecRoundTrip(benchmark::State& state) {
    const std::vector<uint16_t> text = alertText(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> bytes(oobe_platform::utf8EncodedLength(text.data(), text.size()));
    std::vector<uint16_t> back(text.size());
    for (auto _ : state) {
        oobe_platform::utf8Encode(text.data(), text.size(), bytes.data(), bytes.size());
        size_t units = 0;
        oobe_platform::utf8DecodedLength(bytes.data(), bytes.size(), &units);
        oobe_platform::utf8Decode(bytes.data(), bytes.size(), back.data());
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size() * 2));
}
BENCHMARK(BM_Utf8CodecRoundTrip)->Arg(100)->Arg(10000);

// A hand-out as the launcher makes it: size query, then the conversion into that size.
void handOut(benchmark::State& state, const char* encoding, uint64_t selector, int kind = kAlert) {
    if (encoding != nullptr) setenv("QEV_TEXT_ENCODING", encoding, 1);
    const std::vector<uint16_t> text = textOf(kind, static_cast<size_t>(state.range(0)));
    EncodingInfo info{selector};
    std::vector<char> out;
    for (auto _ : state) {
        const size_t size = UnicodeUtil::FromUnicodeSize(text.data(), text.size(), &info);
        out.resize(size);
        UnicodeUtil::UnicodeToCString(text.data(), text.size(), out.data(), size, &info);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    unsetenv("QEV_TEXT_ENCODING");
}

void BM_HandOutUtf8(benchmark::State& state) { handOut(state, nullptr, 1); }
void BM_HandOutUtf8Dense(benchmark::State& state) { handOut(state, nullptr, 1, kDense); }
void BM_HandOutUtf8Ascii(benchmark::State& state) { handOut(state, nullptr, 1, kAscii); }

// The anchor of the UTF-8 hand-outs: iconv converting the same UTF-16 units to UTF-8, with
// a converter opened once and an output buffer large enough (no size query).
void iconvUtf8(benchmark::State& state, int kind) {
    const std::vector<uint16_t> text = textOf(kind, static_cast<size_t>(state.range(0)));
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    std::vector<char> out(text.size() * 3 + 1);
    for (auto _ : state) {
        char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
        size_t inLeft = text.size() * 2;
        char* to = out.data();
        size_t outLeft = out.size();
        if (iconv(cd, &in, &inLeft, &to, &outLeft) == static_cast<size_t>(-1)) {
            state.SkipWithError("iconv failed");
            break;
        }
        *to = 0;
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
void BM_IconvUtf8(benchmark::State& state) { iconvUtf8(state, kAlert); }
void BM_IconvUtf8Dense(benchmark::State& state) { iconvUtf8(state, kDense); }
void BM_IconvUtf8Ascii(benchmark::State& state) { iconvUtf8(state, kAscii); }

// The anchor of ASCII hand-outs: memcpy of the UTF-8 output (one byte a unit) and its
// terminator.
void BM_MemcpyAscii(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0)) + 1;
    std::vector<char> from(bytes, 'a'), to(bytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(from.data());
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
void BM_HandOutMacintosh(benchmark::State& state) { handOut(state, "MACINTOSH", 0); }
void BM_HandOutShiftJIS(benchmark::State& state) { handOut(state, "SHIFT_JIS", 0); }
BENCHMARK(BM_HandOutUtf8)->Arg(100)->Arg(10000);
BENCHMARK(BM_IconvUtf8)->Arg(100)->Arg(10000);
BENCHMARK(BM_HandOutUtf8Dense)->Arg(100)->Arg(10000);
BENCHMARK(BM_IconvUtf8Dense)->Arg(100)->Arg(10000);
BENCHMARK(BM_HandOutUtf8Ascii)->Arg(100)->Arg(10000);
BENCHMARK(BM_IconvUtf8Ascii)->Arg(100)->Arg(10000);
BENCHMARK(BM_MemcpyAscii)->Arg(100)->Arg(10000);
BENCHMARK(BM_HandOutMacintosh)->Arg(100)->Arg(10000);
BENCHMARK(BM_HandOutShiftJIS)->Arg(100)->Arg(10000);

// Decoding a line of a dictionary in the application's encoding: size query and decode.
void BM_DecodeMacintosh(benchmark::State& state) {
    setenv("QEV_TEXT_ENCODING", "MACINTOSH", 1);
    const std::string line(static_cast<size_t>(state.range(0)), 'a');
    Buffer<uint16_t> buf{new uint16_t[line.size()], line.size(), 0};
    for (auto _ : state) {
        UnicodeUtil::StringToUnicode(reinterpret_cast<const unsigned char*>(line.data()),
                                     line.size(), buf, nullptr);
        benchmark::DoNotOptimize(buf.data);
    }
    delete[] buf.data;
    unsetenv("QEV_TEXT_ENCODING");
}
BENCHMARK(BM_DecodeMacintosh)->Arg(100);

}  // namespace
