#include "utf8Check.h"

#include "codePaths.h"
#include "utf8.h"

#include <simdjson.h>

#include <algorithm>

bool isWellFormedUtf8(std::string_view text)
{
    static const simdjson::implementation* const best =
        simdjson::get_available_implementations().detect_best_supported();
    static const simdjson::implementation* const plain = [] {
        const simdjson::implementation* fallback = simdjson::get_available_implementations()["fallback"];
        return fallback != nullptr ? fallback : best;
    }();
    const simdjson::implementation& checker = plainCodePaths() ? *plain : *best;
    // A text that is not UTF-8 mostly shows it in its first pages: those are
    // checked first, cut where a character starts, so that an old code page's
    // text is not read through. Judging a 100 MB Windows-1252 text then
    // costs 2 % over keeping its bytes instead of 9 % (bench/conversion/
    // alternating.sh's alternate, against -e windows-1252); a 1 MB book
    // saves a fraction of a millisecond, for two lines.
    const std::size_t cut = utf8CharacterStart(text, std::min<std::size_t>(text.size(), 1 << 16));
    return checker.validate_utf8(text.data(), cut) && checker.validate_utf8(text.data() + cut, text.size() - cut);
}
