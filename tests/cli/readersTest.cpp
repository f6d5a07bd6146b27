// Books for the readers people have: the text stored in Windows-1252 for a
// Palm or in UTF-8 for today's readers, hard-wrapped lines rejoined, chapters
// as bookmarks. Books are read by a parser written here from the format's
// description, by calibre, and by -x.
#include "cliRun.h"
#include "support/bigEndian.h"
#include "support/palmDocParser.h"
#include "support/tempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct ParsedBook {
    unsigned compression = 0;
    std::string text; // uncompressed books only
    std::vector<std::pair<std::uint32_t, std::string>> bookmarks;
};

// A PalmDOC book from its description: the record list from 78, record 0
// (compression at 0, text records at 8), the text records, then the
// records after them; those of 20 bytes are bookmarks, a NUL-padded name of
// 16 bytes and a big-endian offset.
ParsedBook parseBook(const std::string& book)
{
    ParsedBook parsed;
    const std::size_t records = wordAt(book, 76);
    auto start = [&](std::size_t k) { return k < records ? longAt(book, 78 + 8 * k) : book.size(); };
    const std::size_t record0 = start(0);
    parsed.compression = wordAt(book, record0);
    const std::size_t textRecords = wordAt(book, record0 + 8);
    if (parsed.compression == 1)
        parsed.text = book.substr(start(1), start(1 + textRecords) - start(1));
    for (std::size_t k = 1 + textRecords; k < records; ++k) {
        EXPECT_EQ(start(k + 1) - start(k), 20u) << "record " << k;
        const std::string record = book.substr(start(k), 20);
        const std::string name = record.substr(0, 16);
        EXPECT_EQ(record[15], '\0') << "a name takes at most 15 bytes";
        parsed.bookmarks.emplace_back(longAt(record, 16), name.substr(0, name.find('\0')));
    }
    return parsed;
}

void putBigEndian(std::string& bytes, std::size_t offset, std::uint32_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        bytes[offset + i] = static_cast<char>(value >> (8 * (width - 1 - i)));
}

// An uncompressed PalmDOC book written from the format's description: the
// header (name, "TEXtREAd" at 60, the record count at 76), the record list
// from 78 (8 bytes each, the record's offset first), two bytes of padding,
// record 0 (compression 1, the text length at 4, the text record count at
// 8, 4096 at 10), the text in one record, then a bookmark record each: its
// name NUL-padded to 16 bytes and its big-endian offset.
std::string handMadeBook(const std::string& text, const std::vector<std::pair<std::uint32_t, std::string>>& bookmarks)
{
    const std::size_t records = 2 + bookmarks.size();
    std::string book(78 + 8 * records + 2, '\0');
    book.replace(0, 4, "Main");
    book.replace(60, 8, "TEXtREAd");
    putBigEndian(book, 76, static_cast<std::uint32_t>(records), 2);
    std::string record0(16, '\0');
    putBigEndian(record0, 0, 1, 2);
    putBigEndian(record0, 4, static_cast<std::uint32_t>(text.size()), 4);
    putBigEndian(record0, 8, 1, 2);
    putBigEndian(record0, 10, 4096, 2);
    std::vector<std::string> contents {record0, text};
    for (const auto& [offset, name] : bookmarks) {
        std::string record(20, '\0');
        record.replace(0, name.size(), name);
        putBigEndian(record, 16, offset, 4);
        contents.push_back(record);
    }
    for (std::size_t k = 0; k < records; ++k) {
        putBigEndian(book, 78 + 8 * k, static_cast<std::uint32_t>(book.size()), 4);
        book += contents[k];
    }
    return book;
}

} // namespace

TEST(CliReaders, TheTextIsStoredForTheReaderChosen)
{
    TempDir dir;
    // é œ € Ž ’ “ and a snowman, which Windows-1252 lacks.
    writeFile(dir / "utf8.txt", "\xC3\xA9 \xC5\x93 \xE2\x82\xAC \xC5\xBD \xE2\x80\x99 \xE2\x80\x9C \xE2\x98\x83\n");
    // The same in Windows-1252, a byte it leaves undefined instead of the snowman.
    writeFile(dir / "latin.txt", "\xE9 \x9C \x80 \x8E \x92 \x93 \x81\n");
    struct Case {
        std::string arguments;
        std::string stored;
        std::string err;
    };
    const Case cases[] = {
        // For a Palm, Ž becomes Z: a Palm shows 0x8E as another sign.
        {"utf8.txt", "\xE9 \x9C \x80 Z \x92 \x93 ?\n", "texte-vers-pdb-cli : utf8.txt : 2 caractères sans équivalent Windows-1252 remplacés.\n"},
        {"--book-encoding=windows-1252 utf8.txt", "\xE9 \x9C \x80 Z \x92 \x93 ?\n",
         "texte-vers-pdb-cli : utf8.txt : 2 caractères sans équivalent Windows-1252 remplacés.\n"},
        {"--book-encoding=utf-8 utf8.txt", "\xC3\xA9 \xC5\x93 \xE2\x82\xAC \xC5\xBD \xE2\x80\x99 \xE2\x80\x9C \xE2\x98\x83\n", ""},
        // A Windows-1252 source keeps its bytes for a Palm.
        {"latin.txt", "\xE9 \x9C \x80 \x8E \x92 \x93 \x81\n", ""},
        {"--book-encoding=utf-8 latin.txt",
         "\xC3\xA9 \xC5\x93 \xE2\x82\xAC \xC5\xBD \xE2\x80\x99 \xE2\x80\x9C \xEF\xBF\xBD\n",
         "texte-vers-pdb-cli : latin.txt : 1 caractères inconnus remplacés par U+FFFD.\n"},
    };
    for (const auto& c : cases) {
        const CliRun run = runCli(dir, c.arguments + " Livre .");
        ASSERT_EQ(run.status, 0) << c.arguments << "\n" << run.err;
        EXPECT_EQ(run.err, c.err) << c.arguments;
        const std::string book = readFile(dir / "Livre.pdb");
        EXPECT_EQ(parseBook(book).text, c.stored) << c.arguments;
        // The counts are of bytes as stored.
        EXPECT_TRUE(run.out.starts_with(std::to_string(c.stored.size()) + " caractères lus.\n")) << run.out;
        // Read back: a UTF-8 book as it is, a Windows-1252 one converted.
        const CliRun back = runCli(dir, "-x Livre.pdb");
        if (c.arguments.find("utf-8") != std::string::npos)
            EXPECT_EQ(back.out, c.stored) << c.arguments;
        else
            EXPECT_NE(back.out.find("\xC3\xA9 \xC5\x93 \xE2\x82\xAC"), std::string::npos) << c.arguments;
    }
    // Forced as UTF-8, a Windows-1252 book's bytes become U+FFFD.
    ASSERT_EQ(runCli(dir, "latin.txt Livre .").status, 0);
    EXPECT_EQ(runCli(dir, "-x Livre.pdb --encoding=utf-8").out, "\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD "
                                                                "\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD\n");
}

TEST(CliReaders, DecomposedAccentsAreComposed)
{
    TempDir dir;
    // "L'élève rêve à Noël" as macOS writes names: each letter, then its accent.
    writeFile(dir / "nfd.txt", "L'e\xCC\x81le\xCC\x80ve re\xCC\x82ve a\xCC\x80 Noe\xCC\x88l\n");
    ASSERT_EQ(runCli(dir, "-q nfd.txt Livre .").status, 0);
    EXPECT_EQ(parseBook(readFile(dir / "Livre.pdb")).text, "L'\xE9l\xE8ve r\xEAve \xE0 No\xEBl\n");
    ASSERT_EQ(runCli(dir, "-q --book-encoding=utf-8 nfd.txt Livre .").status, 0);
    EXPECT_EQ(parseBook(readFile(dir / "Livre.pdb")).text, "L'\xC3\xA9l\xC3\xA8ve r\xC3\xAAve \xC3\xA0 No\xC3\xABl\n");
}

TEST(CliReaders, ChaptersBecomeBookmarksThatPointAtTheirHeadings)
{
    TempDir dir;
    // A hard-wrapped novel in UTF-8 with CR LF lines and three chapters,
    // wrapped at 70 characters (not bytes).
    const auto characters = [](const std::string& text) {
        return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    };
    std::string novel;
    const std::string words[] = {"le", "ch\xC3\xA2teau", "\xC3\xA9tait", "sombre", "et", "la", "for\xC3\xAAt", "dormait"};
    const std::string headings[] = {"CHAPITRE PREMIER", "Chapitre II", "\xC3\x89pilogue"};
    for (const auto& heading : headings) {
        novel += heading + "\r\n\r\n";
        for (int paragraph = 0; paragraph < 4; ++paragraph) {
            std::string line;
            for (int w = 0; w < 60; ++w) {
                const std::string& word = words[(paragraph * 7 + w * 3) % 8];
                if (characters(line) + 1 + characters(word) > 70) {
                    novel += line + "\r\n";
                    line.clear();
                }
                line += (line.empty() ? "" : " ") + word;
            }
            novel += line + ".\r\n\r\n";
        }
    }
    writeFile(dir / "roman.txt", novel);

    for (const char* encoding : {"windows-1252", "utf-8"}) {
        SCOPED_TRACE(encoding);
        const CliRun run = runCli(dir, std::string("--reflow --bookmarks --book-encoding=") + encoding +
                                           " roman.txt Roman .");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const ParsedBook book = parseBook(readFile(dir / "Roman.pdb"));
        // Paragraphs are one line each: a blank line, then the next heading or paragraph.
        EXPECT_EQ(book.text.find("\r"), std::string::npos);
        EXPECT_EQ(std::count(book.text.begin(), book.text.end(), '\n'), 3 * (2 + 4 * 2));
        EXPECT_TRUE(run.out.starts_with(std::to_string(book.text.size()) + " caractères lus.\n")) << run.out;
        ASSERT_EQ(book.bookmarks.size(), 3u);
        const std::string utf8 = encoding == std::string("utf-8") ? "y" : "";
        const std::string expectedNames[] = {"CHAPITRE PREMIE", "Chapitre II", utf8.empty() ? "\xC9pilogue" : "\xC3\x89pilogue"};
        for (std::size_t k = 0; k < 3; ++k) {
            const auto& [offset, name] = book.bookmarks[k];
            EXPECT_EQ(name, expectedNames[k]);
            // The offset is that of the heading's line, in the text as stored.
            EXPECT_EQ(book.text.compare(offset, name.size(), name), 0) << k;
            EXPECT_TRUE(offset == 0 || book.text[offset - 1] == '\n') << k;
        }
        // -x lists them, names in UTF-8, and still reads the text alone.
        const CliRun listed = runCli(dir, "-x Roman.pdb --bookmarks");
        EXPECT_EQ(listed.status, 0);
        EXPECT_EQ(listed.out, std::to_string(book.bookmarks[0].first) + "\tCHAPITRE PREMIE\n" +
                                  std::to_string(book.bookmarks[1].first) + "\tChapitre II\n" +
                                  std::to_string(book.bookmarks[2].first) + "\t\xC3\x89pilogue\n");
        EXPECT_EQ(runCli(dir, "-x Roman.pdb --encoding=windows-1252").out, book.text);
    }

    // A pattern of the user's own, on a compressed book.
    const CliRun pattern = runCli(dir, "-q -c --bookmarks='^Chap' roman.txt Motif .");
    ASSERT_EQ(pattern.status, 0) << pattern.err;
    const ParsedBook compressed = parseBook(readFile(dir / "Motif.pdb"));
    EXPECT_EQ(compressed.compression, 2u);
    ASSERT_EQ(compressed.bookmarks.size(), 1u);
    EXPECT_EQ(compressed.bookmarks[0].second, "Chapitre II");
    // Offsets count the bytes as stored.
    const std::string readBack = runCli(dir, "-x Motif.pdb --encoding=windows-1252").out;
    EXPECT_EQ(readBack.compare(compressed.bookmarks[0].first, 11, "Chapitre II"), 0);

    // Nothing found: no record added, and a word about it.
    writeFile(dir / "plat.txt", "Rien que du texte.\n");
    const CliRun none = runCli(dir, "--bookmarks plat.txt Plat .");
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.err, "texte-vers-pdb-cli : plat.txt : aucun chapitre trouvé : le livre n'a pas de signet.\n");
    EXPECT_EQ(wordAt(readFile(dir / "Plat.pdb"), 76), 2u);
    const CliRun noList = runCli(dir, "-x Plat.pdb --bookmarks");
    EXPECT_EQ(noList.status, 0);
    EXPECT_EQ(noList.out, "");

    // A pattern that is no pattern is wrong usage, in the library's words.
    const CliRun invalid = runCli(dir, "--bookmarks='(Chap' roman.txt X .");
    EXPECT_EQ(invalid.status, 2);
    EXPECT_NE(invalid.err.find("texte-vers-pdb-cli : expression régulière incorrecte : missing closing parenthesis"),
              std::string::npos)
        << invalid.err;
    EXPECT_FALSE(fs::exists(dir / "X.pdb"));
}

// A name holds to its line and sends nothing to the terminal: its control
// characters are written as C writes them, and so its backslashes are doubled.
TEST(CliReaders, BookmarkNamesAreListedWithTheirControlCharactersEscaped)
{
    TempDir dir;
    const std::vector<std::pair<std::uint32_t, std::string>> names = {
        {0, "Un\n5\tFaux"},
        {1, "\x1B]0;titre\x07"},
        {2, "\x1B[2J\rFin\x7F"},
        {3, "C:\\n\\\\"},
        {4, "\x01\x1F"},
    };
    // “Cité” … in Windows-1252: bytes of the C1 range, that are letters there.
    auto latinNames = names;
    latinNames.push_back({5, "\x93" "Cit\xE9\x94 \x85"});
    writeFile(dir / "latin.pdb", handMadeBook("abcde \xC9t\xE9\n", latinNames));
    // A UTF-8 book's names may hold C1 controls: CSI, NEL; not their neighbours.
    auto utf8Names = names;
    utf8Names.push_back({5, "\xC2\x9B" "31m\xC2\x85" "a\xC2\x9F\xC2\xA0\xC2\x7F"});
    utf8Names.push_back({6, "\xC3\xA9t\xC3\xA9"});
    writeFile(dir / "utf8.pdb", handMadeBook("abcdefg \xC3\xA9t\xC3\xA9\n", utf8Names));

    const std::string listed = "0\tUn\\n5\\tFaux\n"
                               "1\t\\033]0;titre\\a\n"
                               "2\t\\033[2J\\rFin\\177\n"
                               "3\tC:\\\\n\\\\\\\\\n"
                               "4\t\\001\\037\n";
    struct Case {
        std::string arguments;
        std::string out;
    };
    const Case cases[] = {
        {"-x latin.pdb --bookmarks", listed + "5\t\xE2\x80\x9C" "Cit\xC3\xA9\xE2\x80\x9D \xE2\x80\xA6\n"},
        // The book's own bytes: a Windows-1252 letter is no control.
        {"-x latin.pdb --bookmarks --encoding=windows-1252", listed + "5\t\x93" "Cit\xE9\x94 \x85\n"},
        {"-x utf8.pdb --bookmarks",
         listed + "5\t\\302\\23331m\\302\\205a\\302\\237\xC2\xA0\xC2\\177\n6\t\xC3\xA9t\xC3\xA9\n"},
    };
    for (const auto& [arguments, out] : cases) {
        const CliRun run = runCli(dir, arguments);
        EXPECT_EQ(run.status, 0) << arguments << ": " << run.err;
        EXPECT_EQ(run.out, out) << arguments;
        EXPECT_EQ(run.err, "") << arguments;
    }
}

TEST(CliReaders, CalibreReadsAUtf8Book)
{
    if (std::system("command -v calibre-debug >/dev/null") != 0)
        GTEST_SKIP() << "calibre is missing (apt-get install calibre)";
    TempDir dir;
    std::string text;
    for (int line = 0; text.size() < 9000; ++line)
        text += "\xC2\xAB L\xE2\x80\x99\xC3\xA9l\xC3\xA8ve r\xC3\xAAve \xC3\xA0 No\xC3\xABl \xC2\xBB, c\xC5\x93ur " +
                std::to_string(line) + " \xE2\x80\x94 Chapitre\n";
    writeFile(dir / "noel.txt", text);
    for (const char* compress : {"", "-c "}) {
        ASSERT_EQ(runCli(dir, std::string("-q --book-encoding=utf-8 ") + compress + "noel.txt Noel .").status, 0);
        const std::string decode = std::string("calibre-debug -e '") + TVP_TOOLS_DIR + "/calibreDecode.py' '" +
                                   dir / "Noel.pdb" + "' '" + dir / "calibre.txt" + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(decode.c_str()), 0) << decode;
        EXPECT_TRUE(readFile(dir / "calibre.txt") == text) << compress;
        EXPECT_TRUE(runCli(dir, "-x Noel.pdb").out == text) << compress;
    }
}

// A UTF-8 book's records end between characters, compressed or not, with
// bookmarks or not; a Windows-1252 book of the same text keeps records of
// 4,096 bytes. Records read by the test's own parser.
TEST(CliReaders, Utf8BookRecordsEndBetweenCharacters)
{
    TempDir dir;
    std::string text;
    for (int line = 0; text.size() < 5 * 4096; ++line)
        text += "Chapitre " + std::to_string(line) + "\n\xE2\x82\xAC\xE2\x82\xAC c\xC5\x93ur \xC3\xA9t\xC3\xA9\n";
    writeFile(dir / "euros.txt", text);
    const std::string options[] = {"", "-c ", "--bookmarks ", "-c --bookmarks "};
    for (const std::string& option : options) {
        ASSERT_EQ(runCli(dir, "-q --book-encoding=utf-8 " + option + "euros.txt Euros .").status, 0) << option;
        const std::string book = readFile(dir / "Euros.pdb");
        const BookTextRecords records = textRecordsOf(book);
        std::string joined;
        std::size_t shortened = 0;
        for (std::size_t k = 0; k < records.records.size(); ++k) {
            const std::string part = records.compressed ? parsePalmDocRecord(records.records[k]).text
                                                        : std::string(records.records[k]);
            joined += part;
            if (k + 1 == records.records.size())
                break;
            EXPECT_GE(part.size(), 4093u) << option << "record " << k + 1;
            EXPECT_LE(part.size(), 4096u) << option << "record " << k + 1;
            shortened += part.size() < 4096;
            EXPECT_NE(static_cast<unsigned char>(text[joined.size()]) & 0xC0, 0x80) << option << "record " << k + 1;
        }
        EXPECT_TRUE(joined == text) << option;
        EXPECT_GT(shortened, 0u) << option << ": no record was cut short, the text tests nothing";
        EXPECT_TRUE(runCli(dir, "-x Euros.pdb").out == text) << option;
    }
    ASSERT_EQ(runCli(dir, "-q euros.txt Euros .").status, 0);
    const BookTextRecords records = textRecordsOf(readFile(dir / "Euros.pdb"));
    ASSERT_GT(records.records.size(), 2u);
    for (std::size_t k = 0; k + 1 < records.records.size(); ++k)
        EXPECT_EQ(records.records[k].size(), 4096u) << "record " << k + 1;
}
