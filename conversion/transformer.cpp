#include "conversion/transformer.h"

#include "conversion/errors.h"
#include "conversion/outputFile.h"
#include "conversion/pdbImage.h"
#include "conversion/sourceText.h"
#include "conversion/textEncoding.h"
#include "conversion/windows1252.h"

#include <new>

std::string outputPathFor(const std::string& destinationDirectory, const std::string& storyName)
{
    return destinationDirectory + "/" + storyName + ".pdb";
}

namespace {

// A source read and converted, with where its book goes.
struct BookText {
    std::string text;
    std::size_t replacedCharacters = 0;
    std::string outputPath;
};

// Reads and converts the source, shows the read count, and forms the output
// path, refusing a story name that is no file name.
BookText readBookText(const std::string& sourcePath, const std::string& storyName,
                      const std::string& destinationDirectory, MessageSink& sink, const ConversionOptions& options)
{
    std::string text = readSourceText(sourcePath, maxPdbTextLength, options.sourceMayBlock);
    // One byte is one character on the handheld: the count is taken once converted.
    const std::size_t replacedCharacters = toHandheldText(text, options.encoding);
    sink.show(std::to_string(text.size()) + " caractères lus.");
    // Transliterations may lengthen a text ("⑽" is "(10)").
    if (text.size() > maxPdbTextLength)
        throw ETextTooLong();
    // A story name is one file name: no "/" to leave the folder, no NUL to cut it short.
    if (storyName.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        throw EInOutError(badFileNameCode);
    return {std::move(text), replacedCharacters, outputPathFor(destinationDirectory, storyName)};
}

// A compressed book goes to its file batch by batch as the cores make it,
// and is never held whole.
ConversionResult writeCompressedBook(BookText book, const std::string& storyName, const ConversionOptions& options)
{
    ConversionResult result {book.outputPath, book.text.size(), 0, book.replacedCharacters};
    PendingReplacement output(book.outputPath);
    result.bookSize = writeCompressedPDB(std::move(book.text), toWindows1252(storyName), conversionRecordAttribute,
                                         options.today(), [&](std::size_t offset, std::string_view bytes) {
                                             output.writeAt(offset, bytes);
                                         });
    output.commit();
    return result;
}

} // namespace

PreparedBook prepareBook(const std::string& sourcePath, const std::string& storyName,
                         const std::string& destinationDirectory, MessageSink& sink,
                         const ConversionOptions& options)
{
    try {
        BookText book = readBookText(sourcePath, storyName, destinationDirectory, sink, options);
        const std::size_t textLength = book.text.size();
        PdbImage image = buildPDB(std::move(book.text), toWindows1252(storyName), conversionRecordAttribute,
                                  options.today(), options.compress ? Compression::palmDoc : Compression::none);
        const std::size_t bookSize = image.size();
        return {std::move(image), {std::move(book.outputPath), textLength, bookSize, book.replacedCharacters}};
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
}

ConversionResult transformer(const std::string& sourcePath, const std::string& storyName,
                             const std::string& destinationDirectory, MessageSink& sink,
                             const ConversionOptions& options)
{
    if (hasEmptyField(sourcePath, storyName, destinationDirectory)) {
        sink.show(missingFieldMessage);
        return {};
    }
    ConversionResult result;
    if (options.compress) {
        try {
            result = writeCompressedBook(readBookText(sourcePath, storyName, destinationDirectory, sink, options),
                                         storyName, options);
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory();
        }
    } else {
        const PreparedBook book = prepareBook(sourcePath, storyName, destinationDirectory, sink, options);
        replaceFileContents(book.result.outputPath, {book.image.header, book.image.records});
        result = book.result;
    }
    sink.show(std::to_string(result.bookSize) + " caractères écris.");
    sink.show("Fichier " + result.outputPath + " sauvegardé");
    return result;
}
