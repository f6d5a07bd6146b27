#pragma once

#include "conversion/errors.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What a PalmDOC book holds.
struct BookContents {
    // The database name: its bytes up to the first NUL, 32 at most.
    std::string name;
    // The text records' contents, in order, as stored (Windows-1252).
    std::string text;
    // The text length that record 0 declares, when it differs from the text
    // actually found; other tools write such books, so this is only a warning.
    std::optional<std::uint32_t> declaredTextLength;
};

// The file is something else than a PalmDOC book: another database type (a
// MOBI book says "BOOK"), or too short to hold a database header.
class ENotPalmDocBook : public ConversionError {
public:
    explicit ENotPalmDocBook(const std::string& reason);
};

// The file says it is a PalmDOC book but breaks its layout.
class EDamagedBook : public ConversionError {
public:
    explicit EDamagedBook(const std::string& reason);
};

// Reads a book of type "TEXt" (any creator, compression 1 or 2) back to its
// text. Nothing in the bytes is trusted: every offset, count and record is
// checked, and no allocation grows beyond what the file's records can hold.
// Throws ENotPalmDocBook or EDamagedBook.
BookContents readPalmDocBook(std::string_view fileBytes);

// The same for the file at `path`; a failing file operation throws EInOutError.
BookContents readPalmDocFile(const std::string& path);
