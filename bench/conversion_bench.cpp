// SPDX-License-Identifier: MIT
// Costs of text conversion: the UTF-8 codec on its own, and whole hand-outs (size query and
// conversion) through UnicodeUtil in UTF-8 and in legacy application encodings, where each
// call opens and closes its own iconv converter.
#include <benchmark/benchmark.h>
#include <stdlib.h>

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
void handOut(benchmark::State& state, const char* encoding, uint64_t selector) {
    if (encoding != nullptr) setenv("QEV_TEXT_ENCODING", encoding, 1);
    const std::vector<uint16_t> text = alertText(static_cast<size_t>(state.range(0)));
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
void BM_HandOutMacintosh(benchmark::State& state) { handOut(state, "MACINTOSH", 0); }
void BM_HandOutShiftJIS(benchmark::State& state) { handOut(state, "SHIFT_JIS", 0); }
BENCHMARK(BM_HandOutUtf8)->Arg(100)->Arg(10000);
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
