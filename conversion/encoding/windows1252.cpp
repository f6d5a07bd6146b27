#include "windows1252.h"

#include "textEncoding.h"

std::string toWindows1252(std::string_view utf8)
{
    // The same rule as for a book's text, so that a name reads as the text does.
    std::string name(utf8);
    toHandheldText(name, SourceEncoding::automatic);
    return name;
}
