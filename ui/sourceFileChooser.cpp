#include "sourceFileChooser.h"

#include "french.h"

#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QSplitter>
#include <QTreeView>

#include <algorithm>

QList<FileTypeEntry> fileTypeEntries(const QString& filter)
{
    QList<FileTypeEntry> entries;
    for (const QString& piece : filter.split(QLatin1Char('|'))) {
        const qsizetype open = piece.indexOf(QLatin1Char('('));
        const qsizetype close = piece.indexOf(QLatin1Char(')'));
        const bool parenthesised = open >= 0 && close >= 0 && open < close;
        entries.append({piece, parenthesised ? piece.mid(open + 1, close - open - 1) : piece});
    }
    return entries;
}

namespace {

// Qt's form of an entry: its label, then the patterns in parentheses (hidden
// from view). "*.*" means every file, names without a dot included, since
// most Linux files have no extension.
QString qtNameFilter(const FileTypeEntry& entry)
{
    QStringList patterns;
    for (const QString& pattern : entry.mask.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        patterns << (pattern.trimmed() == QLatin1String("*.*") ? QStringLiteral("*") : pattern.trimmed());
    return entry.label + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

// Qt's default proportions cut "Ordinateur" in the places list and the
// French words of the detail columns; give each the room its widest text
// needs, and the name the rest.
void widenParts(QFileDialog& dialog)
{
    dialog.resize(820, 480);
    if (auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter")))
        splitter->setSizes({150, 670});
    if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        const QFontMetrics metrics(details->font());
        const auto widest = [&](std::initializer_list<QString> texts) {
            int width = 0;
            for (const QString& text : texts)
                width = std::max(width, metrics.horizontalAdvance(text));
            return width + 4 * metrics.averageCharWidth(); // margins and the sort arrow
        };
        const int size = widest({QStringLiteral("Taille"), QStringLiteral("999,99 octets"), QStringLiteral("999,99 Mio")});
        const int type = widest({QStringLiteral("Fichier xhtml"), QStringLiteral("Dossier")});
        const int date = widest({QStringLiteral("Dernière modification"), QStringLiteral("00/00/0000 00:00")});
        details->header()->resizeSection(1, size);
        details->header()->resizeSection(2, type);
        details->header()->resizeSection(3, date);
        details->header()->resizeSection(0, std::max(200, 640 - size - type - date));
    }
}

} // namespace

SourceFileChooser::SourceFileChooser(QString title, QString filter, QObject* parent)
    : QObject(parent), title_(std::move(title)), filter_(std::move(filter))
{
    setObjectName(QStringLiteral("OpenDialog1"));
}

bool SourceFileChooser::choose(QWidget* parent)
{
    FrenchFileIconProvider frenchTypes; // outlives the dialog that uses it
    QFileDialog dialog(parent, title_);
    dialog.setObjectName(QStringLiteral("OpenDialog1"));
    // Qt's own widget, not a desktop portal: the same dialog everywhere, and one tests can drive.
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    dialog.setIconProvider(&frenchTypes);
    dialog.setProxyModel(new FrenchFileDetails(&dialog));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A name that does not exist yet is accepted too; read-only files are fine, they are only read.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setSizeGripEnabled(true);
    widenParts(dialog);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("&Ouvrir"));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("Annuler"));
    dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("Rechercher dans :"));
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("&Nom de fichier :"));
    dialog.setLabelText(QFileDialog::FileType, QStringLiteral("Type de fichier :"));

    const QList<FileTypeEntry> entries = fileTypeEntries(filter_);
    QStringList nameFilters;
    for (const auto& entry : entries)
        nameFilters << qtNameFilter(entry);
    dialog.setNameFilters(nameFilters);
    dialog.selectNameFilter(nameFilters.value(filterIndex_ - 1));

    if (fileName_.isEmpty())
        dialog.setDirectory(QDir::currentPath());
    else
        dialog.selectFile(fileName_);

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    fileName_ = dialog.selectedFiles().constFirst();
    // Qt names the chosen type by its whole filter or, with details hidden, by its label.
    const QString chosen = dialog.selectedNameFilter();
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (chosen == nameFilters[i] || chosen == entries[i].label) {
            filterIndex_ = static_cast<int>(i) + 1;
            break;
        }
    return true;
}
