/*
 * Runs a directory picker that moves the process's working directory to each directory it shows,
 * so relative names typed later resolve against it. moveTo is the one way to change directory. It
 * enters the path, then refills the name field, the tree of levels and subdirectories, the greyed
 * file list and the drive choice, all from the new working directory. Each tree and combo item
 * keeps its full path under pathRole, and double-clicks and drive picks hand that path to moveTo.
 */
#include "directoryChooser.h"

#include "french.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStorageInfo>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// QComboBox::addItem stores its user data under Qt::UserRole too, so fillDrives's mounts are read
// back with this same role.
constexpr int pathRole = Qt::UserRole;

QLabel* labelFor(QWidget* buddy, const QString& text)
{
    auto* label = new QLabel(text);
    // The buddy makes the label's & shortcut move focus to its widget.
    label->setBuddy(buddy);
    return label;
}

bool canEnter(const QString& path)
{
    const QFileInfo info(path);
    // On POSIX a directory needs execute permission to be entered; without it QDir::setCurrent in
    // moveTo would fail.
    return info.isDir() && info.isExecutable();
}

} // namespace

DirectoryChooser::DirectoryChooser(const QString& start, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("selectDirDialog"));
    setWindowTitle(QStringLiteral("Sélection du répertoire"));
    setWindowModality(Qt::ApplicationModal);

    nameField_ = new QLineEdit;
    nameField_->setObjectName(QStringLiteral("directoryName"));

    directoryList_ = new QTreeWidget;
    directoryList_->setObjectName(QStringLiteral("directoryList"));
    directoryList_->setHeaderHidden(true);
    directoryList_->setRootIsDecorated(false);
    directoryList_->setItemsExpandable(false);
    directoryList_->setIndentation(12);
    directoryList_->setMinimumSize(200, 180);

    fileList_ = new QListWidget;
    fileList_->setObjectName(QStringLiteral("fileList"));
    // Files cannot be picked, since the dialog returns a directory.
    fileList_->setSelectionMode(QAbstractItemView::NoSelection);
    fileList_->setMinimumSize(160, 180);
    // Shown for orientation only.
    QPalette grey = fileList_->palette();
    grey.setColor(QPalette::Text, grey.color(QPalette::Disabled, QPalette::Text));
    fileList_->setPalette(grey);

    driveList_ = new QComboBox;
    driveList_->setObjectName(QStringLiteral("driveList"));

    auto* buttons = new QDialogButtonBox(Qt::Vertical);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
    // There is no help to show; the button is kept where users expect it.
    buttons->addButton(QStringLiteral("&Aide"), QDialogButtonBox::HelpRole);
    // Enter in the name field presses OK, which runs accept below.
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &DirectoryChooser::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &DirectoryChooser::reject);

    auto* grid = new QGridLayout(this);
    grid->addWidget(labelFor(nameField_, QStringLiteral("&Nom de répertoire :")), 0, 0, 1, 2);
    grid->addWidget(nameField_, 1, 0, 1, 2);
    grid->addWidget(labelFor(directoryList_, QStringLiteral("&Répertoires :")), 2, 0);
    grid->addWidget(labelFor(fileList_, QStringLiteral("&Fichiers : (*.*)")), 2, 1);
    grid->addWidget(directoryList_, 3, 0);
    grid->addWidget(fileList_, 3, 1);
    grid->addWidget(labelFor(driveList_, QStringLiteral("&Lecteurs :")), 4, 0);
    grid->addWidget(driveList_, 5, 0);
    grid->addWidget(buttons, 1, 2, 5, 1, Qt::AlignTop);
    // Pins the dialog to its layout's size hint, so it cannot be resized.
    grid->setSizeConstraint(QLayout::SetFixedSize);

    // Must run before the first moveTo, which picks its drive among these items.
    fillDrives();
    connect(directoryList_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { moveTo(item->data(0, pathRole).toString()); });
    connect(driveList_, &QComboBox::activated, this,
            [this](int index) { moveTo(driveList_->itemData(index, pathRole).toString()); });

    // A relative start is taken against the working directory: with "/home/ana" current, "livres"
    // becomes "/home/ana/livres", and if that cannot be entered the dialog opens at "/home/ana".
    // An empty start gives an empty path, so the fallback applies.
    const QString startPath = start.isEmpty() ? QString() : QDir::current().absoluteFilePath(start);
    moveTo(!startPath.isEmpty() && canEnter(startPath) ? startPath : QDir::currentPath());
    directoryList_->setFocus();

    adjustSize();
    // With no primary screen the position is left to the window system.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

QString DirectoryChooser::directory() const
{
    // Unchecked here; the text may be relative or hand-edited, and only accept tests it.
    return nameField_->text();
}

void DirectoryChooser::moveTo(const QString& path)
{
    // Removes "." and ".." levels and doubled slashes, so "/home/ana/../bob" is entered as
    // "/home/bob".
    const QString target = QDir::cleanPath(path);
    if (!canEnter(target) || !QDir::setCurrent(target))
        return; // a directory that cannot be entered is not moved into
    // A failed move returned above before touching any widget. Here the field and lists show the
    // working directory as the system reports it, not the requested text.
    const QString current = QDir::currentPath();
    nameField_->setText(current);
    // Selected so that typing a name replaces the whole path.
    nameField_->selectAll();
    fillDirectories(current);
    fillFiles(current);

    // The drive shown is the mount that holds the directory.
    int best = 0;
    // The longest mount that holds the directory wins. Index 0 is "/", which holds every absolute
    // path, so best is always a valid fallback. With "/" and "/media/usb", "/media/usb/docs"
    // selects "/media/usb", while "/media/usb2" keeps "/" because the mount is matched with a
    // trailing slash.
    for (int i = 0; i < driveList_->count(); ++i) {
        const QString mount = driveList_->itemData(i, pathRole).toString();
        const QString bestMount = driveList_->itemData(best, pathRole).toString();
        const bool holds = current == mount || current.startsWith(mount.endsWith(QLatin1Char('/')) ? mount : mount + QLatin1Char('/'));
        if (holds && mount.size() > bestMount.size())
            best = i;
    }
    driveList_->setCurrentIndex(best);
}

void DirectoryChooser::fillDirectories(const QString& path)
{
    // The tree is rebuilt from scratch on every move.
    directoryList_->clear();
    const QIcon openFolder = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedFolder = style()->standardIcon(QStyle::SP_DirClosedIcon);

    // The levels of the path from the root down, each inside the one above.
    auto* item = new QTreeWidgetItem(directoryList_, {QStringLiteral("/")});
    item->setData(0, pathRole, QStringLiteral("/"));
    item->setIcon(0, openFolder);
    QString levelPath;
    // SkipEmptyParts drops the empty text before the leading slash, so "/" alone adds no level and
    // the root item stays current. "/home/ana" adds "home" (path "/home") under the root, then
    // "ana" ("/home/ana") under that.
    for (const QString& level : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        levelPath += QLatin1Char('/') + level;
        item = new QTreeWidgetItem(item, {level});
        item->setData(0, pathRole, levelPath);
        item->setIcon(0, openFolder);
    }
    QTreeWidgetItem* const current = item;

    const QDir directory(path);
    // Hidden directories are left out because QDir::Hidden is not asked for. The order is left
    // unsorted since sortFrench sets it.
    QStringList names = directory.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    sortFrench(names);
    for (const QString& name : names) {
        auto* child = new QTreeWidgetItem(current, {name});
        child->setData(0, pathRole, directory.absoluteFilePath(name));
        child->setIcon(0, closedFolder);
    }
    // The tree cannot collapse, so it is fully expanded once. The chain of levels then reads as an
    // indented list, with the subdirectories under the current one.
    directoryList_->expandAll();
    directoryList_->setCurrentItem(current);
}

void DirectoryChooser::fillFiles(const QString& path)
{
    fileList_->clear();
    // Regular files only; hidden ones are left out as for directories.
    QStringList names = QDir(path).entryList(QDir::Files, QDir::Unsorted);
    sortFrench(names);
    fileList_->addItems(names);
}

void DirectoryChooser::fillDrives()
{
    // "/" is listed first even if no volume reports it, and the contains test below keeps it from
    // appearing twice.
    QStringList mounts {QStringLiteral("/")};
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        if (volume.isValid() && volume.isReady() && !mounts.contains(volume.rootPath()))
            mounts << volume.rootPath();
    // Sorting from the second entry keeps "/" at index 0, the fallback moveTo relies on.
    std::sort(mounts.begin() + 1, mounts.end());
    for (const QString& mount : mounts)
        driveList_->addItem(style()->standardIcon(QStyle::SP_DriveHDIcon), mount, mount);
}

void DirectoryChooser::accept()
{
    const QString name = directory();
    // A relative name is tested against the working directory, which moveTo keeps at the directory
    // shown.
    if (!name.isEmpty() && QFileInfo(name).isDir()) {
        QDialog::accept();
        return;
    }
    QMessageBox confirmation(QMessageBox::Question, QStringLiteral("Confirmation"),
                             QStringLiteral("Le répertoire spécifié n'existe pas. Le créer ?"), QMessageBox::NoButton,
                             this);
    confirmation.setObjectName(QStringLiteral("confirmation"));
    QPushButton* yes = confirmation.addButton(QStringLiteral("&Oui"), QMessageBox::YesRole);
    QPushButton* no = confirmation.addButton(QStringLiteral("&Non"), QMessageBox::NoRole);
    // Enter answers Oui and Escape answers Non; Non leaves the chooser open for another name.
    confirmation.setDefaultButton(yes);
    confirmation.setEscapeButton(no);
    confirmation.exec();
    if (confirmation.clickedButton() == yes)
        QDialog::accept();
}
