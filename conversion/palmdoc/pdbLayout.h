#pragma once

#include <cstddef>
#include <cstdint>

// The layout of a PalmDOC database file (all numbers big-endian): the
// database header, the list of records, two NUL bytes, record 0 (the
// document header), then the text records, compressed or not. A name ending
// in Pos is where a field starts, in bytes from the start of its structure.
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

// A text record holds at most this many bytes (once decompressed).
inline constexpr std::size_t textRecordSize = 4096;
inline constexpr std::uint8_t entryAttributeBase = 0x40;
inline constexpr std::uint8_t uniqueIdHighByte = 0x6F;
inline constexpr std::uint16_t uniqueIdBase = 0x8000;
// Unique IDs are 0x8000 OR the record's index: past this many records, record
// 0 included, they repeat.
inline constexpr std::size_t maxRecords = uniqueIdBase;

// A bookmark record after the text: a name of at most 15 bytes, NUL bytes
// to 16, then the big-endian offset in the text it points at.
inline constexpr std::size_t bookmarkRecordSize = 20;
inline constexpr std::size_t bookmarkNameFieldSize = 16;
inline constexpr std::size_t bookmarkNameMaxLength = bookmarkNameFieldSize - 1; // room for one NUL
inline constexpr std::size_t bookmarkOffsetPos = 16;

// The compression field of record 0.
inline constexpr unsigned storedUncompressed = 1;
inline constexpr unsigned storedPalmDoc = 2;

// Unique IDs are 0x8000 OR the record index, so indexes must stay below
// 0x8000: at most 0x7FFF text records, hence this many bytes of text.
inline constexpr std::size_t maxTextLength = 0x7FFF * textRecordSize - 1;

// Where the text records start in a book of `recordCount` records, record 0 included.
constexpr std::size_t textOffsetFor(std::size_t recordCount)
{
    return recordListPos + entrySize * recordCount + gapSize + docHeaderSize;
}
} // namespace pdb
