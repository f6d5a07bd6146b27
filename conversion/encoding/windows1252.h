#pragma once

#include <string>
#include <string_view>

// The handheld's form of a name typed on the desktop: UTF-8 text becomes
// Windows-1252, a character that Windows-1252 lacks is transliterated as in a
// book's text ("?" when nothing fits), and a name that is not valid UTF-8 is
// kept as it is. Throws SystemFailure when the system's character conversion
// cannot be used.
std::string toWindows1252(std::string_view utf8);
