#pragma once

#include "conversion/pdbImage.h"
#include "conversion/textEncoding.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Shows a message to the user and returns once the user has acknowledged it.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void show(const std::string& message) = 0;
};

using DateSource = std::function<std::chrono::sys_days()>;

// What a conversion may be asked beyond its three fields. The defaults give
// the plain, uncompressed book.
struct ConversionOptions {
    SourceEncoding encoding = SourceEncoding::automatic;
    bool compress = false;
    // The command line may read a pipe that has a writer; the window must
    // never wait for one that may never come.
    bool sourceMayBlock = true;
    DateSource today = localToday;
};

// What a finished conversion did, for callers that report more than the
// three messages.
struct ConversionResult {
    std::string outputPath;
    std::size_t textLength = 0;
    std::size_t bookSize = 0;
    // Characters of a UTF-8 source that Windows-1252 has no byte for.
    std::size_t replacedCharacters = 0;
};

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

// A book read, built and named, not yet written.
struct PreparedBook {
    PdbImage image;
    ConversionResult result;
};

// The conversion up to the output file: reads the source, shows the read
// count through `sink`, builds the image and forms the output path, refusing
// a story name that is no file name. For callers that write many books at
// once (the fields must not be empty). Throws as transformer() does.
PreparedBook prepareBook(const std::string& sourcePath, const std::string& storyName,
                         const std::string& destinationDirectory, MessageSink& sink,
                         const ConversionOptions& options);

// Converts the text file `sourcePath` into the PalmDOC book `storyName`.pdb in
// `destinationDirectory`, telling the user at each stage through `sink`.
// Paths are the file system's bytes; the story name is UTF-8 text; the text
// is taken as options.encoding says (toHandheldText). Throws EInOutError,
// EOutOfMemory, ETextTooLong or EInvalidUtf8; nothing is written unless the
// whole book is. An empty field shows one message and converts nothing; the
// result's outputPath is then empty.
ConversionResult transformer(const std::string& sourcePath, const std::string& storyName,
                             const std::string& destinationDirectory, MessageSink& sink,
                             const ConversionOptions& options = {});
