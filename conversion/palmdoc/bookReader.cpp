/*
 * Reads a PalmDOC book through BookBytes, either memory or a file, and gives back its layout, its
 * text and its bookmarks. readBookLayout must come first: it reads the header, record list and
 * record 0, and checks every record start against the file size. The other functions index
 * recordStarts without further checks. forEachTextPiece reads and decompresses text records in
 * batches on a worker pool and hands them to `take` in order. BookFile reads a regular file in
 * place with pread, but drains any other source into buffer_ and closes its descriptor.
 */
#include "bookReader.h"

#include "bigEndian.h"
#include "fileIO.h"
#include "palmDocCompression.h"
#include "pdbLayout.h"
#include "workerPool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

NotPalmDocBook::NotPalmDocBook(const std::string& reason)
    : ConversionError("Ce fichier n'est pas un livre PalmDOC (" + reason + ")")
{
}

DamagedBook::DamagedBook(const std::string& reason) : ConversionError("Livre PalmDOC endommagé : " + reason) {}

namespace {

// A database type as it can be shown in a message, whatever its bytes.
std::string shownType(std::string_view type)
{
    std::string shown;
    for (const char byte : type)
        shown += byte >= 0x20 && byte < 0x7F ? byte : '?';
    return shown;
}

std::string recordName(std::size_t k)
{
    return "enregistrement " + std::to_string(k);
}

// Throws NotPalmDocBook unless `header` (at least the database header's
// bytes up to the record count) says "TEXt".
void checkDatabaseType(std::string_view header)
{
    const std::string_view type = header.substr(pdb::typePos, 4);
    if (type != "TEXt")
        throw NotPalmDocBook("type « " + shownType(type) + " »");
}

std::string readString(const BookBytes& book, std::uint64_t offset, std::size_t size)
{
    std::string bytes(size, '\0');
    book.readAt(offset, bytes);
    return bytes;
}

// Records are read and decompressed in batches: one task, one read, one
// piece of text.
constexpr std::size_t recordsPerBatch = 64;

} // namespace

void BookInMemory::readAt(std::uint64_t offset, std::span<char> out) const
{
    // Offset is checked first so that the subtraction cannot wrap, and offset + size is never
    // formed.
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset)
        throw BookShortened();
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
}

BookFile::BookFile(const std::string& path) : path_(path), file_(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
{
    if (!file_)
        throwSystemFailure(errno, FileOperation::open, path);
    struct stat info {};
    if (::fstat(file_.get(), &info) != 0)
        throwSystemFailure(errno, FileOperation::inspect, path);
    // A directory can be opened read-only without error, so it is refused here instead.
    if (S_ISDIR(info.st_mode))
        throwSystemFailure(EISDIR, FileOperation::open, path);
    device_ = info.st_dev;
    inode_ = info.st_ino;

    // A regular file keeps its descriptor, and size_ comes from fstat.
    if (S_ISREG(info.st_mode)) {
        size_ = static_cast<std::uint64_t>(info.st_size);
        if (size_ > largestBookFileSize())
            throw DamagedBook("fichier trop long pour un livre PalmDOC");
        // Read front to back, soon: the disk may start at once.
        ::posix_fadvise(file_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        ::posix_fadvise(file_.get(), 0, 0, POSIX_FADV_WILLNEED);
        return;
    }

    // A pipe or a device: read in steps, and stop at the largest book, so
    // that a source that never ends cannot fill the memory. Anything else
    // than a book is refused once its header is in.
    constexpr std::size_t step = 1 << 16;
    bool typeChecked = false;
    for (;;) {
        const std::size_t before = buffer_.size();
        // This check runs before every read, including the one that finds the end. So the loop
        // never stops with more than the largest book's size in buffer_.
        if (before > largestBookFileSize())
            throw DamagedBook("fichier trop long pour un livre PalmDOC");
        // Once enough bytes for the header are in, the type is checked, so a stream that is no
        // book is refused after a step or so, not after reading it all.
        if (!typeChecked && before >= pdb::recordListPos) {
            checkDatabaseType(buffer_);
            typeChecked = true;
        }
        buffer_.resize(before + step);
        const std::size_t got = readSome(file_.get(), buffer_.data() + before, step, path);
        // Shrinks back to what was read, so that no unread zeros stay at the end.
        buffer_.resize(before + got);
        if (got == 0)
            break;
    }
    size_ = buffer_.size();
    // Closing the descriptor marks the book as held in memory, which readAt tests first.
    file_.reset();
}

void BookFile::readAt(std::uint64_t offset, std::span<char> out) const
{
    if (!file_) {
        // The bounds checks of BookInMemory apply to buffer_ and throw BookShortened past its end.
        BookInMemory(buffer_).readAt(offset, out);
        return;
    }
    for (std::size_t done = 0; done < out.size();) {
        const ssize_t got = ::pread(file_.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throwSystemFailure(errno, FileOperation::read, path_);
        // End of file before `out` is full means the file is now shorter than size_ at open.
        if (got == 0)
            throw BookShortened();
        done += static_cast<std::size_t>(got);
    }
}

std::uint64_t largestBookFileSize()
{
    using namespace pdb;
    // Full list of 0xFFFF entries, the gap, record 0, and 0xFFFF records of twice textRecordSize
    // each. The last product is formed in 64 bits.
    return recordListPos + 0xFFFF * entrySize + gapSize + docHeaderSize + std::uint64_t {0xFFFF} * 2 * textRecordSize;
}

BookLayout readBookLayout(const BookBytes& book)
{
    using namespace pdb;
    const std::uint64_t size = book.size();
    if (size < recordListPos)
        throw NotPalmDocBook("fichier trop court");
    const std::string header = readString(book, 0, recordListPos);
    checkDatabaseType(header);

    BookLayout layout;
    const std::string_view nameField = std::string_view(header).substr(namePos, nameFieldSize);
    // With no NUL, find gives npos and the whole field is kept.
    layout.name = nameField.substr(0, nameField.find('\0'));

    const std::size_t recordCount = wordFromBE(header, recordCountPos);
    if (recordCount == 0)
        throw DamagedBook("aucun enregistrement");
    // The count comes from 16 bits, so listEnd stays small and cannot overflow.
    const std::size_t listEnd = recordListPos + recordCount * entrySize;
    if (listEnd > size)
        throw DamagedBook("liste des enregistrements tronquée");
    const std::string list = readString(book, recordListPos, recordCount * entrySize);

    std::vector<std::uint64_t>& starts = layout.recordStarts;
    starts.resize(recordCount + 1);
    for (std::size_t k = 0; k < recordCount; ++k) {
        starts[k] = longFromBE(list, k * entrySize + entryDataOffsetPos);
        if (starts[k] < listEnd)
            throw DamagedBook(recordName(k) + " placé dans la liste des enregistrements");
        if (starts[k] > size)
            throw DamagedBook(recordName(k) + " au-delà de la fin du fichier");
        // Equal starts are allowed: they make empty records.
        if (k > 0 && starts[k] < starts[k - 1])
            throw DamagedBook("enregistrements dans le désordre");
    }
    // The file end closes the last record. Since the starts rise and none passes size, every
    // starts[k + 1] - starts[k] is a size that cannot wrap.
    starts[recordCount] = size;

    // starts has at least two entries, since recordCount is at least 1; with only record 0,
    // starts[1] is the file end.
    if (starts[1] - starts[0] < docHeaderSize)
        throw DamagedBook("enregistrement 0 trop court");
    const std::string docHeader = readString(book, starts[0], docHeaderSize);
    const unsigned compression = wordFromBE(docHeader, docCompressionPos);
    if (compression != storedUncompressed && compression != storedPalmDoc)
        throw DamagedBook("compression " + std::to_string(compression) + " inconnue");
    layout.compressed = compression == storedPalmDoc;
    layout.declaredTextLength = longFromBE(docHeader, docTextLengthPos);
    layout.textRecords = wordFromBE(docHeader, docRecordCountPos);
    // Record 0 is not text. This bound keeps starts[textRecords + 1] inside the vector for the
    // loops below and for forEachTextPiece.
    if (layout.textRecords > recordCount - 1)
        throw DamagedBook(std::to_string(layout.textRecords) + " enregistrements de texte annoncés, " +
                          std::to_string(recordCount - 1) + " présents");
    // Records other tools write may be shorter than 4096 bytes anywhere,
    // but never longer once decompressed; and no compressed step gives less
    // than 8 bytes for 9, so a compressed record past twice that size is
    // refused before it is read.
    for (std::size_t k = 1; k <= layout.textRecords; ++k) {
        // For example, a compressed record of 8193 bytes is refused here, and one of 8192 is read.
        const std::uint64_t stored = starts[k + 1] - starts[k];
        if (!layout.compressed && stored > textRecordSize)
            throw DamagedBook(recordName(k) + " : plus de " + std::to_string(textRecordSize) + " octets");
        if (layout.compressed && stored > 2 * textRecordSize)
            throw DamagedBook(recordName(k) + " : plus de " + std::to_string(textRecordSize) +
                              " octets une fois décompressé");
    }
    return layout;
}

void forEachTextPiece(const BookBytes& book, const BookLayout& layout, const std::function<void(std::string_view)>& take,
                      const PieceChange& change, WorkerPool& pool)
{
    const std::size_t count = layout.textRecords;
    const auto& starts = layout.recordStarts;
    makeInOrder<std::string>(
        (count + recordsPerBatch - 1) / recordsPerBatch, 4 * pool.threadCount(),
        [&](std::size_t batch) {
            // Records 1 + first to 1 + last, read at once.
            const std::size_t first = batch * recordsPerBatch;
            const std::size_t last = std::min(count, first + recordsPerBatch);
            // A batch's records lie one after another, because the starts rise. For example, 130
            // records make batches of 64, 64 and 2; the last batch reads starts[129] to
            // starts[131].
            const std::size_t storedSize = starts[1 + last] - starts[1 + first];
            std::string text;
            if (!layout.compressed) {
                text = readString(book, starts[1 + first], storedSize);
            } else {
                // Each worker reads its compressed batches into one buffer
                // of its own, which keeps its pages from batch to batch.
                thread_local std::string stored;
                stored.resize(storedSize);
                book.readAt(starts[1 + first], stored);
                // Room for every record at its largest, plus the slack that decompressRecord asks
                // for.
                text.reserve((last - first) * pdb::textRecordSize + palmDoc::decompressionSlack);
                for (std::size_t k = first; k < last; ++k) {
                    const std::string_view record = std::string_view(stored).substr(
                        starts[1 + k] - starts[1 + first], starts[2 + k] - starts[1 + k]);
                    try {
                        // Appends to `text`, refusing more than textRecordSize bytes from this one
                        // record.
                        palmDoc::decompressRecord(record, text, pdb::textRecordSize);
                    } catch (const palmDoc::CorruptRecord& error) {
                        // k + 1 is the record's number in the file, since record 0 holds the
                        // header.
                        throw DamagedBook(recordName(k + 1) + " : " + error.what());
                    }
                }
            }
            // This runs on the worker, before the piece is handed back in order.
            if (change)
                change(text);
            return text;
        },
        [&](std::size_t, std::string text) {
            // A batch of empty records gives an empty piece, which `take` never sees.
            if (!text.empty())
                take(text);
        },
        pool);
}

void forEachTextPiece(const BookBytes& book, const BookLayout& layout, const std::function<void(std::string_view)>& take,
                      const PieceChange& change)
{
    forEachTextPiece(book, layout, take, change, WorkerPool::shared());
}

std::vector<StoredBookmark> readBookmarks(const BookBytes& book, const BookLayout& layout)
{
    std::vector<StoredBookmark> bookmarks;
    for (std::size_t k = layout.textRecords + 1; k < layout.recordCount(); ++k) {
        // Only records of exactly the bookmark size count; any other record after the text is
        // skipped.
        if (layout.recordStarts[k + 1] - layout.recordStarts[k] != pdb::bookmarkRecordSize)
            continue;
        const std::string record = readString(book, layout.recordStarts[k], pdb::bookmarkRecordSize);
        const std::string_view name = std::string_view(record).substr(0, pdb::bookmarkNameFieldSize);
        // The name ends at its first NUL within the name field, or fills the field when there is
        // none.
        bookmarks.push_back({longFromBE(record, pdb::bookmarkOffsetPos), std::string(name.substr(0, name.find('\0')))});
    }
    return bookmarks;
}
