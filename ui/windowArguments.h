#pragma once

#include <QString>
#include <QStringList>

// texte-vers-pdb [FICHIER]: what the program's command line asks. A desktop
// opens a text with the program by naming it there.
struct WindowArguments {
    enum class Action { open, help, version, misuse };
    Action action = Action::open;
    QString source;  // the FICHIER named, absolute and clean; empty when none is
    QString problem; // for misuse, what is wrong, in French

    bool operator==(const WindowArguments&) const = default;
};

// `arguments` as QApplication leaves them, the program's name first; a
// relative FICHIER is taken against `workingDirectory`, as the open-file
// dialog takes a typed name against the folder it shows.
WindowArguments parseWindowArguments(const QStringList& arguments, const QString& workingDirectory);

inline constexpr const char* windowUsage = "Usage : texte-vers-pdb [FICHIER]";
