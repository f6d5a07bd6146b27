#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <iconv.h>
#include <locale.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Inside the encoding stage: glibc's iconv, Windows-1252 as it knows it,
// and the transliterations it gives the characters Windows-1252 lacks.

// Throws SystemFailure for an iconv that cannot be opened, naming the real
// cause where iconv hides it (no file descriptor left).
[[noreturn]] void throwCharacterConversionError(int error);

class Iconv {
public:
    Iconv(const char* to, const char* from);
    ~Iconv() { ::iconv_close(handle_); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // Converts the whole of `input` into `output`, growing it as needed.
    // False when iconv refuses the input.
    bool convert(std::string_view input, std::string& output);
    // For a caller that goes on past what iconv refuses.
    iconv_t handle() const noexcept { return handle_; }

private:
    iconv_t handle_;
};

// ™, the highest code point that has a Windows-1252 byte.
inline constexpr char32_t highestDirect = 0x2122;

// Both ways, for the characters Windows-1252 has a byte for.
struct Windows1252Tables {
    std::array<std::uint8_t, highestDirect + 1> byteOf {}; // 0: no byte
    std::array<char32_t, 128> codePointOf {};             // of the bytes 0x80 to 0xFF
};
const Windows1252Tables& windows1252Tables();

// Bytes that Windows-1252 gives Ž and ž, which a Palm shows as other signs.
constexpr bool isShownOtherwise(unsigned char byte)
{
    return byte == 0x8E || byte == 0x9E;
}

// The Windows-1252 form that iconv's //TRANSLIT gives a character lacking a
// byte of its own ("?" when nothing fits), in the C.UTF-8 locale whatever
// the process's. A text repeats few of them, so each is asked once. One per
// thread: it holds a converter of the system's.
class Transliterator {
public:
    Transliterator();
    const std::string& operator()(char32_t codePoint);

private:
    static constexpr std::uint32_t unknown = ~std::uint32_t {0};
    std::string ask(char32_t codePoint);

    locale_t locale_;
    Iconv converter_;
    std::vector<std::uint32_t> basicPlane_; // index in forms_
    std::deque<std::string> forms_;
    std::unordered_map<char32_t, std::string> astral_;
};

// Direct bytes of U+0000 to U+07FF, the one- and two-byte UTF-8 characters,
// for the hot loop; noByte where there is none.
inline constexpr std::uint16_t noByte = 0x100;
const std::array<std::uint16_t, 0x800>& shortTable();

// U+2000 to U+20FF, the punctuation of French prose (’ “ ” … — –, the
// narrow no-break space) and €: the handheld's byte, or a transliteration
// of one byte (punctuationReplaced set), or noByte; for the hot loop, since
// these come every few words and take three bytes each.
inline constexpr std::uint16_t punctuationReplaced = 0x200;
const std::array<std::uint16_t, 0x100>& punctuationTable();
