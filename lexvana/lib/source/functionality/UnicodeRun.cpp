// SPDX-License-Identifier: MIT
// UTF-16 values over shared byte runs, and their text, converted and raw serialisations.
// The text form is the value part of one line of a UTF-16 text dictionary.
#include "UnicodeRun.h"

#include <climits>
#include <memory>
#include <new>

#include "LexvanaVersion.h"
#include "UnicodeUtil.h"

namespace quarbit_private {

namespace {

// The text form's escaped copy: carriage return, line feed and quotation mark become \r, \n
// and \". Returns null (and leaves count alone) when the value holds none of them, so that
// only values that need it pay for a copy. Backslashes, carets and #{ are not escaped.
std::unique_ptr<unsigned short[]> do_escapes(const unsigned short* units, unsigned long& count) {
    unsigned long extra = 0;
    for (unsigned long i = 0; i < count; ++i)
        if (units[i] == u'\r' || units[i] == u'\n' || units[i] == u'"') ++extra;
    if (extra == 0) return nullptr;
    // count is a byte length halved, so count + extra <= 2 * count cannot overflow.
    std::unique_ptr<unsigned short[]> escaped(new unsigned short[count + extra]);
    unsigned long o = 0;
    for (unsigned long i = 0; i < count; ++i) {
        unsigned short u = units[i];
        if (u == u'\r' || u == u'\n' || u == u'"') {
            escaped[o++] = u'\\';
            escaped[o++] = u == u'\r' ? u'r' : u == u'\n' ? u'n' : u'"';
        } else {
            escaped[o++] = u;
        }
    }
    count += extra;
    return escaped;
}

void WriteUnits(std::ostream& out, const unsigned short* units, unsigned long count) {
    if (count == 0) return;
    out.write(reinterpret_cast<const char*>(units), static_cast<std::streamsize>(count * 2));
}

}  // namespace

UnicodeRun::UnicodeRun(const unsigned char* bytes, unsigned long byteCount)
    : run(bytes, byteCount, true) {}

static unsigned long UnitBytes(unsigned long count) {
    if (count > ULONG_MAX / 2) throw std::bad_alloc();
    return count * 2;
}

UnicodeRun::UnicodeRun(const unsigned short* units, unsigned long count)
    : run(reinterpret_cast<const unsigned char*>(units), UnitBytes(count), true) {}

UnicodeRun& UnicodeRun::operator=(const UnicodeRun& other) {
    if (this != &other) run = other.run;
    return *this;
}

const ByteRun& UnicodeRun::EmptyRunInstance() {
    static const ByteRun empty(ByteRunValue::Empty());
    return empty;
}

unsigned UnicodeRun::Serialize(std::ostream& out, bool binary,
                               const quarbit::EncodingInfo* info) const {
    if (!binary) {
        unsigned long count = GetLength();
        std::unique_ptr<unsigned short[]> escaped = do_escapes(GetData(), count);
        WriteUnits(out, escaped ? escaped.get() : GetData(), count);
        const unsigned short tail[2] = {u'"', u'\n'};
        WriteUnits(out, tail, 2);
        return static_cast<unsigned>(count * 2);
    }
    if (info != nullptr) {
        EncodingInfo local{info->useUTF8};  // the conversion layer's own, widened
        size_t size = UnicodeUtil::FromUnicodeSize(GetData(), GetLength(), &local);
        // Zero-filled so that nothing undefined is written even if the conversion stores
        // fewer bytes than the size query predicted.
        std::unique_ptr<char[]> text(new char[size == 0 ? 1 : size]());
        UnicodeUtil::UnicodeToCString(GetData(), GetLength(), text.get(), size, &local);
        size_t written = size - 1;  // size >= 1 here: a size of 0 has thrown 'BUFF'
        out.write(text.get(), static_cast<std::streamsize>(written));
        return static_cast<unsigned>(written);
    }
    unsigned long bytes = run.GetLength();
    if (bytes != 0)
        out.write(reinterpret_cast<const char*>(run.GetData()),
                  static_cast<std::streamsize>(bytes));
    return static_cast<unsigned>(bytes);
}

}  // namespace quarbit_private
