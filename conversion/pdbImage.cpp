#include "conversion/pdbImage.h"

#include "conversion/errors.h"
#include "conversion/palmDocCompression.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

std::array<unsigned char, 4> longToBE(std::uint32_t value)
{
    return {static_cast<unsigned char>((value >> 24) & 0xFF), static_cast<unsigned char>((value >> 16) & 0xFF),
            static_cast<unsigned char>((value >> 8) & 0xFF), static_cast<unsigned char>(value & 0xFF)};
}

std::array<unsigned char, 2> wordToBE(unsigned value)
{
    return {static_cast<unsigned char>((value >> 8) & 0xFF), static_cast<unsigned char>(value & 0xFF)};
}

std::chrono::sys_days localToday()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    return std::chrono::year {local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday;
}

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

} // namespace

namespace {

// Gives the pages of text[from, to) back to the system: they will not be read
// again, nor anything before `from`. Only pages inside the string's bytes, so
// that the allocator's own data around them stays untouched.
void releasePages(const std::string& text, std::size_t from, std::size_t to)
{
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<std::uintptr_t>(text.data());
    const std::uintptr_t first = from == 0 ? (base + page - 1) / page * page : (base + from) / page * page;
    const std::uintptr_t last = (base + to) / page * page;
    if (first < last)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

// Records are independent, so batches of them go to every core. Finished
// batches go to `takeBatch` in order, one at a time, and the text they came
// from is released at once: a book that compresses little never holds its
// text and its compressed form whole at the same time. Returns the size of
// each compressed record.
std::vector<std::size_t> compressText(std::string text, const std::function<void(std::string_view)>& takeBatch)
{
    using pdb::textRecordSize;
    const std::size_t count = (text.size() + textRecordSize - 1) / textRecordSize;
    constexpr std::size_t recordsPerBatch = 64;
    constexpr std::size_t batchSize = recordsPerBatch * textRecordSize;
    const std::size_t batchCount = (count + recordsPerBatch - 1) / recordsPerBatch;

    std::vector<std::size_t> sizes(count);

    std::vector<std::string> finished(batchCount);
    std::vector<char> isFinished(batchCount, 0);
    std::size_t nextToJoin = 0;
    std::mutex joinLock;
    std::atomic<std::size_t> nextBatch {0};
    std::exception_ptr failure;

    const std::string_view whole = text;
    auto work = [&] {
        try {
            for (std::size_t b = nextBatch++; b < batchCount; b = nextBatch++) {
                std::string out;
                const std::size_t first = b * recordsPerBatch;
                const std::size_t last = std::min(count, first + recordsPerBatch);
                out.reserve(2 * batchSize);
                for (std::size_t r = first; r < last; ++r) {
                    const std::size_t before = out.size();
                    palmDoc::compressRecord(whole.substr(r * textRecordSize, textRecordSize), out);
                    sizes[r] = out.size() - before;
                }

                const std::lock_guard lock(joinLock);
                // After a failure nothing more is taken. It is recorded
                // before the lock is let go, so that no other core offers
                // the batch that failed again.
                if (failure)
                    break;
                finished[b] = std::move(out);
                isFinished[b] = 1;
                const std::size_t joinedBefore = nextToJoin;
                try {
                    while (nextToJoin < batchCount && isFinished[nextToJoin]) {
                        takeBatch(finished[nextToJoin]);
                        std::string().swap(finished[nextToJoin]);
                        ++nextToJoin;
                    }
                } catch (...) {
                    failure = std::current_exception();
                    nextBatch = batchCount;
                    break;
                }
                if (nextToJoin > joinedBefore)
                    releasePages(text, joinedBefore * batchSize, std::min(text.size(), nextToJoin * batchSize));
            }
        } catch (...) {
            const std::lock_guard lock(joinLock);
            if (!failure)
                failure = std::current_exception();
            nextBatch = batchCount;
        }
    };

    const std::size_t threadCount =
        std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, std::max<std::size_t>(batchCount, 1));
    {
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threadCount; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break; // fewer threads do the same work
            }
        }
        work();
    }
    if (failure)
        std::rethrow_exception(failure);
    return sizes;
}

// Where the text records start, after the database header, the list of
// `recordCount` records (record 0 included), the gap and record 0.
std::size_t textOffsetFor(std::size_t recordCount)
{
    using namespace pdb;
    return recordListPos + entrySize * recordCount + gapSize + docHeaderSize;
}

// Everything before the first text record.
std::string headerFor(std::string_view storyName, std::uint8_t recordAttribute, std::chrono::sys_days today,
                      Compression compression, std::size_t textLength, const std::vector<std::size_t>& recordSizes)
{
    using namespace pdb;
    const std::size_t recordCount = recordSizes.size() + 1;
    const std::size_t textOffset = textOffsetFor(recordCount);
    const std::size_t docHeaderOffset = textOffset - docHeaderSize;

    // Every field not written below is zero.
    std::string header(textOffset, '\0');
    put(header, namePos, storyName.substr(0, nameFieldSize - 1));
    const std::uint32_t date = unixSecondsOfDay(today);
    put(header, creationDatePos, longToBE(date));
    put(header, modificationDatePos, longToBE(date));
    put(header, typePos, "TEXt");
    put(header, creatorPos, "REAd");
    put(header, recordCountPos, wordToBE(static_cast<unsigned>(recordCount)));

    std::size_t dataOffset = docHeaderOffset;
    for (std::size_t k = 0; k < recordCount; ++k) {
        const std::size_t entry = recordListPos + k * entrySize;
        put(header, entry + entryDataOffsetPos, longToBE(static_cast<std::uint32_t>(dataOffset)));
        header[entry + entryAttributesPos] = static_cast<char>(entryAttributeBase | recordAttribute);
        header[entry + entryUniqueIdPos] = static_cast<char>(uniqueIdHighByte);
        put(header, entry + entryUniqueIdPos + 1, wordToBE(uniqueIdBase | static_cast<unsigned>(k)));
        dataOffset += k == 0 ? docHeaderSize : recordSizes[k - 1];
    }

    put(header, docHeaderOffset + docCompressionPos, wordToBE(compression == Compression::palmDoc ? 2 : 1));
    put(header, docHeaderOffset + docTextLengthPos, longToBE(static_cast<std::uint32_t>(textLength)));
    put(header, docHeaderOffset + docRecordCountPos, wordToBE(static_cast<unsigned>(recordCount - 1)));
    put(header, docHeaderOffset + docRecordSizePos, wordToBE(textRecordSize));
    return header;
}

} // namespace

PdbImage buildPDB(std::string text, std::string_view storyName, std::uint8_t recordAttribute,
                  std::chrono::sys_days today, Compression compression)
{
    using pdb::textRecordSize;
    if (text.size() > maxPdbTextLength)
        throw ETextTooLong();

    const std::size_t textLength = text.size();
    std::string records;
    // Sizes of the text records, in order.
    std::vector<std::size_t> recordSizes;
    if (compression == Compression::palmDoc) {
        // Address space only: pages are taken as they are written. A record
        // never takes more than twice its size.
        records.reserve(2 * textLength);
        recordSizes = compressText(std::move(text), [&](std::string_view batch) { records += batch; });
    } else {
        // Whole records, then the rest, even when nothing is left.
        recordSizes.assign(textLength / textRecordSize, textRecordSize);
        recordSizes.push_back(textLength % textRecordSize);
        records = std::move(text);
    }
    return PdbImage {headerFor(storyName, recordAttribute, today, compression, textLength, recordSizes),
                     std::move(records)};
}

std::size_t writeCompressedPDB(std::string text, std::string_view storyName, std::uint8_t recordAttribute,
                               std::chrono::sys_days today, const BookWriter& write)
{
    using pdb::textRecordSize;
    if (text.size() > maxPdbTextLength)
        throw ETextTooLong();

    const std::size_t textLength = text.size();
    std::size_t offset = textOffsetFor((textLength + textRecordSize - 1) / textRecordSize + 1);
    const std::vector<std::size_t> recordSizes = compressText(std::move(text), [&](std::string_view batch) {
        write(offset, batch);
        offset += batch.size();
    });
    write(0, headerFor(storyName, recordAttribute, today, Compression::palmDoc, textLength, recordSizes));
    return offset;
}
