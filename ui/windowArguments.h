#pragma once

#include <QString>
#include <QStringList>

// texte-vers-pdb [FICHIER]...: what the program's command line asks. A
// desktop opens texts with the program by naming them there: one is the
// source, several a pile with one book each.
struct WindowArguments {
    enum class Action { open, help, version, misuse };
    Action action = Action::open;
    QStringList sources; // the FICHIERs named, absolute and clean, in their order
    QString problem;     // for misuse, what is wrong, in French

    bool operator==(const WindowArguments&) const = default;
};

// `arguments` as QApplication leaves them, the program's name first; a
// relative FICHIER is taken against `workingDirectory`, as the open-file
// dialog takes a typed name against the folder it shows. An empty FICHIER
// names nothing.
WindowArguments parseWindowArguments(const QStringList& arguments, const QString& workingDirectory);

inline constexpr const char* windowUsage = "Usage : texte-vers-pdb [FICHIER]...";
