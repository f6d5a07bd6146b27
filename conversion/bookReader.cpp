/*
 * Reads a PalmDOC database from a file or from bytes and rebuilds its text. readPalmDocFile reads
 * the file in 64 KiB chunks, up to maxBookFileSize, and checks the database type as soon as the
 * header is in. It then hands the bytes to readPalmDocBook. That function checks the record list,
 * then record 0, then each text record, before it appends or decompresses them in order. Every
 * fault throws ENotPalmDocBook or EDamagedBook, and a failing system call throws through
 * throwInOutError.
 */
#include "conversion/bookReader.h"

#include "conversion/palmDocCompression.h"
#include "conversion/pdbImage.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

ENotPalmDocBook::ENotPalmDocBook(const std::string& reason)
    : ConversionError("Ce fichier n'est pas un livre PalmDOC (" + reason + ")")
{
}

EDamagedBook::EDamagedBook(const std::string& reason) : ConversionError("Livre PalmDOC endommagé : " + reason) {}

namespace {

// Big-endian: bytes 00 00 10 00 give 4096. The caller keeps offset + 4 within the bytes.
std::uint32_t longAt(std::string_view bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// Big-endian: bytes 01 02 give 258.
unsigned wordAt(std::string_view bytes, std::size_t offset)
{
    return (static_cast<unsigned>(static_cast<unsigned char>(bytes[offset])) << 8) |
           static_cast<unsigned char>(bytes[offset + 1]);
}

// A database type as it can be shown in a message, whatever its bytes.
std::string shownType(std::string_view type)
{
    std::string shown;
    // Every byte outside printable ASCII, including those above 0x7F whatever char's signedness,
    // becomes '?'.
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

// No book this reader can read is longer: a full record list, record 0, and
// 65535 text records of at most 8192 bytes (a compressed record that gives
// 4096 bytes or fewer never takes more). Reading stops there, so that a pipe
// or a device that never ends cannot fill the memory.
constexpr std::size_t maxBookFileSize = pdb::recordListPos + 0xFFFF * pdb::entrySize + pdb::gapSize +
                                        pdb::docHeaderSize + 0xFFFF * 2 * pdb::textRecordSize;

} // namespace

BookContents readPalmDocBook(std::string_view bytes)
{
    using namespace pdb;
    checkDatabaseType(bytes);

    BookContents book;
    const std::string_view nameField = bytes.substr(namePos, nameFieldSize);
    // With no NUL, find gives npos and the whole field is kept.
    book.name = nameField.substr(0, nameField.find('\0'));

    const std::size_t recordCount = wordAt(bytes, recordCountPos);
    // An empty list would leave no record 0 to read.
    if (recordCount == 0)
        throw EDamagedBook("aucun enregistrement");
    const std::size_t listEnd = recordListPos + recordCount * entrySize;
    if (listEnd > bytes.size())
        throw EDamagedBook("liste des enregistrements tronquée");

    // The extra slot holds the file size, so record(k) of the last record runs to the end of the
    // file.
    std::vector<std::size_t> offsets(recordCount + 1);
    for (std::size_t k = 0; k < recordCount; ++k) {
        offsets[k] = longAt(bytes, recordListPos + k * entrySize + entryDataOffsetPos);
        if (offsets[k] < listEnd)
            throw EDamagedBook(recordName(k) + " placé dans la liste des enregistrements");
        if (offsets[k] > bytes.size())
            throw EDamagedBook(recordName(k) + " au-delà de la fin du fichier");
        // Offsets must not decrease, so each record length below is never negative; equal offsets
        // give an empty record.
        if (k > 0 && offsets[k] < offsets[k - 1])
            throw EDamagedBook("enregistrements dans le désordre");
    }
    offsets[recordCount] = bytes.size();
    auto record = [&](std::size_t k) { return bytes.substr(offsets[k], offsets[k + 1] - offsets[k]); };

    const std::string_view docHeader = record(0);
    if (docHeader.size() < docHeaderSize)
        throw EDamagedBook("enregistrement 0 trop court");
    const unsigned compression = wordAt(docHeader, docCompressionPos);
    if (compression != 1 && compression != 2)
        throw EDamagedBook("compression " + std::to_string(compression) + " inconnue");
    const std::uint32_t declaredLength = longAt(docHeader, docTextLengthPos);
    const std::size_t textRecords = wordAt(docHeader, docRecordCountPos);
    // recordCount is at least 1 here, so recordCount - 1 cannot wrap; record 0 is the header, not
    // text.
    if (textRecords > recordCount - 1)
        throw EDamagedBook(std::to_string(textRecords) + " enregistrements de texte annoncés, " +
                           std::to_string(recordCount - 1) + " présents");

    // Records other tools write may be shorter than 4096 bytes anywhere, but
    // never longer once decompressed.
    for (std::size_t k = 1; k <= textRecords; ++k) {
        const std::string_view stored = record(k);
        if (compression == 1) {
            if (stored.size() > textRecordSize)
                throw EDamagedBook(recordName(k) + " : plus de " + std::to_string(textRecordSize) + " octets");
            book.text += stored;
        } else {
            try {
                // The record is decompressed onto the end of the text; textRecordSize bounds what
                // one record may add.
                palmDoc::decompressRecord(stored, book.text, textRecordSize);
            } catch (const palmDoc::ECorruptRecord& error) {
                throw EDamagedBook(recordName(k) + " : " + error.what());
            }
        }
    }
    // A differing length is kept as a warning, not thrown.
    if (declaredLength != book.text.size())
        book.declaredTextLength = declaredLength;
    return book;
}

BookContents readPalmDocFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throwInOutError(errno, path);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer {fd};

    constexpr std::size_t chunkSize = 1 << 16;
    std::string bytes;
    struct stat info {};
    // Only a regular file's size is trusted for the reservation, capped at maxBookFileSize plus
    // one chunk for the final read.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        bytes.reserve(std::min(static_cast<std::size_t>(info.st_size), maxBookFileSize) + chunkSize);
    bool typeChecked = false;
    for (;;) {
        const std::size_t before = bytes.size();
        // Checked before each read, so a pipe or device that never ends stops after at most one
        // chunk past the limit.
        if (before > maxBookFileSize)
            throw EDamagedBook("fichier trop long pour un livre PalmDOC");
        // Anything else than a book is refused as soon as its header is in.
        if (!typeChecked && before >= pdb::recordListPos) {
            checkDatabaseType(bytes);
            typeChecked = true;
        }
        bytes.resize(before + chunkSize);
        const ssize_t got = ::read(fd, bytes.data() + before, chunkSize);
        if (got < 0) {
            // An interrupted read drops the unused chunk space and tries again.
            if (errno == EINTR) {
                bytes.resize(before);
                continue;
            }
            throwInOutError(errno, path);
        }
        bytes.resize(before + static_cast<std::size_t>(got));
        // A read of 0 bytes is the end of the file; the bytes are already trimmed to what was
        // read.
        if (got == 0)
            break;
    }
    return readPalmDocBook(bytes);
}
