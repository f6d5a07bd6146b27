/*
 * Runs the built command-line converter as a separate process through the shell, in a fresh
 * temporary directory per test, and checks its exit status, standard output, standard error and
 * the bytes of the books it writes. The tests cover single conversions, usage errors, option
 * order, date sources, batches into one folder, progress on a terminal, source encodings and
 * character sets, compression and extraction. Across them the status is 0 on success, 1 when a
 * file fails and 2 for a wrong call. Standard input is always /dev/null.
 */
#include "cliRun.h"
#include "support/tempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

namespace {

// Nine bytes that read as 8 characters: the CRLF becomes one newline, as the first test's "8
// caractères lus." shows.
constexpr const char* bonjour = "Bonjour\r\n";

} // namespace

TEST(Cli, ConvertsAndPrintsEachMessage)
{
    TempDir dir;
    writeFile(dir / "s.txt", bonjour);
    // A fixed date makes the book comparable byte for byte with referenceBook().
    const CliRun run = runCli(dir, "s.txt Essai '" + dir.path() + "' --date 2024-01-01");
    EXPECT_EQ(run.status, 0);
    // The written count is the book's size: 78 + 8 × 2 + 2 + 16 = 112 bytes before the text, plus
    // its 8 characters, gives 120.
    EXPECT_EQ(run.out, "8 caractères lus.\n120 caractères écris.\nFichier " + dir.path() + "/Essai.pdb sauvegardé\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(dir / "Essai.pdb"), referenceBook());
}

TEST(Cli, ErrorsGoToStandardError)
{
    TempDir dir;
    // A missing source is a failed file, status 1, with the program name and the path before the
    // message.
    const CliRun missing = runCli(dir, "absent.txt Essai .");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "texte-vers-pdb-cli : absent.txt : Fichier introuvable.\n");

    // An empty operand converts nothing: the call was wrong.
    writeFile(dir / "s.txt", bonjour);
    // Each operand is left empty in turn; the message is missingFieldMessage, with no program name
    // before it.
    for (const std::string arguments : {"'' Essai .", "s.txt '' .", "s.txt Essai ''"}) {
        const CliRun empty = runCli(dir, arguments);
        EXPECT_EQ(empty.status, 2) << arguments;
        EXPECT_EQ(empty.out, "") << arguments;
        EXPECT_EQ(empty.err, "Veuillez renseigner tous les champs.\n") << arguments;
    }
    // None of the three calls left a book behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "Essai.pdb"));
}

TEST(Cli, AnUnwritableStandardOutputFailsButTheBookIsWritten)
{
    TempDir dir;
    writeFile(dir / "s.txt", bonjour);
    // Every write to /dev/full fails, so the messages cannot be printed: the status is 1 while the
    // book on disk still matches the reference.
    const CliRun run = runCli(dir, "--date=2024-01-01 s.txt Essai .", "", "/dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Impossible d'écrire sur la sortie standard : Disque plein.\n");
    EXPECT_EQ(readFile(dir / "Essai.pdb"), referenceBook());
}

TEST(Cli, WrongUsageExitsWithTwoAndAShortUsage)
{
    TempDir dir;
    // Each case pairs arguments with a fragment that standard error must contain; all of them must
    // exit with 2 and point to --help. The date cases test a day that does not exist, a short
    // year, and the days just outside the range a book can hold.
    const std::pair<std::string, std::string> cases[] = {
        {"", "il manque des arguments"},
        {"a b", "il manque des arguments"},
        {"a b c d", "trop d'arguments"},
        {"--bogus a b c", "option inconnue : --bogus"},
        {"-z a b c", "option inconnue : -z"},
        {"a b c -j", "l'option -j demande une valeur"},
        {"--output-dir", "l'option --output-dir demande une valeur"},
        {"-j 0 -o d f", "nombre de tâches incorrect : « 0 »"},
        {"--jobs=deux -o d f", "nombre de tâches incorrect : « deux »"},
        {"--encoding=klingon a b c", "codage inconnu : « klingon » (auto, utf-8, windows-1252, ou un codage que connaît iconv"},
        {"-e macintosh -x livre.pdb", "avec -x, -e prend auto, utf-8 ou windows-1252"},
        {"--date=2024-02-30 a b c", "date incorrecte : « 2024-02-30 »"},
        {"--date=24-01-01 a b c", "date incorrecte"},
        {"-o d", "aucun fichier à convertir"},
        {"-o d -x livre.pdb", "les options -o et -x ne vont pas ensemble"},
        {"-x livre.pdb a b", "trop d'arguments"},
        {"-j 2 a b c", "l'option -j ne sert qu'avec -o"},
        {"-c -x livre.pdb", "les options -c et -x ne vont pas ensemble"},
        {"--date=1969-12-31 a b c", "date hors de la plage d'un livre PalmDOC : « 1969-12-31 »"},
        {"--date=2106-02-08 a b c", "date hors de la plage d'un livre PalmDOC : « 2106-02-08 »"},
    };
    for (const auto& [arguments, message] : cases) {
        const CliRun run = runCli(dir, arguments);
        EXPECT_EQ(run.status, 2) << arguments;
        EXPECT_EQ(run.out, "") << arguments;
        EXPECT_NE(run.err.find("texte-vers-pdb-cli : " + message), std::string::npos) << arguments << "\n" << run.err;
        EXPECT_NE(run.err.find("Essayez « texte-vers-pdb-cli --help »"), std::string::npos) << arguments;
    }
    // A SOURCE_DATE_EPOCH that is not a number is a wrong call too.
    const CliRun badEpoch = runCli(dir, "a b c", "SOURCE_DATE_EPOCH=demain");
    EXPECT_EQ(badEpoch.status, 2);
    EXPECT_NE(badEpoch.err.find("SOURCE_DATE_EPOCH incorrect"), std::string::npos);
    // The last midnight that 32-bit seconds hold is 2106-02-07's.
    EXPECT_EQ(runCli(dir, "a b c", "SOURCE_DATE_EPOCH=4295030400").status, 2);
    writeFile(dir / "a", "x\n");
    // 4294944000 is 49,710 × 86,400, still under 2^32, so the conversion of the file "a" succeeds.
    EXPECT_EQ(runCli(dir, "a b .", "SOURCE_DATE_EPOCH=4294944000").status, 0);
}

TEST(Cli, HelpAndVersion)
{
    TempDir dir;
    // Help wins even between operands: status 0, nothing on standard error.
    for (const std::string option : {"-h", "--help", "a --help b"}) {
        const CliRun help = runCli(dir, option);
        EXPECT_EQ(help.status, 0) << option;
        EXPECT_EQ(help.err, "") << option;
        EXPECT_TRUE(help.out.starts_with("Usage : texte-vers-pdb-cli [OPTION]... SOURCE NOM_DU_LIVRE REPERTOIRE\n"));
        // Every option and section named here must appear somewhere in the help text.
        for (const char* documented : {"--output-dir", "--jobs", "--compress", "--extract", "--encoding", "--date",
                                       "--quiet", "--help", "--version", "SOURCE_DATE_EPOCH", "Code de retour"})
            EXPECT_NE(help.out.find(documented), std::string::npos) << documented;
    }
    for (const std::string option : {"-V", "--version"}) {
        const CliRun version = runCli(dir, option);
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, std::string("texte-vers-pdb-cli ") + TVP_VERSION + "\n");
    }
}

TEST(Cli, OptionsGoAnywhereAndDoubleDashEndsThem)
{
    TempDir dir;
    // A source whose name starts with a dash, which can be passed only after "--" or as
    // "./-n.txt".
    writeFile(dir / "-n.txt", bonjour);
    // The epoch for midnight on 2024-01-01 gives the same book as --date 2024-01-01.
    const CliRun afterDashes = runCli(dir, "-- -n.txt Essai .", "SOURCE_DATE_EPOCH=1704067200");
    EXPECT_EQ(afterDashes.status, 0) << afterDashes.err;
    EXPECT_EQ(readFile(dir / "Essai.pdb"), referenceBook());

    // Options after the operands still count: -q silences every message on standard output.
    const CliRun mixed = runCli(dir, "./-n.txt Essai -q . --date 2024-01-01");
    EXPECT_EQ(mixed.status, 0) << mixed.err;
    EXPECT_EQ(mixed.out, "");

    // Without "--" the name reads as options; after it even "--date=..." is an operand.
    EXPECT_EQ(runCli(dir, "-n.txt Essai .").status, 2);
    // After "--", "--date=2024-01-01" is a fourth operand, so the call has too many arguments.
    EXPECT_EQ(runCli(dir, "-q -- -n.txt Essai . --date=2024-01-01").status, 2);
}

TEST(Cli, TheDateComesFromTheOptionThenSourceDateEpochThenToday)
{
    TempDir dir;
    writeFile(dir / "s.txt", bonjour);
    // 1704067199 is 2023-12-31 23:59:59 UTC: the day counts, not the time.
    struct Case {
        std::string arguments;
        std::string environment;
        std::string dateBytes;
    };
    // The first case shows that the option wins over the environment; the third shows that a time
    // one second before midnight gives the previous day.
    const Case cases[] = {
        {"--date=2024-01-01", "SOURCE_DATE_EPOCH=0", std::string("\x65\x92\x00\x80", 4)},
        {"", "SOURCE_DATE_EPOCH=1704067200", std::string("\x65\x92\x00\x80", 4)},
        {"", "SOURCE_DATE_EPOCH=1704067199", std::string("\x65\x90\xAF\x00", 4)},
        {"--date 1970-01-01", "", std::string(4, '\0')},
    };
    for (const auto& c : cases) {
        const CliRun run = runCli(dir, c.arguments + " -q s.txt Essai .", c.environment);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string book = readFile(dir / "Essai.pdb");
        // Creation and modification dates, at bytes 36 and 40 of the header, both carry the chosen
        // day.
        EXPECT_EQ(book.substr(36, 4), c.dateBytes) << c.arguments << c.environment;
        EXPECT_EQ(book.substr(40, 4), c.dateBytes) << c.arguments << c.environment;
    }
}

// Output names drop only the last extension: "tome.2.md" gives tome.2.pdb, a name without an
// extension is kept, and ".cache" gives .cache.pdb.
TEST(Cli, ConvertsManyBooksIntoOneFolder)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "src/sub");
    std::filesystem::create_directory(dir / "out");
    writeFile(dir / "src/Essai.txt", bonjour);
    writeFile(dir / "src/tome.2.md", "deux\n");
    writeFile(dir / "src/sub/sans-extension", "trois\n");
    writeFile(dir / "src/.cache", "quatre\n");

    const CliRun run = runCli(dir, "--date=2024-01-01 -o out src/Essai.txt src/tome.2.md src/absent.txt "
                                   "src/sub/sans-extension src/.cache -j 3");
    // One missing source fails the run with status 1, yet every other source is still converted.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "texte-vers-pdb-cli : src/absent.txt : Fichier introuvable.\n");
    EXPECT_EQ(readFile(dir / "out/Essai.pdb"), referenceBook());
    for (const char* book : {"out/tome.2.pdb", "out/sans-extension.pdb", "out/.cache.pdb"})
        EXPECT_TRUE(std::filesystem::exists(dir / book)) << book;
    // The book's stored name is "tome.2" followed by a NUL byte.
    EXPECT_EQ(readFile(dir / "out/tome.2.pdb").substr(0, 7), std::string("tome.2\0", 7));
    // One entry per book written; the missing source left nothing in the folder.
    EXPECT_EQ(entryCount(dir / "out"), 4u);
    EXPECT_NE(run.out.find("Fichier out/tome.2.pdb sauvegardé\n"), std::string::npos);

    // Every book comes out the same whatever the number of jobs.
    std::filesystem::create_directory(dir / "again");
    // A single job must give the same bytes as the three jobs above.
    const CliRun alone = runCli(dir, "--date=2024-01-01 -q --output-dir=again --jobs=1 src/Essai.txt");
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(alone.out, "");
    EXPECT_EQ(readFile(dir / "again/Essai.pdb"), referenceBook());
}

TEST(Cli, TwoSourcesForOneBookAreRefusedBeforeWriting)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    std::filesystem::create_directories(dir / "out");
    writeFile(dir / "a/tome.txt", "a\n");
    writeFile(dir / "b/tome.md", "b\n");
    writeFile(dir / "c.txt", "c\n");
    // Two sources would make out/tome.pdb; the whole call is refused with status 2, and even
    // c.txt, which has no clash, is not written.
    const CliRun run = runCli(dir, "-o out c.txt a/tome.txt b/tome.md");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "texte-vers-pdb-cli : a/tome.txt et b/tome.md donneraient le même livre out/tome.pdb\n");
    EXPECT_EQ(entryCount(dir / "out"), 0u);
}

TEST(Cli, ATerminalShowsProgressInPlace)
{
    // Skipped, not failed, where util-linux's script is absent.
    if (std::system("command -v script >/dev/null") != 0)
        GTEST_SKIP() << "script (util-linux) is needed to give the program a terminal";
    TempDir dir;
    std::filesystem::create_directory(dir / "out");
    std::string sources;
    for (int i = 0; i < 5; ++i) {
        writeFile(dir / ("t" + std::to_string(i) + ".txt"), "texte\n");
        sources += " t" + std::to_string(i) + ".txt";
    }
    // script runs the program on a terminal and copies what it shows to tty.txt.
    const auto onTerminal = [&](const std::string& options) {
        // script -qec runs the command on a pseudo-terminal and writes its typescript to
        // /dev/null; what the terminal shows goes to tty.txt.
        const std::string command = "cd '" + dir.path() + "' && script -qec \"'" + TVP_CLI_PATH + "' " + options +
                                    " -o out" + sources + "\" /dev/null >tty.txt </dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return readFile(dir / "tty.txt");
    };
    const std::string screen = onTerminal("");
    // The progress line counts books done out of the total and shows a rate in bytes per second.
    EXPECT_NE(screen.find("5/5 livres, "), std::string::npos) << screen;
    EXPECT_NE(screen.find("o/s"), std::string::npos) << screen;
    EXPECT_EQ(entryCount(dir / "out"), 5u);
    // With -q even a terminal shows nothing.
    EXPECT_EQ(onTerminal("-q"), "");
}

TEST(Cli, EncodingChoosesHowTheSourceIsTaken)
{
    TempDir dir;
    // 15 bytes: the arrow and the emoji have no Windows-1252 byte; the arrow becomes "->" and the
    // emoji "?", hence 2 replaced.
    writeFile(dir / "utf8.txt", "\xC3\xA9t\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80\n"); // "été → 😀"
    writeFile(dir / "latin.txt", "\xE9t\xE9\n");
    struct Case {
        std::string arguments;
        int status;
        std::string text; // the book's text, or nothing when no book is written
        std::string err;
    };
    const Case cases[] = {
        {"utf8.txt", 0, "\xE9t\xE9 -> ?\n", "texte-vers-pdb-cli : utf8.txt : 2 caractères sans équivalent Windows-1252 remplacés.\n"},
        {"--encoding=auto utf8.txt", 0, "\xE9t\xE9 -> ?\n", "texte-vers-pdb-cli : utf8.txt : 2 caractères sans équivalent Windows-1252 remplacés.\n"},
        {"-e utf-8 utf8.txt", 0, "\xE9t\xE9 -> ?\n", "texte-vers-pdb-cli : utf8.txt : 2 caractères sans équivalent Windows-1252 remplacés.\n"},
        {"-q utf8.txt", 0, "\xE9t\xE9 -> ?\n", ""},
        {"--encoding=windows-1252 utf8.txt", 0, "\xC3\xA9t\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80\n", ""},
        {"latin.txt", 0, "\xE9t\xE9\n", ""},
        {"--encoding windows-1252 latin.txt", 0, "\xE9t\xE9\n", ""},
        {"--encoding=utf-8 latin.txt", 1, "", "texte-vers-pdb-cli : latin.txt : Le texte n'est pas en UTF-8 valide : octet 0xE9 inattendu à la ligne 1.\n"},
    };
    for (const auto& c : cases) {
        // Removed first, so that a book from an earlier case cannot pass for this case's book.
        std::filesystem::remove(dir / "Livre.pdb");
        const CliRun run = runCli(dir, c.arguments + " Livre .");
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_EQ(run.err, c.err) << c.arguments;
        if (c.text.empty()) {
            EXPECT_FALSE(std::filesystem::exists(dir / "Livre.pdb")) << c.arguments;
            continue;
        }
        // An uncompressed book of one short record: the text starts at 96 + 8 * 2.
        const std::string book = readFile(dir / "Livre.pdb");
        // 112 = 78 + 8 × 2 + 2 + 16, the same layout as the first test's book.
        EXPECT_EQ(book.substr(112), c.text) << c.arguments;
        if (!c.arguments.starts_with("-q")) {
            // The read count is that of the converted text, not of the source: utf8.txt's 15 bytes
            // give 9 characters.
            EXPECT_TRUE(run.out.starts_with(std::to_string(c.text.size()) + " caractères lus.\n")) << run.out;
        }
    }
}

// -e names any character set iconv knows: its text is read in it, then
// stored as the book's Windows-1252. The bytes below are each set's own, from
// their code charts: é is 0x8E in MacRoman and 0x82 in CP850, œ is 0xBD and
// € 0xA4 in ISO-8859-15. A classic Mac text ends its lines with CRs.
TEST(Cli, ANamedCharacterSetIsReadAsSuch)
{
    TempDir dir;
    struct Case {
        std::string name;
        std::string bytes;
        std::string book; // Windows-1252
    };
    // In the utf-16 case, FF FE is the little-endian byte-order mark; the Mac and CP850 cases show
    // CR and CRLF line ends both turned into "\n".
    const Case cases[] = {
        {"macintosh", "Premi\x8Fre ligne : vall\x8E" "e\rDeuxi\x8Fme\r", "Premi\xE8re ligne : vall\xE9" "e\nDeuxi\xE8me\n"},
        {"cp850", "vall\x82" "e apr\x8As\r\n", "vall\xE9" "e apr\xE8s\n"},
        {"iso-8859-15", "c\xBDur 5 \xA4\n", "c\x9C" "ur 5 \x80\n"},
        {"utf-16", std::string("\xFF\xFE" "c\0\xE9\0\n\0", 8), "c\xE9\n"},
    };
    for (const auto& [name, bytes, book] : cases) {
        writeFile(dir / "texte.txt", bytes);
        const CliRun run = runCli(dir, "-q -e " + name + " texte.txt Livre .");
        EXPECT_EQ(run.status, 0) << name << run.err;
        // storedText gives an empty string for bytes that are not an uncompressed book, so a wrong
        // book fails the comparison.
        EXPECT_EQ(storedText(readFile(dir / "Livre.pdb")), book) << name;
    }
}

TEST(Cli, CompressedBooksAndTheirTextReadBack)
{
    TempDir dir;
    // "« L’élève rêve à Noël »" in UTF-8, long enough for two compressed records.
    std::string text;
    // Lines are added until the text passes 6,000 bytes.
    for (int line = 0; text.size() < 6000; ++line)
        text += "\xC2\xAB L\xE2\x80\x99\xC3\xA9l\xC3\xA8ve r\xC3\xAAve \xC3\xA0 No\xC3\xABl \xC2\xBB " +
                std::to_string(line) + "\n";
    writeFile(dir / "s.txt", text);

    const CliRun compressed = runCli(dir, "--compress --date=2024-01-01 s.txt Livre .");
    ASSERT_EQ(compressed.status, 0) << compressed.err;
    const std::string book = readFile(dir / "Livre.pdb");
    // Repetitive text must compress to less than half its size.
    EXPECT_LT(book.size(), text.size() / 2);
    EXPECT_NE(compressed.out.find(std::to_string(book.size()) + " caractères écris.\n"), std::string::npos);
    // Record 0, where entry 0 of the record list points, says compression 2.
    std::size_t record0 = 0;
    // The big-endian offset of record 0, read from the first record entry at byte 78.
    for (std::size_t i = 78; i < 82; ++i)
        record0 = (record0 << 8) | static_cast<unsigned char>(book[i]);
    EXPECT_EQ(book.substr(record0, 2), std::string("\0\2", 2));

    // An independent reader agrees on the stored bytes.
    if (std::system("command -v txt2pdbdoc >/dev/null") == 0) {
        ASSERT_EQ(std::system(("txt2pdbdoc -d '" + dir / "Livre.pdb" + "' '" + dir / "decoded.txt" + "'").c_str()), 0);
        // With windows-1252, extraction prints the stored bytes unconverted, so they can be
        // compared with txt2pdbdoc's output.
        const CliRun stored = runCli(dir, "-x Livre.pdb --encoding=windows-1252");
        EXPECT_EQ(stored.out, readFile(dir / "decoded.txt"));
    } else {
        ADD_FAILURE() << "txt2pdbdoc is missing (apt-get install txt2pdbdoc)";
    }

    // Read back to standard output and to a file, in UTF-8.
    const CliRun toOutput = runCli(dir, "-x Livre.pdb");
    EXPECT_EQ(toOutput.status, 0) << toOutput.err;
    EXPECT_EQ(toOutput.out, text);
    // "-" names standard output.
    EXPECT_EQ(runCli(dir, "-x Livre.pdb -").out, text);
    // An existing file is overwritten, not appended to.
    writeFile(dir / "relu.txt", "ancien");
    const CliRun toFile = runCli(dir, "--extract=Livre.pdb relu.txt");
    EXPECT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(readFile(dir / "relu.txt"), text);
}

TEST(Cli, ExtractionReportsWhatIsWrongWithABook)
{
    TempDir dir;
    writeFile(dir / "texte.txt", "ceci n'est pas un livre, mais il est assez long pour un en-tête de base de données "
                                 "Palm complet et plus encore.\n");
    const std::string peers = std::string(TVP_TEST_DATA) + "/peers/";
    struct Case {
        std::string book;
        int status;
        std::string errStart;
    };
    // Cases: a missing file, plain text, a calibre .mobi file, and a txt2pdbdoc book that is read
    // with a warning on standard error.
    const Case cases[] = {
        {"absent.pdb", 1, "texte-vers-pdb-cli : absent.pdb : Fichier introuvable."},
        {"texte.txt", 1, "texte-vers-pdb-cli : texte.txt : Ce fichier n'est pas un livre PalmDOC"},
        {"'" + peers + "conte-calibre.mobi'", 1, "texte-vers-pdb-cli : " + peers + "conte-calibre.mobi : Ce fichier n'est pas un livre PalmDOC"},
        // txt2pdbdoc declares more text than its records hold: a warning, not a failure.
        {"'" + peers + "dos-txt2pdbdoc.pdb'", 0, peers + "dos-txt2pdbdoc.pdb : le livre annonce 9190 caractères mais en contient 8290."},
    };
    for (const auto& c : cases) {
        const CliRun run = runCli(dir, "-x " + c.book);
        EXPECT_EQ(run.status, c.status) << c.book;
        EXPECT_TRUE(run.err.starts_with(c.errStart)) << c.book << "\n" << run.err;
    }
    // -q silences that warning too.
    EXPECT_EQ(runCli(dir, "-q -x '" + peers + "dos-txt2pdbdoc.pdb'").err, "");
}
