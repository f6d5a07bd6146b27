#include "wideText.h"

#include "utf8.h"
#include "windows1252Tables.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

std::optional<WideForm> wideFormOf(std::string_view start) noexcept
{
    if (start.starts_with(std::string_view("\xFF\xFE\0\0", 4)))
        return WideForm::utf32le;
    if (start.starts_with(std::string_view("\0\0\xFE\xFF", 4)))
        return WideForm::utf32be;
    if (start.starts_with("\xFF\xFE"))
        return WideForm::utf16le;
    if (start.starts_with("\xFE\xFF"))
        return WideForm::utf16be;
    return std::nullopt;
}

std::string wideToUtf8(std::string_view bytes, WideForm form)
{
    const bool utf32 = form == WideForm::utf32le || form == WideForm::utf32be;
    const char* name = form == WideForm::utf16le   ? "UTF-16LE"
                       : form == WideForm::utf16be ? "UTF-16BE"
                       : form == WideForm::utf32le ? "UTF-32LE"
                                                   : "UTF-32BE";
    const std::size_t unit = utf32 ? 4 : 2;
    bytes.remove_prefix(std::min(bytes.size(), unit)); // the mark
    const iconv_t converter = ::iconv_open("UTF-8", name);
    if (converter == reinterpret_cast<iconv_t>(-1))
        throwCharacterConversionError(errno);
    std::string utf8;
    // UTF-8 takes at most three bytes for each two of UTF-16, and four for
    // each four of UTF-32; one U+FFFD (three bytes) stands for a unit.
    utf8.resize(bytes.size() * 3 / 2 + 16);
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* out = utf8.data();
    std::size_t outLeft = utf8.size();
    while (inLeft > 0) {
        if (::iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1))
            break;
        if (errno != EILSEQ && errno != EINVAL) {
            const int error = errno;
            ::iconv_close(converter);
            throwCharacterConversionError(error);
        }
        // No character here: one U+FFFD for the unit, and on.
        const std::size_t skipped = std::min(inLeft, errno == EINVAL ? inLeft : unit);
        in += skipped;
        inLeft -= skipped;
        std::memcpy(out, replacementCharacter.data(), replacementCharacter.size());
        out += replacementCharacter.size();
        outLeft -= replacementCharacter.size();
    }
    ::iconv_close(converter);
    utf8.resize(utf8.size() - outLeft);
    return utf8;
}
