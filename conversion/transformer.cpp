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

PreparedBook prepareBook(const std::string& sourcePath, const std::string& storyName,
                         const std::string& destinationDirectory, MessageSink& sink,
                         const ConversionOptions& options)
{
    try {
        std::string text = readSourceText(sourcePath, maxPdbTextLength, options.sourceMayBlock);
        // One byte is one character on the handheld: the count is taken once converted.
        const std::size_t replacedCharacters = toHandheldText(text, options.encoding);
        const std::size_t textLength = text.size();
        sink.show(std::to_string(textLength) + " caractères lus.");

        PdbImage image = buildPDB(std::move(text), toWindows1252(storyName), conversionRecordAttribute,
                                  options.today(), options.compress ? Compression::palmDoc : Compression::none);
        // A story name is one file name: no "/" to leave the folder, no NUL to cut it short.
        if (storyName.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
            throw EInOutError(badFileNameCode);
        std::string outputPath = outputPathFor(destinationDirectory, storyName);
        const std::size_t bookSize = image.size();
        return {std::move(image), {std::move(outputPath), textLength, bookSize, replacedCharacters}};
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
    const PreparedBook book = prepareBook(sourcePath, storyName, destinationDirectory, sink, options);
    replaceFileContents(book.result.outputPath, {book.image.header, book.image.records});
    sink.show(std::to_string(book.result.bookSize) + " caractères écris.");
    sink.show("Fichier " + book.result.outputPath + " sauvegardé");
    return book.result;
}
