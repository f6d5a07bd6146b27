#pragma once

#include "transformer.h"

// The choices the window offers for how a source is read and for whom the
// book is made, in the order it offers them.

struct ReaderChoice {
    const char* caption; // UTF-8
    BookEncoding encoding;
};
inline constexpr ReaderChoice readerChoices[] = {
    {"Palm (Windows-1252)", BookEncoding::windows1252},
    {"liseuse récente (UTF-8)", BookEncoding::utf8},
};

struct SourceEncodingChoice {
    const char* caption; // UTF-8
    SourceEncoding encoding;
    const char* characterSet; // glibc iconv's name; empty: `encoding` says
};
inline constexpr SourceEncodingChoice sourceEncodingChoices[] = {
    {"automatique", SourceEncoding::automatic, ""},
    {"UTF-8", SourceEncoding::utf8, ""},
    {"Windows-1252", SourceEncoding::windows1252, ""},
    {"ISO-8859-15 (Latin-9)", SourceEncoding::automatic, "ISO-8859-15"},
    {"Mac OS classique", SourceEncoding::automatic, "MACINTOSH"},
    {"DOS (CP850)", SourceEncoding::automatic, "CP850"},
    {"UTF-16", SourceEncoding::automatic, "UTF-16"},
};

// Sets how `options` read the source as `choice` says.
inline void applySourceEncoding(const SourceEncodingChoice& choice, ConversionOptions& options)
{
    options.encoding = choice.encoding;
    options.sourceCharacterSet = choice.characterSet;
}
