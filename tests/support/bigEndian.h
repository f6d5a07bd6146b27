#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The numbers of a book's bytes as the tests read them, written apart from
// the program's own encoders so that they can check them.
inline std::uint32_t longAt(const std::string& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

inline unsigned wordAt(const std::string& bytes, std::size_t offset)
{
    return (static_cast<unsigned char>(bytes[offset]) << 8) | static_cast<unsigned char>(bytes[offset + 1]);
}
