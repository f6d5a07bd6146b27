// Any text, compressed into a book and read back, gives the same text; and
// each record on its own decompresses to what it was, its last step a plain
// byte or a space pair when its last byte needs no escaping (some readers
// drop a last copy or raw run).
#include "support/bookReading.h"
#include "palmDocCompression.h"
#include "bookWriter.h"
#include "support/bookBytes.h"
#include "pdbLayout.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string_view firstRecord = std::string_view(text).substr(0, pdb::textRecordSize);
    std::string packed;
    palmDoc::compressRecord(firstRecord, packed);
    std::string unpacked;
    palmDoc::decompressRecord(packed, unpacked);
    if (unpacked != firstRecord)
        std::abort();
    if (!firstRecord.empty()) {
        const unsigned char lastByte = static_cast<unsigned char>(firstRecord.back());
        const bool plainLastByte = lastByte == 0 || (lastByte >= 0x09 && lastByte <= 0x7F);
        // The step that starts last, found from the start.
        std::size_t lastStep = 0;
        for (std::size_t at = 0; at < packed.size();) {
            lastStep = at;
            const unsigned char step = static_cast<unsigned char>(packed[at]);
            at += step >= 0x01 && step <= 0x08 ? 1 + step : step >= 0x80 && step <= 0xBF ? 2 : 1;
        }
        const unsigned char last = static_cast<unsigned char>(packed[lastStep]);
        const bool readableEnd = last == 0 || last >= 0xC0 || (last >= 0x09 && last <= 0x7F);
        if (plainLastByte && !readableEnd)
            std::abort();
    }

    const std::string image = buildPDB(text, "Fuzz", 1, std::chrono::sys_days {}, Compression::palmDoc);
    const BookContents book = readPalmDocBook(image);
    if (book.text != text || book.declaredTextLength || book.name != "Fuzz")
        std::abort();
    return 0;
}
