#pragma once

#include "bookReader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A whole book read at once by the program's reader, for the tests of the
// reader itself and of what reads books back.
struct BookContents {
    std::string name;
    // The text records' contents, in order, as stored.
    std::string text;
    // The text length that record 0 declares, when it differs from the text found.
    std::optional<std::uint32_t> declaredTextLength;
};

inline BookContents readBookFrom(const BookBytes& bytes)
{
    const BookLayout layout = readBookLayout(bytes);
    BookContents book;
    book.name = layout.name;
    forEachTextPiece(bytes, layout, [&](std::string_view piece) { book.text += piece; });
    if (layout.declaredTextLength != book.text.size())
        book.declaredTextLength = layout.declaredTextLength;
    return book;
}

inline BookContents readPalmDocBook(std::string_view fileBytes)
{
    return readBookFrom(BookInMemory(fileBytes));
}

inline BookContents readPalmDocFile(const std::string& path)
{
    return readBookFrom(BookFile(path));
}
