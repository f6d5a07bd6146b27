#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The handheld's character set, Windows-1252, both ways.

// Converts well-formed UTF-8 in place, from `firstNonAscii` on (the text
// before is ASCII), to Windows-1252: a character that Windows-1252 lacks is
// transliterated as glibc's iconv does in the C.UTF-8 locale ("?" when
// nothing fits); Ž and ž, which a Palm shows as other signs, become Z and z.
// Moves `offsets` (sorted line starts) along. Returns how many characters
// had no byte of their own. Throws SystemFailure when the system's character
// conversion cannot be used.
std::size_t utf8ToHandheld(std::string& text, std::size_t firstNonAscii, std::vector<std::size_t>* offsets);

// Converts Windows-1252 in place, from `firstNonAscii` on, to UTF-8 for a
// reader's book: the five bytes that Windows-1252 leaves undefined (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) become U+FFFD, and how many there were is
// returned. Moves `offsets` along.
std::size_t windows1252ToReaderUtf8(std::string& text, std::size_t firstNonAscii, std::vector<std::size_t>* offsets);

// The UTF-8 form of the handheld's bytes, for reading books back, appended
// to `utf8`. The five undefined bytes become U+0081 and so on, so that
// nothing is lost.
void appendHandheldAsUtf8(std::string_view windows1252, std::string& utf8);
std::string handheldToUtf8(std::string_view windows1252);

// The handheld's form of a name typed on the desktop: UTF-8 text becomes
// Windows-1252 by the rule of a book's text, and a name that is not valid
// UTF-8 is kept as it is. Throws SystemFailure when the system's character
// conversion cannot be used.
std::string toWindows1252(std::string_view utf8);
