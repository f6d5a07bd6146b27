#pragma once

#include <string_view>

// Whether `text` is well-formed UTF-8, by simdjson: its best kernel for this
// processor (AVX-512, AVX2, SSE4.2, NEON), or its plain one when the plain
// code paths are asked for (codePaths.h).
bool isWellFormedUtf8(std::string_view text);
