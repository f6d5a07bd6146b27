#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Texts in a wide Unicode form, told by their byte-order mark, as Windows
// Notepad's "Unicode" and PowerShell's ">" write them.
enum class WideForm { utf16le, utf16be, utf32le, utf32be };

// The wide form whose byte-order mark starts `start`; none when there is
// none (UTF-32 is told from UTF-16 by its first four bytes).
std::optional<WideForm> wideFormOf(std::string_view start) noexcept;

class Iconv;

// Thrown where a text read straight into Windows-1252 needs more than it.
class NotWindows1252 {};

// Decodes a text to UTF-8 by glibc's iconv, in pieces as it is read: a
// unit that is no character (a lone surrogate, a byte the set leaves
// undefined, a last unit cut short) becomes U+FFFD.
class CharacterSetDecoder {
public:
    // A text in a wide form, whose byte-order mark is dropped.
    explicit CharacterSetDecoder(WideForm form);
    // A text in the character set `name` as iconv knows it ("macintosh",
    // "cp850", "utf-16"...). UTF-16 without a mark is taken little-endian,
    // as Windows writes it, unless its zero bytes show it big-endian.
    explicit CharacterSetDecoder(const std::string& name);
    ~CharacterSetDecoder();
    CharacterSetDecoder(const CharacterSetDecoder&) = delete;
    CharacterSetDecoder& operator=(const CharacterSetDecoder&) = delete;

    // Appends the UTF-8 of `piece` to `utf8` and returns how many of its
    // bytes it took: those of a character that the piece's end cuts short
    // wait for the next piece, unless the piece is the `last`. Throws
    // SystemFailure when iconv cannot be used.
    std::size_t decode(std::string_view piece, bool last, std::string& utf8);

    // The same for a UTF-16 text, into Windows-1252 rather than UTF-8, each
    // character its byte: for most Western texts, the text that decode() and
    // then the handheld's conversion give, in far less time. Throws
    // NotWindows1252 at the first unit that is not one such character: one
    // Windows-1252 lacks or that the handheld shows otherwise (Ž, ž), a
    // combining accent, a surrogate, U+001A (whose place as an end mark
    // depends on the text's bytes), an odd last byte; and for every other set.
    std::size_t decodeToWindows1252(std::string_view piece, bool last, std::string& out);

private:
    void takeByteOrder(std::string_view start);

    std::unique_ptr<Iconv> iconv_; // none until plain UTF-16's order is told
    bool bigEndian_ = false;
    bool straight_ = false; // UTF-16 told by its mark
    std::size_t unit_;
    std::size_t markLeft_ = 0;
    bool orderUnknown_ = false;
};

// The UTF-8 of a whole text in `form`, its byte-order mark dropped, by
// glibc's iconv. A unit that is no character (a lone surrogate, a last unit
// cut short) becomes U+FFFD. Throws SystemFailure when iconv cannot be used.
std::string wideToUtf8(std::string_view bytes, WideForm form);

// Whether glibc's iconv knows the character set `name` ("macintosh",
// "cp850", "iso-8859-15", "utf-16"...).
bool isKnownCharacterSet(const std::string& name);

// The UTF-8 of a whole text in the character set `name`, by glibc's iconv;
// a byte (or unit) that is no character there becomes U+FFFD. Throws
// SystemFailure when iconv cannot be used.
std::string characterSetToUtf8(std::string_view bytes, const std::string& name);
