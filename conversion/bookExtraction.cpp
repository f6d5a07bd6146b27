#include "bookExtraction.h"

#include "bookReader.h"
#include "fileIdentity.h"
#include "utf8.h"
#include "windows1252.h"

#include <atomic>
#include <string_view>

namespace {

// Ends a first pass that wrote a text as UTF-8 when it was not.
struct NotUtf8 {};

// A book opened and its layout read.
struct OpenedBook {
    BookFile file;
    BookLayout layout;
    explicit OpenedBook(const std::string& path) : file(path), layout(readBookLayout(file)) {}

    void forEachPiece(const std::function<void(std::string_view)>& take, const PieceChange& change = {}) const
    {
        forEachTextPiece(file, layout, take, change);
    }
};

// Whether the whole stored text is UTF-8 holding a byte above 0x7F.
bool textIsUtf8(const OpenedBook& book)
{
    Utf8Stream stream;
    book.forEachPiece([&](std::string_view text) {
        stream.feed(text);
        if (!stream.valid())
            throw NotUtf8 {};
    });
    return stream.finish() && stream.sawNonAscii();
}

// Writes the text as `reading` says (automatic meaning Windows-1252 here);
// returns its length as stored.
std::size_t writeText(const OpenedBook& book, TextReading reading, TextSink& sink)
{
    std::size_t length = 0;
    if (reading == TextReading::automatic) {
        // Each piece stands alone in Windows-1252: converted on every core.
        std::atomic<std::size_t> stored = 0;
        book.forEachPiece([&](std::string_view utf8) { sink.write(utf8); },
                          [&](std::string& piece) {
                              stored += piece.size();
                              std::string utf8;
                              appendHandheldAsUtf8(piece, utf8);
                              piece = std::move(utf8);
                          });
        return stored;
    }
    std::string utf8;
    Utf8Repair repair;
    book.forEachPiece([&](std::string_view text) {
        length += text.size();
        if (reading == TextReading::storedBytes) {
            sink.write(text);
            return;
        }
        utf8.clear();
        repair.append(text, utf8);
        sink.write(utf8);
    });
    if (reading == TextReading::utf8) {
        utf8.clear();
        repair.finish(utf8);
        if (!utf8.empty())
            sink.write(utf8);
    }
    return length;
}

// Writes the stored bytes while they are UTF-8; throws NotUtf8 at the first fault.
std::size_t writeWhileUtf8(const OpenedBook& book, TextSink& sink)
{
    std::size_t length = 0;
    Utf8Stream stream;
    book.forEachPiece([&](std::string_view text) {
        stream.feed(text);
        if (!stream.valid())
            throw NotUtf8 {};
        length += text.size();
        sink.write(text);
    });
    if (!stream.finish())
        throw NotUtf8 {};
    return length;
}

// One byte as C writes it in a string: a letter for the usual controls,
// else three octal digits.
void appendEscaped(unsigned char byte, std::string& shown)
{
    constexpr std::string_view named = "\a\b\t\n\v\f\r";
    constexpr std::string_view letters = "abtnvfr";
    if (const auto at = named.find(static_cast<char>(byte)); at != std::string_view::npos) {
        shown += '\\';
        shown += letters[at];
        return;
    }
    shown += '\\';
    shown += static_cast<char>('0' + (byte >> 6));
    shown += static_cast<char>('0' + ((byte >> 3) & 7));
    shown += static_cast<char>('0' + (byte & 7));
}

// A name as the listing shows it, as the command line quotes file names:
// the control characters (C0, DEL, and the C1 controls U+0080 to U+009F
// in UTF-8) escaped, \n or \033, and the backslash doubled. A name then
// holds to its line and sends no command to a terminal, and the bytes
// can be told back from what is shown.
std::string listedName(std::string_view name)
{
    std::string shown;
    shown.reserve(name.size());
    for (std::size_t k = 0; k < name.size(); ++k) {
        const auto byte = static_cast<unsigned char>(name[k]);
        if (byte == '\\') {
            shown += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            appendEscaped(byte, shown);
        } else if (byte == 0xC2 && k + 1 < name.size() && (static_cast<unsigned char>(name[k + 1]) & 0xE0) == 0x80) {
            appendEscaped(byte, shown);
            appendEscaped(static_cast<unsigned char>(name[++k]), shown);
        } else {
            shown += name[k];
        }
    }
    return shown;
}

// What automatic reading makes of this book.
TextReading decided(const OpenedBook& book, TextReading reading)
{
    if (reading != TextReading::automatic)
        return reading;
    try {
        return textIsUtf8(book) ? TextReading::storedBytes : TextReading::automatic;
    } catch (const NotUtf8&) {
        return TextReading::automatic;
    }
}

} // namespace

ExtractionResult extractBookText(const std::string& bookPath, TextReading reading, TextSink& sink)
{
    const OpenedBook book(bookPath);
    ExtractionResult result;
    // A UTF-8 text is written as it is stored; a Windows-1252 one (automatic
    // here, past the decision) is converted.
    if (reading == TextReading::automatic && sink.restart()) {
        try {
            result.textLength = writeWhileUtf8(book, sink);
        } catch (const NotUtf8&) {
            sink.restart();
            result.textLength = writeText(book, TextReading::automatic, sink);
        }
    } else {
        result.textLength = writeText(book, decided(book, reading), sink);
    }
    if (book.layout.declaredTextLength != result.textLength)
        result.declaredTextLength = book.layout.declaredTextLength;
    return result;
}

ExtractionResult extractBookText(const std::string& bookPath, TextReading reading, const std::string& outputPath,
                                 TextSink& standardOutput)
{
    if (outputPath != "-")
        refuseSameFile(bookPath, outputPath);
    const auto output = openTextOutput(outputPath, standardOutput);
    const ExtractionResult result = extractBookText(bookPath, reading, *output);
    output->finish();
    return result;
}

std::vector<BookmarkEntry> listBookmarks(const std::string& bookPath, TextReading reading)
{
    const OpenedBook book(bookPath);
    const std::vector<StoredBookmark> stored = readBookmarks(book.file, book.layout);
    std::vector<BookmarkEntry> entries;
    if (stored.empty())
        return entries;
    const TextReading names = decided(book, reading);
    for (const StoredBookmark& bookmark : stored) {
        std::string name;
        if (names == TextReading::storedBytes) {
            name = bookmark.name;
        } else if (names == TextReading::utf8) {
            Utf8Repair repair;
            repair.append(bookmark.name, name);
            repair.finish(name);
        } else {
            appendHandheldAsUtf8(bookmark.name, name);
        }
        entries.push_back({bookmark.offset, std::move(name)});
    }
    return entries;
}

void listBookmarks(const std::string& bookPath, TextReading reading, const std::string& outputPath,
                   TextSink& standardOutput)
{
    if (outputPath != "-")
        refuseSameFile(bookPath, outputPath);
    const auto output = openTextOutput(outputPath, standardOutput);
    std::string listing;
    for (const BookmarkEntry& bookmark : listBookmarks(bookPath, reading))
        listing += std::to_string(bookmark.offset) + "\t" + listedName(bookmark.name) + "\n";
    output->write(listing);
    output->finish();
}
