// texte-vers-pdb [FICHIER]...: the desktop program. A file named on the
// command line fills the window's source field, as the desktop does when it
// opens a text with the program; several make a pile, one book each.
#include "codePaths.h"
#include "french.h"
#include "interruption.h"
#include "mainWindow.h"
#include "pictures.h"
#include "processSetup.h"
#include "windowArguments.h"
#include "windowPlacement.h"

#include <QApplication>
#include <QDir>
#include <QIcon>

#include <iostream>

int main(int argc, char** argv)
{
    // Before any file is opened: no book may take the number of a closed standard stream.
    openStandardDescriptors();
    // Before Qt starts its threads: an interrupted conversion leaves no temporary file.
    installInterruptionCleanup();
    usePlainCodePaths(plainCodePathsAskedByEnvironment());
    QApplication application(argc, argv);
    // The name is also the window's X11 class, which the desktop entry's
    // StartupWMClass names; Wayland docks match the desktop file name.
    QApplication::setApplicationName(QStringLiteral("texte-vers-pdb"));
    QApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("example.vexlo.TexteVersPdb"));

    // Read once Qt has taken its own options (-style, -platform...) away.
    const WindowArguments arguments = parseWindowArguments(QApplication::arguments(), QDir::currentPath());
    switch (arguments.action) {
    case WindowArguments::Action::help:
        std::cout << windowUsage << "\n\n"
                  << "Ouvre la fenêtre qui transforme un fichier texte en livre PalmDOC (.pdb).\n"
                  << "Un FICHIER remplit le fichier source et le nom de l'histoire ; plusieurs forment\n"
                  << "une pile, dont chaque fichier devient un livre qui porte son nom.\n";
        return 0;
    case WindowArguments::Action::version:
        std::cout << "texte-vers-pdb " << PROJECT_VERSION << '\n';
        return 0;
    case WindowArguments::Action::misuse:
        std::cerr << "texte-vers-pdb : " << arguments.problem.toStdString() << '\n'
                  << windowUsage << '\n'
                  << "Essayez « texte-vers-pdb --help » pour plus d'informations.\n";
        return 2;
    case WindowArguments::Action::open:
        break;
    }

    speakFrench(application);
    QApplication::setWindowIcon(pictures::program());
    const auto titles = ApplicationTitles::fromFileName(QApplication::applicationFilePath());

    MainWindow window(titles);
    window.setSources(arguments.sources);
    showCentred(window);
    return application.exec();
}
