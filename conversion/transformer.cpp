#include "transformer.h"

#include "bookWriter.h"
#include "failure.h"
#include "fileIdentity.h"
#include "pdbLayout.h"
#include "safeReplacement.h"
#include "sourceText.h"
#include "textEncoding.h"
#include "windows1252.h"

#include <ctime>

std::chrono::sys_days localToday()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    return std::chrono::year {local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday;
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

// The book's bytes go to its temporary file as they are made.
class ReplacementSink : public BookSink {
public:
    explicit ReplacementSink(PendingReplacement& output) : output_(output) {}
    void write(std::size_t offset, std::string_view bytes) override { output_.writeAt(offset, bytes); }

private:
    PendingReplacement& output_;
};

} // namespace

BookText readBookText(const std::string& sourcePath, const std::string& storyName,
                      const std::string& destinationDirectory, MessageSink& sink, const ConversionOptions& options)
{
    const std::string outputPath = outputPathFor(destinationDirectory, storyName);
    // Replacing the source by its own book would lose the text: refused before anything is read.
    if (const auto source = identityOf(sourcePath); source && source == identityOf(outputPath))
        throw ESameFile(sourcePath, outputPath);

    std::string text;
    try {
        text = readSourceText(sourcePath, sourceLengthLimit(options.encoding), options.sourceMayBlock);
    } catch (const ETextTooLong&) {
        throw ETextTooLong(pdb::maxTextLength); // the limit the user knows: the book's
    }
    // One byte is one character on the handheld: the count is taken once converted.
    const std::size_t replacedCharacters = toHandheldText(text, options.encoding);
    // The limit is the book's, on the text as stored: transliterations may
    // lengthen a text ("⑽" is "(10)"), UTF-8 shortens it.
    if (text.size() > pdb::maxTextLength)
        throw ETextTooLong(pdb::maxTextLength);
    sink.show(std::to_string(text.size()) + " caractères lus.");
    // A story name is one file name: no "/" to leave the folder, no NUL to cut it short.
    if (storyName.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        throwSystemFailure(EINVAL, FileOperation::name, storyName);
    return {std::move(text), storyName, outputPath, replacedCharacters};
}

ConversionResult writeBookText(BookText book, PendingReplacement& output, const ConversionOptions& options)
{
    ConversionResult result {book.outputPath, book.text.size(), 0, book.replacedCharacters};
    const std::string databaseName = toWindows1252(book.storyName);
    ReplacementSink sink(output);
    result.bookSize = writeBook(std::move(book.text),
                                {databaseName, conversionRecordAttribute, options.today(),
                                 options.compress ? Compression::palmDoc : Compression::none},
                                sink);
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
    BookText book = readBookText(sourcePath, storyName, destinationDirectory, sink, options);
    PendingReplacement output(book.outputPath);
    const ConversionResult result = writeBookText(std::move(book), output, options);
    output.commit();
    sink.show(std::to_string(result.bookSize) + " caractères écris.");
    sink.show("Fichier " + sink.shownPath(result.outputPath) + " sauvegardé");
    return result;
}
