/*
 * Qt Test suite for the main window's ways of choosing files: the open-file dialog behind
 * "B_selFicSource", drops of files, folders and piles, sources given on a command line, and the
 * directory chooser behind "B_selRepDestPDB". Before each test, init builds a fresh temporary
 * folder holding notes.txt, README and livres/dedans.txt, makes it the working directory and shows
 * a new MainWindow. A test then clicks a button, and a BoxDriver answers each modal dialog or box
 * that opens, taking its steps in order. After the click returns, the test checks the fields
 * fichierSource, StoryName and repDestPDB. cleanup destroys the window first, then restores the
 * working directory, and removes the folder last.
 */
#include "support/tempDir.h"
#include "support/unprivileged.h"
#include "boxDriver.h"
#include "dragAndDrop.h"
#include "forceDirectories.h"
#include "french.h"
#include "mainWindow.h"
#include "sourceFileChooser.h"
#include "windowArguments.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every window in this suite gets these titles, and the error-box checks compare against its
// errorBoxTitle.
const ApplicationTitles programTitles = ApplicationTitles::fromFileName(QStringLiteral("texte-vers-pdb"));

// TempDir paths are std::string. fromStdString reads them as UTF-8, so accented names such as
// "Été.txt" reach Qt unchanged.
QString q(const std::string& path)
{
    return QString::fromStdString(path);
}

// Finds a descendant by object name. It returns null when nothing of that type and name exists,
// and callers use the result directly, so each name they pass must exist.
template <typename Widget = QLineEdit>
Widget* child(QWidget* parent, const char* name)
{
    return parent->findChild<Widget*>(QLatin1String(name));
}

// What the open-file dialog shows in its file view.
QStringList shownNames(QFileDialog* dialog)
{
    // The names "listView", "treeView" and "fileNameEdit" belong to the widgets of Qt's own file
    // dialog, so these helpers need that dialog and not a native one.
    auto* view = child<QListView>(dialog, "listView");
    QStringList names;
    // The model holds more than the shown folder. Only the rows under the view's root index are
    // the shown folder's entries. They arrive asynchronously, so callers poll with qWaitFor.
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row)
        names << view->model()->index(row, 0, root).data().toString();
    return names;
}

// The texts of one column of the open-file dialog's detail view, by name.
QMap<QString, QString> detailColumn(QFileDialog* dialog, int column)
{
    // Column numbers as the tests use them: 1 is the size, 2 the type and 3 the date.
    auto* view = child<QTreeView>(dialog, "treeView");
    QMap<QString, QString> texts;
    const QModelIndex root = view->rootIndex();
    // The texts are keyed by the name in column 0, so lookups by file name do not depend on the
    // dialog's sort order.
    for (int row = 0; row < view->model()->rowCount(root); ++row)
        texts[view->model()->index(row, 0, root).data().toString()] =
            view->model()->index(row, column, root).data().toString();
    return texts;
}

// Reads only the direct children of the item, by their first column.
QStringList treeChildren(QTreeWidgetItem* item)
{
    QStringList names;
    for (int i = 0; i < item->childCount(); ++i)
        names << item->child(i)->text(0);
    return names;
}

// Select-all and Delete empty the field as key events. The new text is then typed key by key, so
// the field's edit signals fire as they would for a user.
void typeInto(QLineEdit* field, const QString& text)
{
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

} // namespace

// One test class for every chooser. The three fields are recreated for each test by init and
// released by cleanup.
class ChoosersTest : public QObject {
    Q_OBJECT

    QString startingDirectory_;
    // The fixture folder. It is released last in cleanup, after the working directory has moved
    // out of it.
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<MainWindow> form_;

    QLineEdit* field(const char* name) { return child(form_.get(), name); }
    // The click returns only once the modal dialog it opens has closed. Until then the BoxDriver's
    // timer runs inside that dialog's event loop, so a driver must exist before any click that
    // opens a dialog.
    void click(const char* name) { QTest::mouseClick(child<QPushButton>(form_.get(), name), Qt::LeftButton); }
    // The absolute name of a fixture entry. Tests compare fields against it because the choosers
    // store absolute paths.
    QString path(const std::string& name) const { return q(*dir_ / name); }

    // The button inside the source field that clears a pile.
    QToolButton* clearButton()
    {
        // QLineEdit::addAction places each action on a QToolButton inside the field. The clear
        // button is the one whose action is named "viderPile". It returns null when the field has
        // no such action.
        for (auto* button : field("fichierSource")->findChildren<QToolButton*>())
            if (button->defaultAction() && button->defaultAction()->objectName() == QLatin1String("viderPile"))
                return button;
        return nullptr;
    }

    // The source field shows the pile, beginning with `begin`, whole beside
    // its clear button, and cannot be typed into; the story name says each
    // book takes its file's name, whole, and cannot be changed.
    void checkShowsThePile(const QString& begin)
    {
        // A field showing a pile holds a summary, not a path. Checking only its beginning lets
        // long piles end in an ellipsis.
        QLineEdit* source = field("fichierSource");
        QVERIFY2(source->text().startsWith(begin), qPrintable(source->text()));
        QVERIFY(source->isReadOnly());
        QVERIFY(source->isEnabled());
        QToolButton* clear = clearButton();
        QVERIFY(clear && clear->isVisible());
        // The text's width, plus the left margin, plus 4 pixels of slack, must end before the
        // clear button starts. This proves the summary is not hidden under the button.
        QVERIFY2(source->fontMetrics().horizontalAdvance(source->text()) + source->textMargins().left() + 4 <
                     clear->geometry().left(),
                 qPrintable(source->text()));
        QLineEdit* story = field("StoryName");
        // The pile's story name is one fixed text, and it must fit the field with 8 pixels to
        // spare.
        QCOMPARE(story->text(), QString::fromUtf8(pileStoryText));
        QVERIFY(!story->isEnabled());
        QVERIFY(story->fontMetrics().horizontalAdvance(story->text()) + 8 < story->width());
    }

    // The window holds one source, as the open-file dialog leaves it (or none).
    void checkShowsOneSource(const QString& source, const QString& story)
    {
        // After a single source is chosen, the source field must be editable again and the story
        // name must be enabled.
        QCOMPARE(field("fichierSource")->text(), source);
        QVERIFY(!field("fichierSource")->isReadOnly());
        QCOMPARE(field("StoryName")->text(), story);
        QVERIFY(field("StoryName")->isEnabled());
        QToolButton* clear = clearButton();
        // The clear button may be gone or only hidden; either way it must not be visible.
        QVERIFY(clear == nullptr || !clear->isVisible());
    }

private slots:
    // French is set once for the whole run, because dialog titles, button texts, dates and sizes
    // are compared in French.
    void initTestCase()
    {
        speakFrench(*qApp);
    }

    void init()
    {
        // The working directory is saved before init changes it, so cleanup can put it back.
        startingDirectory_ = QDir::currentPath();
        dir_ = std::make_unique<TempDir>();
        // The fixture covers a text, a name without a dot, and a folder holding a text.
        std::filesystem::create_directory(*dir_ / "livres");
        writeFile(*dir_ / "notes.txt", "n\n");
        writeFile(*dir_ / "README", "r\n");
        writeFile(*dir_ / "livres/dedans.txt", "d\n");
        // The choosers start from the working directory, so it must be the fixture folder before
        // the window is built.
        QDir::setCurrent(q(dir_->path()));
        form_ = std::make_unique<MainWindow>(programTitles);
        form_->show();
        // The window must be exposed before its geometry and the simulated clicks mean anything.
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }

    void cleanup()
    {
        // The window goes first, then the working directory leaves the folder, and only then is
        // the folder removed.
        form_.reset();
        QDir::setCurrent(startingDirectory_);
        dir_.reset();
    }

    // Each entry of the filter text is split on '|'. A label ending in a parenthesised part gives
    // the part's contents as its mask, and anything else is its own mask. For example, "Textes
    // (*.txt)" gives the mask "*.txt", "a(b" stays whole, and "rien ()" gives an empty mask.
    void filterTextBecomesFileTypes_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("masks");
        QTest::newRow("program's") << "*.pas|*.c|*.txt|*.*" << QStringList {"*.pas", "*.c", "*.txt", "*.*"}
                                   << QStringList {"*.pas", "*.c", "*.txt", "*.*"};
        QTest::newRow("described") << "Textes (*.txt)|Pascal (*.pas;*.pp)"
                                   << QStringList {"Textes (*.txt)", "Pascal (*.pas;*.pp)"}
                                   << QStringList {"*.txt", "*.pas;*.pp"};
        QTest::newRow("close first") << "a)b(c" << QStringList {"a)b(c"} << QStringList {"a)b(c"};
        QTest::newRow("open only") << "a(b" << QStringList {"a(b"} << QStringList {"a(b"};
        QTest::newRow("empty mask") << "rien ()" << QStringList {"rien ()"} << QStringList {""};
    }

    void filterTextBecomesFileTypes()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, masks);
        const auto entries = fileTypeEntries(filter);
        // The sizes are compared first, so every index the loop uses exists in both lists.
        QCOMPARE(entries.size(), labels.size());
        for (qsizetype i = 0; i < entries.size(); ++i) {
            QCOMPARE(entries[i].label, labels[i]);
            QCOMPARE(entries[i].mask, masks[i]);
        }
    }

    void confirmingAFileFillsSourceAndStoryName()
    {
        // These preset values show which field the choice replaces (the story name) and which it
        // keeps (the destination).
        field("repDestPDB")->setText(QStringLiteral("garde"));
        field("StoryName")->setText(QStringLiteral("ancien"));
        QString title, firstFilter, firstDirectory, firstName;
        // The step reads the dialog's state as it opened, before typing anything. It types a full
        // path, so the result does not depend on the folder the dialog shows.
        BoxDriver driver({[&](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            QVERIFY(dialog);
            title = dialog->windowTitle();
            firstFilter = dialog->selectedNameFilter();
            firstDirectory = dialog->directory().absolutePath();
            firstName = child(dialog, "fileNameEdit")->text();
            typeInto(child(dialog, "fileNameEdit"), path("notes.txt"));
            QTest::keyClick(child(dialog, "fileNameEdit"), Qt::Key_Return);
        }});
        click("B_selFicSource");

        QCOMPARE(title, QStringLiteral("Ouvrir"));
        // The program's filter list begins with "*.pas", so the dialog must open on the first
        // type.
        QVERIFY(firstFilter.startsWith(QStringLiteral("*.pas")));
        QCOMPARE(firstDirectory, QDir::currentPath());
        // On a first opening nothing is remembered, so the name box must be empty.
        QCOMPARE(firstName, QString());
        QCOMPARE(field("fichierSource")->text(), path("notes.txt"));
        // The story name takes the file's name with its extension.
        QCOMPARE(field("StoryName")->text(), QStringLiteral("notes.txt"));
        QCOMPARE(field("repDestPDB")->text(), QStringLiteral("garde"));
    }

    void aFileOnTheCommandLineFillsTheFieldsAsTheDialogDoes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("text") << QStringLiteral("notes.txt");
        QTest::newRow("no extension") << QStringLiteral("README");
        QTest::newRow("in a folder") << QStringLiteral("livres/dedans.txt");
    }

    void aFileOnTheCommandLineFillsTheFieldsAsTheDialogDoes()
    {
        QFETCH(QString, name);
        // The relative name is resolved in the dialog's folder, which is the working directory.
        BoxDriver driver({[&](QWidget* dialog) {
            typeInto(child(dialog, "fileNameEdit"), name);
            QTest::keyClick(child(dialog, "fileNameEdit"), Qt::Key_Return);
        }});
        click("B_selFicSource");
        QCOMPARE(field("fichierSource")->text(), path(name.toStdString()));

        // The first argument is the program's name. Relative names are taken against the directory
        // passed in, here the same one the dialog used.
        const WindowArguments arguments =
            parseWindowArguments({QStringLiteral("texte-vers-pdb"), name}, QDir::currentPath());
        // This second window is never shown; only its field texts are compared with the first.
        MainWindow opened(programTitles);
        opened.setSources(arguments.sources);
        for (const char* fieldName : {"fichierSource", "StoryName", "repDestPDB"})
            QCOMPARE(child(&opened, fieldName)->text(), field(fieldName)->text());
    }

    // Rows with both expected columns empty are refused drops, which leave every field as it was.
    void aDroppedFileOrFolderFillsItsField_data()
    {
        // Names are taken in the test's folder unless they are addresses;
        // no name at all drags a bare text.
        QTest::addColumn<QStringList>("dragged");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("source"); // the source field and story name's file, empty when untouched
        QTest::addColumn<QString>("destination");
        const QString window = QStringLiteral("mainForm");
        QTest::newRow("a text") << QStringList {"notes.txt"} << window << "notes.txt" << "";
        QTest::newRow("a name without extension") << QStringList {"README"} << window << "README" << "";
        QTest::newRow("a folder") << QStringList {"livres"} << window << "" << "livres";
        QTest::newRow("a folder, final slash") << QStringList {"livres/"} << window << "" << "livres";
        QTest::newRow("a text on a field") << QStringList {"livres/dedans.txt"} << "repDestPDB" << "livres/dedans.txt" << "";
        QTest::newRow("a folder on a field") << QStringList {"livres"} << "fichierSource" << "" << "livres";
        // Only local files and folders are accepted; an address, a missing name or a named pipe is
        // refused.
        QTest::newRow("a web address") << QStringList {"http://www.vexlo.example/livre.txt"} << window << "" << "";
        QTest::newRow("a missing file") << QStringList {"absent.txt"} << window << "" << "";
        QTest::newRow("a pipe") << QStringList {"tube"} << window << "" << "";
        // A pile is taken whole or not at all.
        QTest::newRow("two files and an address") << QStringList {"notes.txt", "README", "http://www.vexlo.example/livre.txt"} << window << "" << "";
        QTest::newRow("two files and a missing one") << QStringList {"notes.txt", "absent.txt", "README"} << window << "" << "";
        QTest::newRow("a file and two folders") << QStringList {"notes.txt", "livres", "livres/"} << window << "" << "";
        // An empty list makes the test drag plain text with no URLs, which must be refused.
        QTest::newRow("no address") << QStringList {} << window << "" << "";
    }

    void aDroppedFileOrFolderFillsItsField()
    {
        QFETCH(QStringList, dragged);
        QFETCH(QString, target);
        QFETCH(QString, source);
        QFETCH(QString, destination);
        // mkfifo fails if the name exists. Each data row gets a fresh folder from init, so the
        // pipe is created anew for every row.
        QCOMPARE(::mkfifo((*dir_ / "tube").c_str(), 0600), 0);
        QList<QUrl> urls;
        for (const QString& name : dragged)
            urls << (name.startsWith(QLatin1String("http")) ? QUrl(name) : QUrl::fromLocalFile(path(name.toStdString())));
        QMimeData data;
        if (urls.isEmpty())
            data.setText(QStringLiteral("Il était une fois"));
        else
            data.setUrls(urls);
        // Each field starts with a text no drop would produce, so a field that was left untouched
        // can be told apart.
        field("fichierSource")->setText(QStringLiteral("source d'avant"));
        field("StoryName")->setText(QStringLiteral("histoire d'avant"));
        field("repDestPDB")->setText(QStringLiteral("destination d'avant"));

        BoxDriver driver;
        // "mainForm" is the window's own object name; any other target names a child widget.
        QWidget* on = target == form_->objectName() ? form_.get() : child<QWidget>(form_.get(), qPrintable(target));
        const DropAnswer answer = dragAndDrop(on, data);
        QTest::qWait(100); // time for a box to open, were one to
        // Drops never open a box, whether taken or refused: no modal widget was handled during the
        // wait.
        QCOMPARE(driver.handled, 0);

        // The enter, move and drop answers must all agree with whether the drop is taken, and a
        // taken drop must copy. A refused drop is refused from its very first event.
        const bool taken = !source.isEmpty() || !destination.isEmpty();
        QCOMPARE(answer.enter, taken);
        QCOMPARE(answer.move, taken);
        QCOMPARE(answer.drop, taken);
        if (taken)
            QCOMPARE(answer.action, Qt::CopyAction);
        // The field a file lands in does not depend on the widget it was dropped on; a text
        // dropped on the destination still fills the source.
        QCOMPARE(field("fichierSource")->text(), source.isEmpty() ? QStringLiteral("source d'avant") : path(source.toStdString()));
        QCOMPARE(field("StoryName")->text(),
                 source.isEmpty() ? QStringLiteral("histoire d'avant") : source.section(QLatin1Char('/'), -1));
        QCOMPARE(field("repDestPDB")->text(),
                 destination.isEmpty() ? QStringLiteral("destination d'avant") : path(destination.toStdString()));
    }

    void aDropOfSeveralFilesAndAFolderFillsThePileAndTheDestination()
    {
        // The story name set here must give way to the fixed text of a pile.
        field("StoryName")->setText(QStringLiteral("histoire d'avant"));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path("notes.txt")), QUrl::fromLocalFile(path("livres")),
                      QUrl::fromLocalFile(path("README")), QUrl::fromLocalFile(path("livres/dedans.txt"))});
        BoxDriver driver;
        const DropAnswer answer = dragAndDrop(form_.get(), data);
        QVERIFY(answer.enter && answer.move && answer.drop);
        QCOMPARE(answer.action, Qt::CopyAction);
        QTest::qWait(100); // time for a box to open, were one to
        QCOMPARE(driver.handled, 0);

        // The files form the pile in drop order, and the one folder, dropped among them, becomes
        // the destination.
        QCOMPARE(form_->pile(), (QStringList {path("notes.txt"), path("README"), path("livres/dedans.txt")}));
        QCOMPARE(field("repDestPDB")->text(), path("livres"));
        // The summary gives the count, then each file's base name in pile order.
        checkShowsThePile(QStringLiteral("3 fichiers : notes.txt, README, dedans.txt"));

        // One file dropped then is the source again, as before any pile.
        QMimeData one;
        one.setUrls({QUrl::fromLocalFile(path("notes.txt"))});
        // A single file dropped on the field ends the pile and becomes the one source again. The
        // destination chosen with the pile stays.
        QVERIFY(dragAndDrop(field("fichierSource"), one).drop);
        QVERIFY(form_->pile().isEmpty());
        checkShowsOneSource(path("notes.txt"), QStringLiteral("notes.txt"));
        QCOMPARE(field("repDestPDB")->text(), path("livres"));
    }

    void aPileOnTheCommandLineFillsTheWindowAsADropDoes()
    {
        // "livres/../README" must end as the same entry as the plain README, since the pile is
        // compared whole with the dropped one.
        const WindowArguments arguments = parseWindowArguments(
            {QStringLiteral("texte-vers-pdb"), QStringLiteral("notes.txt"), QStringLiteral("livres/../README"),
             QStringLiteral("livres/dedans.txt")},
            QDir::currentPath());
        QCOMPARE(arguments.action, WindowArguments::Action::open);
        MainWindow opened(programTitles);
        opened.setSources(arguments.sources);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path("notes.txt")), QUrl::fromLocalFile(path("README")),
                      QUrl::fromLocalFile(path("livres/dedans.txt"))});
        QVERIFY(dragAndDrop(form_.get(), data).drop);
        QCOMPARE(opened.pile(), form_->pile());
        // Besides the texts, the read-only and enabled states must match, because a pile locks
        // both fields.
        for (const char* fieldName : {"fichierSource", "StoryName", "repDestPDB"}) {
            QCOMPARE(child(&opened, fieldName)->text(), field(fieldName)->text());
            QCOMPARE(child(&opened, fieldName)->isReadOnly(), field(fieldName)->isReadOnly());
            QCOMPARE(child(&opened, fieldName)->isEnabled(), field(fieldName)->isEnabled());
        }
    }

    void aPileIsClearedOrReplacedWhole_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Delete") << "Delete";
        QTest::newRow("Backspace") << "Backspace";
        QTest::newRow("its clear button") << "clear button";
        QTest::newRow("the open-file dialog") << "dialog";
    }

    void aPileIsClearedOrReplacedWhole()
    {
        QFETCH(QString, how);
        field("repDestPDB")->setText(QStringLiteral("garde"));
        QStringList many;
        // Forty long names give a summary far wider than the field, so it must stop after as many
        // names as fit and end with ", …".
        for (int i = 0; i < 40; ++i) {
            writeFile(*dir_ / ("un nom de fichier assez long " + std::to_string(i) + ".txt"), "x\n");
            many << path("un nom de fichier assez long " + std::to_string(i) + ".txt");
        }
        form_->setSources(many);
        QCOMPARE(form_->pile(), many);
        // As many names as the field holds, then the ellipsis.
        checkShowsThePile(QStringLiteral("40 fichiers : un nom de fichier assez long 0.txt, "));
        QVERIFY(field("fichierSource")->text().endsWith(QStringLiteral(", …")));

        // Typing changes nothing in the pile.
        field("fichierSource")->setFocus();
        // The source field is read-only while a pile is shown, so typed keys neither change it nor
        // touch the pile.
        QTest::keyClicks(field("fichierSource"), QStringLiteral("abc"));
        QCOMPARE(form_->pile(), many);
        QVERIFY(field("fichierSource")->text().startsWith(QStringLiteral("40 fichiers : ")));

        // Only the "dialog" row opens a dialog. In the other rows this driver never acts.
        BoxDriver driver({[&](QWidget* dialog) {
            typeInto(child(dialog, "fileNameEdit"), path("README"));
            QTest::keyClick(child(dialog, "fileNameEdit"), Qt::Key_Return);
        }});
        if (how == QLatin1String("Delete"))
            QTest::keyClick(field("fichierSource"), Qt::Key_Delete);
        else if (how == QLatin1String("Backspace"))
            QTest::keyClick(field("fichierSource"), Qt::Key_Backspace);
        else if (how == QLatin1String("clear button"))
            QTest::mouseClick(clearButton(), Qt::LeftButton);
        else
            click("B_selFicSource");

        // Every way ends the pile. Only the dialog puts a new source in its place; the others
        // leave both fields empty.
        QVERIFY(form_->pile().isEmpty());
        if (how == QLatin1String("dialog"))
            checkShowsOneSource(path("README"), QStringLiteral("README"));
        else
            checkShowsOneSource(QString(), QString());
        QCOMPARE(field("repDestPDB")->text(), QStringLiteral("garde"));
        // The field is the user's again.
        field("fichierSource")->setFocus();
        // After the pile is cleared the field is editable, so a typed key lands at its end.
        QTest::keyClicks(field("fichierSource"), QStringLiteral("z"));
        QVERIFY(field("fichierSource")->text().endsWith(QLatin1Char('z')));
    }

    void aDroppedFileFillsTheFieldsAsTheDialogDoes()
    {
        // The step types a bare name, which the dialog resolves in the working directory.
        BoxDriver driver({[&](QWidget* dialog) {
            typeInto(child(dialog, "fileNameEdit"), QStringLiteral("README"));
            QTest::keyClick(child(dialog, "fileNameEdit"), Qt::Key_Return);
        }});
        click("B_selFicSource");
        // A window that is not shown still takes a drop, and must reach the same three texts as
        // the dialog choice.
        MainWindow dropped(programTitles);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path("README"))});
        QVERIFY(dragAndDrop(&dropped, data).drop);
        for (const char* fieldName : {"fichierSource", "StoryName", "repDestPDB"})
            QCOMPARE(child(&dropped, fieldName)->text(), field(fieldName)->text());
    }

    void aTypedNameOfAMissingFileIsAccepted()
    {
        // The name box starts empty on a first opening, so keys alone are enough. The dialog does
        // not require the file to exist.
        BoxDriver driver({[&](QWidget* dialog) {
            QTest::keyClicks(child(dialog, "fileNameEdit"), QStringLiteral("nouveau.txt"));
            QTest::keyClick(child(dialog, "fileNameEdit"), Qt::Key_Return);
        }});
        click("B_selFicSource");
        QCOMPARE(field("fichierSource")->text(), path("nouveau.txt"));
        QCOMPARE(field("StoryName")->text(), QStringLiteral("nouveau.txt"));
    }

    void aReadOnlyFileIsAccepted()
    {
        // The TempDir destructor gives the owner every permission back before removing the folder.
        std::filesystem::permissions(*dir_ / "notes.txt", std::filesystem::perms::owner_read);
        BoxDriver driver({[&](QWidget* dialog) {
            QTest::keyClicks(child(dialog, "fileNameEdit"), QStringLiteral("notes.txt"));
            QTest::keyClick(child(dialog, "fileNameEdit"), Qt::Key_Return);
        }});
        click("B_selFicSource");
        QCOMPARE(field("fichierSource")->text(), path("notes.txt"));
    }

    void starDotStarShowsAndTakesNamesWithoutADot()
    {
        QStringList underPas, underAll;
        BoxDriver driver({[&](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            // The dialog lists the folder asynchronously. Waiting until the folder "livres" shows
            // means the listing has arrived before it is read under the first type.
            QVERIFY(QTest::qWaitFor([&] { return shownNames(dialog).contains(QStringLiteral("livres")); }));
            underPas = shownNames(dialog);
            // The last filter is "*.*", which must also show names with no dot.
            dialog->selectNameFilter(dialog->nameFilters().constLast());
            QVERIFY(QTest::qWaitFor([&] { return shownNames(dialog).contains(QStringLiteral("README")); }));
            underAll = shownNames(dialog);
            QTest::keyClicks(child(dialog, "fileNameEdit"), QStringLiteral("README"));
            QTest::keyClick(child(dialog, "fileNameEdit"), Qt::Key_Return);
        }});
        click("B_selFicSource");

        // Under "*.pas" the name without an extension must be hidden, yet it must show under
        // "*.*".
        QVERIFY2(!underPas.contains(QStringLiteral("README")), qPrintable(underPas.join(',')));
        QVERIFY2(underAll.contains(QStringLiteral("README")), qPrintable(underAll.join(',')));
        QVERIFY(underAll.contains(QStringLiteral("notes.txt")));
        QCOMPARE(field("StoryName")->text(), QStringLiteral("README"));
    }

    void reopensOnTheLastConfirmedFileAndType()
    {
        // Filter index 2 is "*.txt" in the program's list "*.pas|*.c|*.txt|*.*".
        const auto pickTxt = [&](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            dialog->selectNameFilter(dialog->nameFilters().at(2));
            QTest::keyClicks(child(dialog, "fileNameEdit"), path("livres/dedans.txt"));
            QTest::keyClick(child(dialog, "fileNameEdit"), Qt::Key_Return);
        };
        QString filterThen, directoryThen, nameThen;
        // Records how the dialog reopens, then changes the type and cancels, to show that a
        // cancelled choice is forgotten.
        const auto look = [&](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            filterThen = dialog->selectedNameFilter();
            directoryThen = dialog->directory().absolutePath();
            nameThen = child(dialog, "fileNameEdit")->text();
            // Choosing another type and cancelling must not be remembered.
            dialog->selectNameFilter(dialog->nameFilters().at(1));
            QTest::keyClick(dialog, Qt::Key_Escape);
        };
        // The first click confirms dedans.txt under "*.txt". The source is then typed by hand, and
        // the second and third clicks each open, look and cancel.
        BoxDriver driver({pickTxt, look, look});
        click("B_selFicSource");
        field("fichierSource")->setText(QStringLiteral("tapé à la main"));
        click("B_selFicSource");
        QVERIFY(filterThen.startsWith(QStringLiteral("*.txt")));
        // The dialog reopens in the confirmed file's folder with its name, not on the hand-typed
        // text.
        QCOMPARE(directoryThen, path("livres"));
        QCOMPARE(nameThen, QStringLiteral("dedans.txt"));
        QCOMPARE(field("fichierSource")->text(), QStringLiteral("tapé à la main"));

        click("B_selFicSource");
        // The type chosen before the second cancel was not kept, so the third opening still shows
        // "*.txt".
        QVERIFY(filterThen.startsWith(QStringLiteral("*.txt")));
    }

    // The directory chooser is the program's own dialog, with the children directoryName,
    // directoryList, fileList and driveList.
    void directoryChooserStartsAtTheWorkingDirectory()
    {
        QString title, name, selected, focus, afterAccelerator;
        QStringList files;
        BoxDriver driver({[&](QWidget* dialog) {
            title = dialog->windowTitle();
            name = child(dialog, "directoryName")->text();
            focus = QApplication::focusWidget()->objectName();
            for (int i = 0; i < child<QListWidget>(dialog, "fileList")->count(); ++i)
                files << child<QListWidget>(dialog, "fileList")->item(i)->text();
            // The Alt+N shortcut must move focus to the name field and select its whole text.
            QTest::keyClick(dialog, Qt::Key_N, Qt::AltModifier);
            afterAccelerator = QApplication::focusWidget()->objectName();
            selected = child(dialog, "directoryName")->selectedText();
            QTest::keyClick(dialog, Qt::Key_Escape);
        }});
        click("B_selRepDestPDB");
        QCOMPARE(title, QStringLiteral("Sélection du répertoire"));
        QCOMPARE(name, QDir::currentPath());
        QCOMPARE(selected, name);
        QCOMPARE(focus, QStringLiteral("directoryList"));
        QCOMPARE(afterAccelerator, QStringLiteral("directoryName"));
        // The file list shows the files of the shown folder only, not the folder "livres".
        QCOMPARE(files, (QStringList {QStringLiteral("notes.txt"), QStringLiteral("README")}));
        // Escape leaves the destination untouched.
        QCOMPARE(field("repDestPDB")->text(), QString());
    }

    void directoryChooserStartsAtTheFieldsDirectoryAndMovesTheWorkingDirectory()
    {
        // The working directory is moved away, so only the field's text can explain where the
        // chooser opens.
        QDir::setCurrent(QStringLiteral("/"));
        field("repDestPDB")->setText(path("livres"));
        QString name;
        BoxDriver driver({[&](QWidget* dialog) {
            name = child(dialog, "directoryName")->text();
            QTest::keyClick(dialog, Qt::Key_Escape);
        }});
        click("B_selRepDestPDB");
        QCOMPARE(name, path("livres"));
        // Even cancelled, the chooser leaves the working directory on the folder it showed.
        QCOMPARE(QDir::currentPath(), path("livres"));
        QCOMPARE(field("repDestPDB")->text(), path("livres"));
    }

    void doubleClickMovesIntoADirectory()
    {
        QString name;
        BoxDriver driver({[&](QWidget* dialog) {
            auto* tree = child<QTreeWidget>(dialog, "directoryList");
            // The folder sits under its ancestors in the tree, so the search must be recursive. An
            // exact match must find one item only.
            const auto found = tree->findItems(QStringLiteral("livres"), Qt::MatchExactly | Qt::MatchRecursive);
            QCOMPARE(found.size(), 1);
            const QPoint centre = tree->visualItemRect(found[0]).center();
            // The first click selects the item and the double click then enters it. The name field
            // must follow.
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, centre);
            QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, centre);
            name = child(dialog, "directoryName")->text();
            QTest::keyClick(dialog, Qt::Key_Return);
        }});
        click("B_selRepDestPDB");
        QCOMPARE(name, path("livres"));
        QCOMPARE(QDir::currentPath(), path("livres"));
        QCOMPARE(field("repDestPDB")->text(), path("livres"));
    }

    void theDriveListOffersTheRoot()
    {
        QString name;
        BoxDriver driver({[&](QWidget* dialog) {
            auto* drives = child<QComboBox>(dialog, "driveList");
            // The drive list must offer the root "/". Picking it through the popup with Return
            // must show "/" in the name field.
            const int root = drives->findText(QStringLiteral("/"));
            QVERIFY(root >= 0);
            drives->showPopup();
            drives->view()->setCurrentIndex(drives->model()->index(root, 0));
            QTest::keyClick(drives->view(), Qt::Key_Return);
            name = child(dialog, "directoryName")->text();
            QTest::keyClick(dialog, Qt::Key_Return);
        }});
        click("B_selRepDestPDB");
        QCOMPARE(name, QStringLiteral("/"));
        QCOMPARE(field("repDestPDB")->text(), QStringLiteral("/"));
    }

    void theFileDialogNamesTypesDatesAndSizesInFrench()
    {
        // A date whose day comes first in French and second in English.
        const QDateTime modified(QDate(2024, 3, 5), QTime(14, 7));
        for (const char* name : {"notes.txt", "README"}) {
            QFile file(path(name));
            // setFileTime needs an open file, and it applies to the file on disk.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        }
        QMap<QString, QString> types, dates, sizes;
        BoxDriver driver({[&](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            dialog->selectNameFilter(dialog->nameFilters().constLast());
            // The type column fills after the names appear, so the test waits until both the
            // folder and README have a type.
            QVERIFY(QTest::qWaitFor([&] {
                types = detailColumn(dialog, 2);
                return !types.value(QStringLiteral("livres")).isEmpty() && !types.value(QStringLiteral("README")).isEmpty();
            }));
            sizes = detailColumn(dialog, 1);
            dates = detailColumn(dialog, 3);
            QTest::keyClick(dialog, Qt::Key_Escape);
        }});
        click("B_selFicSource");
        QCOMPARE(types.value(QStringLiteral("livres")), QStringLiteral("Dossier"));
        QCOMPARE(types.value(QStringLiteral("notes.txt")), QStringLiteral("Fichier txt"));
        QCOMPARE(types.value(QStringLiteral("README")), QStringLiteral("Fichier"));
        QCOMPARE(dates.value(QStringLiteral("notes.txt")), QStringLiteral("05/03/2024 14:07"));
        QCOMPARE(dates.value(QStringLiteral("README")), QStringLiteral("05/03/2024 14:07"));
        // notes.txt holds "n" and a line feed, so its size reads "2 octets".
        QCOMPARE(sizes.value(QStringLiteral("notes.txt")), QStringLiteral("2 octets"));
    }

    void bothChoosersSortNamesInFrenchOrder()
    {
        // These names mix case and accents, so only an order that ignores both gives the list
        // below.
        for (const char* name : {"Mon livre", "Élan", "abc", "zèbre"})
            std::filesystem::create_directory(*dir_ / name);
        writeFile(*dir_ / "Été.txt", "e\n");
        writeFile(*dir_ / "Mai.txt", "m\n");
        // The French order, with "Élan" after "abc" and before "livres", as if it began with a
        // plain E.
        const QStringList frenchOrder {"abc", "Élan", "livres", "Mon livre", "zèbre"};

        QStringList inOpenDialog;
        QStringList directories, files;
        BoxDriver driver({
            [&](QWidget* widget) {
                auto* dialog = qobject_cast<QFileDialog*>(widget);
                // Under "*.txt" the dialog shows five folders and then three texts, eight names in
                // all, which is the count the wait expects.
                dialog->selectNameFilter(dialog->nameFilters().at(2)); // *.txt: directories, then the texts
                QVERIFY(QTest::qWaitFor([&] { return shownNames(dialog).size() == 8; }));
                inOpenDialog = shownNames(dialog);
                QTest::keyClick(dialog, Qt::Key_Escape);
            },
            [&](QWidget* dialog) {
                // The current item is the shown folder's node, so its children are the folders
                // inside it.
                directories = treeChildren(child<QTreeWidget>(dialog, "directoryList")->currentItem());
                auto* list = child<QListWidget>(dialog, "fileList");
                for (int i = 0; i < list->count(); ++i)
                    files << list->item(i)->text();
                QTest::keyClick(dialog, Qt::Key_Escape);
            },
        });
        click("B_selFicSource");
        click("B_selRepDestPDB");
        QCOMPARE(inOpenDialog, frenchOrder + QStringList({"Été.txt", "Mai.txt", "notes.txt"}));
        QCOMPARE(directories, frenchOrder);
        // The chooser's file list has no type filter, so README appears last, and "Été.txt" sorts
        // as if it were "Ete".
        QCOMPARE(files, (QStringList {"Été.txt", "Mai.txt", "notes.txt", "README"}));
    }

    void aMissingDirectoryIsCreatedOnlyAfterYes()
    {
        // Neither "Livres" nor "Livres/Palm" exists, so a Yes must create both levels.
        const QString typed = path("Livres/Palm");
        QString textAfterNo;
        const QWidget* confirmationOwner = nullptr;
        // The steps, in order: type the path and confirm, answer the first box with Escape (No),
        // confirm the unchanged name again, and answer the second box with Return (Yes).
        BoxDriver driver({
            [&](QWidget* dialog) {
                typeInto(child(dialog, "directoryName"), typed);
                QTest::keyClick(dialog, Qt::Key_Return);
            },
            [&](QWidget* box) {
                // Above the chooser, which is above the window.
                QCOMPARE(box->parentWidget()->objectName(), QStringLiteral("selectDirDialog"));
                // The box's parent is the chooser, and the chooser's parent must be the window
                // itself.
                confirmationOwner = box->parentWidget()->parentWidget();
                QTest::keyClick(box, Qt::Key_Escape);
            },
            [&](QWidget* dialog) {
                textAfterNo = child(dialog, "directoryName")->text();
                QTest::keyClick(dialog, Qt::Key_Return);
            },
            [](QWidget* box) { QTest::keyClick(box, Qt::Key_Return); },
        });
        click("B_selRepDestPDB");

        QCOMPARE(driver.seen.size(), 2);
        for (const auto& box : driver.seen) {
            QCOMPARE(box.title, QStringLiteral("Confirmation"));
            QCOMPARE(box.text, QStringLiteral("Le répertoire spécifié n'existe pas. Le créer ?"));
            QCOMPARE(box.icon, QMessageBox::Question);
            QCOMPARE(box.buttons, (QStringList {QStringLiteral("&Oui"), QStringLiteral("&Non")}));
        }
        QCOMPARE(confirmationOwner, form_.get());
        // After a No the chooser stays open and keeps the typed text.
        QCOMPARE(textAfterNo, typed);
        // The folder exists only once the second box has been answered Yes.
        QVERIFY(QFileInfo(typed).isDir());
        QCOMPARE(field("repDestPDB")->text(), typed);
    }

    void aSingleRelativeNameIsCreatedInTheShownDirectory()
    {
        // The only step types the name. The confirmation box that follows finds the steps used up,
        // so the driver answers it with Enter.
        BoxDriver driver({[&](QWidget* dialog) {
            typeInto(child(dialog, "directoryName"), QStringLiteral("palm"));
            QTest::keyClick(dialog, Qt::Key_Return);
        }});
        click("B_selRepDestPDB");
        QVERIFY(QFileInfo(path("palm")).isDir());
        // The folder is created in the shown directory, the working directory, but the field keeps
        // the relative name as typed.
        QCOMPARE(field("repDestPDB")->text(), QStringLiteral("palm"));
    }

    void aLevelThatCannotBeMadeShowsTheErrorBox_data()
    {
        QTest::addColumn<QString>("typed");
        // The cases: an empty name, a level under a plain file, a level under "/sys", and a level
        // under a folder without write permission.
        QTest::newRow("empty name") << QString();
        QTest::newRow("under a file") << QStringLiteral("notes.txt/palm");
        QTest::newRow("in a system folder") << QStringLiteral("/sys/texte-vers-pdb-essai/palm");
        QTest::newRow("read-only parent") << QStringLiteral("lecture-seule/palm");
    }

    void aLevelThatCannotBeMadeShowsTheErrorBox()
    {
        QFETCH(QString, typed);
        // The read-only folder gets read and search permission but no write permission. It is
        // created before the entries are counted, so any leftover entry from the attempt changes
        // the count.
        std::filesystem::create_directory(*dir_ / "lecture-seule");
        std::filesystem::permissions(*dir_ / "lecture-seule", std::filesystem::perms::owner_read |
                                                                  std::filesystem::perms::owner_exec |
                                                                  std::filesystem::perms::others_read |
                                                                  std::filesystem::perms::others_exec);
        const std::size_t entriesBefore = entryCount(dir_->path());
        // Root can write into a read-only folder, so the refusal is checked in a child process
        // that runs as "nobody".
        if (typed.startsWith(QStringLiteral("lecture-seule")) && ::geteuid() == 0) {
            // Root may write anywhere: the refusal needs an ordinary user,
            // who must be able to reach the folder.
            std::filesystem::permissions(dir_->path(), std::filesystem::perms(0755));
            const std::string target = *dir_ / typed.toStdString();
            // The child reports 0 for the expected refusal and 1 if the level was made.
            // runAsUnprivilegedUser gives -1 when the child could not drop its privileges.
            const int refused = runAsUnprivilegedUser([&] {
                try {
                    forceDirectories(target);
                    return 1;
                } catch (const DirectoryCreationFailure&) {
                    return 0;
                }
            });
            QCOMPARE(refused, 0);
            QVERIFY(!QFileInfo::exists(path("lecture-seule/palm")));
            QCOMPARE(entryCount(dir_->path()), entriesBefore);
            // Under root the window itself would succeed, so the rest of the test is skipped after
            // the child's check.
            QSKIP("the window runs as root here, which may write into a read-only folder; "
                  "its refusal to an ordinary user was checked above");
        }
        field("repDestPDB")->setText(QStringLiteral("avant"));
        // Only the name is typed. The confirmation box and the error box each get the driver's
        // default Enter.
        BoxDriver driver({[&](QWidget* dialog) {
            typeInto(child(dialog, "directoryName"), typed);
            QTest::keyClick(dialog, Qt::Key_Return);
        }});
        click("B_selRepDestPDB");

        // Every case still asks first and only then reports that the directory cannot be made.
        QCOMPARE(driver.seen.size(), 2); // the confirmation, then the error
        QCOMPARE(driver.seen[1].objectName, QStringLiteral("errorBox"));
        QCOMPARE(driver.seen[1].text, QStringLiteral("Impossible de créer le répertoire."));
        QCOMPARE(driver.seen[1].title, programTitles.errorBoxTitle);
        // On failure the destination keeps its text, and no partial level stays behind in the
        // fixture folder.
        QCOMPARE(field("repDestPDB")->text(), QStringLiteral("avant"));
        QCOMPARE(entryCount(dir_->path()), entriesBefore);
        QVERIFY(!QFileInfo::exists(path("lecture-seule/palm")));
    }
};

// QTEST_MAIN makes the QApplication and runs each private slot, with init and cleanup around each
// one. The moc include is needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(ChoosersTest)
#include "choosersTest.moc"
