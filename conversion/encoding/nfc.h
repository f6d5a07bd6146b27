#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Inside the encoding stage: composes well-formed UTF-8 to Unicode NFC in
// place (a letter then its combining accent, as macOS writes them, becomes
// one letter), the text up to `from` being ASCII, and moves `offsets` (sorted
// line starts) along. Returns whether the text changed.
bool composeToNfc(std::string& text, std::size_t from, std::vector<std::size_t>* offsets);

// The code points NFC is looked up for, [first, end): outside them none has
// a combining class or a decomposition (the test suite checks it on the
// utf8proc it is built with), so every one is inert. Looking up all 1.1
// million code points took four fifths of converting a short French text.
inline constexpr std::pair<char32_t, char32_t> nfcRangesThatMatter[] = {{0, 0x30000}, {0xE0000, 0xE1000}};
