#pragma once

#include "chapterHeadings.h"

// What the shaping stage lets tests see, defined in the stage but declared
// only here.

// The pattern was compiled to machine code (PCRE2's JIT); else PCRE2's
// interpreter matches it.
bool patternUsesJit(const HeadingRule& rule) noexcept;
// This PCRE2 has a JIT for this processor.
bool headingPatternsHaveJit() noexcept;
