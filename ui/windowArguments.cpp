/*
 * Walks the arguments after the program's name, collecting files as absolute, cleaned paths. The
 * first help, version or unknown option ends the walk, and its action replaces every file
 * collected so far.
 */
#include "windowArguments.h"

#include <QDir>

WindowArguments parseWindowArguments(const QStringList& arguments, const QString& workingDirectory)
{
    using Action = WindowArguments::Action;
    QStringList files;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // A lone "-" is a file, and after "--" every argument is a file, even one that starts with
        // '-'.
        const bool isOption = !optionsEnded && argument.startsWith(QLatin1Char('-')) && argument != QLatin1String("-");
        if (!isOption) {
            if (!argument.isEmpty())
                files << QDir::cleanPath(QDir(workingDirectory).absoluteFilePath(argument));
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            return {Action::help, {}, {}};
        } else if (argument == QLatin1String("--version")) {
            return {Action::version, {}, {}};
        } else {
            return {Action::misuse, {}, QStringLiteral("option inconnue : ") + argument};
        }
    }
    return {Action::open, files, {}};
}
