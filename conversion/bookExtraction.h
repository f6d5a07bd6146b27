#pragma once

#include "textOutput.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How a book's stored text is written.
enum class TextReading {
    automatic,   // as UTF-8 when it is valid UTF-8 holding a byte above 0x7F, else as Windows-1252
    utf8,        // as UTF-8 whatever it is: an invalid byte becomes U+FFFD
    storedBytes, // the bytes as they are stored
};

struct ExtractionResult {
    std::size_t textLength = 0; // bytes as stored
    // The text length that record 0 declares, when it differs from the text
    // actually found; other tools write such books, so this is only a warning.
    std::optional<std::uint32_t> declaredTextLength;
};

// Reads the PalmDOC book at `bookPath` back to its text, given to `sink` in
// steps while the next records are read and decompressed on the worker
// pool: the book is never held whole. In automatic mode a sink that can
// restart is written at once, and again as Windows-1252 should the text turn
// out not to be UTF-8; any other is written once the text is known. Throws
// SystemFailure, NotPalmDocBook, DamagedBook, BookShortened (another program
// cut the book meanwhile), and whatever the sink throws.
ExtractionResult extractBookText(const std::string& bookPath, TextReading reading, TextSink& sink);

// The same into the output `outputPath` names (textOutput.h says how "-",
// streams and files are written; "-" and the program's own standard output
// are `standardOutput`). An output that is the book itself is refused
// (SameFile) before anything is written.
ExtractionResult extractBookText(const std::string& bookPath, TextReading reading, const std::string& outputPath,
                                 TextSink& standardOutput);

// A bookmark of a book, its name in UTF-8.
struct BookmarkEntry {
    std::uint32_t offset = 0;
    std::string name;
};

// The bookmarks of the book at `bookPath`, their names decoded as its text is.
std::vector<BookmarkEntry> listBookmarks(const std::string& bookPath, TextReading reading);

// Writes them to `outputPath` as extractBookText does, a line each: the
// offset, a tab, the name with its control characters and backslashes
// escaped as C does (\n, \t, \\, else octal: \033).
void listBookmarks(const std::string& bookPath, TextReading reading, const std::string& outputPath,
                   TextSink& standardOutput);
