// SPDX-License-Identifier: MIT
// Dictionary entries and the escape processing of hand-written values: backslash and caret
// escapes in a first pass, #{...} character references in a second.
// Neither pass ever lengthens the text, so each writes into one buffer of the input's size.
#include "DictionaryEntry.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "LexvanaVersion.h"
#include "quarbit_types.h"

namespace quarbit_private {

DictionaryEntry::DictionaryEntry(const ByteRunKey& key, const unsigned char* bytes,
                                 unsigned long byteCount)
    : ByteRunKey(key), value(bytes, byteCount) {}

DictionaryEntry::DictionaryEntry(const ByteRunKey& key, const unsigned short* units,
                                 unsigned long count)
    : ByteRunKey(key), value(ConvertEscapeSequences(units, count)) {}

struct EntrySlabs::Slab {
    size_t live = 0;       // entries made in the slab and not yet deleted
    bool filling = true;   // its EntrySlabs may still carve blocks from it
};

namespace {

constexpr size_t kHeaderBytes = sizeof(EntrySlabs::BlockHeader);
// An entry right behind its header is aligned as its class needs.
static_assert(alignof(DictionaryEntry) <= alignof(EntrySlabs::BlockHeader) &&
                  kHeaderBytes % alignof(DictionaryEntry) == 0,
              "entry blocks keep the entries aligned");
constexpr size_t kFirstSlab = size_t(16) << 10;
constexpr size_t kLargestSlab = size_t(1) << 20;
// Blocks larger than this get an allocation of their own (a slab holds many of them).
constexpr size_t kLargestSlabBlock = size_t(4) << 10;
// The slab header, rounded so that the first block is aligned like the header.
constexpr size_t kSlabHeaderBytes =
    (sizeof(EntrySlabs::Slab) + alignof(EntrySlabs::BlockHeader) - 1) &
    ~(alignof(EntrySlabs::BlockHeader) - 1);

void ReleaseSlabBlock(EntrySlabs::Slab* slab) noexcept {
    if (--slab->live == 0 && !slab->filling) {
        slab->~Slab();
        ::operator delete(slab);
    }
}

}  // namespace

void EntrySlabs::LetGo() noexcept {
    if (filling == nullptr) return;
    filling->filling = false;
    if (filling->live == 0) {
        filling->~Slab();
        ::operator delete(filling);
    }
    filling = nullptr;
    next = end = nullptr;
}

void* EntrySlabs::Allocate(size_t bytes) {
    constexpr size_t align = alignof(BlockHeader);
    if (bytes > kLargestSlabBlock - kHeaderBytes) return DictionaryEntry::operator new(bytes);
    const size_t block = (kHeaderBytes + bytes + align - 1) & ~(align - 1);
    if (filling == nullptr || static_cast<size_t>(end - next) < block) {
        slabBytes = slabBytes == 0 ? kFirstSlab : std::min(slabBytes * 2, kLargestSlab);
        unsigned char* memory = static_cast<unsigned char*>(::operator new(slabBytes));
        Slab* slab = new (memory) Slab();
        LetGo();
        filling = slab;
        next = memory + kSlabHeaderBytes;
        end = memory + slabBytes;
    }
    BlockHeader* header = new (next) BlockHeader{filling};
    next += block;
    ++filling->live;
    return header + 1;
}

// A block of its own keeps the entry where the global operator new would have put it (its
// header in the room before it).
constexpr size_t kOwnBlockPrefix = alignof(std::max_align_t);
static_assert(kOwnBlockPrefix >= kHeaderBytes, "the header fits before the entry");

void* DictionaryEntry::operator new(size_t size) {
    if (size > SIZE_MAX - kOwnBlockPrefix) throw std::bad_alloc();
    unsigned char* block = static_cast<unsigned char*>(::operator new(kOwnBlockPrefix + size));
    unsigned char* entry = block + kOwnBlockPrefix;
    new (entry - kHeaderBytes) EntrySlabs::BlockHeader{nullptr};
    return entry;
}

void DictionaryEntry::operator delete(void* p) noexcept {
    if (p == nullptr) return;
    EntrySlabs::BlockHeader* header = static_cast<EntrySlabs::BlockHeader*>(p) - 1;
    if (header->slab == nullptr)
        ::operator delete(static_cast<unsigned char*>(p) - kOwnBlockPrefix);
    else
        ReleaseSlabBlock(header->slab);
}

DictionaryEntry* DictionaryEntry::Make(EntrySlabs& slabs, const unsigned char* key,
                                       size_t keyLength, const unsigned char* bytes,
                                       unsigned long byteCount) {
    if (key == nullptr) keyLength = 0;
    if (bytes == nullptr) byteCount = 0;
    if (keyLength > SIZE_MAX / 4 - sizeof(DictionaryEntry) || byteCount > SIZE_MAX / 4)
        throw std::bad_alloc();
    // The entry, its key bytes, then its value bytes at the next even offset (values are
    // read as 16-bit units).
    const size_t valueAt = (sizeof(DictionaryEntry) + keyLength + 1) & ~size_t(1);
    void* block = slabs.Allocate(valueAt + byteCount);
    unsigned char* keyCopy = static_cast<unsigned char*>(block) + sizeof(DictionaryEntry);
    if (keyLength != 0) std::memcpy(keyCopy, key, keyLength);
    unsigned char* valueCopy = static_cast<unsigned char*>(block) + valueAt;
    if (byteCount != 0) std::memcpy(valueCopy, bytes, byteCount);
    try {
        return ::new (block) DictionaryEntry(InlineKeyTag{}, keyCopy, keyLength, valueCopy, byteCount);
    } catch (...) {
        operator delete(block);
        throw;
    }
}

DictionaryEntry::~DictionaryEntry() {}

unsigned DictionaryEntry::Serialize(std::ostream& out, bool binary,
                                    const quarbit::EncodingInfo* info) const {
    unsigned keyPart = ByteRunKey::Serialize(out, binary, info);
    return keyPart + value.Serialize(out, binary, info);
}

unsigned DictionaryEntry::SerializeKey(std::ostream& out, bool binary,
                                       const quarbit::EncodingInfo* info) const {
    return ByteRunKey::Serialize(out, binary, info);
}

unsigned DictionaryEntry::SerializeValue(std::ostream& out, bool binary,
                                         const quarbit::EncodingInfo* info,
                                         quarbit::EndianT order) const {
    if (!binary || !quarbit::setEndian(order)) return value.Serialize(out, binary, info);
    const unsigned short* units = value.GetData();
    unsigned long count = value.GetLength();
    std::vector<char> swapped(count * 2);
    for (unsigned long i = 0; i < count; ++i) {
        swapped[2 * i] = static_cast<char>(units[i] >> 8);
        swapped[2 * i + 1] = static_cast<char>(units[i] & 0xFF);
    }
    if (count != 0) out.write(swapped.data(), static_cast<std::streamsize>(swapped.size()));
    return static_cast<unsigned>(count * 2);
}

namespace {

// The result of a pass: units written into a buffer that can hold the whole input.
class PassOutput {
public:
    explicit PassOutput(unsigned long capacity) : units(capacity), used(0) {}
    // Bounds are checked although neither pass can exceed them: a fault here must never
    // become a write past the buffer.
    void Put(unsigned short u) {
        if (used < units.size()) units[used++] = u;
    }
    void Put(const unsigned short* from, unsigned long count) {
        if (count > units.size() - used) count = units.size() - used;
        if (count != 0) std::memcpy(&units[used], from, count * sizeof(unsigned short));
        used += count;
    }
    UnicodeRun Run() const { return UnicodeRun(units.data(), used); }

private:
    std::vector<unsigned short> units;
    unsigned long used;
};

// True when the text holds a unit that either pass may change: a caret, a backslash or #.
bool HoldsEscapeCharacter(const unsigned short* text, unsigned long count) {
    unsigned long i = 0;
#if defined(__SSE2__)
    // Eight units a step; the last step may overlap the one before it.
    if (count >= 8) {
        const __m128i hat = _mm_set1_epi16('^'), backslash = _mm_set1_epi16('\\'),
                      hash = _mm_set1_epi16('#');
        auto holds = [&](unsigned long at) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
            const __m128i hit = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi16(v, hat), _mm_cmpeq_epi16(v, backslash)),
                _mm_cmpeq_epi16(v, hash));
            return _mm_movemask_epi8(hit) != 0;
        };
        for (; count - i >= 8; i += 8)
            if (holds(i)) return true;
        return i != count && holds(count - 8);
    }
#endif
    unsigned any = 0;
    for (; i < count; ++i) {
        const unsigned short u = text[i];
        any |= (u == u'^') | (u == u'\\') | (u == u'#');
    }
    return any != 0;
}

bool SameUnits(const unsigned short* text, const uint16_t* name, uint64_t length) {
    for (uint64_t i = 0; i < length; ++i)
        if (text[i] != name[i]) return false;
    return true;
}

}  // namespace

bool DictionaryEntry::NeedsEscapeConversion(const unsigned short* text, unsigned long count) {
    if (sHatEscapeTable == nullptr)
        sHatEscapeTable = quarbit::EnableSBHatEscapes ? SBHatEscapeTable : NVRHatEscapeTable;
    return text != nullptr && HoldsEscapeCharacter(text, count);
}

UnicodeRun DictionaryEntry::ConvertEscapeSequences(const unsigned short* text,
                                                   unsigned long count) {
    const EscapePair* const hatTable = HatEscapeTableInForce();
    if (text == nullptr || count == 0) return UnicodeRun();
    // Most values hold no escape at all: both passes would copy them unchanged.
    if (!HoldsEscapeCharacter(text, count)) return UnicodeRun(text, count);

    PassOutput out(count);
    const EscapePair* pending = nullptr;
    unsigned short escapeChar = 0;
    for (unsigned long i = 0; i < count; ++i) {
        unsigned short u = text[i];
        if (pending == nullptr) {
            if (u == u'^') {
                pending = hatTable;
                escapeChar = u;
            } else if (u == u'\\') {
                pending = sBackslashEscapeTable;
                escapeChar = u;
            } else {
                out.Put(u);
            }
            continue;
        }
        const EscapePair* pair = pending;
        while (pair->escaped != 0 && pair->escaped != u) ++pair;
        if (pair->escaped != 0) {
            out.Put(pair->result);
        } else {
            // Unknown escapes stay as written; a doubled escape character gives one.
            out.Put(escapeChar);
            if (u != escapeChar) out.Put(u);
        }
        pending = nullptr;
    }
    if (pending != nullptr) out.Put(escapeChar);

    UnicodeRun firstPass = out.Run();
    return ConvertEscapeSequencesISO(firstPass);
}

UnicodeRun DictionaryEntry::ConvertEscapeSequencesISO(const UnicodeRun& text) {
    return ConvertEscapeSequencesISO(text.GetData(), text.GetLength());
}

UnicodeRun DictionaryEntry::ConvertEscapeSequencesISO(const unsigned short* text,
                                                      unsigned long count) {
    if (text == nullptr || count == 0) return UnicodeRun();

    PassOutput out(count);
    unsigned long pos = 0;  // first unit not yet copied
    while (pos < count) {
        unsigned long at = pos;
        while (at < count && text[at] != escapeSequencePrefix[0]) ++at;
        if (at == count) break;

        // #{ x } needs at least four units from the #.
        bool counted = false;
        unsigned long end = 0;  // index of the closing brace when counted
        unsigned short unit = 0;
        if (count - at >= 4 && text[at + 1] == escapeSequencePrefix[1]) {
            const unsigned long start = at + 2;
            const unsigned long available = count - start;
            const CharEntityRow* named = nullptr;
            for (const CharEntityRow* row = charEntityReference; row->name != nullptr; ++row) {
                if (row->length <= available && SameUnits(text + start, row->name, row->length)) {
                    named = row;
                    break;
                }
            }
            if (named != nullptr) {
                end = start + static_cast<unsigned long>(named->length);
                if (end < count && text[end] == u'}') {
                    counted = true;
                    unit = named == &charEntityReference[0] ? 0x000D : named->codePoint;
                }
            } else {
                unsigned long number = 0, consumed = 0;
                if (FindCharEntityReferencePairCharByCodePoint(text + start, available, &number,
                                                               &consumed) != nullptr) {
                    end = start + consumed;
                    if (end < count && text[end] == u'}') {
                        counted = true;
                        unit = static_cast<unsigned short>(number);
                    }
                }
            }
        }
        if (counted) {
            out.Put(text + pos, at - pos);
            out.Put(unit);
            pos = end + 1;
        } else {
            // Keep the # and look again right after it: in ##{amp} the second # may start
            // a reference.
            out.Put(text + pos, at + 1 - pos);
            pos = at + 1;
        }
    }
    if (pos < count) out.Put(text + pos, count - pos);
    return out.Run();
}

const CharEntityRow* DictionaryEntry::FindCharEntityReferencePairCharByCodePoint(
    const unsigned short* text, unsigned long count, unsigned long* value,
    unsigned long* consumed) {
    unsigned long number = 0, used = 0;
    const CharEntityRow* taken = nullptr;
    if (text != nullptr) {
        for (const CharEntityRow* row = charEntityReferenceCharByCodePoint; row->name != nullptr;
             ++row) {
            // At least one unit must follow the prefix.
            if (row->length < count && SameUnits(text, row->name, row->length)) {
                taken = row;
                break;
            }
        }
    }
    unsigned long digits = 0;
    if (taken != nullptr) {
        const unsigned long prefix = static_cast<unsigned long>(taken->length);
        const unsigned long maxDigits = count - prefix < 4 ? count - prefix : 4;
        while (digits < maxDigits) {
            unsigned short u = text[prefix + digits];
            if (u > 0xFF || hexDigitTab[u] == 0xFF) break;
            number = (number << 4) + hexDigitTab[u];
            ++digits;
        }
        used = prefix + digits;
    }
    if (value != nullptr) *value = number;
    if (consumed != nullptr) *consumed = used;
    return digits != 0 ? taken : nullptr;
}

}  // namespace quarbit_private
