#include "bookReader.h"

#include "fileDescriptor.h"
#include "fileIO.h"
#include "palmDocCompression.h"
#include "pdbLayout.h"
#include "workerPool.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ENotPalmDocBook::ENotPalmDocBook(const std::string& reason)
    : ConversionError("Ce fichier n'est pas un livre PalmDOC (" + reason + ")")
{
}

EDamagedBook::EDamagedBook(const std::string& reason) : ConversionError("Livre PalmDOC endommagé : " + reason) {}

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

// Throws ENotPalmDocBook unless the bytes start with a PalmDOC database header.
void checkDatabaseType(std::string_view bytes)
{
    if (bytes.size() < pdb::recordListPos)
        throw ENotPalmDocBook("fichier trop court");
    const std::string_view type = bytes.substr(pdb::typePos, 4);
    if (type != "TEXt")
        throw ENotPalmDocBook("type « " + shownType(type) + " »");
}

// Records are decompressed in batches: one task, one piece of text.
constexpr std::size_t recordsPerBatch = 64;

} // namespace

std::size_t largestBookFileSize()
{
    using namespace pdb;
    return recordListPos + 0xFFFF * entrySize + gapSize + docHeaderSize + 0xFFFF * 2 * textRecordSize;
}

BookRecords readBookRecords(std::string_view bytes)
{
    using namespace pdb;
    checkDatabaseType(bytes);

    BookRecords book;
    const std::string_view nameField = bytes.substr(namePos, nameFieldSize);
    book.name = nameField.substr(0, nameField.find('\0'));

    const std::size_t recordCount = wordFromBE(bytes, recordCountPos);
    if (recordCount == 0)
        throw EDamagedBook("aucun enregistrement");
    const std::size_t listEnd = recordListPos + recordCount * entrySize;
    if (listEnd > bytes.size())
        throw EDamagedBook("liste des enregistrements tronquée");

    std::vector<std::size_t> offsets(recordCount + 1);
    for (std::size_t k = 0; k < recordCount; ++k) {
        offsets[k] = longFromBE(bytes, recordListPos + k * entrySize + entryDataOffsetPos);
        if (offsets[k] < listEnd)
            throw EDamagedBook(recordName(k) + " placé dans la liste des enregistrements");
        if (offsets[k] > bytes.size())
            throw EDamagedBook(recordName(k) + " au-delà de la fin du fichier");
        if (k > 0 && offsets[k] < offsets[k - 1])
            throw EDamagedBook("enregistrements dans le désordre");
    }
    offsets[recordCount] = bytes.size();
    auto record = [&](std::size_t k) { return bytes.substr(offsets[k], offsets[k + 1] - offsets[k]); };

    const std::string_view docHeader = record(0);
    if (docHeader.size() < docHeaderSize)
        throw EDamagedBook("enregistrement 0 trop court");
    const unsigned compression = wordFromBE(docHeader, docCompressionPos);
    if (compression != storedUncompressed && compression != storedPalmDoc)
        throw EDamagedBook("compression " + std::to_string(compression) + " inconnue");
    book.compressed = compression == storedPalmDoc;
    book.declaredTextLength = longFromBE(docHeader, docTextLengthPos);
    const std::size_t textRecords = wordFromBE(docHeader, docRecordCountPos);
    if (textRecords > recordCount - 1)
        throw EDamagedBook(std::to_string(textRecords) + " enregistrements de texte annoncés, " +
                           std::to_string(recordCount - 1) + " présents");

    for (std::size_t k = 1; k <= textRecords; ++k) {
        // Records other tools write may be shorter than 4096 bytes anywhere,
        // but never longer once decompressed.
        if (!book.compressed && record(k).size() > textRecordSize)
            throw EDamagedBook(recordName(k) + " : plus de " + std::to_string(textRecordSize) + " octets");
        book.text.push_back(record(k));
    }
    for (std::size_t k = textRecords + 1; k < recordCount; ++k)
        book.following.push_back(record(k));
    return book;
}

namespace {

void readChangedText(const BookRecords& book, const PieceChange& change,
                     const std::function<void(std::string_view)>& take, WorkerPool& pool)
{
    if (!book.compressed && !change) {
        for (const std::string_view record : book.text)
            if (!record.empty())
                take(record);
        return;
    }
    const std::size_t count = book.text.size();
    makeInOrder<std::string>(
        (count + recordsPerBatch - 1) / recordsPerBatch, 4 * pool.threadCount(),
        [&](std::size_t batch) {
            std::string text;
            text.reserve(recordsPerBatch * pdb::textRecordSize + palmDoc::decompressionSlack);
            const std::size_t last = std::min(count, (batch + 1) * recordsPerBatch);
            for (std::size_t k = batch * recordsPerBatch; k < last; ++k) {
                if (!book.compressed) {
                    text += book.text[k];
                    continue;
                }
                try {
                    palmDoc::decompressRecord(book.text[k], text, pdb::textRecordSize);
                } catch (const palmDoc::ECorruptRecord& error) {
                    throw EDamagedBook(recordName(k + 1) + " : " + error.what());
                }
            }
            if (change)
                change(text);
            return text;
        },
        [&](std::size_t, std::string text) { take(text); }, pool);
}

} // namespace

void readBookText(const BookRecords& book, const std::function<void(std::string_view)>& take, WorkerPool& pool)
{
    readChangedText(book, {}, take, pool);
}

void readBookText(const BookRecords& book, const std::function<void(std::string_view)>& take)
{
    readChangedText(book, {}, take, WorkerPool::shared());
}

void readBookText(const BookRecords& book, const PieceChange& change, const std::function<void(std::string_view)>& take)
{
    readChangedText(book, change, take, WorkerPool::shared());
}

std::vector<StoredBookmark> readBookmarks(const BookRecords& records)
{
    std::vector<StoredBookmark> bookmarks;
    for (const std::string_view record : records.following) {
        if (record.size() != pdb::bookmarkRecordSize)
            continue;
        const std::string_view name = record.substr(0, pdb::bookmarkNameFieldSize);
        bookmarks.push_back({longFromBE(record, pdb::bookmarkOffsetPos), std::string(name.substr(0, name.find('\0')))});
    }
    return bookmarks;
}

BookContents readPalmDocBook(std::string_view bytes)
{
    const BookRecords records = readBookRecords(bytes);
    BookContents book;
    book.name = records.name;
    readBookText(records, [&](std::string_view piece) { book.text += piece; });
    if (records.declaredTextLength != book.text.size())
        book.declaredTextLength = records.declaredTextLength;
    return book;
}

BookFile::BookFile(const std::string& path) : path_(path)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        throwSystemFailure(errno, FileOperation::open, path);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        throwSystemFailure(errno, FileOperation::inspect, path);
    if (S_ISDIR(info.st_mode))
        throwSystemFailure(EISDIR, FileOperation::open, path);
    device_ = info.st_dev;
    inode_ = info.st_ino;

    if (S_ISREG(info.st_mode)) {
        const auto size = static_cast<std::size_t>(info.st_size);
        if (size > largestBookFileSize())
            throw EDamagedBook("fichier trop long pour un livre PalmDOC");
        if (size >= pdb::recordListPos) {
            mapping_ = std::make_unique<FileMapping>(std::move(file), size);
            if (mapping_->mapped()) {
                bytes_ = mapping_->bytes();
                mapping_->adviseWholeRead();
                try {
                    checkDatabaseType(bytes_);
                } catch (...) {
                    refuseIfChanged();
                    throw;
                }
                return;
            }
            file = std::move(mapping_->file());
            mapping_.reset();
        }
    }

    // A pipe, a device, or a file that cannot be mapped: read in steps, and
    // stop at the largest book, so that a source that never ends cannot fill
    // the memory. Anything else than a book is refused once its header is in.
    constexpr std::size_t step = 1 << 16;
    bool typeChecked = false;
    for (;;) {
        const std::size_t before = buffer_.size();
        if (before > largestBookFileSize())
            throw EDamagedBook("fichier trop long pour un livre PalmDOC");
        if (!typeChecked && before >= pdb::recordListPos) {
            checkDatabaseType(buffer_);
            typeChecked = true;
        }
        buffer_.resize(before + step);
        const std::size_t got = readSome(file.get(), buffer_.data() + before, step, path);
        buffer_.resize(before + got);
        if (got == 0)
            break;
    }
    bytes_ = buffer_;
}

BookFile::~BookFile() = default;

void BookFile::refuseIfChanged() const
{
    if (!mapping_)
        return;
    if (mapping_->shorter())
        throw EDamagedBook("fichier raccourci pendant sa lecture");
    if (mapping_->faulted())
        throwSystemFailure(EIO, FileOperation::read, path_);
}

BookContents readPalmDocFile(const std::string& path)
{
    const BookFile file(path);
    return file.readAll(readPalmDocBook);
}
