/*
 * Holds the program to the French of France. speakFrench sets the default locale and installs Qt's
 * qtbase translation, and sortFrench orders names with a French collator. The file-dialog classes
 * rewrite a QFileSystemModel's size, type and date texts in French. All of them take their locale
 * from frenchLocale.
 */
#include "french.h"

#include <QApplication>
#include <QCollator>
#include <QFileSystemModel>
#include <QLibraryInfo>
#include <QTranslator>

#include <algorithm>

QLocale frenchLocale()
{
    return QLocale(QLocale::French, QLocale::France);
}

bool speakFrench(QApplication& application)
{
    QLocale::setDefault(frenchLocale());
    // Parented to the application so it lives as long as the event loop; deleted on failure so
    // that no empty translator is installed.
    auto* qtFrench = new QTranslator(&application);
    if (!qtFrench->load(frenchLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete qtFrench;
        return false;
    }
    return QApplication::installTranslator(qtFrench);
}

void sortFrench(QStringList& names)
{
    QCollator collator(frenchLocale());
    std::stable_sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
        const int order = collator.compare(a, b);
        // Names the collator calls equal are ordered by code units, so the result does not depend
        // on the input order.
        return order != 0 ? order < 0 : a < b;
    });
}

QString FrenchFileIconProvider::type(const QFileInfo& info) const
{
    // Checked first, since a root is also a directory.
    if (info.isRoot())
        return QStringLiteral("Lecteur");
    if (info.isDir())
        return QStringLiteral("Dossier");
    const QString suffix = info.suffix();
    return suffix.isEmpty() ? QStringLiteral("Fichier") : QStringLiteral("Fichier ") + suffix;
}

namespace {

// The columns of Qt's file system model.
enum Column { nameColumn, sizeColumn, typeColumn, dateColumn };

} // namespace

QVariant FrenchFileDetails::data(const QModelIndex& index, int role) const
{
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    // Only the display texts of the size, type and date columns are rewritten; icons, the name
    // column and other roles pass through unchanged.
    if (files == nullptr || role != Qt::DisplayRole || index.column() == nameColumn)
        return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    const QFileInfo info = files->fileInfo(source);
    if (info.filePath().isEmpty()) // not gathered yet; the model says when it is
        return QIdentityProxyModel::data(index, role);
    switch (index.column()) {
    case sizeColumn:
        return info.isDir() ? QString() : frenchLocale().formattedDataSize(files->size(source));
    case typeColumn:
        return types_.type(info);
    case dateColumn:
        return frenchLocale().toString(files->lastModified(source), QLocale::ShortFormat);
    default:
        return QIdentityProxyModel::data(index, role);
    }
}
