#pragma once

#include "failure.h"

#include <exception>
#include <string>

// The one place where a failure becomes what the user reads.
//
// A failed file operation shows the message of its code in the program's
// table (2 missing file, 3 bad path, 4 too many files, 5 access denied, 101
// disk full); any other system error is "Erreur E/S" with ioErrorOtherBase +
// errno, so that no errno value can fall on a code of the table by accident
// (EIO is 5 on Linux).
inline constexpr int ioErrorOtherBase = 1000;

// The code of the table for a failed file operation.
int inOutErrorCode(const SystemFailure& failure);
// The French message that goes with a code.
std::string inOutErrorMessage(int code);

// What the user is told of a failure.
struct FailureReport {
    std::string message; // French, without the full stop the window adds
    std::string path;    // the file concerned, empty when none
    int code = 0;        // the table's code for a failed file operation, else 0
    bool namesItsFiles = false; // the message already says which files
};

// Any failure a conversion throws: SystemFailure by its code, running out of
// memory as "Mémoire insuffisante", a ConversionError (or any other
// exception) by its own message.
FailureReport describeFailure(std::exception_ptr failure);

// How an error message is shown: a message ending in a character above "."
// gets a full stop, one ending in ".", a blank, ")" or "!" is kept as it is.
std::string withFullStop(std::string message);
