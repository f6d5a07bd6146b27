#pragma once

#include "support/bigEndian.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A PalmDOC book read from the format's description alone, apart from the
// program's own reader, so that the tests can check what it writes.

// One step of a compressed record:
//   0x00, 0x09-0x7F  the byte itself
//   0x01-0x08        that many bytes follow, taken as they are
//   0x80-0xBF        with the next byte: 2 bits 10, 11 bits of distance back,
//                    3 bits of length minus 3
//   0xC0-0xFF        a space, then that byte XOR 0x80
struct PalmDocStep {
    enum Kind { plain, rawRun, copy, pair };
    Kind kind;
    std::size_t length;       // of the text it gives
    std::size_t distance = 0; // of a copy
};

struct ParsedRecord {
    std::vector<PalmDocStep> steps;
    std::string text;
    std::string error; // why the record could not be read to its end; empty when it could
};

inline ParsedRecord parsePalmDocRecord(std::string_view record)
{
    ParsedRecord parsed;
    for (std::size_t at = 0; at < record.size();) {
        const unsigned byte = static_cast<unsigned char>(record[at++]);
        if (byte >= 0x01 && byte <= 0x08) {
            if (record.size() - at < byte) {
                parsed.error = "raw run past the end";
                break;
            }
            parsed.steps.push_back({PalmDocStep::rawRun, byte});
            parsed.text.append(record.substr(at, byte));
            at += byte;
        } else if (byte >= 0x80 && byte <= 0xBF) {
            if (at == record.size()) {
                parsed.error = "copy cut short";
                break;
            }
            const unsigned code = byte << 8 | static_cast<unsigned char>(record[at++]);
            const std::size_t distance = (code >> 3) & 0x7FF;
            const std::size_t length = (code & 7) + 3;
            if (distance == 0 || distance > parsed.text.size()) {
                parsed.error = "copy from before the record";
                break;
            }
            parsed.steps.push_back({PalmDocStep::copy, length, distance});
            // Byte by byte: a copy may repeat what it has just written.
            for (std::size_t k = 0; k < length; ++k)
                parsed.text += parsed.text[parsed.text.size() - distance];
        } else if (byte >= 0xC0) {
            parsed.steps.push_back({PalmDocStep::pair, 2});
            parsed.text += ' ';
            parsed.text += static_cast<char>(byte ^ 0x80);
        } else {
            parsed.steps.push_back({PalmDocStep::plain, 1});
            parsed.text += static_cast<char>(byte);
        }
    }
    return parsed;
}

// The text records of a whole book, as record 0 counts them, and whether
// record 0 says they are compressed.
struct BookTextRecords {
    bool compressed = false;
    std::size_t declaredLength = 0;
    std::size_t declaredRecordSize = 0;
    std::vector<std::string_view> records;
};

inline BookTextRecords textRecordsOf(const std::string& book)
{
    BookTextRecords result;
    const std::size_t count = wordAt(book, 76);
    auto recordAt = [&](std::size_t k) {
        const std::size_t start = longAt(book, 78 + 8 * k);
        const std::size_t end = k + 1 < count ? longAt(book, 78 + 8 * (k + 1)) : book.size();
        return std::string_view(book).substr(start, end - start);
    };
    const std::string_view record0 = recordAt(0);
    const std::string header(record0);
    result.compressed = wordAt(header, 0) == 2;
    result.declaredLength = longAt(header, 4);
    result.declaredRecordSize = wordAt(header, 10);
    const std::size_t textRecords = wordAt(header, 8);
    for (std::size_t k = 1; k <= textRecords && k < count; ++k)
        result.records.push_back(recordAt(k));
    return result;
}

// The whole text of a book, checked as a reader of the format's public
// description (the MobileRead wiki's "PalmDOC" page) would: the PDB header
// and record list, record 0 (compression, text length, record count), then
// the text records, decompressed when the book says so. Nothing when the
// bytes are not a whole, consistent book.
inline std::optional<std::string> palmDocText(const std::string& book)
{
    constexpr std::size_t headerSize = 78;
    if (book.size() < headerSize || book.compare(60, 8, "TEXtREAd") != 0)
        return std::nullopt;
    const std::size_t records = wordAt(book, 76);
    if (records == 0 || book.size() < headerSize + 8 * records)
        return std::nullopt;
    const auto recordAt = [&](std::size_t index) -> std::optional<std::string_view> {
        const std::size_t begin = longAt(book, headerSize + 8 * index);
        const std::size_t end = index + 1 < records ? longAt(book, headerSize + 8 * (index + 1)) : book.size();
        if (begin > end || end > book.size())
            return std::nullopt;
        return std::string_view(book).substr(begin, end - begin);
    };
    const auto first = recordAt(0);
    if (!first || first->size() < 16)
        return std::nullopt;
    const std::string header(*first);
    const unsigned compression = wordAt(header, 0);
    const std::size_t textLength = longAt(header, 4);
    const std::size_t textRecords = wordAt(header, 8);
    if ((compression != 1 && compression != 2) || textRecords >= records)
        return std::nullopt;

    std::string text;
    for (std::size_t index = 1; index <= textRecords; ++index) {
        const auto record = recordAt(index);
        if (!record)
            return std::nullopt;
        if (compression == 1) {
            text.append(*record);
            continue;
        }
        const ParsedRecord parsed = parsePalmDocRecord(*record);
        if (!parsed.error.empty())
            return std::nullopt;
        text += parsed.text;
    }
    if (text.size() != textLength)
        return std::nullopt;
    return text;
}
