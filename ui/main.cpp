// texte-vers-pdb: the desktop program. It takes no command line of its own.
#include "conversion/interruption.h"
#include "resources/pictures.h"
#include "ui/french.h"
#include "ui/mainWindow.h"
#include "ui/windowPlacement.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv)
{
    // Before Qt starts its threads: an interrupted conversion leaves no temporary file.
    installInterruptionCleanup();
    QApplication application(argc, argv);
    // The name is also the window's X11 class, which the desktop entry's
    // StartupWMClass names; Wayland docks match the desktop file name.
    QApplication::setApplicationName(QStringLiteral("texte-vers-pdb"));
    QApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("example.vexlo.TexteVersPdb"));
    speakFrench(application);
    QApplication::setWindowIcon(pictures::program());
    const auto titles = ApplicationTitles::fromFileName(QApplication::applicationFilePath());

    MainWindow window(titles);
    showCentred(window);
    return application.exec();
}
