#pragma once

#include "textEncoding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where the text of a book goes, in order, piece by piece.
class TextSink {
public:
    virtual ~TextSink() = default;
    virtual void write(std::string_view bytes) = 0;
    // Starts the output again from nothing, when the sink can (a file not
    // yet in place can; a stream cannot). Returns whether it did.
    virtual bool restart() { return false; }
};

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
// steps while the next records are decompressed on the worker pool. The book
// is mapped, never copied whole. In automatic mode a sink that can restart is
// written at once, and again as Windows-1252 should the text turn out not to
// be UTF-8; any other is written once the text is known. Throws
// SystemFailure, ENotPalmDocBook or EDamagedBook, and whatever the sink throws.
ExtractionResult extractBookText(const std::string& bookPath, TextReading reading, TextSink& sink);

// A bookmark of a book, its name in UTF-8.
struct BookmarkEntry {
    std::uint32_t offset = 0;
    std::string name;
};

// The bookmarks of the book at `bookPath`, their names decoded as its text is.
std::vector<BookmarkEntry> listBookmarks(const std::string& bookPath, TextReading reading);
