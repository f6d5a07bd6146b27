#pragma once

#include <string>
#include <string_view>

// Bytes as "4A 6F ", so that a failed comparison shows where they differ.
inline std::string hex(std::string_view bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
        out += ' ';
    }
    return out;
}
