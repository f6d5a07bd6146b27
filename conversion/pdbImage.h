#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// A whole PalmDOC .pdb file: everything before the first text record (the
// database header, the record list and the document record), then the text
// records one after the other, compressed or not. The records are kept as
// their own string so that a 100 MB book is never held twice in memory.
struct PdbImage {
    std::string header;
    std::string records;

    std::size_t size() const noexcept { return header.size() + records.size(); }
    std::string bytes() const { return header + records; }
};

// How the text records are stored.
enum class Compression {
    none,    // the text as it is, in 4096-byte records, the last one possibly empty
    palmDoc, // each 4096-byte record compressed on its own; no empty record
};

// Layout of the file (all numbers big-endian). A name ending in Pos is where
// a field starts, in bytes from the start of its structure; some of those
// fields hold offsets themselves (appInfoOffsetPos).
namespace pdb {
inline constexpr std::size_t namePos = 0;
inline constexpr std::size_t nameFieldSize = 32;
inline constexpr std::size_t attributesPos = 32;
inline constexpr std::size_t versionPos = 34;
inline constexpr std::size_t creationDatePos = 36;
inline constexpr std::size_t modificationDatePos = 40;
inline constexpr std::size_t lastBackupDatePos = 44;
inline constexpr std::size_t modificationNumberPos = 48;
inline constexpr std::size_t appInfoOffsetPos = 52;
inline constexpr std::size_t sortInfoOffsetPos = 56;
inline constexpr std::size_t typePos = 60;
inline constexpr std::size_t creatorPos = 64;
inline constexpr std::size_t uniqueIdSeedPos = 68;
inline constexpr std::size_t nextRecordListIdPos = 72;
inline constexpr std::size_t recordCountPos = 76;
inline constexpr std::size_t recordListPos = 78;

// One record list entry.
inline constexpr std::size_t entrySize = 8;
inline constexpr std::size_t entryDataOffsetPos = 0;
inline constexpr std::size_t entryAttributesPos = 4;
inline constexpr std::size_t entryUniqueIdPos = 5;

// Two NUL bytes between the record list and record 0.
inline constexpr std::size_t gapSize = 2;

// Record 0, the document header.
inline constexpr std::size_t docHeaderSize = 16;
inline constexpr std::size_t docCompressionPos = 0;
inline constexpr std::size_t docReservedPos = 2;
inline constexpr std::size_t docTextLengthPos = 4;
inline constexpr std::size_t docRecordCountPos = 8;
inline constexpr std::size_t docRecordSizePos = 10;
inline constexpr std::size_t docReadingPositionPos = 12;

inline constexpr std::size_t textRecordSize = 4096;
inline constexpr std::uint8_t entryAttributeBase = 0x40;
inline constexpr std::uint8_t uniqueIdHighByte = 0x6F;
inline constexpr std::uint16_t uniqueIdBase = 0x8000;
} // namespace pdb

// Unique IDs are 0x8000 OR the record index, so indexes must stay below
// 0x8000: at most 0x7FFF text records, hence this many bytes of text.
inline constexpr std::size_t maxPdbTextLength = 0x7FFF * pdb::textRecordSize - 1;

std::array<unsigned char, 4> longToBE(std::uint32_t value);
std::array<unsigned char, 2> wordToBE(unsigned value);

// Today's date on the local calendar.
std::chrono::sys_days localToday();

// Builds the image around `text` (moved in, not copied). `storyName` is the
// database name's bytes; it is cut to 31 bytes. Throws ETextTooLong when the
// text is longer than maxPdbTextLength. Compressed records are built on every
// core.
PdbImage buildPDB(std::string text, std::string_view storyName, std::uint8_t recordAttribute,
                  std::chrono::sys_days today, Compression compression = Compression::none);

// Takes a part of a book as it is made: `bytes` go at `offset` from the start
// of the file.
using BookWriter = std::function<void(std::size_t offset, std::string_view bytes)>;

// The compressed book buildPDB would make, given to `write` as it is made and
// never held whole: the text records batch by batch, in order, while the
// cores compress the next ones, then everything before them (at offset 0)
// once their sizes are known. Returns the book's size. Throws as buildPDB
// does, and whatever `write` throws (then no later part comes).
std::size_t writeCompressedPDB(std::string text, std::string_view storyName, std::uint8_t recordAttribute,
                               std::chrono::sys_days today, const BookWriter& write);
