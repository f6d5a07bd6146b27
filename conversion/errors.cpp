/*
 * Turns failures into what the user reads: a SystemFailure's errno and operation become a code,
 * the code a French message, and any thrown exception a FailureReport.
 */
#include "errors.h"

#include <cerrno>
#include <new>

namespace {

// Searched in order; the first entry with the errno gives the code.
struct ErrnoCode {
    int errnoValue;
    int code;
};

// The one place where system errors become the program's codes.
constexpr ErrnoCode errnoCodes[] = {
    {ENOENT, 2},
    {ENOTDIR, 3},       {ENAMETOOLONG, 3}, {ELOOP, 3},
    {EMFILE, 4},        {ENFILE, 4},
    {EACCES, 5},        {EPERM, 5},        {EROFS, 5},  {EISDIR, 5},
    {ENOSPC, 101},      {EDQUOT, 101},
};

struct CodeMessage {
    int code;
    const char* message;
};

constexpr CodeMessage codeMessages[] = {
    {2, "Fichier introuvable"},
    {3, "Nom de fichier incorrect"},
    {4, "Trop de fichiers ouverts"},
    {5, "Accès au fichier refusé"},
    {100, "Lecture au-delà de la fin de fichier"},
    {101, "Disque plein"},
    {106, "Saisie numérique incorrecte"},
};

// The table's "Nom de fichier incorrect".
constexpr int badPathCode = 3;

} // namespace

int inOutErrorCode(const SystemFailure& failure)
{
    // A name no file can have, and a folder missing on the way, are wrong paths.
    if (failure.operation() == FileOperation::name)
        return badPathCode;
    const int errorNumber = failure.errorNumber();
    // A missing entry while opening the folder or creating the temporary file is a folder missing
    // on the way, not a missing file.
    if (errorNumber == ENOENT &&
        (failure.operation() == FileOperation::openFolder || failure.operation() == FileOperation::createTemporary))
        return badPathCode;
    for (const auto& entry : errnoCodes)
        if (entry.errnoValue == errorNumber)
            return entry.code;
    // EIO (5) gives 1005, which has no message: "Erreur E/S 1005".
    return ioErrorOtherBase + errorNumber;
}

std::string inOutErrorMessage(int code)
{
    for (const auto& entry : codeMessages)
        if (entry.code == code)
            return entry.message;
    return "Erreur E/S " + std::to_string(code);
}

FailureReport describeFailure(std::exception_ptr failure)
{
    try {
        // Rethrown to be sorted by type; SystemFailure and SameFile must come before
        // std::exception, from which both derive.
        std::rethrow_exception(failure);
    } catch (const SystemFailure& error) {
        const int code = inOutErrorCode(error);
        return {inOutErrorMessage(code), error.path(), code};
    } catch (const SameFile& error) {
        // The message already names both files, so no path is given.
        return {error.what(), {}, 0, true};
    } catch (const std::bad_alloc&) {
        return {"Mémoire insuffisante", {}, 0};
    } catch (const std::exception& error) {
        return {error.what(), {}, 0};
    } catch (...) {
        return {"Erreur inconnue", {}, 0};
    }
}

std::string withFullStop(std::string message)
{
    // Compared as unsigned: a UTF-8 last byte (0x80 and up) gets the stop; blank, "!" and ")" sit
    // below "." and are kept. "Disque plein" becomes "Disque plein.".
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message.push_back('.');
    return message;
}
