#pragma once

#include "bookWriter.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// A whole book as one string, made by the program's writer, for the tests
// that need a book in memory.
class StringBookSink : public BookSink {
public:
    void write(std::size_t offset, std::string_view bytes) override
    {
        if (bytes_.size() < offset + bytes.size())
            bytes_.resize(offset + bytes.size());
        bytes_.replace(offset, bytes.size(), bytes);
    }
    std::string take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

inline std::string buildPDB(std::string_view text, const BookHeading& heading)
{
    StringBookSink sink;
    writeBook(text, heading, sink);
    return sink.take();
}

inline std::string buildPDB(std::string_view text, std::string_view databaseName, std::uint8_t recordAttribute,
                            std::chrono::sys_days date, Compression compression = Compression::none)
{
    return buildPDB(text, {databaseName, recordAttribute, date, compression});
}
