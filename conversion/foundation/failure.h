#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

// Every stage reports a failure by throwing. Two kinds travel up to the
// front ends, which turn them into what the user reads (conversion/errors.h):

// A failure the stage can put in words: a text too long, a damaged book,
// invalid UTF-8. what() is the French message, in UTF-8.
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text longer than a book can hold: `maxLength` bytes as stored.
class TextTooLong : public ConversionError {
public:
    explicit TextTooLong(std::size_t maxLength);
};

// Both sides of a conversion are one file: reading it and replacing it
// would lose it. The message names both as they were given.
class SameFile : public ConversionError {
public:
    SameFile(const std::string& first, const std::string& second)
        : ConversionError(first + " et " + second + " sont le même fichier")
    {
    }
};

// What the program was doing to a file when the system refused.
enum class FileOperation {
    openFolder, // the folder that holds the file
    open,
    inspect, // fstat, lstat
    read,
    write,
    flush,
    close,
    createTemporary,
    link,
    rename,
    name, // a name no file can have: refused before any call
    compare, // telling whether two names are the same file
};

// A failed system call: its errno, the operation and the path, as they
// were. The French message and code are chosen above the stages, in one
// place; what() is only for debugging.
class SystemFailure : public std::runtime_error {
public:
    SystemFailure(int errorNumber, FileOperation operation, std::string path);

    int errorNumber() const noexcept { return errorNumber_; }
    FileOperation operation() const noexcept { return operation_; }
    const std::string& path() const noexcept { return path_; }

private:
    int errorNumber_;
    FileOperation operation_;
    std::string path_;
};

[[noreturn]] void throwSystemFailure(int errorNumber, FileOperation operation, const std::string& path);
