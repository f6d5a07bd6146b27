#pragma once

#include "cli/commandLine.h"
#include "cli/console.h"

// The book a source file becomes in batch mode: its file name without its
// last extension ("tome1.txt" gives "tome1", ".profile" stays ".profile").
std::string bookNameFor(const std::string& sourcePath);

// Converts every operand into the output directory, on `jobs` threads.
// Returns the exit status: 0 when every book was written, 1 when any failed,
// 2 when two sources would give the same book (nothing is written then).
int convertMany(const Invocation& invocation, Console& console);
