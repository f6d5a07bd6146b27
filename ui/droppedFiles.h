#pragma once

#include <QFontMetrics>
#include <QString>
#include <QStringList>
#include <Qt>

class QMimeData;

// What a drag brings that the window takes: local regular files, the source
// or a pile, and at most one local folder, the destination. Anything else
// in it (an address, a missing file, a pipe, a second folder) refuses the
// whole drag: the window shows exactly what was dropped, or nothing of it.
struct Dropped {
    QStringList sources;
    QString destination;
    bool isEmpty() const { return sources.isEmpty() && destination.isEmpty(); }
};
Dropped dropped(const QMimeData* data);

// A copy, or else a link, never a move: after a move the program the file
// came from would delete it.
Qt::DropAction readingAction(Qt::DropActions possible);

// "12 fichiers : a.txt, b.txt, …", with as many names as `width` pixels hold.
QString pileText(const QStringList& pile, const QFontMetrics& metrics, int width);
