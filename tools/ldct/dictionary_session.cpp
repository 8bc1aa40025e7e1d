// SPDX-License-Identifier: MIT
// dictionary_session.cpp -- reads files into one private dictionary and hands ldct its
// read reports, entries, key count and lookups.
#include "dictionary_session.h"

#include <new>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "Dictionary.h"
#include "Lexvana.h"
#include "UnicodeRun.h"
#include "UnicodeUtil.h"
#include "platform.h"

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
    // 3.0 is always little-endian; its header is checked whole, so a file cut inside it is
    // reported as damaged by the read itself.
    if (major == 3 && minor == 0) return form + ", little-endian";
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
            // Nothing in such a file names its encoding: say which one it was read in.
            return "multibyte text, read as " + oobe_platform::applicationTextEncoding();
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

std::string utf8Of(const quarbit_private::Lexvana& value) {
    quarbit::EncodingInfo utf8{1};
    const std::size_t size = value.BackDoorGetCStringSize(&utf8);
    if (size <= 1) return std::string();
    std::vector<char> bytes(size);
    value.BackDoorGetCString(bytes.data(), size, false, &utf8);
    return std::string(bytes.data(), size - 1);
}

std::string lookupIn(quarbit_private::Dictionary& dict, const std::string& literal,
                     const quarbit::EncodingInfo* info) {
    try {
        return utf8Of(dict.Lookup(literal.c_str(), info));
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

std::vector<ListedEntry> DictionarySession::distinctEntries(
    std::vector<std::pair<std::string, std::size_t>>* repeated) {
    std::vector<ListedEntry> listed = entries();
    std::unordered_map<std::string, std::size_t> seen;  // key: its index in `distinct`
    std::vector<ListedEntry> distinct;
    std::vector<std::size_t> counts;
    for (ListedEntry& entry : listed) {
        const auto inserted = seen.emplace(entry.key, distinct.size());
        if (!inserted.second) {
            ++counts[inserted.first->second];
            continue;
        }
        counts.push_back(1);
        distinct.push_back(std::move(entry));
    }
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        if (counts[i] < 2) continue;
        repeated->emplace_back(distinct[i].key, counts[i]);
        // The later entries of the key are the ones no lookup reaches; what the lookup gives
        // is what a text of these lines must give back.
        quarbit_private::UnicodeRun found;
        if (dict_->FindValue(distinct[i].key.data(),
                             static_cast<unsigned long>(distinct[i].key.size()), found))
            distinct[i].value = runUnits(found);
    }
    return distinct;
}

bool DictionarySession::usesFastArray() const { return dict_->UsesFastArray(); }

bool DictionarySession::findValue(const std::string& key, std::u16string& value) {
    if (key.find('=') != std::string::npos || key.find('\0') != std::string::npos) return false;
    // What a literal of the key finds (the tool sets no main dictionary), without a default
    // text to convert.
    quarbit_private::UnicodeRun found;
    if (!dict_->FindValue(key.data(), static_cast<unsigned long>(key.size()), found)) return false;
    value = runUnits(found);
    return true;
}

ReachableEntries DictionarySession::reachableEntries() {
    std::vector<ListedEntry> listed = entries();
    ReachableEntries result;
    // For each key: whether lookups find it, and whether its entry has been taken.
    struct KeyState {
        bool found;
        bool taken;
        std::u16string value;
    };
    std::unordered_map<std::string, KeyState> keys;
    std::vector<std::size_t> order;  // index into listed of the first entry of each key
    for (std::size_t i = 0; i < listed.size(); ++i) {
        auto inserted = keys.emplace(listed[i].key, KeyState{false, false, std::u16string()});
        if (!inserted.second) continue;
        KeyState& state = inserted.first->second;
        state.found = findValue(listed[i].key, state.value);
        order.push_back(i);
    }
    // The entry lookups give is the first one of the key whose value is the one found.
    std::vector<bool> kept(listed.size(), false);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        KeyState& state = keys.find(listed[i].key)->second;
        if (state.found && !state.taken && listed[i].value == state.value) {
            state.taken = true;
            kept[i] = true;
        }
    }
    for (std::size_t i : order) {
        const KeyState& state = keys.find(listed[i].key)->second;
        if (state.found) result.entries.push_back(ListedEntry{listed[i].key, state.value});
    }
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (kept[i]) continue;
        const KeyState& state = keys.find(listed[i].key)->second;
        // A key found whose value no listed entry holds (a value of another dictionary)
        // is still written once above; its listed entries are the shadowed ones.
        result.leftOut.push_back(
            UnreachableEntry{listed[i].key, std::move(listed[i].value), state.found});
    }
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
    // No literal can spell such a key (a text line's character U+013D or U+0100 keeps "=" or
    // NUL as its byte): it is looked up by its bytes, and on a miss an empty dictionary gives
    // the default text as this one would.
    quarbit_private::UnicodeRun found;
    if (dict_->FindValue(key.data(), static_cast<unsigned long>(key.size()), found))
        return utf8Of(quarbit_private::Lexvana(std::move(found)));
    quarbit_private::Dictionary empty(true);
    return lookupIn(empty, "$$$" + std::string("\x01") + tail, info);
}

}  // namespace ldct
