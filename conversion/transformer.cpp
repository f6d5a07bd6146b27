#include "conversion/transformer.h"

#include "conversion/errors.h"
#include "conversion/outputFile.h"
#include "conversion/pdbImage.h"
#include "conversion/sourceText.h"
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
        const std::size_t textLength = text.size();
        sink.show(std::to_string(textLength) + " caractères lus.");

        const PdbImage image = buildPDB(std::move(text), toWindows1252(storyName), conversionRecordAttribute,
                                        options.today(), options.compress ? Compression::palmDoc : Compression::none);
        const std::string outputPath = outputPathFor(destinationDirectory, storyName);
        replaceFileContents(outputPath, {image.header, image.records});

        sink.show(std::to_string(image.size()) + " caractères écris.");
        sink.show("Fichier " + outputPath + " sauvegardé");
        return {outputPath, textLength, image.size(), 0};
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
}
