/*
 * Runs transformer from start to end on files in temporary folders: a source text becomes a PDB
 * book named after the story in the destination folder. Each test checks the messages
 * RecordingSink received, the bytes of the book or its record table read through wordAt and
 * longAt, and which entries remain in the folder. Failures are seen as SystemFailure turned into
 * codes and French messages by inOutErrorCode, as TextTooLong, or through describeFailure. Every
 * conversion gets the same today from onNewYear2024, so the output does not depend on when a test
 * runs.
 */
#include "errors.h"
#include "bookWriter.h"
#include "pdbLayout.h"
#include "transformer.h"
#include "support/bigEndian.h"
#include "support/fileSizeLimit.h"
#include "support/recordingSink.h"
#include "support/tempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono;

namespace {

const ConversionOptions onNewYear2024 {.today = [] { return sys_days {year {2024} / January / 1}; }};

using Messages = std::vector<std::string>;

// Runs a conversion expected to fail and gives its error code.
int failingCode(const std::string& source, const std::string& story, const std::string& destination,
                RecordingSink& sink, std::string* message = nullptr)
{
    // Returns the code from inOutErrorCode and, when asked, the message shown for it ended by a
    // full stop. Exceptions other than SystemFailure pass through; a conversion that succeeds is
    // recorded as a failure and gives 0.
    try {
        transformer(source, story, destination, sink, onNewYear2024);
    } catch (const SystemFailure& error) {
        if (message != nullptr)
            *message = withFullStop(inOutErrorMessage(inOutErrorCode(error)));
        return inOutErrorCode(error);
    }
    ADD_FAILURE() << "the conversion succeeded";
    return 0;
}

} // namespace

TEST(Transformer, ConvertsAndReportsEachStage)
{
    TempDir dir;
    writeFile(dir / "source.txt", "Bonjour\r\n");
    RecordingSink sink;
    transformer(dir / "source.txt", "Essai", dir.path(), sink, onNewYear2024);

    // One message per stage, in order: characters read, characters written, file saved.
    EXPECT_EQ(sink.messages, (Messages {"8 caractères lus.", "120 caractères écris.",
                                        "Fichier " + dir.path() + "/Essai.pdb sauvegardé"}));
    EXPECT_EQ(readFile(dir / "Essai.pdb"), referenceBook());
    // The source and the book, so the conversion leaves nothing else behind.
    EXPECT_EQ(entryCount(dir.path()), 2u); // no temporary file left
}

TEST(Transformer, EmptyFieldsGiveOneMessageAndCreateNothing)
{
    TempDir dir;
    writeFile(dir / "s.txt", "x");
    // Each row leaves at least one field empty; each gets the same single message, and no file is
    // made.
    const std::string fields[][3] = {
        {"", "", ""}, {dir / "s.txt", "", dir.path()}, {"", "Essai", dir.path()}, {dir / "s.txt", "Essai", ""}};
    for (const auto& [source, story, destination] : fields) {
        RecordingSink sink;
        transformer(source, story, destination, sink, onNewYear2024);
        EXPECT_EQ(sink.messages, Messages {"Veuillez renseigner tous les champs."});
    }
    EXPECT_EQ(entryCount(dir.path()), 1u);

    // Blanks are text.
    RecordingSink sink;
    // A story of one space is not empty: the conversion runs, sends its three messages, and writes
    // " .pdb".
    transformer(dir / "s.txt", " ", dir.path(), sink, onNewYear2024);
    EXPECT_EQ(sink.messages.size(), 3u);
    EXPECT_TRUE(std::filesystem::exists(dir / " .pdb"));
}

TEST(Transformer, EmptySourceMakesA112ByteBook)
{
    TempDir dir;
    writeFile(dir / "empty", "");
    RecordingSink sink;
    // The destination is used as given: its trailing slash shows up as "//" in the saved-file
    // message.
    transformer(dir / "empty", "Vide", dir.path() + "/", sink, onNewYear2024);
    EXPECT_EQ(sink.messages,
              (Messages {"0 caractères lus.", "112 caractères écris.", "Fichier " + dir.path() + "//Vide.pdb sauvegardé"}));
    EXPECT_EQ(readFile(dir / "Vide.pdb").size(), 112u);
}

TEST(Transformer, StoryNameKeepsItsExtensionAndIsStoredAsWindows1252)
{
    TempDir dir;
    writeFile(dir / "notes.txt", "x\n");
    RecordingSink sink;
    transformer(dir / "notes.txt", "Été.txt", dir.path(), sink, onNewYear2024);
    const std::string book = readFile(dir / "Été.txt.pdb");
    // The name field starts with the name, each accented letter as one byte, followed by NULs.
    EXPECT_EQ(book.substr(0, 10), std::string("\xC9t\xE9.txt\0\0\0", 10));
}

TEST(Transformer, FileSystemFailuresEndTheCommand)
{
    TempDir dir;
    writeFile(dir / "s.txt", "abc\n");
    std::filesystem::create_directory(dir / "folder.pdb");
    struct Case {
        std::string source;
        std::string story;
        std::string destination;
        int code;
        std::string shown;
        Messages messages;
    };
    // A missing source gives 2, a source in a missing folder 3, and a folder as the source 5, all
    // before reading. A missing destination folder gives 3, and a story whose .pdb name is a
    // folder gives 5; both come after the read message.
    const Case cases[] = {
        {dir / "missing.txt", "Essai", dir.path(), 2, "Fichier introuvable.", {}},
        {dir / "no-folder/s.txt", "Essai", dir.path(), 3, "Nom de fichier incorrect.", {}},
        {dir.path(), "Essai", dir.path(), 5, "Accès au fichier refusé.", {}},
        {dir / "s.txt", "Essai", dir / "no-folder", 3, "Nom de fichier incorrect.", {"4 caractères lus."}},
        {dir / "s.txt", "folder", dir.path(), 5, "Accès au fichier refusé.", {"4 caractères lus."}},
    };
    for (const auto& c : cases) {
        RecordingSink sink;
        std::string shown;
        EXPECT_EQ(failingCode(c.source, c.story, c.destination, sink, &shown), c.code) << c.source;
        EXPECT_EQ(shown, c.shown) << c.source;
        EXPECT_EQ(sink.messages, c.messages) << c.source;
    }
    // Only s.txt and folder.pdb are left; no failed run left a book or a temporary file.
    EXPECT_EQ(entryCount(dir.path()), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir / "Essai.pdb"));
}

TEST(Transformer, ReplacesAnExistingBookButNotAReadOnlyOne)
{
    TempDir dir;
    writeFile(dir / "s.txt", "Bonjour\n");
    writeFile(dir / "Essai.pdb", "old");
    RecordingSink sink;
    transformer(dir / "s.txt", "Essai", dir.path(), sink, onNewYear2024);
    EXPECT_EQ(readFile(dir / "Essai.pdb"), referenceBook());

    writeFile(dir / "Garde.pdb", "kept");
    std::filesystem::permissions(dir / "Garde.pdb", std::filesystem::perms::owner_read);
    RecordingSink refused;
    // The read-only book is refused with code 5. Its text is kept, and the three entries show that
    // no temporary file was left.
    EXPECT_EQ(failingCode(dir / "s.txt", "Garde", dir.path(), refused), 5);
    EXPECT_EQ(readFile(dir / "Garde.pdb"), "kept");
    EXPECT_EQ(entryCount(dir.path()), 3u);
}

TEST(Transformer, ASymbolicLinkedBookReplacesTheFileItNames)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    writeFile(dir / "real/Essai.pdb", "old");
    std::filesystem::create_symlink("real/Essai.pdb", dir / "Essai.pdb");
    writeFile(dir / "s.txt", "Bonjour\n");
    RecordingSink sink;
    transformer(dir / "s.txt", "Essai", dir.path(), sink, onNewYear2024);
    // The link is still a link after the conversion, and the book went into the file it names.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "Essai.pdb"));
    EXPECT_EQ(readFile(dir / "real/Essai.pdb"), referenceBook());
}

// A book is written in steps of a few megabytes: each record must still hold
// its own 4096 bytes of the text, the last step's too.
TEST(Transformer, ABookOfManyWriteStepsIsWrittenWhole)
{
    TempDir dir;
    // 17 MiB plus 12345 bytes, so the last record is partial. Each letter depends on i / 4096, so
    // no two records hold the same bytes, and a misplaced record cannot compare equal.
    std::string text(17 * (1 << 20) + 12345, '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = i % 61 == 60 ? '\n' : static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    text.back() = '\n';
    writeFile(dir / "long.txt", text);
    RecordingSink sink;
    transformer(dir / "long.txt", "Long", dir.path(), sink, onNewYear2024);

    const std::string book = readFile(dir / "Long.pdb");
    // 17838137 bytes make 4355 full records of 4096 and a partial one, 4356 in all, plus record 0
    // counted at offset 76.
    const std::size_t records = text.size() / 4096 + 1;
    ASSERT_EQ(wordAt(book, 76), records + 1);
    for (std::size_t k = 0; k < records; ++k) {
        // Entry k + 1 of the record list, 8 bytes each from offset 78, holds the start of record k
        // + 1; the next entry, or the end of the file, bounds it.
        const std::size_t offset = longAt(book, 78 + 8 * (k + 1));
        const std::size_t end = k + 1 < records ? longAt(book, 78 + 8 * (k + 2)) : book.size();
        ASSERT_TRUE(book.compare(offset, end - offset, text, k * 4096, std::min<std::size_t>(4096, text.size() - k * 4096)) == 0)
            << "record " << k + 1;
    }
}

TEST(Transformer, AFailedWriteLeavesTheOldBookIntact)
{
    TempDir dir;
    writeFile(dir / "s.txt", std::string(20000, 'w'));
    writeFile(dir / "Livre.pdb", "previous book");

    // A file size limit makes the write itself fail, as a full disk would.
    RecordingSink sink;
    std::string shown;
    int code = 0;
    {
        // The limit lasts only for this scope. Writing past 4096 bytes then fails with EFBIG,
        // which is reported as 1000 + EFBIG.
        const FileSizeLimit small(4096);
        code = failingCode(dir / "s.txt", "Livre", dir.path(), sink, &shown);
    }

    EXPECT_EQ(code, 1000 + EFBIG);
    EXPECT_EQ(shown, "Erreur E/S " + std::to_string(1000 + EFBIG) + ".");
    // Reading succeeded, but no written or saved message came, and the old book is untouched with
    // no temporary file beside it.
    EXPECT_EQ(sink.messages, Messages {"20001 caractères lus."});
    EXPECT_EQ(readFile(dir / "Livre.pdb"), "previous book");
    EXPECT_EQ(entryCount(dir.path()), 2u);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool builtWithAddressSanitizer = true;
#else
constexpr bool builtWithAddressSanitizer = false;
#endif

TEST(Transformer, RunningOutOfMemoryIsReportedAsSuch)
{
    if (builtWithAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves far more address space than any limit this test could set";
    TempDir dir;
    writeFile(dir / "big", "");
    // A sparse 100 MiB source, far bigger than the room the limit below leaves.
    std::filesystem::resize_file(dir / "big", 100 << 20);
    writeFile(dir / "Livre.pdb", "previous book");

    rlimit previousLimit {};
    ::getrlimit(RLIMIT_AS, &previousLimit);
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit tight = previousLimit;
    // The first field of /proc/self/statm is the process's size in pages; the limit allows that
    // size plus 32 MiB more. It is restored before any expectation runs.
    tight.rlim_cur = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (32 << 20);
    ::setrlimit(RLIMIT_AS, &tight);
    RecordingSink sink;
    std::string shown;
    try {
        transformer(dir / "big", "Livre", dir.path(), sink, onNewYear2024);
    } catch (...) {
        // describeFailure takes any exception, so running out of memory must come out as this
        // message, whatever type is thrown.
        shown = withFullStop(describeFailure(std::current_exception()).message);
    }
    ::setrlimit(RLIMIT_AS, &previousLimit);

    EXPECT_EQ(shown, "Mémoire insuffisante.");
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_EQ(readFile(dir / "Livre.pdb"), "previous book");
}

TEST(Transformer, TooLongTextIsRefusedBeforeWriting)
{
    TempDir dir;
    // A sparse file: one endless line of NUL bytes, one byte too many.
    {
        writeFile(dir / "huge", "");
        // A sparse file of pdb::maxTextLength NUL bytes, with no LF.
        std::filesystem::resize_file(dir / "huge", pdb::maxTextLength);
    }
    RecordingSink sink;
    try {
        transformer(dir / "huge", "Gros", dir.path(), sink, onNewYear2024);
        ADD_FAILURE() << "a text too long was converted";
    } catch (const TextTooLong& error) {
        EXPECT_EQ(withFullStop(error.what()),
                  "Texte trop long pour un fichier PDB : 134213631 caractères au plus.");
    }
    // Refused before even the read message, and nothing is written beside the source.
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_EQ(entryCount(dir.path()), 1u);
}

namespace {

// The names of the bookmark records of a book, read from the format's
// description: the records after the text (record 0 says how many text
// records there are) that are 20 bytes long, each a name up to its first NUL.
std::vector<std::string> bookmarkNames(const std::string& book)
{
    // start(k) reads entry k of the record list, or gives the file size for the record past the
    // last. Record 0 holds the number of text records 8 bytes in, so bookmark records start after
    // it.
    const std::size_t records = wordAt(book, 76);
    const auto start = [&](std::size_t k) { return k < records ? std::size_t {longAt(book, 78 + 8 * k)} : book.size(); };
    const std::size_t textRecords = wordAt(book, start(0) + 8);
    std::vector<std::string> names;
    for (std::size_t k = textRecords + 1; k < records; ++k) {
        if (start(k + 1) - start(k) != 20)
            continue;
        const std::string field = book.substr(start(k), 16);
        // Of the 20 bytes, the first 16 hold the name, cut at its first NUL.
        names.push_back(field.substr(0, field.find('\0')));
    }
    return names;
}

} // namespace

// A book holds some 32,000 bookmarks at most: the headings past them are
// counted for the warning, not kept, whatever their number.
TEST(Transformer, HeadingsPastABooksRoomAreCountedNotKept)
{
    TempDir dir;
    std::string text;
    for (int k = 1; k <= 40000; ++k)
        text += "Chapitre " + std::to_string(k) + "\n";
    writeFile(dir / "roman.txt", text);
    ConversionOptions options = onNewYear2024;
    options.bookmarks = true;
    RecordingSink sink;
    const ConversionResult result = transformer(dir / "roman.txt", "Roman", dir.path(), sink, options);
    const std::string book = readFile(dir / "Roman.pdb");
    const std::vector<std::string> names = bookmarkNames(book);
    // A total of 32768 records, record 0 and text records included, caps the bookmarks.
    EXPECT_EQ(wordAt(book, 76), 32768u);
    EXPECT_EQ(names.size(), result.bookmarks);
    // Kept and dropped headings add up to all 40000, and the kept ones are the first in order,
    // Chapitre 1 onward.
    EXPECT_EQ(result.bookmarks + result.droppedBookmarks, 40000u);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "Chapitre 1");
    EXPECT_EQ(names.back(), "Chapitre " + std::to_string(names.size()));
}

// A bookmark's name is the heading as the book stores its text: composed
// like it, in its encoding, and cut to 15 bytes between two characters.
TEST(Transformer, BookmarkNamesAreComposedAndCutBetweenCharacters)
{
    TempDir dir;
    // "Éléonore" with each accent after its letter, as macOS writes it.
    writeFile(dir / "roman.txt", "Chapitre 1 E\u0301le\u0301onore\n\nIl \u00E9tait une fois.\n");
    struct Case {
        BookEncoding encoding;
        std::string name;
    };
    const Case cases[] = {
        {BookEncoding::utf8, "Chapitre 1 \u00C9l"},                 // é would end past byte 15
        {BookEncoding::windows1252, "Chapitre 1 \xC9l\xE9o"},     // one byte a letter
    };
    for (const auto& [encoding, name] : cases) {
        ConversionOptions options = onNewYear2024;
        options.bookmarks = true;
        options.bookEncoding = encoding;
        RecordingSink sink;
        transformer(dir / "roman.txt", "Roman", dir.path(), sink, options);
        EXPECT_EQ(bookmarkNames(readFile(dir / "Roman.pdb")), std::vector<std::string> {name});
    }
}
