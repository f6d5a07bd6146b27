#pragma once

#include "textEncoding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Where the text of a book goes, in order, piece by piece.
class TextSink {
public:
    virtual ~TextSink() = default;
    virtual void write(std::string_view bytes) = 0;
};

struct ExtractionResult {
    std::size_t textLength = 0; // bytes as stored
    // The text length that record 0 declares, when it differs from the text
    // actually found; other tools write such books, so this is only a warning.
    std::optional<std::uint32_t> declaredTextLength;
};

// Reads the PalmDOC book at `bookPath` back to its text, given to `sink` in
// steps while the next records are decompressed on the worker pool: in
// UTF-8, or the stored Windows-1252 bytes with SourceEncoding::windows1252.
// The book is mapped, never copied whole. Throws SystemFailure,
// ENotPalmDocBook or EDamagedBook, and whatever the sink throws.
ExtractionResult extractBookText(const std::string& bookPath, SourceEncoding encoding, TextSink& sink);
