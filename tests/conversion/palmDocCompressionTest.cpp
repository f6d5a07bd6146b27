// Compressed records and books: the decoder against records written by hand
// from the format's rules, the encoder against independent readers
// (txt2pdbdoc -d, calibre's PalmDOC reader and libmobi's mobitool).
#include "support/bookReading.h"
#include "errors.h"
#include "palmDocCompression.h"
#include "bookWriter.h"
#include "support/bookBytes.h"
#include "pdbLayout.h"
#include "transformer.h"
#include "support/bigEndian.h"
#include "support/fileSizeLimit.h"
#include "support/palmDocParser.h"
#include "support/recordingSink.h"
#include "support/tempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <vector>

using namespace std::chrono;
using namespace std::string_literals;

namespace {

const sys_days newYear2024 = year {2024} / January / 1;

std::string decompressed(std::string_view record, std::size_t limit = 4096)
{
    std::string out;
    palmDoc::decompressRecord(record, out, limit);
    return out;
}

std::string compressed(std::string_view record)
{
    std::string out;
    palmDoc::compressRecord(record, out);
    return out;
}

std::string everyByteValue(std::size_t length)
{
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(i * 7 % 256);
    return text;
}

std::string spacesBeforeEveryLetter(std::size_t length)
{
    std::string text;
    while (text.size() < length)
        for (int c = 0x40; c <= 0x7F && text.size() < length; ++c)
            text += " "s + static_cast<char>(c);
    return text.substr(0, length);
}

// French words with accents (Windows-1252) in random order: repeats at every
// distance, and bytes that need escaping.
std::string frenchText(std::size_t length, unsigned seed = 3)
{
    const char* words[] = {"le", "la", "forêt", "était", "très", "sombre", "où", "ça", "cœur", "déjà", "\n",
                           "Noël", "à", "l'été", "garçon", "maison", "chemin", "pierre", "blanche", "?", ","};
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
    std::string text;
    while (text.size() < length) {
        // The words are UTF-8 in this file: each accented letter becomes one
        // byte above 0x7F, as in Windows-1252.
        for (const unsigned char byte : std::string_view(words[pick(random)]))
            if (byte < 0x80 || byte >= 0xC0)
                text += static_cast<char>(byte < 0x80 ? byte : 0xE9);
        text += ' ';
    }
    text.resize(length);
    return text;
}

// Letters, blanks and accented letters (Windows-1252) at random: text that
// repeats little, where copies are short and rare.
std::string randomLetters(std::size_t length, unsigned seed = 5)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pick(0, 40);
    std::string text;
    while (text.size() < length) {
        const int p = pick(random);
        text += p < 26 ? static_cast<char>('a' + p) : p < 34 ? ' ' : static_cast<char>(0xE0 + p - 34);
    }
    return text;
}

} // namespace

TEST(PalmDocCompression, DecodesRecordsWrittenFromTheRules)
{
    struct Case {
        std::string record;
        std::string text;
    };
    const Case cases[] = {
        {"", ""},
        {"plain\x00\x09\x7F"s, "plain\x00\x09\x7F"s},
        {"\x02\xE9\x80"s, "\xE9\x80"s},
        {"\x08\x01\x02\x03\x04\x05\x06\x07\x08"s, "\x01\x02\x03\x04\x05\x06\x07\x08"s},
        {"\xE1\xC0\xFF"s, " a @ \x7F"s},
        // distance 3, length 3; then distance 1, length 10 (a run of one byte).
        {"abc\x80\x18"s, "abcabc"},
        {"x\x80\x0F"s, "xxxxxxxxxxx"},
        // distance 2047, length 3: the farthest reach.
        {std::string(2047, 'a') + "bcd" + "\xBF\xF8"s, std::string(2047, 'a') + "bcd" + std::string(3, 'a')},
        // An overlapping copy repeats what it has just written.
        {"ab\x80\x13"s, "abababab"},
        // Copies of ten from 8, 9, 15 and 16 back: the decoder moves them a
        // word at a time, the second word taking what the first just wrote.
        {"abcdefgh\x80\x47"s, "abcdefghabcdefghab"},
        {"abcdefghi\x80\x4F"s, "abcdefghiabcdefghia"},
        {"abcdefghijklmno\x80\x7F"s, "abcdefghijklmnoabcdefghij"},
        {"abcdefghijklmnop\x80\x87"s, "abcdefghijklmnopabcdefghij"},
        // A short raw run moved as a whole word: the bytes after it are the next steps'.
        {"\x02\xE9\x80" "abcdefgh"s, "\xE9\x80" "abcdefgh"s},
    };
    for (const auto& [record, text] : cases)
        EXPECT_EQ(decompressed(record), text) << testing::PrintToString(record);
}

TEST(PalmDocCompression, RefusesBrokenRecords)
{
    struct Case {
        std::string record;
        std::size_t limit;
        std::string reason;
    };
    const Case cases[] = {
        {"\x03" "ab"s, 4096, "suite d'octets bruts tronquée"},
        {"abc\x80"s, 4096, "référence arrière tronquée"},
        {"\x80\x08"s, 4096, "référence avant le début de l'enregistrement"},
        {"abc\x80\x20"s, 4096, "référence avant le début de l'enregistrement"},
        {"abc\x80\x00"s, 4096, "référence avant le début de l'enregistrement"},
        {"abcd", 3, "plus de 3 octets une fois décompressé"},
        {std::string(2049, '\xC1'), 4096, "plus de 4096 octets une fois décompressé"},
        {"a\x80\x0F\x80\x0F\x80\x0F"s, 25, "plus de 25 octets une fois décompressé"},
    };
    for (const auto& [record, limit, reason] : cases) {
        // What was there before stays, and nothing more.
        std::string out = "avant";
        try {
            palmDoc::decompressRecord(record, out, limit);
            ADD_FAILURE() << "accepted " << testing::PrintToString(record);
        } catch (const palmDoc::CorruptRecord& error) {
            EXPECT_EQ(error.what(), reason) << testing::PrintToString(record);
        }
        EXPECT_EQ(out, "avant") << testing::PrintToString(record);
    }
}

TEST(PalmDocCompression, RecordsRoundTripAndShrinkWhenTheyRepeat)
{
    struct Case {
        const char* name;
        std::string record;
        // The most the compressed record may take, in bytes.
        std::size_t atMost;
    };
    std::string allBytes;
    for (int b = 0; b < 256; ++b)
        allBytes += static_cast<char>(b);
    const Case cases[] = {
        {"empty", "", 0},
        {"one byte", "a", 1},
        {"one escaped byte", "\xE9", 2},
        {"every byte value once", allBytes, 256 + 256 / 8 + 8},
        {"every byte value, 4096 bytes", everyByteValue(4096), 4096},
        // Copies no longer than their distance take a few steps to reach ten bytes.
        {"one byte 4096 times", std::string(4096, 'z'), 4096 / 10 * 2 + 10},
        {"one escaped byte 4096 times", std::string(4096, '\xE9'), 4096 / 10 * 2 + 10},
        {"spaces before every letter", spacesBeforeEveryLetter(4096), 4096 / 2 + 4096 / 10},
        {"French words, 4095 bytes", frenchText(4095), 4095 * 6 / 10},
        {"French words, 4096 bytes", frenchText(4096), 4096 * 6 / 10},
        {"letters at random", randomLetters(4096), 4096 * 95 / 100},
        // Where copies are rare the compressor tries one earlier place only;
        // it must search deeply again once the text repeats: French words
        // then shrink to 35 % or less (to about 40 % with one place tried).
        {"letters at random, then French words", randomLetters(2048) + frenchText(2048),
         2048 * 95 / 100 + 2048 * 35 / 100},
    };
    for (const auto& [name, record, atMost] : cases) {
        const std::string packed = compressed(record);
        EXPECT_LE(packed.size(), atMost) << name;
        EXPECT_EQ(decompressed(packed), record) << name;
    }
}

TEST(PalmDocCompression, EscapedBytesShareOneRawRun)
{
    // Plain bytes between two bytes that need escaping read the same inside a
    // raw run, so one count byte serves them all: 04 E9 61 62 E8, then the
    // last byte on its own.
    EXPECT_EQ(compressed("\xE9" "ab\xE8" "c"), "\x04\xE9" "ab\xE8" "c");
    // Eight bytes at most in a run.
    EXPECT_EQ(compressed("\xE9" "abcdefg\xE8" "hi"), "\x01\xE9" "abcdefg\x01\xE8" "hi");
    // A last byte that needs escaping joins no run: it is a run of its own.
    EXPECT_EQ(compressed("\xE9" "ab\xE8"), "\x01\xE9" "ab\x01\xE8");
    EXPECT_EQ(compressed("\xE9"), "\x01\xE9");
}

namespace {

bool needsEscaping(unsigned char byte)
{
    return (byte >= 0x01 && byte <= 0x08) || byte >= 0x80;
}

// What readers need of a compressed record, read by the test's own parser:
// Okular's Mobipocket reader (Debian 12) drops a record's last step when it
// is a copy or a raw run, so the last step is a plain byte or a pair, or,
// when the last byte needs escaping, a raw run of that byte alone;
// LibreOffice's (libe-book) misreads a copy longer than its distance, so
// there is none; and the record gives `text` back.
void expectStepsEveryReaderReads(std::string_view text, std::string_view packed, const std::string& name)
{
    const ParsedRecord parsed = parsePalmDocRecord(packed);
    EXPECT_EQ(parsed.error, "") << name;
    EXPECT_TRUE(parsed.text == text) << name << ": the steps give another text";
    for (const PalmDocStep& step : parsed.steps) {
        if (step.kind == PalmDocStep::copy) {
            EXPECT_LE(step.length, step.distance) << name << ": a copy overlaps what it writes";
        }
    }
    if (text.empty()) {
        EXPECT_TRUE(parsed.steps.empty()) << name;
        return;
    }
    ASSERT_FALSE(parsed.steps.empty()) << name;
    const PalmDocStep last = parsed.steps.back();
    if (needsEscaping(static_cast<unsigned char>(text.back()))) {
        EXPECT_TRUE(last.kind == PalmDocStep::rawRun && last.length == 1)
            << name << ": the last byte is not a raw run of its own";
    } else {
        EXPECT_TRUE(last.kind == PalmDocStep::plain || last.kind == PalmDocStep::pair)
            << name << ": ends in a " << (last.kind == PalmDocStep::copy ? "copy" : "raw run");
    }
}

} // namespace

// Texts whose last bytes a plain compressor would write as a copy, as a raw
// run or within one, each cut at every length up to a few hundred bytes so
// that every kind of step meets the end.
TEST(PalmDocCompression, RecordsEndInAStepEveryReaderReads)
{
    struct Case {
        const char* name;
        std::string text;
    };
    std::string repeated;
    while (repeated.size() < 4096)
        repeated += "abcdefghij";
    std::string escapedThenPlain;
    while (escapedThenPlain.size() < 4096)
        escapedThenPlain += "\xE9" "ab\xE8" "c";
    std::string plainAfterCopies;
    while (plainAfterCopies.size() < 4096)
        plainAfterCopies += "une phrase qui revient, ";
    // UTF-8: every accented letter is two bytes that need escaping.
    std::string utf8Words;
    while (utf8Words.size() < 4096)
        utf8Words += "l’été où Noël, déjà ; cœur à côté ";
    std::string twoBytes;
    while (twoBytes.size() < 4096)
        twoBytes += "ab";
    const Case cases[] = {
        {"one text repeated: copies", repeated},
        {"escaped bytes with plain ones between: raw runs", escapedThenPlain},
        {"French words", frenchText(4096)},
        {"sentence repeated, with pairs", plainAfterCopies},
        {"every byte value", everyByteValue(4096)},
        {"spaces before every letter", spacesBeforeEveryLetter(4096)},
        {"one byte", std::string(4096, 'z')},
        {"letters at random", randomLetters(4096)},
        {"control bytes", std::string(4096, '\x03')},
        {"one escaped byte", std::string(4096, '\xE9')},
        {"two bytes in turn", twoBytes},
        {"UTF-8 words repeated", utf8Words},
        {"UTF-8 words shifted by one", utf8Words.substr(1)},
    };
    for (const auto& [name, text] : cases) {
        for (std::size_t length = 0; length <= 4096; length += length < 400 ? 1 : 367) {
            const std::string_view record = std::string_view(text).substr(0, length);
            const std::string packed = compressed(record);
            const std::string label = std::string(name) + ", " + std::to_string(length) + " bytes";
            expectStepsEveryReaderReads(record, packed, label);
            EXPECT_TRUE(decompressed(packed) == record) << label;
        }
    }
    // A copy that would reach the end stops short of the pair that ends the record,
    EXPECT_EQ(compressed("abcdefghij" "abcdefghi" " Z"), "abcdefghij\x80\x56\xDA");
    // or of the last byte that needs escaping: abc, E9, copy 3 from 4 back, E9 alone.
    EXPECT_EQ(compressed("abc\xE9" "abc\xE9"), "abc\x01\xE9\x80\x20\x01\xE9");
    // A run of one byte copies no more than the distance back: zzzz, 4 from 4
    // back, zzz (the last two bytes start no copy).
    EXPECT_EQ(compressed(std::string(11, 'z')), "zzzz\x80\x21zzz");
}

TEST(PalmDocCompression, RefusesRecordsLongerThan4096Bytes)
{
    EXPECT_THROW(compressed(std::string(4097, 'a')), std::invalid_argument);
}

// The layout of a compressed book, for texts around the record size.
class CompressedBookLayout : public testing::TestWithParam<std::size_t> {};

TEST_P(CompressedBookLayout, RecordsFollowTheirCompressedSizes)
{
    const std::size_t length = GetParam();
    const std::string text = frenchText(length);
    const std::string book = buildPDB(text, "Livre", 1, newYear2024, Compression::palmDoc);
    const std::string plain = buildPDB(text, "Livre", 1, newYear2024);

    const std::size_t textRecords = (length + 4095) / 4096;
    const std::size_t records = textRecords + 1;
    ASSERT_EQ(wordAt(book, pdb::recordCountPos), records);
    // Everything before the record list is as in an uncompressed book.
    EXPECT_EQ(book.substr(0, pdb::recordCountPos), plain.substr(0, pdb::recordCountPos));

    const std::size_t docHeader = 80 + 8 * records;
    EXPECT_EQ(longAt(book, pdb::recordListPos), docHeader);
    EXPECT_EQ(wordAt(book, docHeader + pdb::docCompressionPos), 2u);
    EXPECT_EQ(wordAt(book, docHeader + pdb::docReservedPos), 0u);
    EXPECT_EQ(longAt(book, docHeader + pdb::docTextLengthPos), length);
    EXPECT_EQ(wordAt(book, docHeader + pdb::docRecordCountPos), textRecords);
    EXPECT_EQ(wordAt(book, docHeader + pdb::docRecordSizePos), 4096u);
    EXPECT_EQ(longAt(book, docHeader + pdb::docReadingPositionPos), 0u);

    std::string joined;
    for (std::size_t k = 0; k < records; ++k) {
        const std::size_t entry = pdb::recordListPos + k * pdb::entrySize;
        EXPECT_EQ(static_cast<unsigned char>(book[entry + pdb::entryAttributesPos]), 0x41);
        EXPECT_EQ(static_cast<unsigned char>(book[entry + pdb::entryUniqueIdPos]), 0x6F);
        EXPECT_EQ(wordAt(book, entry + pdb::entryUniqueIdPos + 1), 0x8000 | k);
        if (k == 0)
            continue;
        const std::size_t start = longAt(book, entry);
        const std::size_t end = k + 1 < records ? longAt(book, entry + pdb::entrySize) : book.size();
        ASSERT_LT(start, end) << "record " << k << " is empty";
        const std::string record = decompressed(std::string_view(book).substr(start, end - start));
        EXPECT_EQ(record.size(), k + 1 < records ? 4096 : length - (k - 1) * 4096) << "record " << k;
        joined += record;
    }
    EXPECT_EQ(joined, text);
}

INSTANTIATE_TEST_SUITE_P(Edges, CompressedBookLayout, testing::Values(0, 1, 4095, 4096, 4097, 3 * 4096 + 5));

TEST(CompressedBook, EmptyTextIsRecordZeroAlone)
{
    const std::string book = buildPDB("", "Vide", 1, newYear2024, Compression::palmDoc);
    EXPECT_EQ(book.size(), 78u + 8 + 2 + 16);
    EXPECT_EQ(wordAt(book, pdb::recordCountPos), 1u);
    EXPECT_EQ(wordAt(book, 88 + pdb::docRecordCountPos), 0u);
}

TEST(CompressedBook, NoLargerThanTxt2pdbdocsBookOfTheSameText)
{
    const std::string peers = std::string(TVP_TEST_DATA) + "/peers/";
    const std::string text = readFile(peers + "conte.txt");
    const std::string theirs = readFile(peers + "conte-txt2pdbdoc.pdb");
    const std::string ours = buildPDB(text, "Conte", 1, newYear2024, Compression::palmDoc);
    EXPECT_LE(ours.size(), theirs.size());
    EXPECT_LT(ours.size(), text.size() / 2);
}

TEST(CompressedBook, LargestTextStillFits)
{
    const std::string text = frenchText(pdb::maxTextLength, 9);
    const std::string image = buildPDB(text, "L", 1, newYear2024, Compression::palmDoc);
    EXPECT_EQ(wordAt(image, pdb::recordCountPos), 0x7FFFu + 1);
    EXPECT_EQ(longAt(image, 78 + 8 * 0x8000 + 2 + pdb::docTextLengthPos), pdb::maxTextLength);
    EXPECT_THROW(buildPDB(text + "x", "L", 1, newYear2024, Compression::palmDoc), TextTooLong);
}

namespace {

// The text Debian's txt2pdbdoc reads from `book` (it must be installed).
std::string textByTxt2pdbdoc(const std::string& book)
{
    TempDir dir;
    const std::string command = "txt2pdbdoc -d '" + book + "' '" + dir / "lu.txt" + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readFile(dir / "lu.txt");
}

} // namespace

TEST(CompressedBook, ConversionWritesItAndCountsItsBytes)
{
    TempDir dir;
    // Lines end in LF once read, the last one too.
    std::string source = frenchText(3 * 4096 + 100, 5);
    source.back() = '\n';
    std::string crlf;
    for (const char c : source)
        crlf += c == '\n' ? "\r\n"s : std::string(1, c);
    writeFile(dir / "conte.txt", crlf);

    RecordingSink sink;
    ConversionOptions options;
    options.compress = true;
    const ConversionResult result = transformer(dir / "conte.txt", "Conte", dir.path(), sink, options);

    const std::string book = readFile(dir / "Conte.pdb");
    ASSERT_EQ(sink.messages.size(), 3u);
    EXPECT_EQ(sink.messages[0], std::to_string(source.size()) + " caractères lus.");
    EXPECT_EQ(sink.messages[1], std::to_string(book.size()) + " caractères écris.");
    EXPECT_EQ(result.textLength, source.size());
    EXPECT_EQ(result.bookSize, book.size());
    EXPECT_LT(book.size(), source.size() / 2);
    EXPECT_EQ(wordAt(book, 78 + 8 * 5 + 2 + pdb::docCompressionPos), 2u);

    if (std::system("command -v txt2pdbdoc >/dev/null") != 0)
        GTEST_SKIP() << "txt2pdbdoc is missing: the book was not read back by it";
    EXPECT_TRUE(textByTxt2pdbdoc(dir / "Conte.pdb") == source) << "txt2pdbdoc read another text";
}

// Books whose records meet their ends in copies, runs and pairs, in both
// encodings: read with the test's own parser, each record ends in a step
// every reader reads, holds no overlapping copy and, in a UTF-8 book, ends
// on a character boundary; the records give the text back, and txt2pdbdoc
// reads it too.
TEST(CompressedBook, EveryRecordEndsInAStepEveryReaderReads)
{
    std::string repeated;
    while (repeated.size() < 5 * 4096)
        repeated += "Il revient, il revient encore ; ";
    std::string escaped;
    while (escaped.size() < 5 * 4096)
        escaped += "\xE9t\xE9 \xE0 ";
    std::string utf8Words;
    while (utf8Words.size() < 9 * 4096)
        utf8Words += "L’été où Noël brûlait déjà, le cœur à côté — « ça » ; ";
    std::string euros;
    while (euros.size() < 5 * 4096)
        euros += "€€ 😀 ";
    struct Case {
        const char* name;
        std::string text;
        bool utf8;
    };
    const Case cases[] = {
        {"sentence repeated", repeated, false},
        {"sentence shifted by one", repeated.substr(1), false},
        {"sentence shifted by two", repeated.substr(2), false},
        {"accents every other byte", escaped, false},
        {"accents, shifted", escaped.substr(3), false},
        {"French words", frenchText(7 * 4096 + 11, 12), false},
        {"UTF-8 words", utf8Words, true},
        {"UTF-8 words, shifted", utf8Words.substr(5), true},
        {"three- and four-byte characters", euros, true},
        {"three- and four-byte characters, shifted", euros.substr(3), true},
    };
    TempDir dir;
    const bool haveTxt2pdbdoc = std::system("command -v txt2pdbdoc >/dev/null") == 0;
    for (const auto& [name, text, utf8] : cases) {
        const std::string book = buildPDB(text, {"Livre", 1, newYear2024, Compression::palmDoc, utf8});
        const BookTextRecords records = textRecordsOf(book);
        ASSERT_TRUE(records.compressed) << name;
        std::string joined;
        for (std::size_t k = 0; k < records.records.size(); ++k) {
            const std::string label = std::string(name) + ", record " + std::to_string(k + 1);
            const std::string_view packed = records.records[k];
            const ParsedRecord parsed = parsePalmDocRecord(packed);
            expectStepsEveryReaderReads(std::string_view(text).substr(joined.size(), parsed.text.size()), packed, label);
            joined += parsed.text;
            if (joined.size() == text.size())
                continue;
            if (utf8) {
                EXPECT_GE(parsed.text.size(), 4093u) << label;
                EXPECT_FALSE((static_cast<unsigned char>(text[joined.size()]) & 0xC0) == 0x80)
                    << label << " ends within a character";
            } else {
                EXPECT_EQ(parsed.text.size(), 4096u) << label;
            }
        }
        EXPECT_TRUE(joined == text) << name;
        if (!haveTxt2pdbdoc)
            continue;
        writeFile(dir / "livre.pdb", book);
        EXPECT_TRUE(textByTxt2pdbdoc(dir / "livre.pdb") == text) << name << ": txt2pdbdoc read another text";
    }
    if (!haveTxt2pdbdoc)
        GTEST_SKIP() << "txt2pdbdoc is missing: the books were not read back by it";
}

// A book of many batches goes to its file as the cores make it: the file
// must be the book built whole, and read back by an independent reader. A
// write that fails halfway leaves the old book and nothing else.
TEST(CompressedBook, ALargeBookIsWrittenAsItIsMade)
{
    TempDir dir;
    const std::string source = frenchText(64 * 4096 * 5 + 777, 9) + "\n";
    writeFile(dir / "grand.txt", source);
    writeFile(dir / "Grand.pdb", "previous book");
    RecordingSink sink;
    ConversionOptions options;
    options.compress = true;
    options.today = [] { return sys_days {year {2024} / January / 1}; };
    {
        const FileSizeLimit small(64 << 10);
        EXPECT_THROW(transformer(dir / "grand.txt", "Grand", dir.path(), sink, options), SystemFailure);
    }
    EXPECT_EQ(readFile(dir / "Grand.pdb"), "previous book");
    EXPECT_EQ(entryCount(dir.path()), 2u);

    transformer(dir / "grand.txt", "Grand", dir.path(), sink, options);
    const std::string book = readFile(dir / "Grand.pdb");
    EXPECT_TRUE(book == buildPDB(source, "Grand", conversionRecordAttribute, options.today(), Compression::palmDoc));
    if (std::system("command -v txt2pdbdoc >/dev/null") != 0)
        GTEST_SKIP() << "txt2pdbdoc is missing: the book was not read back by it";
    EXPECT_TRUE(textByTxt2pdbdoc(dir / "Grand.pdb") == source) << "txt2pdbdoc read another text";
}

// A write that fails ends the book there: no later part is offered, though
// the other cores may have batches ready.
TEST(CompressedBook, NothingIsWrittenAfterAFailedWrite)
{
    const std::string text = frenchText(64 * 4096 * 8, 4);
    class FullDisk : public BookSink {
    public:
        void write(std::size_t, std::string_view) override
        {
            ++calls;
            throw SystemFailure(ENOSPC, FileOperation::write, "");
        }
        int calls = 0;
    };
    for (int round = 0; round < 20; ++round) {
        FullDisk sink;
        EXPECT_THROW(writeBook(text, {"Livre", conversionRecordAttribute, sys_days {year {2024} / 1 / 1}, Compression::palmDoc}, sink),
                     SystemFailure);
        ASSERT_EQ(sink.calls, 1) << "round " << round;
    }
}

// Compressed books read back by four readers: ours and three independent ones.
namespace {

struct Reader {
    const char* name;
    const char* tool; // a command that must exist, or nullptr
    // The shell command that writes the text of `book` to `out`.
    std::string (*command)(const std::string& book, const std::string& out);
    // libmobi has no text to give for a book without text records.
    bool readsEmptyBooks = true;

    friend void PrintTo(const Reader& reader, std::ostream* out) { *out << reader.name; }
};

std::string calibreScript()
{
    return std::string(TVP_TOOLS_DIR) + "/calibreDecode.py";
}

const Reader readers[] = {
    {"ours", nullptr, nullptr},
    {"txt2pdbdoc", "txt2pdbdoc",
     [](const std::string& book, const std::string& out) { return "txt2pdbdoc -d '" + book + "' '" + out + "'"; }},
    {"calibre", "calibre-debug",
     [](const std::string& book, const std::string& out) {
         return "calibre-debug -e '" + calibreScript() + "' '" + book + "' '" + out + "' >/dev/null 2>&1";
     }},
    {"libmobi", "mobitool",
     [](const std::string& book, const std::string& out) {
         // mobitool writes BOOK.rawml into the folder given.
         const std::string folder = out.substr(0, out.rfind('/'));
         const std::string base = book.substr(book.rfind('/') + 1);
         const std::string rawml = folder + "/" + base.substr(0, base.rfind('.')) + ".rawml";
         return "mobitool -d -o '" + folder + "' '" + book + "' >/dev/null && mv '" + rawml + "' '" + out + "'";
     },
     false},
};

} // namespace

class CompressedBookReadBack : public testing::TestWithParam<Reader> {};

TEST_P(CompressedBookReadBack, GivesTheTextBack)
{
    const Reader& reader = GetParam();
    if (reader.tool && std::system(("command -v "s + reader.tool + " >/dev/null").c_str()) != 0)
        GTEST_SKIP() << reader.tool << " is missing: this independent reader was not checked";

    std::string manyRecords;
    for (unsigned seed = 0; manyRecords.size() < 600 * 4096; ++seed)
        manyRecords += frenchText(4096 * 7 + seed, seed);
    std::string utf8Words;
    while (utf8Words.size() < 5 * 4096 + 7)
        utf8Words += "L’été où Noël brûlait déjà, le cœur à côté — « ça » ; € 😀 ";
    struct Case {
        const char* name;
        std::string text;
        bool utf8 = false;
    };
    const Case cases[] = {
        {"empty", ""},
        {"one byte", "a"},
        {"4095 bytes", frenchText(4095)},
        {"4096 bytes", frenchText(4096)},
        {"4097 bytes", frenchText(4097)},
        {"long runs of one byte", std::string(5000, ' ') + std::string(9000, 'e') + std::string(4100, '\xE9')},
        {"every byte value", everyByteValue(3 * 4096 + 17)},
        {"spaces before every letter", spacesBeforeEveryLetter(2 * 4096 + 3)},
        {"several batches of records", manyRecords},
        {"letters at random between French words",
         randomLetters(3 * 4096 + 100) + frenchText(2 * 4096, 7) + randomLetters(4096 + 5, 8)},
        // Records cut short before characters.
        {"UTF-8 words", utf8Words, true},
        {"UTF-8 words, shifted", utf8Words.substr(1), true},
    };
    TempDir dir;
    for (const auto& [name, text, utf8] : cases) {
        if (text.empty() && !reader.readsEmptyBooks)
            continue;
        const std::string book = dir / "livre.pdb";
        const std::string image = buildPDB(text, {"Livre", 1, newYear2024, Compression::palmDoc, utf8});
        writeFile(book, image);
        if (!reader.command) {
            const std::string read = readPalmDocFile(book).text;
            EXPECT_TRUE(read == text) << name << ": " << read.size() << " bytes read for " << text.size();
            continue;
        }
        const std::string out = dir / "livre.txt";
        std::remove(out.c_str());
        const std::string command = reader.command(book, out);
        ASSERT_EQ(std::system(command.c_str()), 0) << name << ": " << command;
        const std::string read = readFile(out);
        EXPECT_TRUE(read == text) << name << ": " << read.size() << " bytes read for " << text.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, CompressedBookReadBack, testing::ValuesIn(readers),
                         [](const auto& info) { return std::string(info.param.name); });
