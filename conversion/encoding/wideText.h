#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Texts in a wide Unicode form, told by their byte-order mark, as Windows
// Notepad's "Unicode" and PowerShell's ">" write them.
enum class WideForm { utf16le, utf16be, utf32le, utf32be };

// The wide form whose byte-order mark starts `start`; none when there is
// none (UTF-32 is told from UTF-16 by its first four bytes).
std::optional<WideForm> wideFormOf(std::string_view start) noexcept;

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
