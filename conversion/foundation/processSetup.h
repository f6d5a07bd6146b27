#pragma once

// What both programs do first, before any file is opened.

// Makes sure descriptors 0, 1 and 2 are open: a closed one is opened on
// /dev/null with the opposite access (write-only for 0, read-only for 1 and
// 2), so that no file the program opens later takes its number, and a
// message to a closed standard output still fails. (The same precaution as
// gnulib's stdopen.) Returns false when that was not possible.
bool openStandardDescriptors() noexcept;

// Raises the soft limit of open files to the hard one: a batch keeps books
// open until they are flushed together.
void raiseOpenFileLimit() noexcept;
