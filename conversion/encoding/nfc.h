#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Inside the encoding stage: composes well-formed UTF-8 to Unicode NFC in
// place (a letter then its combining accent, as macOS writes them, becomes
// one letter), the text up to `from` being ASCII, and moves `offsets` (sorted
// line starts) along. Returns whether the text changed.
bool composeToNfc(std::string& text, std::size_t from, std::vector<std::size_t>* offsets);
