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

namespace {

// Decodes `bytes` from `name` with iconv; where iconv finds no character,
// one U+FFFD stands for `unit` bytes, and the decoding goes on after them.
std::string decodeWithIconv(std::string_view bytes, const char* name, std::size_t unit)
{
    const Iconv decoder("UTF-8", name);
    const iconv_t converter = decoder.handle();
    std::string utf8;
    // A byte of a single-byte set gives at most three bytes of UTF-8, a
    // UTF-16 unit three (a pair four), a UTF-32 unit four; one U+FFFD (three
    // bytes) stands for a unit, and for what the end cuts short.
    utf8.resize(bytes.size() * 3 / (unit == 4 ? 3 : unit) + 16);
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* out = utf8.data();
    std::size_t outLeft = utf8.size();
    while (inLeft > 0) {
        if (::iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1))
            break;
        if (errno != EILSEQ && errno != EINVAL)
            throwCharacterConversionError(errno);
        const std::size_t skipped = std::min(inLeft, errno == EINVAL ? inLeft : unit);
        in += skipped;
        inLeft -= skipped;
        std::memcpy(out, replacementCharacter.data(), replacementCharacter.size());
        out += replacementCharacter.size();
        outLeft -= replacementCharacter.size();
    }
    ::iconv(converter, nullptr, nullptr, &out, &outLeft);
    utf8.resize(utf8.size() - outLeft);
    return utf8;
}

} // namespace

std::string wideToUtf8(std::string_view bytes, WideForm form)
{
    const bool utf32 = form == WideForm::utf32le || form == WideForm::utf32be;
    const char* name = form == WideForm::utf16le   ? "UTF-16LE"
                       : form == WideForm::utf16be ? "UTF-16BE"
                       : form == WideForm::utf32le ? "UTF-32LE"
                                                   : "UTF-32BE";
    const std::size_t unit = utf32 ? 4 : 2;
    bytes.remove_prefix(std::min(bytes.size(), unit)); // the mark
    return decodeWithIconv(bytes, name, unit);
}

bool isKnownCharacterSet(const std::string& name)
{
    const iconv_t converter = ::iconv_open("UTF-8", name.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return false; // an unknown name is an answer here, not a failure
    ::iconv_close(converter);
    return true;
}

std::string characterSetToUtf8(std::string_view bytes, const std::string& name)
{
    // The units of the wide forms; a byte for every other set.
    std::string upper;
    for (const char c : name)
        upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    const std::size_t unit = upper.starts_with("UTF-32") || upper.starts_with("UCS-4") ? 4
                             : upper.starts_with("UTF-16") || upper.starts_with("UCS-2") ? 2
                                                                                          : 1;
    // iconv's UTF-16 and UTF-32 drop their mark; a UTF-8 one stays for the judge.
    return decodeWithIconv(bytes, name.c_str(), unit);
}
