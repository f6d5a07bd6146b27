#pragma once

#include <cstddef>

// What the output stage lets tests see and change, defined in the stage but
// declared only here.

// With false, temporary files are always named ones, as on a file system
// that cannot create unnamed files. Process-wide; true by default.
void allowUnnamedTemporaryFiles(bool allowed) noexcept;

// How many named temporary files are listed for the interruption clean-up now.
std::size_t registeredTemporaryPathCount() noexcept;
