#pragma once

#include "commandLine.h"
#include "console.h"

// -x: writes the text of the book to the output operand (standard output
// when it is absent or "-"): in UTF-8, or as the stored Windows-1252 bytes
// with --encoding=windows-1252. A file is replaced safely, like a book.
// Returns the exit status; failures are thrown.
int extractBook(const Invocation& invocation, Console& console);
