// SPDX-License-Identifier: MIT
// dictionary_session.cpp -- reads files into one private dictionary and hands ldct its
// read reports, entries, key count and lookups.
#include "dictionary_session.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "Dictionary.h"
#include "Lexvana.h"
#include "UnicodeRun.h"
#include "UnicodeUtil.h"

namespace ldct {
namespace {

using quarbit_private::DictionaryForm;

// Four-character codes are four ASCII letters packed big-endian in the low 32 bits.
std::string fourCharCode(uint64_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((code >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return "'" + text + "'";
}

std::string orderName(quarbit::EndianT order) {
    switch (order) {
        case quarbit::kBigEndian:
            return "big-endian";
        case quarbit::kLittleEndian:
            return "little-endian";
        case quarbit::kNativeEndian:
            break;
    }
    return "host byte order";
}

std::string compiledForm(const quarbit_private::ReadReport& report) {
    // The report holds each version byte as it stands in the file, 0 to 255, and -1 for a
    // byte the file ended before; the minor byte is read after the major one, so a missing
    // minor means the file ended inside its header.
    if (report.minor == -1) return "compiled, header cut short";
    const int major = report.major, minor = report.minor;
    std::string form = "compiled " + std::to_string(major) + "." + std::to_string(minor);
    const bool hashTable = major == 1 && (minor == 0 || minor == 5);
    const bool fastArray = major == 2 && minor <= 127;
    if (!hashTable && !fastArray) return form + " (not a version this library reads)";
    // 1.5 keeps every number big-endian; 1.0 and 2.0 record no order (host order).
    if (hashTable && minor == 5) return form + ", big-endian";
    // 2.1 and later carry a byte-order byte; without it the file ended inside its header.
    if (fastArray && minor >= 1 && report.byteOrder == quarbit::kNativeEndian)
        return form + ", header cut short";
    return form + ", " + orderName(report.byteOrder);
}

std::string formName(const quarbit_private::ReadReport& report, bool& text) {
    text = false;
    switch (report.form) {
        case DictionaryForm::kTextUTF16LE:
            text = true;
            return "text UTF-16LE";
        case DictionaryForm::kTextUTF16BE:
            text = true;
            return "text UTF-16BE";
        case DictionaryForm::kTextMultibyte:
            text = true;
            return "multibyte text";
        case DictionaryForm::kCompiled:
            return compiledForm(report);
        case DictionaryForm::kNone:
            break;
    }
    return "nothing read";
}

std::u16string runUnits(const quarbit_private::UnicodeRun& run) {
    const unsigned short* data = run.GetData();
    if (!data) return std::u16string();
    return std::u16string(reinterpret_cast<const char16_t*>(data), run.GetLength());
}

std::string lookupIn(quarbit_private::Dictionary& dict, const std::string& literal,
                     const quarbit::EncodingInfo* info) {
    quarbit::EncodingInfo utf8{1};
    try {
        quarbit_private::Lexvana value = dict.Lookup(literal.c_str(), info);
        const std::size_t size = value.BackDoorGetCStringSize(&utf8);
        if (size <= 1) return std::string();
        std::vector<char> bytes(size);
        value.BackDoorGetCString(bytes.data(), size, false, &utf8);
        return std::string(bytes.data(), size - 1);
    } catch (const HVErrException& e) {
        throw std::runtime_error(
            std::string("its default text cannot be converted from ") +
            (info && info->useUTF8 ? "UTF-8" : "the application's text encoding") + " (" +
            fourCharCode(e.GetErrorCode()) + ")");
    } catch (const quarbit_private::OSStatusException& e) {
        throw std::runtime_error("the application's text encoding cannot be used (status " +
                                 std::to_string(e.GetStatus()) + ")");
    }
}

}  // namespace

DictionarySession::DictionarySession(bool useFastArray)
    : dict_(new quarbit_private::Dictionary(useFastArray)) {
    // The tool reports rejected lines by reading the text again (text_lint.h), as it goes,
    // so that a file of many refused lines costs no memory for them.
    dict_->KeepRejectedLines(false);
}

DictionarySession::~DictionarySession() = default;

FileRead DictionarySession::read(const std::string& path, std::istream& stream) {
    FileRead result;
    result.path = path;
    const bool validBefore = isValid();
    const quarbit_private::ReadReport& report = dict_->LastReadReport();
    // The conversion errors that can leave a read: a multibyte text line, or a stored value
    // of a compiled 1.x table, that is not valid in its encoding.
    try {
        dict_->Read(&stream);
    } catch (const HVErrException& e) {
        result.failure = std::string(report.form == DictionaryForm::kCompiled
                                         ? "a stored value cannot be converted to UTF-16"
                                         : "a line cannot be converted from the application's "
                                           "text encoding") +
                         " (" + fourCharCode(e.GetErrorCode()) +
                         "); the rest of the file was not read";
        result.conversionFailed = report.form != DictionaryForm::kCompiled;
    } catch (const quarbit_private::OSStatusException& e) {
        result.failure = "the application's text encoding cannot be used (status " +
                         std::to_string(e.GetStatus()) + "); the rest of the file was not read";
    }
    if (!result.failure.empty()) readStopped_ = true;
    result.form = formName(report, result.text);
    // A compiled file of the other store than the one in use moves the earlier entries into
    // its own store, or is refused when they cannot all go there.
    if (report.layering == quarbit_private::Layering::kCarried)
        result.form += " (the entries read before carried into its store)";
    if (report.layering == quarbit_private::Layering::kRefused)
        result.failure =
            "refused: the entries read before cannot all be carried into the store of this "
            "form; nothing of the file was stored";
    result.madeInvalid = validBefore && !isValid();
    return result;
}

bool DictionarySession::isValid() const { return dict_->IsValid() && !readStopped_; }

std::string DictionarySession::headerText() const {
    const char* text = dict_->HeaderText();
    return text ? std::string(text) : std::string();
}

long DictionarySession::numKeys() { return dict_->NumKeys(); }

std::vector<ListedEntry> DictionarySession::entries() {
    std::vector<ListedEntry> listed;
    while (dict_->HasMoreKey()) {
        // CurrentKey rather than NextKey: it keeps every byte of a key, NUL bytes included.
        ListedEntry entry;
        if (!dict_->CurrentKey(entry.key)) continue;
        quarbit_private::UnicodeRun value;
        if (dict_->CurrentValue(value)) entry.value = runUnits(value);
        listed.push_back(std::move(entry));
    }
    return listed;
}

bool DictionarySession::usesFastArray() const { return dict_->UsesFastArray(); }

bool DictionarySession::findValue(const std::string& key, std::u16string& value) {
    if (key.find('=') != std::string::npos || key.find('\0') != std::string::npos) return false;
    // A hit ignores the default text, a miss gives it: two defaults that differ tell the
    // two apart, whatever the stored value is.
    const std::string literal = "$$$" + key + "=";
    const quarbit_private::Lexvana one = dict_->Lookup((literal + "\x01").c_str(), nullptr);
    const quarbit_private::Lexvana two = dict_->Lookup((literal + "\x02").c_str(), nullptr);
    const std::u16string first = runUnits(one.GetRun());
    if (first != runUnits(two.GetRun())) return false;
    value = first;
    return true;
}

namespace {

// What reachableViews keeps alive: the key bytes, in blocks that never move, and a share of
// every value handed out.
class ViewKeeper {
public:
    std::string_view keepKey(const std::string& key) {
        if (key.empty()) return std::string_view();
        if (key.size() > blockSize_ - used_) {
            const std::size_t size = std::max(key.size(), kBlock);
            blocks_.emplace_back(new char[size]);
            blockSize_ = size;
            used_ = 0;
        }
        char* at = blocks_.back().get() + used_;
        std::memcpy(at, key.data(), key.size());
        used_ += key.size();
        return std::string_view(at, key.size());
    }
    std::u16string_view keepValue(const quarbit_private::UnicodeRun& value) {
        values_.push_back(value);
        return std::u16string_view(reinterpret_cast<const char16_t*>(value.GetData()),
                                   value.GetLength());
    }

private:
    static constexpr std::size_t kBlock = std::size_t(1) << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t blockSize_ = 0, used_ = 0;
    std::vector<quarbit_private::UnicodeRun> values_;
};

std::u16string_view unitsOf(const quarbit_private::UnicodeRun& run) {
    return std::u16string_view(reinterpret_cast<const char16_t*>(run.GetData()), run.GetLength());
}

// The distinct keys of the iteration so far, each with what lookups give for it: an open
// table of numbers into `keys`, so that a key costs no allocation of its own.
class SeenKeys {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    struct Key {
        std::string_view bytes;
        std::size_t hash;
        uint32_t entry;  // the number of its entry among those lookups give, or kNone
        bool taken;      // an entry of the iteration was found to be that entry
    };
    // The state of `key`, and whether it was seen before; a new key is added with `bytes`
    // made by `keep` (called only then).
    template <typename Keep>
    Key& find(const std::string& key, bool& seen, Keep keep) {
        if (2 * (keys_.size() + 1) > slots_.size()) grow();
        const std::size_t hash = std::hash<std::string_view>()(key);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            uint32_t& slot = slots_[at];
            if (slot == kNone) {
                slot = static_cast<uint32_t>(keys_.size());
                keys_.push_back(Key{keep(), hash, kNone, false});
                seen = false;
                return keys_.back();
            }
            Key& k = keys_[slot];
            if (k.hash == hash && k.bytes == key) {
                seen = true;
                return k;
            }
        }
    }

private:
    void grow() {
        std::vector<uint32_t> slots(std::max<std::size_t>(1024, 2 * slots_.size()), kNone);
        const std::size_t mask = slots.size() - 1;
        for (uint32_t i = 0; i < keys_.size(); ++i) {
            std::size_t at = keys_[i].hash & mask;
            while (slots[at] != kNone) at = (at + 1) & mask;
            slots[at] = i;
        }
        slots_.swap(slots);
    }
    std::vector<uint32_t> slots_;
    std::vector<Key> keys_;
};

}  // namespace

ReachableViews DictionarySession::reachableViews() {
    ReachableViews result;
    auto keeper = std::make_shared<ViewKeeper>();
    result.keep = keeper;
    // What a miss gives for the default text of the first lookup of each key: any other
    // answer is a hit. Only when a lookup gives it does a second default tell the two apart.
    std::u16string missed;
    bool missedKnown = false;
    std::string literal;
    auto lookUp = [&](const std::string& key, quarbit_private::UnicodeRun& value) {
        if (key.find('=') != std::string::npos || key.find('\0') != std::string::npos) return false;
        if (!missedKnown) {
            missed = runUnits(
                quarbit_private::Dictionary(true).Lookup("$$$\x01=\x01", nullptr).GetRun());
            missedKnown = true;
        }
        literal.assign("$$$").append(key).append("=\x01");
        const quarbit_private::Lexvana one = dict_->Lookup(literal.c_str(), nullptr);
        if (unitsOf(one.GetRun()) != std::u16string_view(missed)) {
            value = one.GetRun();
            return true;
        }
        literal.back() = '\x02';
        const quarbit_private::Lexvana two = dict_->Lookup(literal.c_str(), nullptr);
        if (unitsOf(one.GetRun()) != unitsOf(two.GetRun())) return false;
        value = one.GetRun();
        return true;
    };
    SeenKeys seen;
    std::string key;
    while (dict_->HasMoreKey()) {
        // CurrentKey rather than NextKey: it keeps every byte of a key, NUL bytes included.
        if (!dict_->CurrentKey(key)) continue;
        quarbit_private::UnicodeRun value;
        dict_->CurrentValue(value);
        bool before = false;
        SeenKeys::Key& state = seen.find(key, before, [&] { return keeper->keepKey(key); });
        if (!before) {
            quarbit_private::UnicodeRun found;
            if (lookUp(key, found)) {
                state.entry = static_cast<uint32_t>(result.entries.size());
                result.entries.push_back(
                    dictwriter::EntryView{state.bytes, keeper->keepValue(found), {}});
            }
        }
        // The entry lookups give is the first one of the key whose value is the one found.
        if (state.entry != SeenKeys::kNone && !state.taken &&
            unitsOf(value) == result.entries[state.entry].value) {
            state.taken = true;
            continue;
        }
        // A key found whose value no listed entry holds (a value of another dictionary) is
        // still written once; its listed entries are the shadowed ones.
        result.leftOut.push_back(
            UnreachableEntry{key, runUnits(value), state.entry != SeenKeys::kNone});
    }
    return result;
}

ReachableEntries DictionarySession::reachableEntries() {
    ReachableViews views = reachableViews();
    ReachableEntries result;
    result.entries.reserve(views.entries.size());
    for (const dictwriter::EntryView& entry : views.entries)
        result.entries.push_back(ListedEntry{std::string(entry.key), std::u16string(entry.value)});
    result.leftOut = std::move(views.leftOut);
    return result;
}

std::string DictionarySession::lookupUtf8(const std::string& literal,
                                          const quarbit::EncodingInfo* info) {
    return lookupIn(*dict_, literal, info);
}

std::string DictionarySession::lookupKeyUtf8(const std::string& key, const std::string& fallback,
                                             const quarbit::EncodingInfo* info) {
    const std::string tail = fallback.empty() ? std::string() : "=" + fallback;
    if (key.find('=') == std::string::npos && key.find('\0') == std::string::npos)
        return lookupIn(*dict_, "$$$" + key + tail, info);
    // No entry answers such a key; an empty dictionary gives the default text as this one
    // would on a miss.
    quarbit_private::Dictionary empty(true);
    return lookupIn(empty, "$$$" + std::string("\x01") + tail, info);
}

}  // namespace ldct
