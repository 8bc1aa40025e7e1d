// SPDX-License-Identifier: MIT
// writer_compiled.cpp -- the writers of the compiled hash-table forms 1.0 and 1.5: the common
// header, then the bucket records of the table, each entry filed under the bucket that
// HashFunc gives its key (or, for the record-level writers, as the caller lays them out).
#include <algorithm>
#include <map>
#include <string>

#include "HashTable.h"
#include "dictwriter.h"
#include "writer_util.h"

namespace dictwriter {
namespace {

constexpr uint8_t kMajorHashTable = 1;

// The stored bytes of a value: UTF-8 (encoding byte 1), or UTF-16 units in host order
// (1.0) or big-endian (1.5).
std::string storedValue(const Entry& entry, bool utf8Values, bool bigEndian) {
    if (utf8Values) return detail::toUtf8(entry.value, "the value of key \"" + entry.key + "\"");
    std::string bytes;
    bytes.reserve(entry.value.size() * 2);
    for (char16_t u : entry.value) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        if (bigEndian) {
            bytes += hi;
            bytes += lo;
        } else {
            char16_t host = u;
            bytes.append(reinterpret_cast<const char*>(&host), 2);
        }
    }
    return bytes;
}

}  // namespace

std::vector<Record> recordsByBucket(const std::vector<Entry>& entries) {
    std::map<uint16_t, std::vector<Entry>> byBucket;
    for (const Entry& entry : entries) {
        const auto bucket = static_cast<uint16_t>(
            HashFunc(reinterpret_cast<const unsigned char*>(entry.key.data()), entry.key.size()));
        byBucket[bucket].push_back(entry);
    }
    std::vector<Record> records;
    records.reserve(byBucket.size());
    for (auto& [bucket, list] : byBucket) records.push_back(Record{bucket, std::move(list)});
    return records;
}

void writeCompiled10Records(std::ostream& out, const std::vector<Record>& records,
                            bool utf8Values) {
    // N counts the end record too, and is 16-bit.
    if (records.size() + 1 > 0xFFFF)
        throw std::runtime_error("dictwriter: too many records for the 1.0 form");
    detail::putHeader(out, kMajorHashTable, 0, utf8Values ? 1 : 0);
    // Positions are the entries' file offsets (any common scale would do).
    const uint64_t tableStart = detail::kMagicLength + 3;
    const uint64_t entriesStart = tableStart + 2 + 6 * (records.size() + 1);
    std::vector<std::string> blobs;
    blobs.reserve(records.size());
    std::vector<uint64_t> positions;
    uint64_t pos = entriesStart;
    for (const Record& record : records) {
        positions.push_back(pos);
        std::string blob;
        for (const Entry& entry : record.entries) {
            const std::string value = storedValue(entry, utf8Values, false);
            const uint64_t keyLength = entry.key.size(), valueLength = value.size();
            blob.append(reinterpret_cast<const char*>(&keyLength), 8);
            blob += entry.key;
            blob.append(reinterpret_cast<const char*>(&valueLength), 8);
            blob += value;
        }
        pos += blob.size();
        blobs.push_back(std::move(blob));
    }
    positions.push_back(pos);
    if (pos > 0xFFFFFFFFu)
        throw std::runtime_error("dictwriter: the 1.0 form holds at most 4 GiB of entries");
    detail::putHost<uint16_t>(out, static_cast<uint16_t>(records.size() + 1));
    for (size_t i = 0; i <= records.size(); ++i) {
        detail::putHost<uint16_t>(out, i < records.size() ? records[i].bucket : 0);
        detail::putHost<uint32_t>(out, static_cast<uint32_t>(positions[i]));
    }
    for (const std::string& blob : blobs) detail::put(out, blob.data(), blob.size());
}

void writeCompiled15Records(std::ostream& out, const std::vector<Record>& records,
                            bool utf8Values) {
    detail::putHeader(out, kMajorHashTable, 5, utf8Values ? 1 : 0);
    std::vector<uint32_t> lengths;
    std::string data;
    detail::putBE<uint32_t>(out, static_cast<uint32_t>(records.size()));
    std::vector<uint32_t> ends;
    for (const Record& record : records) {
        for (const Entry& entry : record.entries) {
            const std::string value = storedValue(entry, utf8Values, true);
            if (entry.key.size() > 0xFFFFFFFFu || value.size() > 0xFFFFFFFFu) {
                throw std::runtime_error(
                    "dictwriter: an entry of the 1.5 form holds at most 4 GiB");
            }
            lengths.push_back(static_cast<uint32_t>(entry.key.size()));
            lengths.push_back(static_cast<uint32_t>(value.size()));
            data += entry.key;
            data += value;
        }
        if (lengths.size() > 0xFFFFFFFFu)
            throw std::runtime_error("dictwriter: too many entries for the 1.5 form");
        ends.push_back(static_cast<uint32_t>(lengths.size()));
    }
    for (uint32_t e : ends) detail::putBE<uint32_t>(out, e);
    for (uint32_t l : lengths) detail::putBE<uint32_t>(out, l);
    for (const Record& record : records) detail::putBE<uint16_t>(out, record.bucket);
    detail::put(out, data.data(), data.size());
}

void writeCompiled10(std::ostream& out, const std::vector<Entry>& entries, bool utf8Values) {
    writeCompiled10Records(out, recordsByBucket(entries), utf8Values);
}

void writeCompiled15(std::ostream& out, const std::vector<Entry>& entries, bool utf8Values) {
    writeCompiled15Records(out, recordsByBucket(entries), utf8Values);
}

}  // namespace dictwriter
