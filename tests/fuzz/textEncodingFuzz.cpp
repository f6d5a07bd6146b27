// libFuzzer harness for the reading of untrusted texts as UTF-8. It checks
// that the modes agree with one another (automatic converts exactly what
// utf8 accepts and gives back, unchanged, what utf8 refuses), and that a
// converted text is what glibc's iconv makes of the whole text at once.
#include "conversion/textEncoding.h"

#include <cstdint>
#include <cstdlib>
#include <iconv.h>
#include <locale.h>
#include <string>

namespace {

std::string throughIconv(const std::string& utf8)
{
    static const locale_t cUtf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t {});
    const locale_t previous = ::uselocale(cUtf8);
    static const iconv_t converter = ::iconv_open("WINDOWS-1252//TRANSLIT", "UTF-8");
    std::string out(utf8.size() * 8 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* at = out.data();
    std::size_t outLeft = out.size();
    ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
    if (::iconv(converter, &in, &inLeft, &at, &outLeft) == static_cast<std::size_t>(-1))
        std::abort();
    ::uselocale(previous);
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace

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

    if (!refused) {
        const bool byteOrderMark = source.starts_with("\xEF\xBB\xBF");
        if (automatic != throughIconv(byteOrderMark ? source.substr(3) : source))
            std::abort();
    }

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
