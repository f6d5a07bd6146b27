#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The Western code pages that old texts come in, for a text that is not
// UTF-8: Windows-1252 (which ISO-8859-1 and ASCII read the same as),
// ISO-8859-15, classic Mac OS's MacRoman and DOS's code page 850 (whose
// letters CP437 shares).
enum class CodePage : std::uint8_t { windows1252, iso8859_15, macRoman, cp850 };

// How the user is told the code page: "MacRoman (Mac OS classique)".
std::string_view codePageLabel(CodePage page) noexcept;

// The code page a text that is not UTF-8 reads best in as prose, from its
// first 65,536 bytes above 0x7F: Windows-1252 unless another reads clearly
// better, and always Windows-1252 for bytes that are no text. Throws
// SystemFailure when glibc's iconv cannot be used.
CodePage guessCodePage(std::string_view text);

// Decodes a text in `page` to UTF-8 in place, by the table glibc's iconv
// gives its 128 upper bytes; `offsets` (sorted line starts) follow.
// Throws SystemFailure when iconv cannot be used.
void codePageToUtf8(std::string& text, CodePage page, std::vector<std::size_t>* offsets = nullptr);

// Re-codes a text in `page` to Windows-1252 in place, byte for byte, when
// each of its upper bytes stands for a character Windows-1252 has a byte for
// (and the handheld shows as it is), as in most prose; otherwise returns
// false and leaves the text as it was. Throws SystemFailure when iconv
// cannot be used.
bool codePageToWindows1252(std::string& text, CodePage page);
