/* SPDX-License-Identifier: MIT */
// writer_util.h -- the pieces every dictionary writer is made of (not part of the writers'
// interface): the sliced output (Sink), the check and UTF-8 encoding of UTF-16 values, and
// the grouping of entries by the bucket HashFunc gives their keys.
//
// A writer first plans its file: it checks every entry (throwing before anything is
// written), and works out what the layout needs (bucket order, offsets, lengths) in arrays
// of numbers. It then emits the file front to back through a Sink, reading the entries'
// bytes where they are. So the memory a writer adds is a few numbers an entry plus one
// slice, whatever the size of the file. A writer of a further form takes the same shape in
// a file of its own: an EntryView overload that does the work (the Entry one forwards
// through viewsOf), checks first, then putHeader and the rest through one Sink.
#ifndef DICTWRITER_WRITER_UTIL_H
#define DICTWRITER_WRITER_UTIL_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Dictionary.h"
#include "HashTable.h"
#include "dictwriter.h"
#include "platform.h"

namespace dictwriter {
namespace detail {

// The magic text that starts every compiled dictionary and the bucket count of the formats
// are the reader's own, so writer and reader cannot drift apart.
using quarbit_private::kBucketCount;
using quarbit_private::kMagicLength;
inline const char* const kMagic = quarbit_private::lbfidstr;

inline void put(std::ostream& out, const void* bytes, size_t count) {
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    if (!out) throw std::runtime_error("dictwriter: write to the output stream failed");
}

inline const uint16_t* unitsOf(std::u16string_view text) {
    return reinterpret_cast<const uint16_t*>(text.data());
}

// True when the text has a UTF-8 form: no unpaired surrogate (the codec would write "?",
// which would not read back).
inline bool hasUtf8Form(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0xD800 || c > 0xDFFF) continue;
        if (c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ++i;
        else
            return false;
    }
    return true;
}

// The UTF-8 length of a value, which must have a UTF-8 form: with `what` naming the entry,
// throws std::runtime_error when it has none.
inline size_t checkedUtf8Length(std::u16string_view text, const char* what, std::string_view key) {
    if (!hasUtf8Form(text))
        throw std::runtime_error("dictwriter: unpaired surrogate in " + std::string(what) + " \"" +
                                 std::string(key) + "\" cannot be written as UTF-8");
    return oobe_platform::utf8EncodedLength(unitsOf(text), text.size());
}

// The UTF-8 form of a text, which must have one: with `what` naming the text, throws
// std::runtime_error when it has none.
inline std::string toUtf8(const std::u16string& text, const std::string& what) {
    if (!hasUtf8Form(text))
        throw std::runtime_error("dictwriter: unpaired surrogate in " + what +
                                 " cannot be written as UTF-8");
    std::string out(oobe_platform::utf8EncodedLength(unitsOf(text), text.size()), '\0');
    out.resize(oobe_platform::utf8Encode(unitsOf(text), text.size(),
                                         reinterpret_cast<unsigned char*>(&out[0]), out.size()));
    return out;
}

// The output of a writer: bytes collect in a slice of its own and go to the stream a slice
// at a time (or, for a run longer than a slice, straight through). finish() puts the last
// slice; a writer that throws before it leaves the rest unwritten. A stream that fails
// throws std::runtime_error.
class Sink {
public:
    static constexpr size_t kSlice = size_t(1) << 20;

    explicit Sink(std::ostream& out) : out_(out), slice_(new char[kSlice]) {}
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    void bytes(const void* p, size_t n) {
        if (n == 0) return;  // an empty view may have no bytes at all (a null pointer)
        if (n > kSlice - used_) {
            flush();
            if (n >= kSlice) {
                put(out_, p, n);
                return;
            }
        }
        std::memcpy(slice_.get() + used_, p, n);
        used_ += n;
    }
    void bytes(std::string_view text) { bytes(text.data(), text.size()); }
    void u8(uint8_t v) { number(v, false); }
    // An unsigned number of 1, 2, 4 or 8 bytes, big-endian or little-endian.
    template <typename T>
    void number(T v, bool bigEndian) {
        unsigned char* at = room(sizeof(T));
        for (size_t i = 0; i < sizeof(T); ++i)
            at[i] = static_cast<unsigned char>(v >> (8 * (bigEndian ? sizeof(T) - 1 - i : i)));
        used_ += sizeof(T);
    }
    // UTF-16 code units, two bytes each in the order asked for.
    void units(std::u16string_view text, bool bigEndian) {
        const bool swap = bigEndian != (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
        if (!swap) {
            bytes(text.data(), 2 * text.size());
            return;
        }
        size_t i = 0;
        while (i < text.size()) {
            if (kSlice - used_ < 2) flush();
            const size_t n = std::min(text.size() - i, (kSlice - used_) / 2);
            unsigned char* at = reinterpret_cast<unsigned char*>(slice_.get() + used_);
            for (size_t k = 0; k < n; ++k) {
                const uint16_t u = text[i + k];
                at[2 * k] = static_cast<unsigned char>(u >> 8);
                at[2 * k + 1] = static_cast<unsigned char>(u & 0xFF);
            }
            used_ += 2 * n;
            i += n;
        }
    }
    // The UTF-8 form of a text that has one (see hasUtf8Form).
    void utf8(std::u16string_view text) {
        size_t i = 0;
        while (i < text.size()) {
            if (kSlice - used_ < 4) flush();
            size_t consumed = 0;
            used_ += oobe_platform::utf8Encode(
                unitsOf(text) + i, text.size() - i,
                reinterpret_cast<unsigned char*>(slice_.get() + used_), kSlice - used_, &consumed);
            i += consumed;
            if (i < text.size()) flush();  // the next character did not fit
        }
    }
    void finish() { flush(); }

private:
    unsigned char* room(size_t n) {
        if (n > kSlice - used_) flush();
        return reinterpret_cast<unsigned char*>(slice_.get() + used_);
    }
    void flush() {
        if (used_ != 0) put(out_, slice_.get(), used_);
        used_ = 0;
    }
    std::ostream& out_;
    std::unique_ptr<char[]> slice_;
    size_t used_ = 0;
};

// Entry numbers grouped by the bucket HashFunc gives their keys: ascending buckets, each
// with its entries in the order given (a stable counting sort). Buckets with no entry have
// an empty range.
struct BucketOrder {
    std::vector<uint32_t> order;   // entry numbers, bucket by bucket
    std::vector<uint32_t> starts;  // kBucketCount + 1 starts into order
    uint32_t begin(size_t bucket) const { return starts[bucket]; }
    uint32_t end(size_t bucket) const { return starts[bucket + 1]; }
};
// With skipEmptyKeys, entries whose key is empty are in no bucket.
inline BucketOrder groupByBucket(const std::vector<EntryView>& entries, bool skipEmptyKeys) {
    if (entries.size() > UINT32_MAX)
        throw std::runtime_error("dictwriter: too many entries to group by bucket");
    std::vector<uint16_t> bucketOf(entries.size());
    std::vector<uint32_t> counts(kBucketCount + 1, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string_view key = entries[i].key;
        if (skipEmptyKeys && key.empty()) {
            bucketOf[i] = static_cast<uint16_t>(kBucketCount);  // in none
            continue;
        }
        bucketOf[i] = static_cast<uint16_t>(
            HashFunc(reinterpret_cast<const unsigned char*>(key.data()), key.size()));
        ++counts[bucketOf[i]];
    }
    BucketOrder result;
    result.starts.assign(kBucketCount + 1, 0);
    for (size_t b = 0; b < kBucketCount; ++b) result.starts[b + 1] = result.starts[b] + counts[b];
    result.order.resize(result.starts[kBucketCount]);
    std::vector<uint32_t> next(result.starts.begin(), result.starts.end() - 1);
    for (size_t i = 0; i < entries.size(); ++i)
        if (bucketOf[i] < kBucketCount)
            result.order[next[bucketOf[i]]++] = static_cast<uint32_t>(i);
    return result;
}

// The common header of the compiled forms: magic text, major and minor version, encoding.
inline void putHeader(Sink& out, uint8_t major, uint8_t minor, uint8_t encoding) {
    out.bytes(kMagic, kMagicLength);
    out.u8(major);
    out.u8(minor);
    out.u8(encoding);
}

}  // namespace detail
}  // namespace dictwriter

#endif  // DICTWRITER_WRITER_UTIL_H
