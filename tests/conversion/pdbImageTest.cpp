/*
 * Checks the byte image that buildPDB makes from a text, a name, a record attribute and a date.
 * One test pins the exact 120 bytes for a short text. The others cover how the text is cut into
 * 4096-byte records after one header record, the record list's offsets, attributes and unique ids,
 * the name field, the dates and the largest text accepted. Fields are read back at the pdb layout
 * positions with wordAt and longAt, so the layout constants and the writer are checked together,
 * along with the big-endian encoders.
 */
#include "errors.h"
#include "bookWriter.h"
#include "support/bookBytes.h"
#include "bigEndian.h"
#include "pdbLayout.h"
#include "support/bigEndian.h"
#include "support/hex.h"
#include "support/tempDir.h"

#include <gtest/gtest.h>

using namespace std::chrono;
using namespace std::string_literals;

namespace {

// A fixed day passed to every build, so that the date fields, and so the whole image, never depend
// on today.
const sys_days newYear2024 = year {2024} / January / 1;


} // namespace

TEST(PdbImage, WorkedExampleIsExact)
{
    const std::string expected = referenceBook();
    // Checked first, so that a short or broken reference fails here rather than as a puzzling hex
    // difference below.
    ASSERT_EQ(expected.size(), 120u);

    // Eight bytes of text give two records, so 96 + 8 × 2 entries + 8 text bytes = 120.
    const std::string image = buildPDB("Bonjour\n", "Essai", 1, newYear2024);
    EXPECT_EQ(hex(image), hex(expected));
    EXPECT_EQ(image.size(), 120u);
}

struct SizeCase {
    std::size_t textLength;
    std::size_t records;
    std::size_t lastRecordSize;
};

class PdbImageSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(PdbImageSizes, RecordsCoverTheTextExactly)
{
    const auto [length, records, lastRecordSize] = GetParam();
    // Letters cycling from a to z make the contents depend on their offset, so a record cut at the
    // wrong place fails the content check below.
    std::string text(length, 'x');
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    const std::string bytes = buildPDB(text, "N", 1, newYear2024);

    // The image holds one header record plus length / 4096 + 1 text records. For 4096 bytes that
    // is 3 records: 96 + 24 + 4096.
    ASSERT_EQ(bytes.size(), 96 + 8 * records + length);
    EXPECT_EQ(wordAt(bytes, pdb::recordCountPos), records);
    const std::size_t docHeader = longAt(bytes, pdb::recordListPos);
    // The header record takes the 16 bytes just before the first text record, which starts at 96 +
    // 8 × records.
    EXPECT_EQ(docHeader, 80 + 8 * records);
    EXPECT_EQ(longAt(bytes, docHeader + pdb::docTextLengthPos), length);
    // The header counts only the text records, not itself.
    EXPECT_EQ(wordAt(bytes, docHeader + pdb::docRecordCountPos), records - 1);
    EXPECT_EQ(wordAt(bytes, docHeader + pdb::docRecordSizePos), 4096u);

    // Entry 0 is the header record. Text record k starts (k − 1) × 4096 bytes after the first one,
    // and the last one runs to the end of the image.
    for (std::size_t k = 1; k < records; ++k) {
        const std::size_t start = longAt(bytes, pdb::recordListPos + k * pdb::entrySize);
        EXPECT_EQ(start, 96 + 8 * records + (k - 1) * 4096) << "record " << k;
        const std::size_t end = k + 1 < records ? start + 4096 : bytes.size();
        if (k + 1 == records) {
            EXPECT_EQ(end - start, lastRecordSize);
        }
        EXPECT_EQ(bytes.substr(start, end - start), text.substr((k - 1) * 4096, end - start));
    }
}

// Sizes around the 4096-byte boundary. A text that fills its records exactly still gets an empty
// last record: 4096 bytes give 3 records, the last of 0 bytes.
INSTANTIATE_TEST_SUITE_P(Edges, PdbImageSizes,
                         testing::Values(SizeCase {0, 2, 0}, SizeCase {1, 2, 1}, SizeCase {4095, 2, 4095},
                                         SizeCase {4096, 3, 0}, SizeCase {4097, 3, 1},
                                         SizeCase {3 * 4096 + 5, 5, 5}));

TEST(PdbImage, EmptyTextHasEntriesAt96And112)
{
    const std::string bytes = buildPDB("", "E", 1, newYear2024);
    ASSERT_EQ(bytes.size(), 112u);
    // With no text, the header record is at 96 and the single, empty text record at 112, which is
    // also the image size.
    EXPECT_EQ(longAt(bytes, pdb::recordListPos), 96u);
    EXPECT_EQ(longAt(bytes, pdb::recordListPos + pdb::entrySize), 112u);
}

TEST(PdbImage, NameIsCutTo31BytesAndPaddedWithNul)
{
    struct Case {
        std::string name;
        std::string field;
    };
    // The field is 32 bytes. At most 31 name bytes are kept and the rest, at least one byte, is
    // NUL, so 32- and 40-byte names lose their tails.
    const Case cases[] = {
        {"abc", "abc" + std::string(29, '\0')},
        {std::string(31, 'n'), std::string(31, 'n') + '\0'},
        {std::string(32, 'n'), std::string(31, 'n') + '\0'},
        {"0123456789012345678901234567890123456789", "0123456789012345678901234567890" + std::string(1, '\0')},
    };
    for (const auto& [name, field] : cases) {
        const std::string bytes = buildPDB("t\n", name, 1, newYear2024);
        EXPECT_EQ(bytes.substr(pdb::namePos, pdb::nameFieldSize), field) << name;
        EXPECT_EQ(bytes.substr(pdb::typePos, 8), "TEXtREAd") << name;
    }
}

TEST(PdbImage, UniqueIdsCountPast255)
{
    const std::size_t records = 300;
    // (300 − 2) × 4096 + 7 bytes give 2 + 298 = 300 records, enough for unique ids wider than one
    // byte.
    const std::string bytes = buildPDB(std::string((records - 2) * 4096 + 7, 'z'), "U", 1, newYear2024);
    ASSERT_EQ(wordAt(bytes, pdb::recordCountPos), records);
    for (std::size_t k = 0; k < records; ++k) {
        const std::size_t entry = pdb::recordListPos + k * pdb::entrySize;
        // Each entry's attribute byte is 0x40 ORed with the attribute 1 passed in.
        EXPECT_EQ(static_cast<unsigned char>(bytes[entry + pdb::entryAttributesPos]), 0x41);
        EXPECT_EQ(static_cast<unsigned char>(bytes[entry + pdb::entryUniqueIdPos]), 0x6F);
        // The low word of each unique id is 0x8000 plus the record's index.
        EXPECT_EQ(wordAt(bytes, entry + pdb::entryUniqueIdPos + 1), 0x8000 | k);
    }
    const std::size_t entry256 = pdb::recordListPos + 256 * pdb::entrySize + pdb::entryUniqueIdPos;
    // Record 256 gets 0x8100, so the carry into the middle byte shows.
    EXPECT_EQ(hex(bytes.substr(entry256, 3)), "6F 81 00 ");
}

TEST(PdbImage, RecordAttributeIsOredInto0x40)
{
    const std::string bytes = buildPDB("", "A", 0x06, newYear2024);
    // 0x06 | 0x40 = 0x46.
    EXPECT_EQ(static_cast<unsigned char>(bytes[pdb::recordListPos + pdb::entryAttributesPos]), 0x46);
}

TEST(PdbImage, DatesAreWholeDaysSince1970)
{
    // The epoch day itself gives 0 seconds.
    const std::string epoch = buildPDB("", "D", 1, sys_days {});
    EXPECT_EQ(longAt(epoch, pdb::creationDatePos), 0u);
    // 2106-02-07 is the first day past 32 bits of seconds: only the low bits are kept.
    const std::string late = buildPDB("", "D", 1, year {2106} / February / 8);
    // 49711 × 86400 = 4295030400, which keeps 63104 in 32 bits.
    EXPECT_EQ(longAt(late, pdb::creationDatePos), (49711ull * 86400) & 0xFFFFFFFF);
    // Both dates come from the one day passed in.
    EXPECT_EQ(longAt(late, pdb::modificationDatePos), longAt(late, pdb::creationDatePos));
}

TEST(PdbImage, LargestTextStillNumbersItsRecordsUniquely)
{
    const std::string image = buildPDB(std::string(pdb::maxTextLength, 'x'), "L", 1, newYear2024);
    // 0x8000 records are the header plus 0x7FFF text records. The last of them gets the id 0x8000
    // | 0x7FFF = 0xFFFF, the largest a word holds.
    EXPECT_EQ(wordAt(image, pdb::recordCountPos), 0x8000u);
    const std::size_t lastEntry = pdb::recordListPos + 0x7FFF * pdb::entrySize;
    EXPECT_EQ(wordAt(image, lastEntry + pdb::entryUniqueIdPos + 1), 0xFFFFu);

    // One byte more is refused with TextTooLong.
    EXPECT_THROW(buildPDB(std::string(pdb::maxTextLength + 1, 'x'), "L", 1, newYear2024), TextTooLong);
}

TEST(PdbImage, BigEndianEncoders)
{
    // Each encoder writes the most significant byte first, and the all-ones value shows the top of
    // the range comes through whole.
    EXPECT_EQ(longToBE(0x01020304), (std::array<unsigned char, 4> {1, 2, 3, 4}));
    EXPECT_EQ(longToBE(0xFFFFFFFF), (std::array<unsigned char, 4> {0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(wordToBE(0x1000), (std::array<unsigned char, 2> {0x10, 0x00}));
    EXPECT_EQ(wordToBE(0x18001), (std::array<unsigned char, 2> {0x80, 0x01})); // low 16 bits only
}
