// Reading books back: books other programs wrote, our own, and damaged ones.
#include "errors.h"
#include "support/bookReading.h"
#include "bookWriter.h"
#include "support/bookBytes.h"
#include "bigEndian.h"
#include "pdbLayout.h"
#include "support/bigEndian.h"
#include "support/tempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <chrono>
#include <unistd.h>
#include <fcntl.h>

using namespace std::string_literals;

namespace {

// Reads a book or a text made by another program, kept in the peers folder under TVP_TEST_DATA.
std::string peer(const std::string& name)
{
    return readFile(std::string(TVP_TEST_DATA) + "/peers/" + name);
}

// Overwrites four bytes at offset with value, most significant byte first; the bytes must already
// be there, as they are in handMadeBook's pre-sized buffer.
void putLong(std::string& bytes, std::size_t offset, std::uint32_t value)
{
    const auto be = longToBE(value);
    bytes.replace(offset, 4, reinterpret_cast<const char*>(be.data()), 4);
}

void putWord(std::string& bytes, std::size_t offset, unsigned value)
{
    const auto be = wordToBE(value);
    bytes.replace(offset, 2, reinterpret_cast<const char*>(be.data()), 2);
}

// Entries follow one another from recordListPos, so entry 2 starts two entry sizes after entry 0.
std::size_t entryOffset(std::size_t k)
{
    return pdb::recordListPos + k * pdb::entrySize;
}

// A book laid out by hand: record 0 with `compression`, then `records` as they
// are, each counted as a text record.
std::string handMadeBook(unsigned compression, const std::vector<std::string>& records, std::uint32_t textLength)
{
    const std::size_t count = records.size() + 1;
    // The header takes 78 bytes, then 8 per record entry, then 2 spare bytes; one text record
    // gives two entries and 96 bytes, all NUL until filled.
    std::string book(78 + 8 * count + 2, '\0');
    book.replace(0, 4, "Main");
    // Type TEXt, then creator TEST, eight bytes together.
    book.replace(pdb::typePos, 8, "TEXtTEST");
    putWord(book, pdb::recordCountPos, static_cast<unsigned>(count));
    // Record 0 is this 16-byte header, with its fields at the pdb::doc positions.
    std::string docHeader(16, '\0');
    putWord(docHeader, pdb::docCompressionPos, compression);
    putLong(docHeader, pdb::docTextLengthPos, textLength);
    putWord(docHeader, pdb::docRecordCountPos, static_cast<unsigned>(records.size()));
    putWord(docHeader, pdb::docRecordSizePos, 4096);
    // Record 0 begins right after the list, at the book's size before docHeader is appended; each
    // text record likewise begins where the book ends so far.
    putLong(book, entryOffset(0), static_cast<std::uint32_t>(book.size()));
    book += docHeader;
    for (std::size_t k = 0; k < records.size(); ++k) {
        putLong(book, entryOffset(k + 1), static_cast<std::uint32_t>(book.size()));
        book += records[k];
    }
    return book;
}

} // namespace

TEST(BookReader, ReadsBooksOtherProgramsWrote)
{
    struct Case {
        const char* book;
        const char* text;
        const char* name;
        std::optional<std::uint32_t> declared;
    };
    const Case cases[] = {
        {"conte-txt2pdbdoc.pdb", "conte.txt", "Conte", std::nullopt},
        {"conte-txt2pdbdoc-plain.pdb", "conte.txt", "Conte", std::nullopt},
        {"octets-txt2pdbdoc.pdb", "octets.txt", "Octets", std::nullopt},
        {"conte-calibre.pdb", "conte-calibre.txt", "conte", std::nullopt},
        // Short records in the middle, and a length that counts bytes it dropped.
        {"dos-txt2pdbdoc.pdb", "dos-txt2pdbdoc.txt", "Dos", 9190},
    };
    for (const auto& [bookFile, textFile, name, declared] : cases) {
        // declared stays nullopt when the stored length agrees with the text read; the DOS book's
        // 9,190 differs from its text, so it is reported.
        const BookContents book = readPalmDocBook(peer(bookFile));
        EXPECT_EQ(book.text, peer(textFile)) << bookFile;
        EXPECT_EQ(book.name, name) << bookFile;
        EXPECT_EQ(book.declaredTextLength, declared) << bookFile;
    }
}

TEST(BookReader, ReadsOurUncompressedBooks)
{
    const BookContents reference = readPalmDocBook(referenceBook());
    EXPECT_EQ(reference.name, "Essai");
    EXPECT_EQ(reference.text, "Bonjour\n");
    EXPECT_EQ(reference.declaredTextLength, std::nullopt);

    // A whole number of records ends with an empty one, which is no damage.
    const std::string text(2 * 4096, 'k');
    const BookContents full = readPalmDocBook(buildPDB(text, "Plein", 1, std::chrono::sys_days {}));
    EXPECT_EQ(full.text, text);
    // nullopt, because the declared length agrees with the 8,192 bytes read back and the empty
    // last record adds none.
    EXPECT_EQ(full.declaredTextLength, std::nullopt);
}

TEST(BookReader, NameStopsAtItsFirstNulOr32Bytes)
{
    std::string book = handMadeBook(1, {"abc"}, 3);
    // 32 N's cover the whole name field, including the Main written by handMadeBook, with no NUL
    // to end them.
    book.replace(0, 32, std::string(32, 'N'));
    EXPECT_EQ(readPalmDocBook(book).name, std::string(32, 'N'));
    // A NUL after two bytes ends the name there, and whatever follows it is dropped.
    book.replace(0, 6, "ab\0cd\0"s);
    EXPECT_EQ(readPalmDocBook(book).name, "ab");
}

TEST(BookReader, IgnoresRecordsAfterTheTextAndTakesAnyCreator)
{
    // A bookmark record after the text, as readers add them.
    std::string book = handMadeBook(2, {"\xE2\xE3"s, "\x08not text"s}, 4);
    // Record 0 now counts one text record, so the second record is left out of the text.
    putWord(book, longAt(book, entryOffset(0)) + pdb::docRecordCountPos, 1);
    const BookContents contents = readPalmDocBook(book);
    // The two compressed bytes give the four bytes declared, so no disagreement is reported.
    EXPECT_EQ(contents.text, " b c");
    EXPECT_EQ(contents.declaredTextLength, std::nullopt);
}

TEST(BookReader, ReportsATextLengthThatDisagrees)
{
    // Zero, too short, too long and the largest 32-bit value: the text always comes from the
    // records, whatever the header says, and the header's figure is only passed on.
    for (const std::uint32_t declared : {0u, 2u, 4096u, 0xFFFFFFFFu}) {
        const BookContents book = readPalmDocBook(handMadeBook(1, {"abc"}, declared));
        EXPECT_EQ(book.text, "abc");
        EXPECT_EQ(book.declaredTextLength, declared);
    }
}

TEST(BookReader, AcceptsRecordsUpTo4096BytesAnywhere)
{
    // The declared 4,099 is 2 + 4,096 + 0 + 1, the sum of the records; a full record in the middle
    // and an empty one are both accepted.
    const std::string book = handMadeBook(1, {"ab", std::string(4096, 'c'), "", "d"}, 4099);
    EXPECT_EQ(readPalmDocBook(book).text, "ab" + std::string(4096, 'c') + "d");
}

TEST(BookReader, RefusesFilesThatAreNotPalmDocBooks)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    std::string pilot = peer("conte-txt2pdbdoc.pdb");
    // Bytes that cannot be printed show as question marks in the refusal, as the expected message
    // has it.
    pilot.replace(pdb::typePos, 4, "\x01\x02zz"s);
    // 77 bytes is one short of the 78-byte header, so the file is too short to hold a type.
    const Case cases[] = {
        {"a MOBI book", peer("conte-calibre.mobi"), "Ce fichier n'est pas un livre PalmDOC (type « BOOK »)"},
        {"an odd type", pilot, "Ce fichier n'est pas un livre PalmDOC (type « ??zz »)"},
        {"an empty file", "", "Ce fichier n'est pas un livre PalmDOC (fichier trop court)"},
        {"77 bytes", peer("conte-txt2pdbdoc.pdb").substr(0, 77),
         "Ce fichier n'est pas un livre PalmDOC (fichier trop court)"},
        {"a text file", peer("conte.txt"), "Ce fichier n'est pas un livre PalmDOC (type « ?il  »)"},
    };
    // Each case must throw NotPalmDocBook; a damaged-book error or any other exception would
    // escape and fail the test.
    for (const auto& [name, bytes, message] : cases) {
        try {
            readPalmDocBook(bytes);
            ADD_FAILURE() << name << " was read";
        } catch (const NotPalmDocBook& error) {
            EXPECT_EQ(error.what(), message) << name;
        }
    }
}

TEST(BookReader, RefusesDamagedBooksWithTheirReason)
{
    const std::string good = peer("conte-txt2pdbdoc.pdb"); // five records
    // This is the offset of record 1; cutting 10 bytes past it leaves record 2 starting beyond the
    // end.
    const std::size_t record1 = longAt(good, entryOffset(1));
    struct Case {
        const char* name;
        std::function<std::string()> make;
        std::string reason;
    };
    // For the cut list, 78 + 8 * 4 bytes hold four of the five entries. 0xFFFF records would need
    // 78 + 8 * 65,535 bytes. Record 3 moved one byte before record 2 is out of order. Offset 80
    // lies inside the list, which runs to 78 + 8 * 5. Record 1 starting 15 bytes after record 0
    // leaves record 0 one byte short of its 16-byte header. The 4,097-byte record is the second
    // text record, so the reason names record 2.
    const Case cases[] = {
        {"no record", [&] { auto b = good; putWord(b, pdb::recordCountPos, 0); return b; }, "aucun enregistrement"},
        {"record list cut short", [&] { return good.substr(0, 78 + 8 * 4); }, "liste des enregistrements tronquée"},
        {"more records than the list holds",
         [&] { auto b = good; putWord(b, pdb::recordCountPos, 0xFFFF); return b; },
         "liste des enregistrements tronquée"},
        {"file cut in the middle", [&] { return good.substr(0, record1 + 10); },
         "enregistrement 2 au-delà de la fin du fichier"},
        {"offset past the end",
         [&] { auto b = good; putLong(b, entryOffset(4), static_cast<std::uint32_t>(b.size() + 1)); return b; },
         "enregistrement 4 au-delà de la fin du fichier"},
        {"offset far past the end", [&] { auto b = good; putLong(b, entryOffset(1), 0xFFFFFFF0); return b; },
         "enregistrement 1 au-delà de la fin du fichier"},
        {"offsets out of order",
         [&] { auto b = good; putLong(b, entryOffset(3), longAt(b, entryOffset(2)) - 1); return b; },
         "enregistrements dans le désordre"},
        {"record inside the record list", [&] { auto b = good; putLong(b, entryOffset(0), 80); return b; },
         "enregistrement 0 placé dans la liste des enregistrements"},
        {"record 0 too short",
         [&] { auto b = good; putLong(b, entryOffset(1), longAt(b, entryOffset(0)) + 15); return b; },
         "enregistrement 0 trop court"},
        {"unknown compression", [&] { return handMadeBook(17480, {"abc"}, 3); }, "compression 17480 inconnue"},
        {"more text records than records", [&] {
             auto b = handMadeBook(1, {"abc"}, 3);
             // Announces two text records where the book holds one.
             putWord(b, longAt(b, entryOffset(0)) + pdb::docRecordCountPos, 2);
             return b;
         },
         "2 enregistrements de texte annoncés, 1 présents"},
        {"uncompressed record of 4097 bytes", [&] { return handMadeBook(1, {"a", std::string(4097, 'b')}, 4098); },
         "enregistrement 2 : plus de 4096 octets"},
        {"record decompressing to 4098 bytes", [&] { return handMadeBook(2, {std::string(2049, '\xE1')}, 4098); },
         "enregistrement 1 : plus de 4096 octets une fois décompressé"},
        {"runs of copies past 4096 bytes",
         [&] {
             std::string copies = "a";
             for (int i = 0; i < 410; ++i)
                 copies += "\x80\x0F";
             // Record 1 is fine, so the reason must name record 2, whose copies run past the
             // limit.
             return handMadeBook(2, {"ok", copies}, 4102);
         },
         "enregistrement 2 : plus de 4096 octets une fois décompressé"},
        {"reference before the record's start", [&] { return handMadeBook(2, {"abc", "de\x80\x20"s}, 8); },
         "enregistrement 2 : référence avant le début de l'enregistrement"},
        {"raw run cut by the record's end", [&] { return handMadeBook(2, {"\x05" "abc"s}, 5); },
         "enregistrement 1 : suite d'octets bruts tronquée"},
    };
    // Any exception other than DamagedBook escapes the catch and fails the test, so the error's
    // type is checked too.
    for (const auto& [name, make, reason] : cases) {
        try {
            readPalmDocBook(make());
            ADD_FAILURE() << name << " was read";
        } catch (const DamagedBook& error) {
            EXPECT_EQ(error.what(), "Livre PalmDOC endommagé : " + reason) << name;
        }
    }
}

TEST(BookReader, EveryTruncationOfABookIsRefusedOrReadCleanly)
{
    // However a download is cut short, the reader ends with one of its own errors.
    const std::string good = peer("conte-calibre.pdb");
    // Tries every prefix, from the empty file to one byte short of the whole book.
    for (std::size_t length = 0; length < good.size(); ++length) {
        try {
            const BookContents book = readPalmDocBook(good.substr(0, length));
            // A prefix read without error may give no more than 4 * 4096 = 16,384 bytes of text.
            EXPECT_LE(book.text.size(), 4 * 4096u) << length;
        } catch (const NotPalmDocBook&) {
            // Only a prefix shorter than the 78-byte header may be called not a PalmDoc book; past
            // that point the type is there, so a cut file counts as damaged instead.
            EXPECT_LT(length, 78u);
        } catch (const DamagedBook&) {
        }
    }
}

TEST(BookReader, FileErrorsUseTheProgramsCodes)
{
    TempDir dir;
    try {
        readPalmDocFile(dir / "absent.pdb");
        ADD_FAILURE() << "a missing file was read";
    } catch (const SystemFailure& error) {
        // A missing file and a directory must give two different codes, taken from the
        // SystemFailure.
        EXPECT_EQ(inOutErrorCode(error), 2);
    }
    try {
        readPalmDocFile(dir.path());
        ADD_FAILURE() << "a directory was read";
    } catch (const SystemFailure& error) {
        EXPECT_EQ(inOutErrorCode(error), 5);
    }
    writeFile(dir / "livre.pdb", peer("conte-txt2pdbdoc.pdb"));
    // The same call on a real copy reads it whole, so the failures above come from the files
    // alone.
    EXPECT_EQ(readPalmDocFile(dir / "livre.pdb").text, peer("conte.txt"));
}

// A book that another program cuts while it is read is refused with a
// reason, once the records read before the cut are given; it never ends
// the program.
TEST(BookReader, ABookShortenedBetweenTwoReadsIsRefused)
{
    // Far more record batches than are read ahead of the one given.
    std::string text;
    // Grows the text until it reaches 8 MiB, 8,388,608 bytes; the scattered numbers keep
    // neighbouring lines different.
    for (std::size_t line = 0; text.size() < (8u << 20); ++line)
        text += "ligne " + std::to_string(line * 7919 % 100003) + " du livre\n";
    for (const Compression compression : {Compression::none, Compression::palmDoc}) {
        SCOPED_TRACE(compression == Compression::none ? "uncompressed" : "compressed");
        TempDir dir;
        const std::string path = dir / "livre.pdb";
        const std::string book = buildPDB(text, "Livre", 1, std::chrono::sys_days {}, compression);
        writeFile(path, book);
        // The layout is read before the cut, so it still promises every record of the full book.
        const BookFile file(path);
        const BookLayout layout = readBookLayout(file);
        std::string read;
        try {
            forEachTextPiece(file, layout, [&](std::string_view piece) {
                if (read.empty()) {
                    // Halves the file on disk as the first piece arrives, while the read goes on
                    // with the layout taken before the cut.
                    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(book.size() / 2)), 0);
                }
                read += piece;
            });
            ADD_FAILURE() << "a shortened book was read";
        } catch (const BookShortened& error) {
            EXPECT_STREQ(error.what(), "le livre a raccourci pendant sa lecture");
        }
        // Something was given before the refusal: less than the whole text, and exactly a prefix
        // of it.
        EXPECT_GT(read.size(), 0u);
        EXPECT_LT(read.size(), text.size());
        EXPECT_EQ(read, text.substr(0, read.size()));
    }
}

TEST(BookReader, AnEndlessDeviceIsRefusedOnceItsHeaderIsIn)
{
    try {
        readPalmDocFile("/dev/zero");
        ADD_FAILURE() << "/dev/zero was read";
    } catch (const NotPalmDocBook& error) {
        // The header read from an endless run of zeros holds no readable type; the test only ends
        // if the reader stops after that header instead of reading on.
        EXPECT_EQ(error.what(), std::string("Ce fichier n'est pas un livre PalmDOC (type « ???? »)"));
    }
}
