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
    if (sourcePath.empty() || storyName.empty() || destinationDirectory.empty()) {
        sink.show("Veuillez renseigner tous les champs.");
        return {};
    }

    try {
        std::string text = readSourceText(sourcePath);
        // One byte is one character on the handheld: the count is taken once converted.
        const std::size_t replacedCharacters = toHandheldText(text, options.encoding);
        sink.show(std::to_string(text.size()) + " caractères lus.");

        const PdbImage image =
            buildPDB(std::move(text), toWindows1252(storyName), conversionRecordAttribute, options.today());
        const std::string outputPath = outputPathFor(destinationDirectory, storyName);
        replaceFileContents(outputPath, {image.header, image.text});

        sink.show(std::to_string(image.size()) + " caractères écris.");
        sink.show("Fichier " + outputPath + " sauvegardé");
        return {outputPath, image.text.size(), image.size(), replacedCharacters};
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
}
