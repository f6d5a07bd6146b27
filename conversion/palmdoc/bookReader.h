#pragma once

#include "failure.h"
#include "fileMapping.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class WorkerPool;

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

// A book's records as they lie in its file, checked: every offset, count
// and size was read from untrusted bytes, and none points outside them.
struct BookRecords {
    // The database name: its bytes up to the first NUL, 32 at most.
    std::string name;
    bool compressed = false;
    // The text length that record 0 declares.
    std::uint32_t declaredTextLength = 0;
    // The text records, stored (compressed or not).
    std::vector<std::string_view> text;
    // The records after the text (bookmarks, for the readers that write them).
    std::vector<std::string_view> following;
};

// Checks the layout of a book of type "TEXt" (any creator, compression 1 or
// 2). Throws ENotPalmDocBook or EDamagedBook.
BookRecords readBookRecords(std::string_view fileBytes);

// Gives the text of the records in order, in pieces, while the next ones
// are decompressed on the pool. A record that breaks the compression's
// rules or gives more than 4096 bytes throws EDamagedBook; so does whatever
// `take` throws, once the records started have ended.
void readBookText(const BookRecords& records, const std::function<void(std::string_view)>& take, WorkerPool& pool);
void readBookText(const BookRecords& records, const std::function<void(std::string_view)>& take);
// The same, each piece first passed to `change` on the pool (to convert it
// on every core); `take` then gets the changed pieces in order.
using PieceChange = std::function<void(std::string& piece)>;
void readBookText(const BookRecords& records, const PieceChange& change,
                  const std::function<void(std::string_view)>& take);

// The bookmarks of a book: its records of exactly 20 bytes after the text,
// each a name (its bytes up to the first NUL, 16 at most) and the offset in
// the text it points at; other records there are not bookmarks.
struct StoredBookmark {
    std::uint32_t offset = 0;
    std::string name;
};
std::vector<StoredBookmark> readBookmarks(const BookRecords& records);

// What a PalmDOC book holds, whole.
struct BookContents {
    std::string name;
    // The text records' contents, in order, as stored.
    std::string text;
    // The text length that record 0 declares, when it differs from the text
    // actually found; other tools write such books, so this is only a warning.
    std::optional<std::uint32_t> declaredTextLength;
};

BookContents readPalmDocBook(std::string_view fileBytes);

// A book file's bytes: mapped when it is a regular file, else read up to the
// largest size a book can have. A file larger than that is refused from its
// size, before it is read (EDamagedBook); a failing file operation throws
// SystemFailure. A mapped file that another process shortens while it is
// read reads as zeros from there: whoever reads it goes through readAll(),
// or asks changed() before trusting what was read, or what failed.
class BookFile {
public:
    explicit BookFile(const std::string& path);
    ~BookFile();
    BookFile(const BookFile&) = delete;
    BookFile& operator=(const BookFile&) = delete;

    std::string_view bytes() const noexcept { return bytes_; }
    // The file's device and inode, to tell it from an output.
    std::uint64_t device() const noexcept { return device_; }
    std::uint64_t inode() const noexcept { return inode_; }
    // Whether the mapped file changed under the reads: shortened, or a page
    // that could not be read. Its bytes read as zeros from there.
    bool changed() const noexcept { return mapping_ && (mapping_->faulted() || mapping_->shorter()); }
    // Throws when changed(): EDamagedBook for a file shortened, else
    // SystemFailure (EIO, read) for a page that could not be read.
    void refuseIfChanged() const;

    // What `read` makes of the bytes; refused, whatever came of them, when
    // the file changed meanwhile.
    template <typename Read>
    auto readAll(Read&& read) const
    {
        auto result = [&] {
            try {
                return read(bytes());
            } catch (...) {
                refuseIfChanged();
                throw;
            }
        }();
        refuseIfChanged();
        return result;
    }

private:
    std::string path_;
    std::unique_ptr<FileMapping> mapping_;
    std::string buffer_;
    std::string_view bytes_;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

BookContents readPalmDocFile(const std::string& path);

// No book this reader can read is longer: a full record list, record 0, and
// 65535 text records of at most 8192 bytes (a compressed record that gives
// 4096 bytes or fewer never takes more).
std::size_t largestBookFileSize();
