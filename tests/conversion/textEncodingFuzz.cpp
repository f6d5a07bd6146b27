// libFuzzer harness for the reading of untrusted texts as UTF-8. It checks
// that the modes agree with one another: automatic converts exactly what
// utf8 accepts and gives back, unchanged, what utf8 refuses.
#include "conversion/textEncoding.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string source(reinterpret_cast<const char*>(data), size);

    std::string automatic = source;
    const std::size_t replaced = toHandheldText(automatic, SourceEncoding::automatic);

    std::string strict = source;
    bool refused = false;
    std::size_t strictReplaced = 0;
    try {
        strictReplaced = toHandheldText(strict, SourceEncoding::utf8);
    } catch (const EInvalidUtf8&) {
        refused = true;
    }
    if (refused ? strict != source || automatic != source || replaced != 0
                : strict != automatic || strictReplaced != replaced)
        std::abort();

    std::string kept = source;
    if (toHandheldText(kept, SourceEncoding::windows1252) != 0 || kept != source)
        std::abort();

    // Characters that all had a byte of their own come back through the reverse table.
    if (!refused && replaced == 0) {
        std::string again = handheldToUtf8(automatic);
        if (toHandheldText(again, SourceEncoding::utf8) != 0 || again != automatic)
            std::abort();
    }
    return 0;
}
