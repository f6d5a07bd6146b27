/*
 * Builds the text of the failure types: a SystemFailure's what() joins its operation's English
 * name, the path and strerror's text, for debugging only, and TextTooLong puts its limit into a
 * French message.
 */
#include "failure.h"

#include <cstring>

namespace {

const char* operationName(FileOperation operation)
{
    switch (operation) {
    case FileOperation::openFolder: return "open folder of";
    case FileOperation::open: return "open";
    case FileOperation::inspect: return "stat";
    case FileOperation::read: return "read";
    case FileOperation::write: return "write";
    case FileOperation::flush: return "fsync";
    case FileOperation::close: return "close";
    case FileOperation::createTemporary: return "create temporary file for";
    case FileOperation::link: return "link";
    case FileOperation::rename: return "rename to";
    case FileOperation::name: return "name";
    case FileOperation::compare: return "compare";
    }
    // Reached only by a value outside the enum.
    return "?";
}

} // namespace

// The base is built first, so the path is read for the message before it is moved into path_.
SystemFailure::SystemFailure(int errorNumber, FileOperation operation, std::string path)
    : std::runtime_error(std::string(operationName(operation)) + " " + path + ": " + std::strerror(errorNumber)),
      errorNumber_(errorNumber), operation_(operation), path_(std::move(path))
{
}

void throwSystemFailure(int errorNumber, FileOperation operation, const std::string& path)
{
    throw SystemFailure(errorNumber, operation, path);
}

// A limit of 100 gives "… : 100 caractères au plus".
TextTooLong::TextTooLong(std::size_t maxLength)
    : ConversionError("Texte trop long pour un fichier PDB : " + std::to_string(maxLength) + " caractères au plus")
{
}
