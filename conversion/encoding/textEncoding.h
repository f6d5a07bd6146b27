#pragma once

#include "failure.h"

#include <cstddef>
#include <string>
#include <string_view>

// How the bytes of a source text are taken.
enum class SourceEncoding {
    automatic,   // valid UTF-8 with a byte above 0x7F is converted; anything else is kept as it is
    utf8,        // always converted; invalid UTF-8 is an error
    windows1252, // kept byte for byte
};

// A text said to be UTF-8 that is not. `line` counts from 1 in the text as
// read (line ends are LF there).
class EInvalidUtf8 : public ConversionError {
public:
    EInvalidUtf8(unsigned char byte, std::size_t line);
    unsigned char byte() const noexcept { return byte_; }
    std::size_t line() const noexcept { return line_; }

private:
    unsigned char byte_;
    std::size_t line_;
};

// Turns `text` into the handheld's Windows-1252, in place. A character that
// Windows-1252 lacks is transliterated as glibc's iconv does in the C.UTF-8
// locale, whatever the locale of the process ("?" when nothing fits); a UTF-8
// byte-order mark at the start is dropped. In automatic mode, a text that is
// not valid UTF-8, or is pure ASCII, comes back unchanged. Returns how many
// characters had no Windows-1252 byte. Throws EInvalidUtf8 in utf8 mode
// (the text is then left as it was) and SystemFailure when the system's
// character conversion cannot be used.
std::size_t toHandheldText(std::string& text, SourceEncoding encoding);

// The UTF-8 form of the handheld's bytes, for reading books back. The five
// bytes that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// become U+0081 and so on, so that nothing is lost.
std::string handheldToUtf8(std::string_view windows1252);
// The same, appended to `utf8`.
void appendHandheldAsUtf8(std::string_view windows1252, std::string& utf8);

// For tests and benchmarks: with true, UTF-8 is checked by simdjson's plain
// kernel, as TEXTE_VERS_PDB_PLAIN=1 asks; with false, by the best kernel for
// this processor. Process-wide.
void usePlainUtf8Check(bool plain);
