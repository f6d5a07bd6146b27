#include "bookWriter.h"

#include "bigEndian.h"
#include "failure.h"
#include "palmDocCompression.h"
#include "pdbLayout.h"
#include "workerPool.h"

#include <algorithm>
#include <vector>

namespace {

template <std::size_t N>
void put(std::string& image, std::size_t offset, const std::array<unsigned char, N>& bytes)
{
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

void put(std::string& image, std::size_t offset, std::string_view bytes)
{
    image.replace(offset, bytes.size(), bytes);
}

// The date fields count whole days since 1 January 1970 in seconds, kept to
// 32 bits: not the handheld's own 1904 epoch.
std::uint32_t unixSecondsOfDay(std::chrono::sys_days day)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(day.time_since_epoch()).count();
    return static_cast<std::uint32_t>(seconds);
}

// Everything before the first text record. `recordSizes` are those of the
// text records, then of the bookmark records; record 0 counts `textRecords`.
std::string headerFor(const BookHeading& heading, std::size_t textLength, const std::vector<std::size_t>& recordSizes,
                      std::size_t textRecords)
{
    using namespace pdb;
    const std::size_t recordCount = recordSizes.size() + 1;
    const std::size_t textOffset = textOffsetFor(recordCount);
    const std::size_t docHeaderOffset = textOffset - docHeaderSize;

    // Every field not written below is zero.
    std::string header(textOffset, '\0');
    put(header, namePos, heading.databaseName.substr(0, nameFieldSize - 1));
    const std::uint32_t date = unixSecondsOfDay(heading.date);
    put(header, creationDatePos, longToBE(date));
    put(header, modificationDatePos, longToBE(date));
    put(header, typePos, "TEXt");
    put(header, creatorPos, "REAd");
    put(header, recordCountPos, wordToBE(static_cast<unsigned>(recordCount)));

    std::size_t dataOffset = docHeaderOffset;
    for (std::size_t k = 0; k < recordCount; ++k) {
        const std::size_t entry = recordListPos + k * entrySize;
        put(header, entry + entryDataOffsetPos, longToBE(static_cast<std::uint32_t>(dataOffset)));
        header[entry + entryAttributesPos] = static_cast<char>(entryAttributeBase | heading.recordAttribute);
        header[entry + entryUniqueIdPos] = static_cast<char>(uniqueIdHighByte);
        put(header, entry + entryUniqueIdPos + 1, wordToBE(uniqueIdBase | static_cast<unsigned>(k)));
        dataOffset += k == 0 ? docHeaderSize : recordSizes[k - 1];
    }

    const bool compressed = heading.compression == Compression::palmDoc;
    put(header, docHeaderOffset + docCompressionPos, wordToBE(compressed ? storedPalmDoc : storedUncompressed));
    put(header, docHeaderOffset + docTextLengthPos, longToBE(static_cast<std::uint32_t>(textLength)));
    put(header, docHeaderOffset + docRecordCountPos, wordToBE(static_cast<unsigned>(textRecords)));
    put(header, docHeaderOffset + docRecordSizePos, wordToBE(textRecordSize));
    return header;
}

// Large enough that a write costs little per byte, small enough that the
// disk starts on a book while the rest is still being copied.
constexpr std::size_t writeStep = 8 << 20;

// The bookmark records, one after the other.
std::string bookmarkRecords(std::span<const Bookmark> bookmarks)
{
    std::string records;
    for (const Bookmark& bookmark : bookmarks) {
        std::string record(pdb::bookmarkRecordSize, '\0');
        record.replace(0, std::min(bookmark.name.size(), pdb::bookmarkNameMaxLength), bookmark.name, 0,
                       pdb::bookmarkNameMaxLength);
        put(record, pdb::bookmarkOffsetPos, longToBE(bookmark.offset));
        records += record;
    }
    return records;
}

// A book holds at most this many text records, record 0 being the first of pdb::maxRecords.
constexpr std::size_t maxTextRecords = pdb::maxRecords - 1;

// Where each text record ends in the text. An uncompressed book holds whole
// records, then the rest, even when nothing is left; a compressed one no
// empty record. A record of a UTF-8 text ends before a character it would
// cut: at most three bytes back, a character's continuation bytes.
std::vector<std::size_t> textRecordEnds(std::string_view text, const BookHeading& heading)
{
    using pdb::textRecordSize;
    const bool compressed = heading.compression == Compression::palmDoc;
    // A whole record is left while this many bytes or more are.
    const std::size_t wholeFrom = compressed ? 1 : textRecordSize;
    std::vector<std::size_t> ends;
    ends.reserve(text.size() / (textRecordSize - 3) + 2);
    for (std::size_t start = 0; text.size() - start >= wholeFrom;) {
        std::size_t end = std::min(start + textRecordSize, text.size());
        if (heading.utf8Text) {
            while (end < text.size() && end > start + textRecordSize - 3 &&
                   (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
                --end;
        }
        ends.push_back(end);
        start = end;
    }
    if (!compressed)
        ends.push_back(text.size());
    return ends;
}

// Throws TextTooLong when the records are too many for a book, saying how
// much of this text would fit.
void checkRecordCount(const std::vector<std::size_t>& ends, const BookHeading& heading)
{
    if (ends.size() <= maxTextRecords)
        return;
    if (heading.compression == Compression::palmDoc)
        throw TextTooLong(ends[maxTextRecords - 1]);
    // Whole records, then a rest shorter than one.
    throw TextTooLong(ends[maxTextRecords - 2] + pdb::textRecordSize - 1);
}

std::size_t writeUncompressed(std::string_view text, const BookHeading& heading, const std::vector<std::size_t>& ends,
                              std::span<const Bookmark> bookmarks, BookSink& sink)
{
    std::vector<std::size_t> recordSizes;
    recordSizes.reserve(ends.size() + bookmarks.size());
    for (std::size_t k = 0; k < ends.size(); ++k)
        recordSizes.push_back(ends[k] - (k == 0 ? 0 : ends[k - 1]));
    const std::size_t textRecords = recordSizes.size();
    recordSizes.insert(recordSizes.end(), bookmarks.size(), pdb::bookmarkRecordSize);
    const std::string header = headerFor(heading, text.size(), recordSizes, textRecords);
    sink.write(0, header);
    for (std::size_t done = 0; done < text.size(); done += writeStep)
        sink.write(header.size() + done, std::string_view(text).substr(done, writeStep));
    const std::string marks = bookmarkRecords(bookmarks);
    if (!marks.empty())
        sink.write(header.size() + text.size(), marks);
    return header.size() + text.size() + marks.size();
}

// Compressed records are made in batches: one task, one write.
constexpr std::size_t recordsPerBatch = 64;

std::size_t writeCompressed(std::string_view text, const BookHeading& heading, const std::vector<std::size_t>& ends,
                            std::span<const Bookmark> bookmarks, BookSink& sink, WorkerPool& pool)
{
    using pdb::textRecordSize;
    const std::string_view whole = text;
    const std::size_t recordCount = ends.size();
    const std::size_t batchCount = (recordCount + recordsPerBatch - 1) / recordsPerBatch;
    std::vector<std::size_t> recordSizes(recordCount);
    std::size_t offset = pdb::textOffsetFor(recordCount + bookmarks.size() + 1);

    makeInOrder<std::string>(
        batchCount, 4 * pool.threadCount(),
        [&](std::size_t batch) {
            std::string out;
            out.reserve(recordsPerBatch * textRecordSize);
            const std::size_t last = std::min(recordCount, (batch + 1) * recordsPerBatch);
            for (std::size_t r = batch * recordsPerBatch; r < last; ++r) {
                const std::size_t before = out.size();
                const std::size_t start = r == 0 ? 0 : ends[r - 1];
                palmDoc::compressRecord(whole.substr(start, ends[r] - start), out);
                recordSizes[r] = out.size() - before;
            }
            return out;
        },
        [&](std::size_t, std::string batch) {
            sink.write(offset, batch);
            offset += batch.size();
        },
        pool);
    const std::string marks = bookmarkRecords(bookmarks);
    if (!marks.empty())
        sink.write(offset, marks);
    recordSizes.insert(recordSizes.end(), bookmarks.size(), pdb::bookmarkRecordSize);
    sink.write(0, headerFor(heading, text.size(), recordSizes, recordCount));
    return offset + marks.size();
}

} // namespace

std::size_t bookmarkRoom(std::string_view text, const BookHeading& heading)
{
    const std::size_t textRecords = textRecordEnds(text, heading).size();
    return pdb::maxRecords > textRecords + 1 ? pdb::maxRecords - textRecords - 1 : 0;
}

std::size_t writeBook(std::string_view text, const BookHeading& heading, std::span<const Bookmark> bookmarks,
                      BookSink& sink, WorkerPool& pool)
{
    if (text.size() > pdb::maxTextLength)
        throw TextTooLong(pdb::maxTextLength);
    const std::vector<std::size_t> ends = textRecordEnds(text, heading);
    checkRecordCount(ends, heading);
    const std::size_t room = pdb::maxRecords - ends.size() - 1;
    bookmarks = bookmarks.first(std::min(bookmarks.size(), room));
    if (heading.compression == Compression::palmDoc)
        return writeCompressed(text, heading, ends, bookmarks, sink, pool);
    return writeUncompressed(text, heading, ends, bookmarks, sink);
}

std::size_t writeBook(std::string_view text, const BookHeading& heading, BookSink& sink, WorkerPool& pool)
{
    return writeBook(text, heading, {}, sink, pool);
}

std::size_t writeBook(std::string_view text, const BookHeading& heading, BookSink& sink)
{
    return writeBook(text, heading, sink, WorkerPool::shared());
}
