#pragma once

#include "failure.h"
#include "fileDescriptor.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class WorkerPool;

// The file is something else than a PalmDOC book: another database type (a
// MOBI book says "BOOK"), or too short to hold a database header.
class NotPalmDocBook : public ConversionError {
public:
    explicit NotPalmDocBook(const std::string& reason);
};

// The file says it is a PalmDOC book but breaks its layout.
class DamagedBook : public ConversionError {
public:
    explicit DamagedBook(const std::string& reason);
};

// The book is shorter now than when it was opened: another program cut it
// while it was read.
class BookShortened : public ConversionError {
public:
    BookShortened() : ConversionError("le livre a raccourci pendant sa lecture") {}
};

// Where a book's bytes come from, read at any offset from any thread.
class BookBytes {
public:
    virtual ~BookBytes() = default;
    // The book's size when it was opened.
    virtual std::uint64_t size() const noexcept = 0;
    // Fills `out` with the bytes from `offset`, all within size(). Throws
    // BookShortened when they are no longer all there, SystemFailure when
    // the file cannot be read.
    virtual void readAt(std::uint64_t offset, std::span<char> out) const = 0;
};

// A book already in memory.
class BookInMemory : public BookBytes {
public:
    explicit BookInMemory(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t size() const noexcept override { return bytes_.size(); }
    void readAt(std::uint64_t offset, std::span<char> out) const override;

private:
    std::string_view bytes_;
};

// A book file. A regular file is read where it lies (pread), a record batch
// at a time, never whole; a pipe or a device is read whole first, up to the
// largest size a book can have. A file larger than that is refused from its
// size, before it is read (DamagedBook); a failing file operation throws
// SystemFailure.
class BookFile : public BookBytes {
public:
    explicit BookFile(const std::string& path);
    std::uint64_t size() const noexcept override { return size_; }
    void readAt(std::uint64_t offset, std::span<char> out) const override;

    // The file's device and inode, to tell it from an output.
    std::uint64_t device() const noexcept { return device_; }
    std::uint64_t inode() const noexcept { return inode_; }

private:
    std::string path_;
    FileDescriptor file_;
    std::string buffer_; // what a pipe or a device gave
    std::uint64_t size_ = 0;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

// Where a book's records lie, checked: every offset, count and size was
// read from untrusted bytes, and none points outside the file.
struct BookLayout {
    // The database name: its bytes up to the first NUL, 32 at most.
    std::string name;
    bool compressed = false;
    // The text length that record 0 declares.
    std::uint32_t declaredTextLength = 0;
    // Where each record starts, then the file's end.
    std::vector<std::uint64_t> recordStarts;
    // Records 1 to textRecords hold the text; those after (bookmarks, for
    // the readers that write them) follow.
    std::size_t textRecords = 0;

    std::size_t recordCount() const noexcept { return recordStarts.size() - 1; }
};

// Reads and checks the layout of a book of type "TEXt" (any creator,
// compression 1 or 2). Throws NotPalmDocBook or DamagedBook.
BookLayout readBookLayout(const BookBytes& book);

// Gives the text of the book in order, in pieces, while the next records
// are read and decompressed on the pool. A record that breaks the
// compression's rules or gives more than 4096 bytes throws DamagedBook; so
// does whatever `take` throws, once the records started have ended. Each
// piece is first passed to `change`, when given, on the pool (to convert it
// on every core); `take` gets the changed pieces in order.
using PieceChange = std::function<void(std::string& piece)>;
void forEachTextPiece(const BookBytes& book, const BookLayout& layout, const std::function<void(std::string_view)>& take,
                      const PieceChange& change = {});
void forEachTextPiece(const BookBytes& book, const BookLayout& layout, const std::function<void(std::string_view)>& take,
                      const PieceChange& change, WorkerPool& pool);

// The bookmarks of a book: its records of exactly 20 bytes after the text,
// each a name (its bytes up to the first NUL, 16 at most) and the offset in
// the text it points at; other records there are not bookmarks.
struct StoredBookmark {
    std::uint32_t offset = 0;
    std::string name;
};
std::vector<StoredBookmark> readBookmarks(const BookBytes& book, const BookLayout& layout);

// No book this reader can read is longer: a full record list, record 0, and
// 65535 text records of at most 8192 bytes (a compressed record that gives
// 4096 bytes or fewer never takes more).
std::uint64_t largestBookFileSize();
