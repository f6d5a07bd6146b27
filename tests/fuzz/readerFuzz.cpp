// Any bytes given to the book reader end in its text or in one of its two
// errors: never a crash, a hang or a huge allocation.
#include "support/bookReading.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const BookContents book = readPalmDocBook(std::string_view(reinterpret_cast<const char*>(data), size));
        // No record gives more than 4096 bytes, and a record takes at least
        // one entry of the record list.
        if (book.text.size() > size / 8 * 4096 || book.name.size() > 32)
            std::abort();
    } catch (const NotPalmDocBook&) {
    } catch (const DamagedBook&) {
    }
    return 0;
}
