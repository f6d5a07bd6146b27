#pragma once

#include "bookWriter.h"
#include "messageSink.h"
#include "textEncoding.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class PendingReplacement;

using DateSource = std::function<std::chrono::sys_days()>;

// Today's date on the local calendar.
std::chrono::sys_days localToday();

// The encoding of the text stored in a book: Windows-1252 for Palm
// devices, UTF-8 for today's readers (FBReader, KOReader, calibre).
enum class BookEncoding { windows1252, utf8 };

// What a conversion may be asked beyond its three fields. The defaults give
// the plain, uncompressed book.
struct ConversionOptions {
    SourceEncoding encoding = SourceEncoding::automatic;
    // A character set named by the user ("macintosh", "cp850",
    // "iso-8859-15"...): the source is read in it, by glibc's iconv, then
    // taken as UTF-8. Empty: `encoding` alone says how it is taken.
    std::string sourceCharacterSet = {};
    bool compress = false;
    // The command line may read a pipe that has a writer; the window must
    // never wait for one that may never come.
    bool sourceMayBlock = true;
    DateSource today = localToday;
    // Hard-wrapped lines rejoined into paragraphs.
    bool reflow = false;
    // A bookmark after the text for each chapter heading: by the built-in
    // rule, or lines matching headingPattern (Perl-compatible) when it is set.
    bool bookmarks = false;
    std::string headingPattern = {};
    BookEncoding bookEncoding = BookEncoding::windows1252;
};

// What a finished conversion did, for callers that report more than the
// three messages.
struct ConversionResult {
    std::string outputPath;
    std::size_t textLength = 0;
    std::size_t bookSize = 0;
    // Characters of a UTF-8 source that Windows-1252 has no byte for.
    std::size_t replacedCharacters = 0;
    // With bookmarks: how many the book holds, and how many headings found
    // no room (a book holds at most 32,768 records).
    std::size_t bookmarks = 0;
    std::size_t droppedBookmarks = 0;
    // The first line (from 1) that a heading pattern could not tell, past
    // its matching limits or time budget; 0 when none.
    std::size_t patternGaveUpAtLine = 0;
    // How the source was read: a code page guessed, stray bytes.
    SourceJudgement reading = {};
};

// What the user is told of a reading beyond its count, one sentence each:
// "lu comme MacRoman (Mac OS classique).", the stray bytes taken as
// Windows-1252. None for a plain reading.
std::vector<std::string> readingNotes(const SourceJudgement& reading);

// Whether a source can be read in the character set `name`
// (ConversionOptions::sourceCharacterSet): one that glibc's iconv knows.
bool canReadCharacterSet(const std::string& name);

// Every record entry of a converted book carries this attribute (0x40 | 1).
inline constexpr std::uint8_t conversionRecordAttribute = 1;

inline constexpr const char* missingFieldMessage = "Veuillez renseigner tous les champs.";

// A conversion needs all three fields; a text of blanks counts as filled.
inline bool hasEmptyField(const std::string& sourcePath, const std::string& storyName,
                          const std::string& destinationDirectory)
{
    return sourcePath.empty() || storyName.empty() || destinationDirectory.empty();
}

// The output file for a story: the destination, "/", the story name and
// ".pdb", joined as they are.
std::string outputPathFor(const std::string& destinationDirectory, const std::string& storyName);

// A source read and converted, with where its book goes.
struct BookText {
    std::string text;
    std::string storyName;
    std::string outputPath;
    std::size_t replacedCharacters = 0;
    // With bookmarks: the headings found, named in the book's encoding, and
    // how many more there were than any book can hold.
    std::vector<Bookmark> bookmarks;
    std::size_t uncollectedHeadings = 0;
    // The first line a heading pattern could not tell (0: none).
    std::size_t patternGaveUpAtLine = 0;
    SourceJudgement reading;
};

// The first half of a conversion: reads and converts the source, shows the
// read count through `sink`, and forms the output path, refusing a story
// name that is no file name. Throws as transformer() does.
BookText readSourceForBook(const std::string& sourcePath, const std::string& storyName,
                           const std::string& destinationDirectory, MessageSink& sink, const ConversionOptions& options);

// The second half: writes the book of `book` into `output`, not yet committed.
ConversionResult writeBookText(BookText book, PendingReplacement& output, const ConversionOptions& options);

// Converts the text file `sourcePath` into the PalmDOC book `storyName`.pdb in
// `destinationDirectory`, telling the user at each stage through `sink`.
// Paths are the file system's bytes; the story name is UTF-8 text; the text
// is taken as options.encoding says (toHandheldText). Throws SystemFailure,
// TextTooLong, InvalidUtf8 or std::bad_alloc (errors.h says them to the
// user); nothing is written unless the whole book is. An empty field shows
// one message and converts nothing; the result's outputPath is then empty.
ConversionResult transformer(const std::string& sourcePath, const std::string& storyName,
                             const std::string& destinationDirectory, MessageSink& sink,
                             const ConversionOptions& options = {});
