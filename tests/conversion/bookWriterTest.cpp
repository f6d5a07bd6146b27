// The one road to the disk: every book, compressed or not, goes out through
// a sink in parts; and back: a book's text comes in pieces.
#include "bookExtraction.h"
#include "bookReader.h"
#include "bookWriter.h"
#include "pdbLayout.h"
#include "support/bigEndian.h"
#include "support/tempDir.h"
#include "workerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <stdexcept>
#include <unistd.h>

using namespace std::chrono;

namespace {

const sys_days newYear2024 = year {2024} / January / 1;

// Keeps every part a writer gives, where it said it goes.
class CollectingSink : public BookSink {
public:
    void write(std::size_t offset, std::string_view bytes) override
    {
        parts.emplace_back(offset, std::string(bytes));
    }
    // The file the parts make, checking that they neither overlap nor leave a hole.
    std::string assembled() const
    {
        std::map<std::size_t, const std::string*> byOffset;
        for (const auto& [offset, bytes] : parts)
            byOffset.emplace(offset, &bytes);
        std::string file;
        for (const auto& [offset, bytes] : byOffset) {
            EXPECT_EQ(offset, file.size()) << "a hole or an overlap at " << offset;
            file += *bytes;
        }
        return file;
    }
    std::vector<std::pair<std::size_t, std::string>> parts;
};

// Text that compresses somewhat and whose records all differ.
std::string numberedLines(std::size_t length)
{
    std::string text;
    for (int line = 0; text.size() < length; ++line)
        text += "Ligne " + std::to_string(line) + " : il pleut sur la ville \xE9t\xE9 comme hiver.\n";
    text.resize(length);
    return text;
}

} // namespace

TEST(BookWriter, AnUncompressedBookGoesOutFrontToBackInLargeSteps)
{
    const std::string text = numberedLines(20 << 20);
    CollectingSink sink;
    const std::size_t size = writeBook(text, {"Livre", 1, newYear2024, Compression::none}, sink);
    const std::string book = sink.assembled();
    EXPECT_EQ(book.size(), size);
    // In order, the header first, then the text in a few large steps.
    for (std::size_t i = 1; i < sink.parts.size(); ++i)
        EXPECT_LT(sink.parts[i - 1].first, sink.parts[i].first);
    EXPECT_LE(sink.parts.size(), 5u);
    // Read from the format's description: record 1 starts the text.
    const std::size_t records = wordAt(book, pdb::recordCountPos);
    EXPECT_EQ(records, text.size() / 4096 + 2);
    EXPECT_TRUE(book.substr(longAt(book, pdb::recordListPos + 8)) == text);
}

TEST(BookWriter, ACompressedBookComesInBatchesThenItsHeader)
{
    const std::string text = numberedLines(3 << 20);
    CollectingSink sink;
    const std::size_t size = writeBook(text, {"Livre", 1, newYear2024, Compression::palmDoc}, sink);
    ASSERT_GE(sink.parts.size(), 3u);
    // Records in order while they are made; what comes before them once their sizes are known.
    for (std::size_t i = 2; i + 1 < sink.parts.size(); ++i)
        EXPECT_EQ(sink.parts[i].first, sink.parts[i - 1].first + sink.parts[i - 1].second.size());
    EXPECT_EQ(sink.parts.back().first, 0u);
    const std::string book = sink.assembled();
    EXPECT_EQ(book.size(), size);
    EXPECT_EQ(wordAt(book, pdb::recordCountPos), (text.size() + 4095) / 4096 + 1);
    EXPECT_TRUE(book == buildPDB(text, "Livre", 1, newYear2024, Compression::palmDoc));
}

TEST(BookExtraction, ABookLargerThanOneStepComesBackRecordByRecord)
{
    TempDir dir;
    const std::string text = numberedLines((5 << 20) + 123);
    for (const Compression compression : {Compression::none, Compression::palmDoc}) {
        writeFile(dir / "livre.pdb", buildPDB(text, "Livre", 1, newYear2024, compression));
        struct Pieces : TextSink {
            void write(std::string_view bytes) override
            {
                ++count;
                text += bytes;
            }
            std::size_t count = 0;
            std::string text;
        } pieces;
        const ExtractionResult result = extractBookText(dir / "livre.pdb", TextReading::storedBytes, pieces);
        EXPECT_GT(pieces.count, 2u);
        EXPECT_EQ(result.textLength, text.size());
        EXPECT_EQ(result.declaredTextLength, std::nullopt);
        ASSERT_EQ(pieces.text.size(), text.size());
        for (std::size_t record = 0; record * 4096 < text.size(); ++record)
            ASSERT_TRUE(pieces.text.compare(record * 4096, 4096, text, record * 4096, 4096) == 0)
                << "record " << record + 1 << (compression == Compression::none ? " stored" : " compressed");
    }
}

// Another process shortens the book while it is read: what was mapped past
// the new end would end the process with SIGBUS. The extraction is refused
// instead, saying why.
TEST(BookExtraction, ABookShortenedWhileReadIsRefusedRatherThanEndingTheProgram)
{
    TempDir dir;
    const std::string text = numberedLines((5 << 20) + 123);
    for (const Compression compression : {Compression::none, Compression::palmDoc}) {
        const std::string book = dir / "livre.pdb";
        writeFile(book, buildPDB(text, "Livre", 1, newYear2024, compression));
        struct Shortening : TextSink {
            explicit Shortening(std::string path) : path(std::move(path)) {}
            void write(std::string_view bytes) override
            {
                if (written == 0 && ::truncate(path.c_str(), 8192) != 0)
                    throw std::runtime_error("truncate failed");
                written += bytes.size();
            }
            std::string path;
            std::size_t written = 0;
        } sink(book);
        try {
            extractBookText(book, TextReading::storedBytes, sink);
            ADD_FAILURE() << "a shortened book was read to its end";
        } catch (const BookShortened& error) {
            EXPECT_STREQ(error.what(), "le livre a raccourci pendant sa lecture");
        }
        EXPECT_GT(sink.written, 0u);
    }
}

TEST(WorkerPool, ItemsComeInOrderAndFailuresComeBack)
{
    for (const unsigned helpers : {0u, 1u, 3u}) {
        WorkerPool pool(helpers);
        std::vector<std::size_t> taken;
        makeInOrder<std::size_t>(
            500, 8,
            [&](std::size_t index) {
                std::this_thread::sleep_for(microseconds(index * 7919 % 50));
                return index * index;
            },
            [&](std::size_t index, std::size_t square) {
                EXPECT_EQ(square, index * index);
                taken.push_back(index);
            },
            pool);
        ASSERT_EQ(taken.size(), 500u) << helpers;
        for (std::size_t i = 0; i < taken.size(); ++i)
            ASSERT_EQ(taken[i], i) << helpers;

        // A failing item ends the work: nothing after it is taken.
        std::size_t takenBeforeFailure = 0;
        EXPECT_THROW(makeInOrder<int>(
                         100, 4,
                         [](std::size_t index) {
                             if (index == 37)
                                 throw std::runtime_error("37");
                             return 0;
                         },
                         [&](std::size_t, int) { ++takenBeforeFailure; }, pool),
                     std::runtime_error);
        EXPECT_EQ(takenBeforeFailure, 37u) << helpers;
    }
}

TEST(WorkerPool, NestedWorkNeverWaitsForAThreadThatIsNotThere)
{
    // Every task waits for work of its own on the same pool, as a batch of
    // compressed books does; with few threads, the waiters run it themselves.
    for (const unsigned helpers : {0u, 1u}) {
        WorkerPool pool(helpers);
        std::atomic<int> innerRuns = 0;
        TaskGroup outer(pool);
        for (int book = 0; book < 6; ++book) {
            outer.run([&] {
                makeInOrder<int>(
                    20, 4, [&](std::size_t) { return ++innerRuns, 1; }, [](std::size_t, int) {}, pool);
            });
        }
        outer.wait();
        EXPECT_EQ(innerRuns.load(), 6 * 20) << helpers;
    }
}

// Bookmark records, read from the format's description: the records after
// the text, each 20 bytes, a NUL-padded name of at most 15 bytes and a
// big-endian offset; entries numbered on from the text's.
TEST(BookWriter, BookmarksFollowTheTextAndContinueTheNumbering)
{
    const std::string text = numberedLines(10000);
    const std::vector<Bookmark> bookmarks = {{"Chapitre I", 0}, {"Un nom bien trop long", 4321}, {"", 9999}};
    for (const Compression compression : {Compression::none, Compression::palmDoc}) {
        CollectingSink sink;
        writeBook(text, {"Livre", 1, newYear2024, compression}, bookmarks, sink, WorkerPool::shared());
        const std::string book = sink.assembled();
        const std::size_t records = wordAt(book, pdb::recordCountPos);
        // 10,000 bytes: two full records and one of 1,808 either way.
        const std::size_t textRecords = 3;
        ASSERT_EQ(records, 1 + textRecords + bookmarks.size());
        // Record 0 still counts the text records only.
        const std::size_t record0 = longAt(book, pdb::recordListPos);
        EXPECT_EQ(wordAt(book, record0 + pdb::docRecordCountPos), textRecords);
        for (std::size_t k = 0; k < records; ++k) {
            const std::size_t entry = pdb::recordListPos + 8 * k;
            EXPECT_EQ(static_cast<unsigned char>(book[entry + 4]), 0x41u) << k;
            EXPECT_EQ(static_cast<unsigned char>(book[entry + 5]), 0x6Fu) << k;
            EXPECT_EQ(wordAt(book, entry + 6), 0x8000u | k) << k;
        }
        const std::size_t first = 1 + textRecords;
        const std::string expectedNames[] = {"Chapitre I", "Un nom bien tro", ""};
        for (std::size_t b = 0; b < bookmarks.size(); ++b) {
            const std::size_t at = longAt(book, pdb::recordListPos + 8 * (first + b));
            const std::size_t end = first + b + 1 < records ? longAt(book, pdb::recordListPos + 8 * (first + b + 1)) : book.size();
            ASSERT_EQ(end - at, 20u);
            const std::string record = book.substr(at, 20);
            EXPECT_EQ(record.substr(0, 16), expectedNames[b] + std::string(16 - expectedNames[b].size(), '\0'));
            EXPECT_EQ(longAt(record, 16), bookmarks[b].offset);
        }
    }
}

TEST(BookWriter, ABookHoldsAtMost32768Records)
{
    // 32,765 text records: room for two bookmarks, whatever the compression.
    const std::size_t length = (0x8000 - 4) * 4096 + 10;
    EXPECT_EQ(bookmarkRoom(length, Compression::palmDoc), 32768u - 1 - (0x8000 - 3));
    EXPECT_EQ(bookmarkRoom(pdb::maxTextLength, Compression::none), 0u);
    EXPECT_EQ(bookmarkRoom(0, Compression::none), 32768u - 2);
    CollectingSink sink;
    const std::vector<Bookmark> many(5, Bookmark {"B", 1});
    writeBook(std::string(length, 'x'), {"L", 1, newYear2024, Compression::none}, many, sink, WorkerPool::shared());
    EXPECT_EQ(wordAt(sink.assembled(), pdb::recordCountPos), 0x8000u);
}
