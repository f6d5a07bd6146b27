#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A UTF-8 text with a few bytes that are no UTF-8: a file put together from
// two, or saved again by a program that wrote a few Windows-1252 bytes.

struct StrayBytes {
    std::size_t count = 0;
    std::size_t first = 0; // offset of the first
};

// At most one byte in a sequence that is no UTF-8 for this many well-formed
// multibyte characters. Texts in the old code pages have fewer than one
// such character for 400 stray bytes, executables one for 25, random bytes
// one for 6 (bench/encoding/strayCensus.py measures them): a text at one
// for four is UTF-8 by a wide margin, yet a UTF-8 book with a Windows-1252
// chapter pasted into it passes.
inline constexpr std::size_t multibytePerStrayByte = 4;

// The stray bytes of `text`, from `from` (a character start) on, when they
// are few beside its well-formed multibyte characters; none when the text
// has none or too many, or more stray bytes than characters among its first
// 65,536 of either.
std::optional<StrayBytes> fewStrayBytes(std::string_view text, std::size_t from);

// Takes each byte of `text` that is no part of well-formed UTF-8 as
// Windows-1252 (U+FFFD for the five it leaves undefined), from `from` on:
// the text becomes well-formed UTF-8. `offsets` (sorted line starts) follow.
void repairStrayBytes(std::string& text, std::size_t from, std::vector<std::size_t>* offsets = nullptr);
