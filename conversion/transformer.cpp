#include "transformer.h"

#include "bookWriter.h"
#include "chapterHeadings.h"
#include "textShaping.h"
#include "workerPool.h"
#include "failure.h"
#include "fileIdentity.h"
#include "pdbLayout.h"
#include "safeReplacement.h"
#include "sourceText.h"
#include "textEncoding.h"
#include "wideText.h"
#include "windows1252.h"

#include <algorithm>
#include <ctime>
#include <optional>

std::chrono::sys_days localToday()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    return std::chrono::year {local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday;
}

bool canReadCharacterSet(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && isKnownCharacterSet(name);
}

std::vector<std::string> readingNotes(const SourceJudgement& reading)
{
    std::vector<std::string> notes;
    if (reading.readAs != CodePage::windows1252)
        notes.push_back("lu comme " + std::string(codePageLabel(reading.readAs)) + ".");
    if (reading.strayBytes == 1)
        notes.push_back("1 octet hors UTF-8 lu comme Windows-1252, à la ligne " + std::to_string(reading.firstStrayLine) + ".");
    else if (reading.strayBytes > 1)
        notes.push_back(std::to_string(reading.strayBytes) +
                        " octets hors UTF-8 lus comme Windows-1252, le premier à la ligne " +
                        std::to_string(reading.firstStrayLine) + ".");
    return notes;
}

std::string outputPathFor(const std::string& destinationDirectory, const std::string& storyName)
{
    return destinationDirectory + "/" + storyName + ".pdb";
}

namespace {

// How many bytes of source may still give a book short enough: a UTF-8
// character takes at most four bytes and becomes at least one.
std::size_t sourceLengthLimit(SourceEncoding encoding)
{
    return encoding == SourceEncoding::windows1252 ? pdb::maxTextLength : 4 * pdb::maxTextLength;
}

// The name of a bookmark: the heading's bytes as the book stores its text,
// cut to what a bookmark record holds without cutting a UTF-8 character.
std::string bookmarkName(std::string heading, TextForm form, const ConversionOptions& options)
{
    if (options.bookEncoding == BookEncoding::utf8) {
        convertToReaderUtf8(heading, form);
        heading.resize(utf8CharacterStart(heading, std::min(heading.size(), pdb::bookmarkNameMaxLength)));
    } else {
        convertToHandheld(heading, form);
        heading.resize(std::min(heading.size(), pdb::bookmarkNameMaxLength));
    }
    return heading;
}

// Rejoins the lines and finds the headings when asked, on the text as read;
// then converts it to the book's encoding, the headings' offsets with it.
// Returns how many characters had no form of their own.
std::size_t shapeAndConvert(std::string& text, BookText& book, const ConversionOptions& options, SourceEncoding encoding)
{
    const bool convertsToUtf8 = options.bookEncoding == BookEncoding::utf8;
    book.reading = judgeSourceText(text, encoding);
    const TextForm form = book.reading.form;
    if (!options.reflow && !options.bookmarks)
        return convertsToUtf8 ? convertToReaderUtf8(text, form) : convertToHandheld(text, form);

    const bool utf8Source = form == TextForm::utf8;
    std::optional<HeadingRule> rule;
    if (options.bookmarks)
        rule = options.headingPattern.empty() ? HeadingRule::builtIn(utf8Source)
                                              : HeadingRule::pattern(options.headingPattern, utf8Source);
    // A book holds no more bookmarks than this, whatever its text: the others are only counted.
    const std::size_t maxHeadings = pdb::maxRecords - 2;
    ShapedText shaped = shapeText(std::move(text), {options.reflow, rule ? &*rule : nullptr, utf8Source, maxHeadings});
    text = std::move(shaped.text);
    book.uncollectedHeadings = shaped.uncollectedHeadings;
    book.patternGaveUpAtLine = shaped.patternGaveUpAtLine;

    std::vector<std::size_t> offsets;
    offsets.reserve(shaped.headings.size());
    for (const Heading& heading : shaped.headings)
        offsets.push_back(heading.offset);
    const std::size_t replaced = convertsToUtf8 ? convertToReaderUtf8(text, form, &offsets)
                                                : convertToHandheld(text, form, &offsets);
    for (std::size_t k = 0; k < shaped.headings.size(); ++k)
        book.bookmarks.push_back({bookmarkName(std::move(shaped.headings[k].name), form, options),
                             static_cast<std::uint32_t>(offsets[k])});
    return replaced;
}

// The book's bytes go to its temporary file as they are made.
class ReplacementSink : public BookSink {
public:
    explicit ReplacementSink(PendingReplacement& output) : output_(output) {}
    void write(std::size_t offset, std::string_view bytes) override { output_.writeAt(offset, bytes); }

private:
    PendingReplacement& output_;
};

} // namespace

BookText readSourceForBook(const std::string& sourcePath, const std::string& storyName,
                           const std::string& destinationDirectory, MessageSink& sink, const ConversionOptions& options)
{
    const std::string outputPath = outputPathFor(destinationDirectory, storyName);
    // Replacing the source by its own book would lose the text: refused before anything is read.
    refuseSameFile(sourcePath, outputPath);

    std::string text;
    // A UTF-16 text for the handheld is first read straight into
    // Windows-1252, the text the UTF-8 route would make, and then is that:
    // 2 MB of French, 20.9 against 32.1 ms end to end (medians of
    // bench/conversion/alternating.sh's alternate), 200 MB, 275 against
    // 710 ms (bench/encoding/legacyEndToEnd.sh); the decoding alone, 10.7
    // against 64 ms (build/bench/conversion_bench
    // --benchmark_filter=handheldFromUtf16).
    bool readStraight = false;
    try {
        // A character set the user named; else UTF-16 and UTF-32 with their
        // mark, unless the bytes are to be kept as they are.
        const std::string& named = options.sourceCharacterSet;
        std::optional<CharacterSetDecoder> decoder;
        std::optional<CharacterSetDecoder> straightDecoder;
        const SourceDecoding inNamedSet {[](std::string_view) { return true; },
                                         [&](std::string_view piece, bool last, std::string& utf8) {
                                             if (!decoder)
                                                 decoder.emplace(named);
                                             return decoder->decode(piece, last, utf8);
                                         },
                                         {}};
        const SourceDecoding wide {[](std::string_view start) { return wideFormOf(start).has_value(); },
                                   [&](std::string_view piece, bool last, std::string& utf8) {
                                       readStraight = false;
                                       if (!decoder)
                                           decoder.emplace(*wideFormOf(piece));
                                       return decoder->decode(piece, last, utf8);
                                   },
                                   [&](std::string_view piece, bool last, std::string& windows1252) {
                                       readStraight = true;
                                       if (!straightDecoder)
                                           straightDecoder.emplace(*wideFormOf(piece));
                                       try {
                                           return straightDecoder->decodeToWindows1252(piece, last, windows1252);
                                       } catch (const NotWindows1252&) {
                                           throw QuickDecodingFailed();
                                       }
                                   }};
        const SourceDecoding wideToUtf8Only {wide.recognises, wide.decode, {}};
        const bool straightMayDo =
            options.encoding == SourceEncoding::automatic && options.bookEncoding == BookEncoding::windows1252;
        const SourceDecoding* decoding = !named.empty() ? &inNamedSet
                                         : options.encoding == SourceEncoding::windows1252 ? nullptr
                                         : straightMayDo                                   ? &wide
                                                                                           : &wideToUtf8Only;
        text = readSourceText(sourcePath, sourceLengthLimit(named.empty() ? options.encoding : SourceEncoding::utf8),
                              options.sourceMayBlock, decoding);
    } catch (const TextTooLong&) {
        throw TextTooLong(pdb::maxTextLength); // the limit the user knows: the book's
    }
    BookText book;
    book.storyName = storyName;
    book.outputPath = outputPath;
    book.replacedCharacters =
        shapeAndConvert(text, book, options, readStraight ? SourceEncoding::windows1252 : options.encoding);
    // The limit is the book's, on the text as stored: transliterations may
    // lengthen a text ("⑽" is "(10)"), UTF-8 shortens it.
    if (text.size() > pdb::maxTextLength)
        throw TextTooLong(pdb::maxTextLength);
    sink.showReadCount(std::to_string(text.size()) + " caractères lus.", readingNotes(book.reading));
    // A story name is one file name: no "/" to leave the folder, no NUL to cut it short.
    if (storyName.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        throwSystemFailure(EINVAL, FileOperation::name, storyName);
    book.text = std::move(text);
    return book;
}

ConversionResult writeBookText(BookText book, PendingReplacement& output, const ConversionOptions& options)
{
    ConversionResult result {book.outputPath, book.text.size(), 0, book.replacedCharacters};
    const std::string databaseName = toWindows1252(book.storyName);
    ReplacementSink sink(output);
    const BookHeading heading {databaseName, conversionRecordAttribute, options.today(),
                               options.compress ? Compression::palmDoc : Compression::none,
                               options.bookEncoding == BookEncoding::utf8};
    const std::size_t room = bookmarkRoom(book.text, heading);
    result.bookmarks = std::min(room, book.bookmarks.size());
    result.droppedBookmarks = book.bookmarks.size() - result.bookmarks + book.uncollectedHeadings;
    result.patternGaveUpAtLine = book.patternGaveUpAtLine;
    result.reading = book.reading;
    result.bookSize = writeBook(book.text, heading, book.bookmarks, sink, WorkerPool::shared());
    return result;
}

ConversionResult transformer(const std::string& sourcePath, const std::string& storyName,
                             const std::string& destinationDirectory, MessageSink& sink,
                             const ConversionOptions& options)
{
    if (hasEmptyField(sourcePath, storyName, destinationDirectory)) {
        sink.show(missingFieldMessage);
        return {};
    }
    BookText book = readSourceForBook(sourcePath, storyName, destinationDirectory, sink, options);
    PendingReplacement output(book.outputPath);
    const ConversionResult result = writeBookText(std::move(book), output, options);
    output.commit();
    sink.show(std::to_string(result.bookSize) + " caractères écris.");
    sink.show("Fichier " + sink.shownPath(result.outputPath) + " sauvegardé");
    return result;
}
