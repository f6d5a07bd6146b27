// libFuzzer harness for the reading of untrusted texts as UTF-8. It checks
// that the modes agree with one another (automatic converts exactly what
// utf8 accepts and gives back, unchanged, what utf8 refuses), that glibc's
// iconv refuses the same texts at the same byte, and that a converted text
// is what iconv makes of the whole text at once. Both ways of converting
// (64-byte blocks where the processor can, one character at a time) run on
// every input.
#include "textEncoding.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iconv.h>
#include <locale.h>
#include <string>

namespace {

// Runs `converter` over the whole of `text` into `out`; returns where it
// stopped on a fault, npos when it did not.
std::size_t runIconv(iconv_t converter, const std::string& text, std::string& out)
{
    out.assign(text.size() * 8 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* at = out.data();
    std::size_t outLeft = out.size();
    ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
    const bool done = ::iconv(converter, &in, &inLeft, &at, &outLeft) != static_cast<std::size_t>(-1);
    out.resize(out.size() - outLeft);
    return done ? std::string::npos : static_cast<std::size_t>(in - text.data());
}

std::string throughIconv(const std::string& utf8)
{
    static const locale_t cUtf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t {});
    const locale_t previous = ::uselocale(cUtf8);
    static const iconv_t converter = ::iconv_open("WINDOWS-1252//TRANSLIT", "UTF-8");
    std::string out;
    if (runIconv(converter, utf8, out) != std::string::npos)
        std::abort();
    ::uselocale(previous);
    return out;
}

// Where glibc's decoder stops in a text that is not UTF-8; npos when it is.
std::size_t iconvFault(const std::string& text)
{
    static const iconv_t decoder = ::iconv_open("UTF-32LE", "UTF-8");
    std::string out;
    return runIconv(decoder, text, out);
}

void check(const std::string& source);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string source(reinterpret_cast<const char*>(data), size);
    usePlainUtf8Check(true);
    check(source);
    usePlainUtf8Check(false);
    check(source);
    return 0;
}

namespace {

void check(const std::string& source)
{
    std::string automatic = source;
    const std::size_t replaced = toHandheldText(automatic, SourceEncoding::automatic);

    std::string strict = source;
    bool refused = false;
    std::size_t strictReplaced = 0;
    try {
        strictReplaced = toHandheldText(strict, SourceEncoding::utf8);
    } catch (const EInvalidUtf8& error) {
        refused = true;
        const std::size_t fault = iconvFault(source);
        if (fault == std::string::npos || static_cast<unsigned char>(source[fault]) != error.byte() ||
            static_cast<std::size_t>(std::count(source.begin(), source.begin() + static_cast<long>(fault), '\n')) + 1 !=
                error.line())
            std::abort();
    }
    if (!refused && iconvFault(source) != std::string::npos)
        std::abort();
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
}

} // namespace
