// SPDX-License-Identifier: MIT
// dictionary_session.cpp -- reads files into one private dictionary and hands ldct its
// read reports, entries, key count and lookups.
#include "dictionary_session.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "Dictionary.h"
#include "FastArray.h"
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

bool DictionarySession::readsAsText(const InputFile& input) const {
    if (dict_->InPlaceLayers() != 0) return false;
    // The library's own test: the magic text in full, or text.
    char probe[quarbit_private::kMagicLength];
    std::unique_ptr<std::istream> stream = input.stream();
    stream->read(probe, sizeof probe);
    return !(stream->gcount() == static_cast<std::streamsize>(sizeof probe) &&
             std::memcmp(probe, quarbit_private::lbfidstr, sizeof probe) == 0);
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

namespace {

// Key bytes kept in blocks that never move, so that views of them stay valid.
class KeyBlocks {
public:
    std::string_view keep(const std::string& key) {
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

private:
    static constexpr std::size_t kBlock = std::size_t(1) << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t blockSize_ = 0, used_ = 0;
};

// What the views of reachableViews rest on: the key bytes, and shares of the values. A run
// that shows bytes of an object that keeps them (the fast-array store) needs one share of
// that object for all of them; a run with a body of its own needs its own share.
struct ViewKeeper {
    KeyBlocks keys;
    std::vector<quarbit_private::UnicodeRun> shares;
    const quarbit_private::RefCountObj* last = nullptr;
    std::u16string_view keep(quarbit_private::UnicodeRun&& run) {
        const std::u16string_view units(reinterpret_cast<const char16_t*>(run.GetData()),
                                        run.GetLength());
        const quarbit_private::RefCountObj* owner = run.GetByteRun().GetValue();
        if (owner != last && !units.empty()) {
            last = owner;
            shares.push_back(std::move(run));
        }
        return units;
    }
};

std::u16string_view unitsOf(const quarbit_private::UnicodeRun& run) {
    return std::u16string_view(reinterpret_cast<const char16_t*>(run.GetData()), run.GetLength());
}

bool sameUnits(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && (a.data() == b.data() || a == b);
}

constexpr uint32_t kNone = 0xFFFFFFFFu;

// Runs body(begin, end) over [0, n) in contiguous parts on other threads when n is large
// (lookups may share a loaded dictionary), and beside() on this thread meanwhile; for a
// small n both on this thread. The first exception (beside's, then by part) passes to the
// caller once every thread is done.
void inParts(std::size_t n, const std::function<void(std::size_t, std::size_t)>& body,
             const std::function<void()>& beside, std::size_t perThread = std::size_t(1) << 15) {
    const std::size_t threads = std::min<std::size_t>({8, usableProcessors(), n / perThread});
    if (threads <= 1) {
        body(0, n);
        beside();
        return;
    }
    std::vector<std::exception_ptr> failures(threads + 1);
    auto guarded = [](std::exception_ptr& failure, const std::function<void()>& work) {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    };
    std::vector<std::thread> running;
    running.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) {
        const std::size_t begin = n * t / threads, end = n * (t + 1) / threads;
        std::exception_ptr& failure = failures[t + 1];
        auto part = [&body, begin, end] { body(begin, end); };
        try {
            running.emplace_back([guarded, &failure, part] { guarded(failure, part); });
        } catch (...) {
            guarded(failure, part);  // no thread to be had: this part on this thread
        }
    }
    guarded(failures[0], beside);
    for (std::thread& thread : running) thread.join();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

// For each listed key, the number of the first listed entry with the same key bytes (its
// own number when it is the first). The keys are spread by hash over parts small enough
// for the processor's caches, each part keeping the order of the list, and each part is
// then searched with a small table of its own, the parts of a large list on several
// threads (each writes the numbers of its own keys only).
std::vector<uint32_t> firstOfEachKey(const std::vector<dictwriter::EntryView>& listed,
                                     const std::vector<uint64_t>& hashes) {
    const std::size_t n = listed.size();
    constexpr int kPartBits = 10;
    std::vector<uint32_t> starts((std::size_t(1) << kPartBits) + 1, 0);
    for (uint64_t h : hashes) ++starts[(h >> (64 - kPartBits)) + 1];
    for (std::size_t p = 1; p < starts.size(); ++p) starts[p] += starts[p - 1];
    std::vector<uint32_t> order(n);
    {
        std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
        for (std::size_t i = 0; i < n; ++i)
            order[next[hashes[i] >> (64 - kPartBits)]++] = static_cast<uint32_t>(i);
    }
    std::vector<uint32_t> first(n);
    auto searchParts = [&](std::size_t fromPart, std::size_t toPart) {
        std::vector<uint32_t> table;
        for (std::size_t p = fromPart; p < toPart; ++p) {
            const std::size_t begin = starts[p], end = starts[p + 1];
            std::size_t size = 16;
            while (size < 2 * (end - begin)) size *= 2;
            table.assign(size, kNone);
            const std::size_t mask = size - 1;
            for (std::size_t k = begin; k < end; ++k) {
                const uint32_t i = order[k];
                for (std::size_t at = hashes[i] & mask;; at = (at + 1) & mask) {
                    const uint32_t j = table[at];
                    if (j == kNone) {
                        table[at] = i;
                        first[i] = i;
                        break;
                    }
                    if (hashes[j] == hashes[i] && listed[j].key == listed[i].key) {
                        first[i] = j;
                        break;
                    }
                }
            }
        }
    };
    const std::size_t parts = starts.size() - 1;
    // As many keys a thread as inParts asks of a list.
    const std::size_t keysPerPart = std::max<std::size_t>(1, n / parts);
    inParts(
        parts, searchParts, [] {}, std::max<std::size_t>(1, (std::size_t(1) << 15) / keysPerPart));
    return first;
}

}  // namespace

std::size_t usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

ReachableViews DictionarySession::reachableViews() {
    auto keeper = std::make_shared<ViewKeeper>();
    ReachableViews result;
    result.keep = keeper;

    // The iteration, as entries() lists it, as views of the keys and values.
    std::vector<dictwriter::EntryView> listed;
    listed.reserve(static_cast<std::size_t>(std::max(0L, dict_->NumKeys())));
    const quarbit_private::FastArray* store = dict_->IteratedFastArray();
    auto viewStored = [&](const unsigned char* key, unsigned keyLength, const unsigned char* value,
                          unsigned valueLength) {
        // The run a value of the store is handed out as: its own bytes where they are
        // 2-byte aligned (kept by the one share of the store), else a copy.
        std::u16string_view units;
        if (value != nullptr && valueLength != 0) {
            if (reinterpret_cast<uintptr_t>(value) % alignof(char16_t) == 0)
                units =
                    std::u16string_view(reinterpret_cast<const char16_t*>(value), valueLength / 2);
            else
                units = keeper->keep(quarbit_private::UnicodeRun(value, valueLength));
        }
        listed.push_back(dictwriter::EntryView{
            std::string_view(reinterpret_cast<const char*>(key), keyLength), units, {}});
    };
    // The fast-array store lists its entries as views of its own bytes, kept by one share
    // of it, without a copy of each key or a share per value.
    const bool walked = store != nullptr && store->ForEachKeyed(viewStored);
    if (walked) keeper->shares.push_back(store->Share());
    std::string key;
    while (!walked && dict_->HasMoreKey()) {
        // CurrentKey rather than NextKey: it keeps every byte of a key, NUL bytes included.
        if (!dict_->CurrentKey(key)) continue;
        quarbit_private::UnicodeRun value;
        dict_->CurrentValue(value);
        listed.push_back(
            dictwriter::EntryView{keeper->keys.keep(key), keeper->keep(std::move(value)), {}});
    }
    if (listed.size() >= kNone) throw std::bad_alloc();  // beyond the numbers used below
    const std::size_t n = listed.size();

    // What lookups give for each listed key, and the hash of each key, on several threads. A
    // lookup without a default text that gives a non-empty value is a hit (a miss gives the
    // empty string); only an empty answer needs two lookups with different default texts to
    // tell a hit from a miss. Where a lookup gives the very units the entry holds, no second
    // share is kept.
    std::vector<unsigned char> found(n, 0);
    std::vector<std::vector<std::pair<uint32_t, quarbit_private::UnicodeRun>>> elsewhere;
    std::mutex elsewhereLock;
    std::vector<uint64_t> hashes(n);
    // Without 3.0 images laid over the store, a lookup of a literal of the key is a search
    // of the store for its bytes (the tool sets no main dictionary): asked directly, it
    // tells a hit from a miss at once, without a literal to build or a value to wrap.
    const bool byBytes = dict_->InPlaceLayers() == 0;
    auto lookUp = [&](std::size_t begin, std::size_t end) {
        std::vector<std::pair<uint32_t, quarbit_private::UnicodeRun>> mine;
        std::string literal;
        for (std::size_t i = begin; i < end; ++i) {
            const std::string_view k = listed[i].key;
            hashes[i] = std::hash<std::string_view>()(k);
            if (k.find('=') != std::string_view::npos || k.find('\0') != std::string_view::npos)
                continue;
            if (byBytes) {
                quarbit_private::UnicodeRun run;
                if (!dict_->FindValue(k.data(), static_cast<unsigned long>(k.size()), run))
                    continue;
                found[i] = 1;
                const std::u16string_view got = unitsOf(run), own = listed[i].value;
                if (got.data() != own.data() || got.size() != own.size())
                    mine.emplace_back(static_cast<uint32_t>(i), std::move(run));
                continue;
            }
            literal.assign("$$$").append(k);
            quarbit_private::Lexvana value = dict_->Lookup(literal.c_str(), nullptr);
            if (value.IsEmpty()) {
                literal.append("=\x01");
                value = dict_->Lookup(literal.c_str(), nullptr);
                literal.back() = '\x02';
                const quarbit_private::Lexvana two = dict_->Lookup(literal.c_str(), nullptr);
                if (unitsOf(value.GetRun()) != unitsOf(two.GetRun())) continue;
            }
            found[i] = 1;
            const std::u16string_view got = unitsOf(value.GetRun()), own = listed[i].value;
            if (got.data() != own.data() || got.size() != own.size())
                mine.emplace_back(static_cast<uint32_t>(i), value.GetRun());
        }
        if (mine.empty()) return;
        std::lock_guard<std::mutex> hold(elsewhereLock);
        elsewhere.push_back(std::move(mine));
    };
    inParts(n, lookUp, [] {});
    // Then the first entry of each key, from the hashes the lookups left.
    const std::vector<uint32_t> first = firstOfEachKey(listed, hashes);

    // Most dictionaries list each key once, and lookups give each entry's own units: the
    // listed entries are then the result as they stand.
    bool asListed = elsewhere.empty();
    for (std::size_t i = 0; i < n && asListed; ++i) asListed = first[i] == i && found[i];
    if (asListed) {
        result.entries = std::move(listed);
        return result;
    }

    // The value lookups give for entry i: its own units, or those of a share of another run.
    std::vector<std::u16string_view> other(n);
    std::vector<unsigned char> hasOther(n, 0);
    for (auto& part : elsewhere) {
        for (auto& [i, run] : part) {
            other[i] = unitsOf(run);
            hasOther[i] = 1;
            keeper->shares.push_back(std::move(run));
        }
    }
    elsewhere.clear();

    // Each key once, in the order the iteration first yields it, with the value lookups
    // give; the entry lookups give is the first one of the key whose value is the one found.
    std::vector<uint32_t> written(n, kNone);  // for a first entry: its number in result
    std::vector<unsigned char> taken(n, 0);   // for a first entry: a listed entry was it
    result.entries.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t f = first[i];
        if (f == i && found[i]) {
            written[i] = static_cast<uint32_t>(result.entries.size());
            result.entries.push_back(
                dictwriter::EntryView{listed[i].key, hasOther[i] ? other[i] : listed[i].value, {}});
        }
        if (written[f] != kNone && !taken[f] &&
            sameUnits(listed[i].value, result.entries[written[f]].value)) {
            taken[f] = 1;
            continue;
        }
        // A key found whose value no listed entry holds (a value of another dictionary) is
        // still written once; its listed entries are the shadowed ones.
        result.leftOut.push_back(UnreachableEntry{
            std::string(listed[i].key), std::u16string(listed[i].value), written[f] != kNone});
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
