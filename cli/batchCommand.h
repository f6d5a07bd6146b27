#pragma once

#include "commandLine.h"
#include "console.h"

// -o: converts every operand into the output directory. Returns the exit
// status: 0 when every book was written, 1 when any failed, 2 when two
// sources would give the same book (nothing is written then).
int convertMany(const Invocation& invocation, Console& console);
