#pragma once

#include "failure.h"
#include "pdbLayout.h"

#include <cstddef>
#include <string>
#include <string_view>

// PalmDOC compression (record 0 says 2): each text record on its own, as a
// sequence of
//   0x00, 0x09-0x7F  the byte itself
//   0x01-0x08        that many bytes follow, taken as they are
//   0x80-0xBF        with the next byte, 2 bits 10, 11 bits of distance back
//                    (1 to 2047), 3 bits of length minus 3 (3 to 10 bytes)
//   0xC0-0xFF        a space, then that byte XOR 0x80 (0x40 to 0x7F)
namespace palmDoc {

inline constexpr std::size_t maxDistance = 2047;
inline constexpr std::size_t minMatch = 3;
inline constexpr std::size_t maxMatch = 10;

// Appends the compressed form of `record` (at most pdb::textRecordSize bytes) to
// `out`. Its last byte, or its last space pair, is a step of its own (a
// plain byte, a pair, or a raw run of that one byte), and no copy is longer
// than its distance: some readers misread the others.
void compressRecord(std::string_view record, std::string& out);

// A compressed record that breaks the rules: reading past its end, referring
// back before its start, or growing beyond the allowed size. what() is the
// French reason.
class CorruptRecord : public ConversionError {
public:
    using ConversionError::ConversionError;
};

// Appends the decompressed form of `compressed` to `out`; throws
// CorruptRecord when it would give more than `limit` bytes or breaks the
// rules, and then leaves `out` as it was. Back-references reach only into
// this record's own output. While it works, `out` grows by up to
// decompressionSlack bytes past the limit: a caller that reserved room
// for its records reserves that much more, or it is moved.
inline constexpr std::size_t decompressionSlack = 16;
void decompressRecord(std::string_view compressed, std::string& out, std::size_t limit = pdb::textRecordSize);

} // namespace palmDoc
