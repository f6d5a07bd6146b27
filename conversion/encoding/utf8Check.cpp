#include "utf8Check.h"

#include "codePaths.h"

#include <simdjson.h>

bool isWellFormedUtf8(std::string_view text)
{
    static const simdjson::implementation* const best =
        simdjson::get_available_implementations().detect_best_supported();
    static const simdjson::implementation* const plain = [] {
        const simdjson::implementation* fallback = simdjson::get_available_implementations()["fallback"];
        return fallback != nullptr ? fallback : best;
    }();
    return (plainCodePaths() ? plain : best)->validate_utf8(text.data(), text.size());
}
