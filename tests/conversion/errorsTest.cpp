/*
 * Checks the helpers that turn failures into the French messages shown to the user. withFullStop
 * ends a message with a full stop when it ends in a letter, digit or colon. inOutErrorMessage
 * names each I/O code. inOutErrorCode maps an errno and the failed operation onto those codes.
 * describeFailure gathers message, path and code from any thrown exception.
 */
#include "errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>

TEST(Errors, FullStopIsAddedAfterCharactersAboveTheDot)
{
    // Endings with a space, closing parenthesis, exclamation mark or full stop are kept as they
    // are, and an empty message stays empty rather than becoming a lone full stop.
    const std::pair<std::string, std::string> cases[] = {
        {"Fichier introuvable", "Fichier introuvable."},
        {"Erreur E/S 1005", "Erreur E/S 1005."},
        {"Attention:", "Attention:."},
        {"Mémoire insuffisante", "Mémoire insuffisante."},
        {"Déjà fini.", "Déjà fini."},
        {"Fini ", "Fini "},
        {"(entre parenthèses)", "(entre parenthèses)"},
        {"Stop!", "Stop!"},
        {"Accès au fichier refusé", "Accès au fichier refusé."},
        {"", ""},
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(withFullStop(message), shown) << message;
}

TEST(Errors, CodesChooseTheirMessages)
{
    // Code 32 has no entry of its own, so like 1005 it gets the generic text with its number.
    const std::pair<int, std::string> cases[] = {
        {2, "Fichier introuvable"},       {3, "Nom de fichier incorrect"},
        {4, "Trop de fichiers ouverts"},  {5, "Accès au fichier refusé"},
        {100, "Lecture au-delà de la fin de fichier"}, {101, "Disque plein"},
        {106, "Saisie numérique incorrecte"}, {1005, "Erreur E/S 1005"},
        {32, "Erreur E/S 32"},
    };
    for (const auto& [code, message] : cases)
        EXPECT_EQ(inOutErrorMessage(code), message) << code;
}

TEST(Errors, SystemErrorsMapOntoTheTable)
{
    // Errno values outside the table become 1000 plus the errno, so none can be taken for a table
    // code.
    const std::pair<int, int> cases[] = {
        {ENOENT, 2}, {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {EMFILE, 4}, {ENFILE, 4},  {EACCES, 5},
        {EPERM, 5},  {EROFS, 5},   {EISDIR, 5},       {ENOSPC, 101}, {EDQUOT, 101},
        // Never a code of the table by accident: EIO is 5 on Linux.
        {EIO, 1000 + EIO}, {EBUSY, 1000 + EBUSY},
    };
    for (const auto& [errnoValue, code] : cases)
        EXPECT_EQ(inOutErrorCode(SystemFailure(errnoValue, FileOperation::open, "/tmp/x")), code) << errnoValue;
    // What was being done decides too: a missing folder, or a name no file can have, is a wrong path.
    EXPECT_EQ(inOutErrorCode(SystemFailure(ENOENT, FileOperation::openFolder, "/no-such-folder-here/x")), 3);
    EXPECT_EQ(inOutErrorCode(SystemFailure(ENOENT, FileOperation::createTemporary, "/no-such-folder/x.pdb")), 3);
    // An invalid argument while forming a name also counts as a wrong path.
    EXPECT_EQ(inOutErrorCode(SystemFailure(EINVAL, FileOperation::name, "a/b")), 3);
}

TEST(Errors, EveryFailureIsToldInOnePlace)
{
    // Wrapping each failure in an exception_ptr lets one function describe system errors,
    // allocation failures and the text-length error alike.
    const auto told = [](auto failure) { return describeFailure(std::make_exception_ptr(failure)); };
    const FailureReport missing = told(SystemFailure(ENOENT, FileOperation::open, "roman.txt"));
    EXPECT_EQ(missing.message, "Fichier introuvable");
    EXPECT_EQ(missing.path, "roman.txt");
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(told(std::bad_alloc()).message, "Mémoire insuffisante");
    EXPECT_EQ(told(TextTooLong(10)).message, "Texte trop long pour un fichier PDB : 10 caractères au plus");
    // A failure that involves no file reports an empty path.
    EXPECT_EQ(told(TextTooLong(10)).path, "");
}
