#include "wideText.h"

#include "utf8.h"
#include "windows1252Tables.h"

#include <algorithm>
#include <array>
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

const char* iconvName(WideForm form)
{
    switch (form) {
    case WideForm::utf16le:
        return "UTF-16LE";
    case WideForm::utf16be:
        return "UTF-16BE";
    case WideForm::utf32le:
        return "UTF-32LE";
    case WideForm::utf32be:
        break;
    }
    return "UTF-32BE";
}

std::size_t unitOf(WideForm form)
{
    return form == WideForm::utf32le || form == WideForm::utf32be ? 4 : 2;
}

// The bytes a UTF-16 text's byte order is told from, when it has no mark.
constexpr std::size_t byteOrderSample = 4096;

// iconv's names are in any case.
std::string upperCase(const std::string& name)
{
    std::string upper;
    for (const char c : name)
        upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return upper;
}

// Whether `name` is UTF-16 with no byte order of its own.
bool isPlainUtf16(const std::string& name)
{
    const std::string upper = upperCase(name);
    return upper == "UTF-16" || upper == "UTF16";
}

// The units of the wide forms; a byte for every other set.
std::size_t unitOf(const std::string& name)
{
    const std::string upper = upperCase(name);
    return upper.starts_with("UTF-32") || upper.starts_with("UCS-4")   ? 4
           : upper.starts_with("UTF-16") || upper.starts_with("UCS-2") ? 2
                                                                       : 1;
}

} // namespace

CharacterSetDecoder::CharacterSetDecoder(WideForm form)
    : iconv_(std::make_unique<Iconv>("UTF-8", iconvName(form))), bigEndian_(form == WideForm::utf16be),
      straight_(unitOf(form) == 2), unit_(unitOf(form)), markLeft_(unit_)
{
}

// iconv's UTF-32 drops its mark; a UTF-8 one stays for the judge. Plain
// "UTF-16" has its byte order told by its first bytes.
CharacterSetDecoder::CharacterSetDecoder(const std::string& name)
    : iconv_(isPlainUtf16(name) ? nullptr : std::make_unique<Iconv>("UTF-8", name.c_str())), unit_(unitOf(name)),
      orderUnknown_(!iconv_)
{
}

CharacterSetDecoder::~CharacterSetDecoder() = default;

std::size_t CharacterSetDecoder::decode(std::string_view piece, bool last, std::string& utf8)
{
    if (orderUnknown_) {
        // Told from the same bytes however the text comes in pieces.
        if (piece.size() < byteOrderSample && !last)
            return 0;
        takeByteOrder(piece.substr(0, byteOrderSample));
        iconv_ = std::make_unique<Iconv>("UTF-8", bigEndian_ ? "UTF-16BE" : "UTF-16LE");
    }
    const std::size_t mark = std::min(markLeft_, piece.size());
    markLeft_ -= mark;
    piece.remove_prefix(mark);

    const iconv_t converter = iconv_->handle();
    const std::size_t start = utf8.size();
    // A byte of a single-byte set gives at most three bytes of UTF-8, a
    // UTF-16 unit three (a pair four), a UTF-32 unit four; one U+FFFD (three
    // bytes) stands for a unit, and for what the end cuts short.
    utf8.resize(start + piece.size() * 3 / (unit_ == 4 ? 3 : unit_) + 16);
    char* in = const_cast<char*>(piece.data());
    std::size_t inLeft = piece.size();
    char* out = utf8.data() + start;
    std::size_t outLeft = utf8.size() - start;
    const auto growBy = [&](std::size_t more) {
        const auto written = static_cast<std::size_t>(out - utf8.data());
        utf8.resize(utf8.size() + more);
        out = utf8.data() + written;
        outLeft = utf8.size() - written;
    };
    while (inLeft > 0) {
        if (::iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1))
            break;
        if (errno == EINVAL && !last)
            break; // a character cut short by the piece's end: the next piece has the rest
        if (errno == E2BIG) {
            // More than a set's widest characters (a stateful set may say so).
            growBy(4 * inLeft + 16);
            continue;
        }
        if (errno != EILSEQ && errno != EINVAL)
            throwCharacterConversionError(errno);
        // Where iconv finds no character, one U+FFFD stands for a unit, or
        // for what the end cuts short, and the decoding goes on after it.
        const std::size_t skipped = std::min(inLeft, errno == EINVAL ? inLeft : unit_);
        in += skipped;
        inLeft -= skipped;
        if (outLeft < replacementCharacter.size())
            growBy(16);
        std::memcpy(out, replacementCharacter.data(), replacementCharacter.size());
        out += replacementCharacter.size();
        outLeft -= replacementCharacter.size();
    }
    if (last)
        ::iconv(converter, nullptr, nullptr, &out, &outLeft);
    utf8.resize(static_cast<std::size_t>(out - utf8.data()));
    return mark + piece.size() - inLeft;
}

void CharacterSetDecoder::takeByteOrder(std::string_view start)
{
    orderUnknown_ = false;
    if (start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF")) {
        bigEndian_ = start.starts_with("\xFE\xFF");
        markLeft_ = 2;
        return;
    }
    // No mark: little-endian, as Windows writes its "Unicode" (and as iconv
    // reads it here), unless the zero bytes of Western text stand first in
    // each unit.
    std::size_t zerosFirst = 0;
    std::size_t zerosSecond = 0;
    for (std::size_t at = 0; at + 1 < start.size(); at += 2) {
        zerosFirst += start[at] == '\0';
        zerosSecond += start[at + 1] == '\0';
    }
    bigEndian_ = zerosFirst > zerosSecond;
}

namespace {

// Windows-1252's byte for each code point up to ™ that has one, the handheld
// showing it as it is; ASCII itself but U+001A; noByte elsewhere.
const std::array<std::uint16_t, highestDirect + 1>& straightTable()
{
    static const auto built = [] {
        const Windows1252Tables& tables = windows1252Tables();
        std::array<std::uint16_t, highestDirect + 1> table {};
        for (char32_t codePoint = 0; codePoint <= highestDirect; ++codePoint)
            table[codePoint] = codePoint < 0x80 ? static_cast<std::uint16_t>(codePoint)
                               : tables.byteOf[codePoint] != 0 ? tables.byteOf[codePoint]
                                                               : noByte;
        table[0x1A] = noByte;
        return table;
    }();
    return built;
}

} // namespace

std::size_t CharacterSetDecoder::decodeToWindows1252(std::string_view piece, bool last, std::string& out)
{
    if (!straight_ || (last && piece.size() % 2 != 0))
        throw NotWindows1252();
    const std::size_t mark = std::min(markLeft_, piece.size());
    markLeft_ -= mark;
    piece.remove_prefix(mark);

    const auto& table = straightTable();
    const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
    const std::size_t count = piece.size() / 2;
    const std::size_t start = out.size();
    out.resize(start + count);
    auto* written = reinterpret_cast<unsigned char*>(out.data() + start);
    // Every unit through the table, without branches, then told whether one
    // had no byte: the whole text is read again then.
    const std::size_t high = bigEndian_ ? 0 : 1;
    unsigned lacking = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const unsigned unit = bytes[2 * k + high] << 8 | bytes[2 * k + 1 - high];
        const unsigned byte = unit <= highestDirect ? table[unit] : noByte;
        written[k] = static_cast<unsigned char>(byte);
        lacking |= byte;
    }
    if ((lacking & noByte) != 0)
        throw NotWindows1252();
    return mark + 2 * count;
}

std::string wideToUtf8(std::string_view bytes, WideForm form)
{
    std::string utf8;
    CharacterSetDecoder(form).decode(bytes, true, utf8);
    return utf8;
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
    std::string utf8;
    CharacterSetDecoder(name).decode(bytes, true, utf8);
    return utf8;
}
