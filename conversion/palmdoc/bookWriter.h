#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <span>
#include <string_view>
#include <vector>

class WorkerPool;

// How the text records are stored.
enum class Compression {
    none,    // the text as it is, in 4096-byte records, the last one possibly empty
    palmDoc, // each 4096-byte record compressed on its own; no empty record
};
// In a UTF-8 book a record ends before a character it would cut: it holds
// 4,093 to 4,096 bytes then (the last one fewer), so that readers decoding
// record by record see whole characters. Record 0 still says 4,096, the
// largest.

// Where the bytes of a book go as it is made: `bytes` belong at `offset`
// from the start of the file. Parts come in any order, never overlapping.
class BookSink {
public:
    virtual ~BookSink() = default;
    virtual void write(std::size_t offset, std::string_view bytes) = 0;
};

// What the database header says besides the text.
struct BookHeading {
    std::string_view databaseName; // its bytes; cut to 31
    std::uint8_t recordAttribute = 0; // OR-ed into 0x40 in every record entry
    std::chrono::sys_days date;       // creation and modification date
    Compression compression = Compression::none;
    bool utf8Text = false; // the text is UTF-8: records end on character boundaries
};

// A bookmark record after the text: 20 bytes, the name (at most 15 bytes,
// then NUL bytes to 16) and the big-endian offset in the text where it
// points. Palm readers list the records after the text as bookmarks.
struct Bookmark {
    std::string name;
    std::uint32_t offset = 0;
};

// How many bookmarks the book of `text` has room for: a book holds at most
// 32,768 records (unique IDs repeat past that), record 0 and the text
// records included.
std::size_t bookmarkRoom(std::string_view text, const BookHeading& heading);

// Writes the book of `text` (never copied whole) to `sink` and returns
// its size. An uncompressed book goes out front to back in large steps; a
// compressed one as its records are compressed on the pool, in order, then
// everything before them (at offset 0) once their sizes are known. Throws
// TextTooLong beyond pdb::maxTextLength, or when a UTF-8 text's records
// (cut short before characters) would be too many, and whatever the sink
// throws (then nothing more is written).
std::size_t writeBook(std::string_view text, const BookHeading& heading, BookSink& sink);
std::size_t writeBook(std::string_view text, const BookHeading& heading, BookSink& sink, WorkerPool& pool);
// The same with `bookmarks` after the text, as many as bookmarkRoom() allows
// (the first ones); a name longer than 15 bytes is cut.
std::size_t writeBook(std::string_view text, const BookHeading& heading, std::span<const Bookmark> bookmarks,
                      BookSink& sink, WorkerPool& pool);
