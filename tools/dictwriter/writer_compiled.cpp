// SPDX-License-Identifier: MIT
// writer_compiled.cpp -- the writers of the compiled hash-table forms 1.0 and 1.5: the common
// header, then the bucket records of the table, each entry filed under the bucket that
// HashFunc gives its key (or, for the record-level writers, as the caller lays them out).
#include <string>

#include "HashTable.h"
#include "dictwriter.h"
#include "writer_util.h"

namespace dictwriter {
namespace {

constexpr uint8_t kMajorHashTable = 1;

// The records of a table: record r is (buckets[r], entries order[ends[r-1] .. ends[r])).
struct Table {
    std::vector<uint16_t> buckets;
    std::vector<size_t> ends;
    std::vector<const EntryView*> order;
    size_t begin(size_t r) const { return r == 0 ? 0 : ends[r - 1]; }
};

// One record per non-empty bucket, in ascending bucket order.
Table tableByBucket(const std::vector<EntryView>& entries) {
    const detail::BucketOrder grouped = detail::groupByBucket(entries, false);
    Table table;
    table.order.reserve(entries.size());
    for (size_t b = 0; b < detail::kBucketCount; ++b) {
        if (grouped.begin(b) == grouped.end(b)) continue;
        for (uint32_t k = grouped.begin(b); k < grouped.end(b); ++k)
            table.order.push_back(&entries[grouped.order[k]]);
        table.buckets.push_back(static_cast<uint16_t>(b));
        table.ends.push_back(table.order.size());
    }
    return table;
}

// The records as the caller laid them out; `views` keeps the entries' views.
Table tableOfRecords(const std::vector<Record>& records, std::vector<EntryView>& views) {
    size_t count = 0;
    for (const Record& record : records) count += record.entries.size();
    views.reserve(count);
    Table table;
    for (const Record& record : records) {
        for (const Entry& e : record.entries) views.push_back({e.key, e.value, e.accel});
        table.buckets.push_back(record.bucket);
        table.ends.push_back(views.size());
    }
    for (const EntryView& view : views) table.order.push_back(&view);
    return table;
}

// The stored length of each value in table order: UTF-8 (checked to have a UTF-8 form) or
// two bytes a UTF-16 unit.
std::vector<uint64_t> valueLengths(const Table& table, bool utf8Values) {
    std::vector<uint64_t> lengths(table.order.size());
    for (size_t i = 0; i < table.order.size(); ++i) {
        const EntryView& e = *table.order[i];
        lengths[i] = utf8Values ? detail::checkedUtf8Length(e.value, "the value of key", e.key)
                                : 2 * uint64_t(e.value.size());
    }
    return lengths;
}

void putValue(detail::Sink& out, const EntryView& e, bool utf8Values, bool bigEndian) {
    if (utf8Values)
        out.utf8(e.value);
    else
        out.units(e.value, bigEndian);
}

constexpr bool kHostBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// 1.0: N (records and the end record), N x (bucket, position), then the entries, each a
// 64-bit key length, the key, a 64-bit value length and the value; numbers and UTF-16
// units in host order (the writing host's, as the form has it).
void writeTable10(std::ostream& stream, const Table& table, bool utf8Values) {
    const size_t records = table.buckets.size();
    // N counts the end record too, and is 16-bit.
    if (records + 1 > 0xFFFF)
        throw std::runtime_error("dictwriter: too many records for the 1.0 form");
    const std::vector<uint64_t> lengths = valueLengths(table, utf8Values);
    // Positions are the entries' file offsets (any common scale would do).
    const uint64_t tableStart = detail::kMagicLength + 3;
    const uint64_t entriesStart = tableStart + 2 + 6 * (records + 1);
    std::vector<uint32_t> positions(records + 1);
    uint64_t pos = entriesStart;
    for (size_t r = 0; r < records; ++r) {
        positions[r] = static_cast<uint32_t>(pos);
        for (size_t i = table.begin(r); i < table.ends[r]; ++i)
            pos += 16 + table.order[i]->key.size() + lengths[i];
    }
    if (pos > 0xFFFFFFFFu)
        throw std::runtime_error("dictwriter: the 1.0 form holds at most 4 GiB of entries");
    positions[records] = static_cast<uint32_t>(pos);

    detail::Sink out(stream);
    detail::putHeader(out, kMajorHashTable, 0, utf8Values ? 1 : 0);
    out.number(static_cast<uint16_t>(records + 1), kHostBigEndian);
    for (size_t r = 0; r <= records; ++r) {
        out.number<uint16_t>(r < records ? table.buckets[r] : 0, kHostBigEndian);
        out.number<uint32_t>(positions[r], kHostBigEndian);
    }
    for (size_t i = 0; i < table.order.size(); ++i) {
        const EntryView& e = *table.order[i];
        out.number<uint64_t>(e.key.size(), kHostBigEndian);
        out.bytes(e.key);
        out.number<uint64_t>(lengths[i], kHostBigEndian);
        putValue(out, e, utf8Values, kHostBigEndian);
    }
    out.finish();
}

// 1.5: the record count, each record's end in the length list, the lengths (key, value)
// of every entry, each record's bucket, then the key and value bytes; all big-endian.
void writeTable15(std::ostream& stream, const Table& table, bool utf8Values) {
    const size_t records = table.buckets.size();
    const std::vector<uint64_t> lengths = valueLengths(table, utf8Values);
    for (size_t r = 0; r < records; ++r) {
        for (size_t i = table.begin(r); i < table.ends[r]; ++i) {
            if (table.order[i]->key.size() > 0xFFFFFFFFu || lengths[i] > 0xFFFFFFFFu)
                throw std::runtime_error(
                    "dictwriter: an entry of the 1.5 form holds at most 4 GiB");
        }
        if (2 * uint64_t(table.ends[r]) > 0xFFFFFFFFu)
            throw std::runtime_error("dictwriter: too many entries for the 1.5 form");
    }

    detail::Sink out(stream);
    detail::putHeader(out, kMajorHashTable, 5, utf8Values ? 1 : 0);
    out.number(static_cast<uint32_t>(records), true);
    for (size_t r = 0; r < records; ++r) out.number(static_cast<uint32_t>(2 * table.ends[r]), true);
    for (size_t i = 0; i < table.order.size(); ++i) {
        out.number(static_cast<uint32_t>(table.order[i]->key.size()), true);
        out.number(static_cast<uint32_t>(lengths[i]), true);
    }
    for (uint16_t bucket : table.buckets) out.number(bucket, true);
    for (const EntryView* e : table.order) {
        out.bytes(e->key);
        putValue(out, *e, utf8Values, true);
    }
    out.finish();
}

}  // namespace

std::vector<EntryView> viewsOf(const std::vector<Entry>& entries) {
    std::vector<EntryView> views;
    views.reserve(entries.size());
    for (const Entry& e : entries) views.push_back({e.key, e.value, e.accel});
    return views;
}

std::vector<Record> recordsByBucket(const std::vector<Entry>& entries) {
    const detail::BucketOrder grouped = detail::groupByBucket(viewsOf(entries), false);
    std::vector<Record> records;
    for (size_t b = 0; b < detail::kBucketCount; ++b) {
        if (grouped.begin(b) == grouped.end(b)) continue;
        Record record{static_cast<uint16_t>(b), {}};
        for (uint32_t k = grouped.begin(b); k < grouped.end(b); ++k)
            record.entries.push_back(entries[grouped.order[k]]);
        records.push_back(std::move(record));
    }
    return records;
}

void writeCompiled10Records(std::ostream& out, const std::vector<Record>& records,
                            bool utf8Values) {
    std::vector<EntryView> views;
    writeTable10(out, tableOfRecords(records, views), utf8Values);
}

void writeCompiled15Records(std::ostream& out, const std::vector<Record>& records,
                            bool utf8Values) {
    std::vector<EntryView> views;
    writeTable15(out, tableOfRecords(records, views), utf8Values);
}

void writeCompiled10(std::ostream& out, const std::vector<EntryView>& entries, bool utf8Values) {
    writeTable10(out, tableByBucket(entries), utf8Values);
}

void writeCompiled15(std::ostream& out, const std::vector<EntryView>& entries, bool utf8Values) {
    writeTable15(out, tableByBucket(entries), utf8Values);
}

void writeCompiled10(std::ostream& out, const std::vector<Entry>& entries, bool utf8Values) {
    writeCompiled10(out, viewsOf(entries), utf8Values);
}

void writeCompiled15(std::ostream& out, const std::vector<Entry>& entries, bool utf8Values) {
    writeCompiled15(out, viewsOf(entries), utf8Values);
}

void writeCompiled10(std::ostream& out, std::initializer_list<Entry> entries, bool utf8Values) {
    writeCompiled10(out, std::vector<Entry>(entries), utf8Values);
}

void writeCompiled15(std::ostream& out, std::initializer_list<Entry> entries, bool utf8Values) {
    writeCompiled15(out, std::vector<Entry>(entries), utf8Values);
}

}  // namespace dictwriter
