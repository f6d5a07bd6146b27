// The one road to the disk: every book, compressed or not, goes out through
// a sink in parts; and back: a book's text comes in pieces.
#include "bookExtraction.h"
#include "bookReader.h"
#include "bookWriter.h"
#include "support/bookBytes.h"
#include "failure.h"
#include "pdbLayout.h"
#include "support/bigEndian.h"
#include "support/palmDocParser.h"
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
    const BookHeading plain {"L", 1, newYear2024, Compression::none};
    const BookHeading compressed {"L", 1, newYear2024, Compression::palmDoc};
    // 32,765 text records: room for two bookmarks, whatever the compression.
    const std::string text((0x8000 - 4) * 4096 + 10, 'x');
    EXPECT_EQ(bookmarkRoom(text, compressed), 32768u - 1 - (0x8000 - 3));
    EXPECT_EQ(bookmarkRoom(text, plain), 32768u - 1 - (0x8000 - 3));
    EXPECT_EQ(bookmarkRoom(std::string(pdb::maxTextLength, 'x'), plain), 0u);
    EXPECT_EQ(bookmarkRoom("", plain), 32768u - 2);
    CollectingSink sink;
    const std::vector<Bookmark> many(5, Bookmark {"B", 1});
    writeBook(text, plain, many, sink, WorkerPool::shared());
    EXPECT_EQ(wordAt(sink.assembled(), pdb::recordCountPos), 0x8000u);
}

namespace {

bool isContinuationByte(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// `piece` repeated after `lead`, as many times as `length` bytes hold.
std::string repeatedAfter(const std::string& lead, const std::string& piece, std::size_t length)
{
    std::string text = lead;
    text.reserve(length);
    while (text.size() + piece.size() <= length)
        text += piece;
    return text;
}

} // namespace

// Records of a UTF-8 book end on character boundaries, 4,093 to 4,096
// bytes each; a Windows-1252 book keeps 4,096 bytes a record, whatever the
// bytes. Read from the format's description, compressed records with the
// test's own parser.
TEST(BookWriter, Utf8RecordsEndOnCharacterBoundaries)
{
    struct Case {
        const char* name;
        std::string text;
    };
    const std::size_t length = 9 * 4096 + 123;
    const Case cases[] = {
        {"two-byte characters", repeatedAfter("", "é", length)},
        {"two-byte characters, shifted by one", repeatedAfter("a", "é", length)},
        {"three-byte characters", repeatedAfter("", "€", length)},
        {"three-byte characters, shifted by one", repeatedAfter("a", "€", length)},
        {"three-byte characters, shifted by two", repeatedAfter("ab", "€", length)},
        {"four-byte characters, shifted by one", repeatedAfter("a", "😀", length)},
        {"four-byte characters, shifted by two", repeatedAfter("ab", "😀", length)},
        {"four-byte characters, shifted by three", repeatedAfter("abc", "😀", length)},
        {"French words", repeatedAfter("", "L’été, où Noël brûlait déjà ; œuvre à côté.\n", length)},
        {"ASCII", repeatedAfter("", "plain words ", length)},
        {"two whole records", repeatedAfter("", "é", 2 * 4096)},
        {"a character across the first boundary, then little", repeatedAfter("a", "é", 4097)},
        {"less than a record", repeatedAfter("a", "€", 4000)},
        {"empty", ""},
    };
    for (const auto& [name, text] : cases) {
        for (const Compression compression : {Compression::none, Compression::palmDoc}) {
            for (const bool utf8 : {true, false}) {
                const BookHeading heading {"Livre", 1, newYear2024, compression, utf8};
                const std::string label = std::string(name) + (compression == Compression::none ? ", plain" : ", compressed") +
                                          (utf8 ? ", UTF-8" : ", Windows-1252");
                const std::string book = buildPDB(text, heading);
                const BookTextRecords records = textRecordsOf(book);
                EXPECT_EQ(records.declaredRecordSize, 4096u) << label;
                EXPECT_EQ(records.declaredLength, text.size()) << label;
                EXPECT_EQ(bookmarkRoom(text, heading), 0x8000 - wordAt(book, pdb::recordCountPos)) << label;
                std::string joined;
                for (std::size_t k = 0; k < records.records.size(); ++k) {
                    const std::string_view record = records.records[k];
                    const std::string label2 = label + ", record " + std::to_string(k + 1);
                    std::string part(record);
                    if (records.compressed) {
                        const ParsedRecord parsed = parsePalmDocRecord(record);
                        ASSERT_EQ(parsed.error, "") << label2;
                        part = parsed.text;
                    }
                    const bool last = k + 1 == records.records.size();
                    if (!last && utf8) {
                        EXPECT_GE(part.size(), 4093u) << label2;
                        EXPECT_LE(part.size(), 4096u) << label2;
                    } else if (!last) {
                        EXPECT_EQ(part.size(), 4096u) << label2;
                    } else {
                        // An uncompressed book ends with what is left after whole records, even nothing.
                        EXPECT_LT(part.size(), records.compressed ? 4097u : 4096u) << label2;
                        if (records.compressed) {
                            EXPECT_FALSE(part.empty()) << label2;
                        }
                    }
                    joined += part;
                    if (utf8 && joined.size() < text.size()) {
                        EXPECT_FALSE(isContinuationByte(text[joined.size()])) << label2 << " cuts a character";
                    }
                }
                EXPECT_TRUE(joined == text) << label;
                if (!utf8) {
                    // Windows-1252 books are as they always were: records of 4,096 bytes.
                    const std::size_t expected = compression == Compression::none ? text.size() / 4096 + 1 : (text.size() + 4095) / 4096;
                    EXPECT_EQ(records.records.size(), expected) << label;
                }
            }
        }
    }
}

// Near the largest text, the records of a UTF-8 text cut short before its
// characters may be too many: refused, saying how much of the text fits,
// and that much fits.
TEST(BookWriter, TooManyUtf8RecordsAreRefused)
{
    // Three-byte characters: every record holds 1,365 of them, 4,095 bytes.
    const std::string text = repeatedAfter("", "€", pdb::maxTextLength);
    const std::size_t fitting = 0x7FFF * 4095;
    for (const Compression compression : {Compression::none, Compression::palmDoc}) {
        const BookHeading heading {"L", 1, newYear2024, compression, true};
        CollectingSink sink;
        try {
            writeBook(text, heading, sink);
            ADD_FAILURE() << "a text of too many records was written";
        } catch (const TextTooLong& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Texte trop long pour un fichier PDB : " + std::to_string(fitting) + " caractères au plus");
        }
        EXPECT_TRUE(sink.parts.empty());
        EXPECT_EQ(bookmarkRoom(text, heading), 0u);
        EXPECT_EQ(bookmarkRoom(text.substr(0, fitting), heading), 0u);
        EXPECT_EQ(bookmarkRoom(text.substr(0, fitting - 4095), heading), 1u);
    }
    CollectingSink sink;
    writeBook(text.substr(0, fitting), {"L", 1, newYear2024, Compression::none, true}, sink);
    EXPECT_EQ(wordAt(sink.assembled(), pdb::recordCountPos), 0x8000u);
}
