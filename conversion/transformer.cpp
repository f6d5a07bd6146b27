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

ConversionResult transformer(const std::string& sourcePath, const std::string& storyName,
                             const std::string& destinationDirectory, MessageSink& sink,
                             const ConversionOptions& options)
{
    if (hasEmptyField(sourcePath, storyName, destinationDirectory)) {
        sink.show(missingFieldMessage);
        return {};
    }

    try {
        std::string text = readSourceText(sourcePath, maxPdbTextLength, options.sourceMayBlock);
        // One byte is one character on the handheld: the count is taken once converted.
        const std::size_t replacedCharacters = toHandheldText(text, options.encoding);
        sink.show(std::to_string(text.size()) + " caractères lus.");

        const PdbImage image =
            buildPDB(std::move(text), toWindows1252(storyName), conversionRecordAttribute, options.today());
        // A story name is one file name: no "/" to leave the folder, no NUL to cut it short.
        if (storyName.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
            throw EInOutError(badFileNameCode);
        const std::string outputPath = outputPathFor(destinationDirectory, storyName);
        replaceFileContents(outputPath, {image.header, image.text});

        sink.show(std::to_string(image.size()) + " caractères écris.");
        sink.show("Fichier " + outputPath + " sauvegardé");
        return {outputPath, image.text.size(), image.size(), replacedCharacters};
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
}
