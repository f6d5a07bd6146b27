// Any text, compressed into a book and read back, gives the same text; and
// each record on its own decompresses to what it was.
#include "bookReader.h"
#include "palmDocCompression.h"
#include "bookWriter.h"
#include "pdbLayout.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string_view firstRecord = std::string_view(text).substr(0, palmDoc::maxRecordSize);
    std::string packed;
    palmDoc::compressRecord(firstRecord, packed);
    std::string unpacked;
    palmDoc::decompressRecord(packed, unpacked);
    if (unpacked != firstRecord)
        std::abort();

    const std::string image = buildPDB(text, "Fuzz", 1, std::chrono::sys_days {}, Compression::palmDoc);
    const BookContents book = readPalmDocBook(image);
    if (book.text != text || book.declaredTextLength || book.name != "Fuzz")
        std::abort();
    return 0;
}
