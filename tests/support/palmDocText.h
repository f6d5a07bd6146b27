#pragma once

#include "bigEndian.h"

#include <cstddef>
#include <optional>
#include <string>

// The text of a PalmDOC book, read the way the format's public description
// (the MobileRead wiki's "PalmDOC" page) tells a reader to, apart from the
// program's own reader: the PDB header and record list, record 0 (compression,
// text length, record count), then the text records, decompressed when the
// book says so. Nothing when the bytes are not a whole, consistent book.
inline std::optional<std::string> palmDocText(const std::string& book)
{
    constexpr std::size_t headerSize = 78;
    if (book.size() < headerSize || book.compare(60, 8, "TEXtREAd") != 0)
        return std::nullopt;
    const std::size_t records = wordAt(book, 76);
    if (records == 0 || book.size() < headerSize + 8 * records)
        return std::nullopt;
    const auto recordBounds = [&](std::size_t index) -> std::optional<std::pair<std::size_t, std::size_t>> {
        const std::size_t begin = longAt(book, headerSize + 8 * index);
        const std::size_t end = index + 1 < records ? longAt(book, headerSize + 8 * (index + 1)) : book.size();
        if (begin > end || end > book.size())
            return std::nullopt;
        return std::pair {begin, end};
    };
    const auto first = recordBounds(0);
    if (!first || first->second - first->first < 16)
        return std::nullopt;
    const unsigned compression = wordAt(book, first->first);
    const std::size_t textLength = longAt(book, first->first + 4);
    const std::size_t textRecords = wordAt(book, first->first + 8);
    if ((compression != 1 && compression != 2) || textRecords >= records)
        return std::nullopt;

    std::string text;
    for (std::size_t index = 1; index <= textRecords; ++index) {
        const auto bounds = recordBounds(index);
        if (!bounds)
            return std::nullopt;
        if (compression == 1) {
            text.append(book, bounds->first, bounds->second - bounds->first);
            continue;
        }
        // 0x01-0x08: that many bytes as they are; 0x80-0xBF with the next
        // byte: 11 bits of distance back and 3 of length less 3; 0xC0-0xFF:
        // a space and the byte less 0x80; anything else: itself.
        const std::size_t recordStart = text.size();
        for (std::size_t at = bounds->first; at < bounds->second;) {
            const auto byte = static_cast<unsigned char>(book[at++]);
            if (byte >= 1 && byte <= 8) {
                if (at + byte > bounds->second)
                    return std::nullopt;
                text.append(book, at, byte);
                at += byte;
            } else if (byte >= 0x80 && byte <= 0xBF) {
                if (at >= bounds->second)
                    return std::nullopt;
                const unsigned pair = ((byte << 8) | static_cast<unsigned char>(book[at++])) & 0x3FFF;
                const std::size_t distance = pair >> 3;
                const std::size_t length = (pair & 7) + 3;
                if (distance == 0 || distance > text.size() - recordStart)
                    return std::nullopt;
                for (std::size_t i = 0; i < length; ++i)
                    text.push_back(text[text.size() - distance]);
            } else if (byte >= 0xC0) {
                text.push_back(' ');
                text.push_back(static_cast<char>(byte ^ 0x80));
            } else {
                text.push_back(static_cast<char>(byte));
            }
        }
    }
    if (text.size() != textLength)
        return std::nullopt;
    return text;
}
