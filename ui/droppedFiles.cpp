/*
 * Turns a drag's MIME data into local files plus at most one destination folder, refusing the
 * whole drag on anything else. It also fits a pile's names into a pixel width and picks a drop
 * action that keeps the original.
 */
#include "droppedFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

Dropped dropped(const QMimeData* data)
{
    if (data == nullptr || !data->hasUrls())
        return {};
    Dropped what;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        const QString path = QDir::cleanPath(url.toLocalFile());
        const QFileInfo info(path);
        // A second folder is neither a first folder nor a file, so it reaches the last branch and
        // refuses the drag.
        if (info.isDir() && what.destination.isEmpty())
            what.destination = path;
        else if (info.isFile())
            what.sources << path;
        else
            return {};
    }
    return what;
}

QString pileText(const QStringList& pile, const QFontMetrics& metrics, int width)
{
    // An empty pile yields only this head.
    const QString head = QStringLiteral("%1 fichiers : ").arg(pile.size());
    const QString more = QStringLiteral(", …");
    QString text = head;
    for (qsizetype i = 0; i < pile.size(); ++i) {
        const QString name = pile[i].section(QLatin1Char('/'), -1);
        const QString joined = i == 0 ? text + name : text + QStringLiteral(", ") + name;
        const bool last = i + 1 == pile.size();
        // Room for ", …" is kept unless this name is the last, so the ellipsis fits whenever names
        // are cut.
        if (metrics.horizontalAdvance(last ? joined : joined + more) > width) {
            if (i == 0) // not even one name: it is shortened in its middle
                return head +
                       metrics.elidedText(name, Qt::ElideMiddle, width - metrics.horizontalAdvance(head + more)) +
                       more;
            return text + more;
        }
        text = joined;
    }
    return text;
}

Qt::DropAction readingAction(Qt::DropActions possible)
{
    if (possible.testFlag(Qt::CopyAction))
        return Qt::CopyAction;
    if (possible.testFlag(Qt::LinkAction))
        return Qt::LinkAction;
    return Qt::IgnoreAction;
}
