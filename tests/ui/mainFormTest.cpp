// Before any Qt header, whose "slots" keyword it would otherwise meet.
#include "workerPool.h"
#include "bookWriter.h"
#include "pdbLayout.h"
#include "support/palmDocParser.h"
#include "support/tempDir.h"
#include "boxDriver.h"
#include "dragAndDrop.h"
#include "mainWindow.h"
#include "pileConversion.h"
#include "windowArguments.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QTextLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <thread>

// Registering these types with the meta-type system lets QVariant hold them, which QTest needs so
// they can serve as data-table columns through addColumn and QFETCH in the data-driven cases
// below.
Q_DECLARE_METATYPE(WindowArguments)
Q_DECLARE_METATYPE(BookEncoding)
Q_DECLARE_METATYPE(SourceEncoding)

namespace {

// Built once from a file name with no folder and no extension. Every window made with it takes its
// message-box titles from it, so the successful conversion expects each box title to equal this
// name.
const ApplicationTitles programTitles = ApplicationTitles::fromFileName(QStringLiteral("texte-vers-pdb"));

// Finds a line edit by object name. Callers dereference the result without checking it, so every
// name they pass must belong to a QLineEdit child of the form.
QLineEdit* field(QWidget& form, const char* name)
{
    return form.findChild<QLineEdit*>(QLatin1String(name));
}

// Same lookup for push buttons. A name that exists but belongs to a widget of another type yields
// null, because findChild filters by type as well as by name.
QPushButton* button(QWidget& form, const char* name)
{
    return form.findChild<QPushButton*>(QLatin1String(name));
}

// Same lookup for check boxes. The three helpers differ only in the type they ask findChild for.
QCheckBox* checkBox(QWidget& form, const char* name)
{
    return form.findChild<QCheckBox*>(QLatin1String(name));
}

// The PalmDOC compression field of a book: the first two bytes of its first record.
int compressionOf(const std::string& book)
{
    // std::string::at throws std::out_of_range when an offset lies beyond the book. A file too
    // short to hold the header or the record therefore ends the test with an exception instead of
    // reading past the string.
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(book.at(at)); };
    // Reads bytes 78 to 81 as one big-endian number and takes it as the offset of the first
    // record. For example, bytes 00 00 00 60 shift and OR together to 96.
    const std::size_t record0 = (byte(78) << 24) | (byte(79) << 16) | (byte(80) << 8) | byte(81);
    // Reads the two bytes at that offset as a big-endian 16-bit value. With 00 02 at offsets 96
    // and 97, the result is 2, which is the value every compressed-book check in this suite
    // expects.
    return (byte(record0) << 8) | byte(record0 + 1);
}

// The lines of `text` as Qt breaks it at word boundaries within `width` pixels.
QStringList wrappedLines(const QString& text, const QFont& font, int width)
{
    // The layout only measures the text and never paints it. The font matters because line breaks
    // depend on the advance of each glyph.
    QTextLayout layout(text, font);
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(wrap);
    QStringList lines;
    layout.beginLayout();
    // Each createLine call takes up the next stretch of text, and setLineWidth decides where that
    // line breaks. The loop ends when createLine returns an invalid line, which happens once the
    // whole text has been placed.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // textStart and textLength index into the original string, so each entry is the exact
        // slice on that line, including any trailing space left before the break.
        lines << text.mid(line.textStart(), line.textLength());
    }
    // endLayout closes the beginLayout above. Until it is called, the layout is not complete.
    layout.endLayout();
    return lines;
}

// Puts the three texts in the fields, as if typed.
void fillFields(QWidget& form, const QString& source, const QString& destination, const QString& story)
{
    // setText fills the fields without key events, so textEdited is not emitted. The conversion
    // test that has to look like typing uses QTest::keyClicks instead.
    field(form, "fichierSource")->setText(source);
    field(form, "repDestPDB")->setText(destination);
    field(form, "StoryName")->setText(story);
}

// The window's controls, all of which a conversion disables.
const char* const controlNames[] = {"fichierSource", "B_selFicSource", "repDestPDB",     "B_selRepDestPDB",
                                    "StoryName",     "B_transformer",  "Button1",        "compresser",
                                    "recollerLignes", "signetsChapitres", "livrePour", "codageSource"};

// The row of the book's options, below the story name.
const char* const optionRowNames[] = {"recollerLignes", "signetsChapitres", "Label5", "livrePour"};
// Below it, how the source is read.
const char* const textRowNames[] = {"Label6", "codageSource"};

// This is the reader list's first entry and its default. The options test maps it to a
// Windows-1252 book.
const QString palmReader = QStringLiteral("Palm (Windows-1252)");
// This is the reader list's second entry. Choosing it gives a UTF-8 book, in both the options rows
// and the pile case.
const QString recentReader = QStringLiteral("liseuse récente (UTF-8)");

// About `size` bytes of lines of words in a fixed random order: repetitive
// enough to compress, varied enough to keep the compressor busy.
std::string generatedText(std::size_t size)
{
    // The pool holds 18 words. The longest, "lecteur", is 7 letters, which bounds how far one line
    // can run past the requested size.
    const char* const words[] = {"il", "etait", "une", "fois", "un", "livre", "sur", "Palm", "que", "le",
                                 "lecteur", "ouvre", "page", "apres", "dans", "train", "du", "matin"};
    // A fixed seed yields the same text on every run, so book sizes, compression work and timing
    // stay the same from run to run.
    std::mt19937 random(20240101);
    // Both bounds of uniform_int_distribution are inclusive, so the valid indices are 0 to 17.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
    std::string text;
    // The size is checked only between lines, so the text can overshoot by up to one line. That
    // line is at most 12 words of 7 letters plus a separator each, which is 96 bytes, and that
    // fits inside the extra 100.
    text.reserve(size + 100);
    // The result is the requested size rounded up to whole lines. A size of 0 returns an empty
    // string, because the loop never runs.
    while (text.size() < size) {
        for (int word = 0; word < 12; ++word)
            (text += words[pick(random)]) += ' ';
        // Turns the last word's trailing space into a newline, so every line holds exactly 12
        // words and ends with '\n'.
        text.back() = '\n';
    }
    return text;
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    // Qt removes the filter by itself when the counter is destroyed, so the counter may be dropped
    // before the widget.
    explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    // Public so the tests can read it at any time. It only goes up, once for each Paint event that
    // reaches the widget.
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // Returning false passes every event on, so the widget still paints and behaves as it
        // would without the counter.
        return false;
    }
};

// Waits long enough for a box to have opened, had the program opened one.
void settle()
{
    // qWait keeps processing events for 100 ms, so a box the program opened in that time reaches
    // the BoxDriver. This only serves checks that no box appeared.
    QTest::qWait(100);
}

// Far above what any conversion here takes, and inside the suite's own time limit.
constexpr int conversionTimeLimitMs = 60'000;

// Presses the conversion button, by default with the mouse, and waits until
// the conversion is over, its last box closed.
[[nodiscard]] bool convertAndWait(MainWindow& form, const std::function<void()>& press = {})
{
    // The spy is connected before pressing, so a conversionFinished emitted while press() or the
    // click is still running is recorded too.
    QSignalSpy finished(&form, &MainWindow::conversionFinished);
    // A custom press lets a case use the keyboard, or inspect the progress dialog right after the
    // click and before the wait begins.
    if (press)
        press();
    else
        QTest::mouseClick(button(form, "B_transformer"), Qt::LeftButton);
    // qWaitFor keeps the event loop turning, so boxes, worker signals and timers are served while
    // waiting. It returns false on time-out, and [[nodiscard]] makes every caller wrap the call in
    // QVERIFY.
    return QTest::qWaitFor([&] { return !finished.isEmpty(); }, conversionTimeLimitMs);
}

} // namespace

// QTest runs each private slot as a test case. A slot with a matching _data slot runs once per row
// that the data slot adds. QTEST_MAIN at the end provides the QApplication that every case relies
// on.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Shows the window and waits until it is active, because focus and Tab handling only work in
    // the active window.
    void startsEmptyWithFocusInTheSourceField()
    {
        MainWindow form(programTitles);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));

        // The expected title is fixed text that differs from the name in programTitles, so the
        // window title does not come from the titles passed in.
        QCOMPARE(form.windowTitle(), QStringLiteral("Vexlo Tools - Texte vers Pdb"));
        for (const char* name : {"fichierSource", "repDestPDB", "StoryName"})
            QVERIFY2(field(form, name)->text().isEmpty(), name);
        QCOMPARE(QApplication::focusWidget(), field(form, "fichierSource"));

        // There are twelve names, and the last is the field that starts with focus. Twelve Tab
        // presses must therefore visit every control once and come back to the start, which shows
        // that the tab chain is a closed cycle.
        const char* expected[] = {"B_selFicSource", "repDestPDB",     "B_selRepDestPDB",  "StoryName",
                                  "B_transformer",  "Button1",        "compresser",       "recollerLignes",
                                  "signetsChapitres", "livrePour",    "codageSource",     "fichierSource"};
        for (const char* name : expected) {
            // Tab goes to whichever widget currently has focus, so each step starts where the
            // previous one left the focus.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), QLatin1String(name));
        }
    }

    void isLaidOutAtTheFontsScaleWithEveryCaptionWhole()
    {
        MainWindow form(programTitles);
        // scale is the factor applied to every design coordinate. The window is measured without
        // being shown, so layout must be settled once the constructor returns.
        const double scale = form.scale();
        // The scale must at least cover the font's growth. For example, a font twice as tall as
        // MainWindow::designTextHeight demands a scale of 2 or more.
        QVERIFY(scale >= QFontMetricsF(form.font()).height() / MainWindow::designTextHeight);
        // Equal minimum and maximum sizes mean the window cannot be resized.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        // 30 more than it was drawn at, for the row that says how the text is read.
        QCOMPARE(form.size(), QSize(qRound(590 * scale), qRound(255 * scale)));
        // Every control of the first rows where it has always been, at the window's scale.
        const std::pair<const char*, QRect> places[] = {
            {"Label1", {3, 48, 102, 17}},          {"Label2", {3, 96, 206, 17}},
            {"Label3", {3, 144, 206, 17}},         {"Image1", {0, 0, 48, 48}},
            {"Label4", {64, 0, 193, 33}},          {"fichierSource", {8, 64, 545, 21}},
            {"B_selFicSource", {560, 64, 25, 23}}, {"repDestPDB", {8, 112, 545, 21}},
            {"B_selRepDestPDB", {560, 112, 25, 23}}, {"StoryName", {8, 160, 209, 21}},
            {"B_transformer", {464, 168, 121, 25}}, {"Button1", {560, 0, 25, 25}},
            {"compresser", {232, 160, 200, 21}},
        };
        // Each of x, y, width and height is rounded on its own. At a scale of 1.5, fichierSource
        // {8, 64, 545, 21} is expected at {12, 96, 818, 32}, since 817.5 and 31.5 both round up.
        for (const auto& [name, design] : places)
            QVERIFY2(form.findChild<QWidget*>(QLatin1String(name))->geometry() ==
                         QRect(qRound(design.x() * scale), qRound(design.y() * scale),
                               qRound(design.width() * scale), qRound(design.height() * scale)),
                     name);
        // Label5 is not in the position table but is still checked here, so its caption must fit
        // too.
        for (const char* name : {"Label1", "Label2", "Label3", "Label4", "Label5"}) {
            const auto* label = form.findChild<QLabel*>(QLatin1String(name));
            // The ink of the caption, drawn from the label's top left, stays inside it.
            const QFontMetrics metrics = label->fontMetrics();
            // tightBoundingRect is measured from the baseline, so ink.bottom() is how far the
            // lowest ink reaches below it.
            const QRect ink = metrics.tightBoundingRect(label->text());
            // horizontalAdvance covers the whole caption as it is laid out, so its width must not
            // exceed the label's width.
            QVERIFY2(metrics.horizontalAdvance(label->text()) <= label->width(), name);
            // The ascent plus the ink below the baseline gives the lowest inked row, counted from
            // the label's top. It must fall strictly inside the label's height.
            QVERIFY2(metrics.ascent() + ink.bottom() < label->height(), name);
        }
        // The title label's text colour is set through its palette's WindowText role, so this
        // reads the palette rather than a style sheet.
        QCOMPARE(form.findChild<QLabel*>(QStringLiteral("Label4"))->palette().color(QPalette::WindowText),
                 QColor(0, 128, 128));
        // The image keeps its 48-pixel pixmap at every scale, even though the geometry of the
        // Image1 label itself scales.
        QCOMPARE(form.findChild<QLabel*>(QStringLiteral("Image1"))->pixmap().size(), QSize(48, 48));
        // availableSizes lists the sizes the icon was built with. value(0) yields an invalid QSize
        // when the list is empty, so the comparison then fails.
        QCOMPARE(button(form, "B_selFicSource")->icon().availableSizes().value(0), QSize(19, 19));
    }

    // The window is shown because isVisible and the final geometries are only meaningful once it
    // is exposed.
    void theCompressionBoxStartsUncheckedInTheFreeSpaceOfTheLastRow()
    {
        MainWindow form(programTitles);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCheckBox* compresser = checkBox(form, "compresser");
        QVERIFY(compresser);
        QCOMPARE(compresser->text(), QStringLiteral("Compresser le livre"));
        QVERIFY(!compresser->isChecked());
        QVERIFY(compresser->isVisible());

        // Whole inside the window, its caption not cut, touching no other control.
        const QRect place = compresser->geometry();
        // The check box is a direct child, so its geometry is in form coordinates, the same space
        // as form.rect().
        QVERIFY(form.rect().contains(place));
        // sizeHint is what the style needs for the box and its caption. A place narrower than that
        // would cut the caption, and the failure message gives both widths.
        QVERIFY2(compresser->sizeHint().width() <= place.width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(compresser->sizeHint().width()).arg(place.width())));
        QVERIFY(compresser->sizeHint().height() <= place.height());
        // Only visible direct children are compared, so a hidden control may share the space
        // without failing.
        for (const QWidget* other : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (other != compresser && other->isVisible())
                QVERIFY2(!other->geometry().intersects(place), qPrintable(other->objectName()));
        // On the row of the story name, between it and the conversion button.
        const QRect story = field(form, "StoryName")->geometry();
        // right() is left() + width() - 1, so the strict comparisons mean the two widgets share no
        // pixel column.
        QVERIFY(place.left() > story.right());
        QVERIFY(place.right() < button(form, "B_transformer")->geometry().left());
        // A vertical overlap with the story field puts the box on the same row without requiring
        // equal heights.
        QVERIFY(place.top() < story.bottom() && place.bottom() > story.top());
    }

    void theOptionsRowStartsPlainBelowTheStoryName()
    {
        MainWindow form(programTitles);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // These controls are looked up by name. The single QVERIFY after them stops the case
        // before any null is used.
        QCheckBox* reflow = checkBox(form, "recollerLignes");
        QCheckBox* bookmarks = checkBox(form, "signetsChapitres");
        auto* readerCaption = form.findChild<QLabel*>(QStringLiteral("Label5"));
        auto* reader = form.findChild<QComboBox*>(QStringLiteral("livrePour"));
        QVERIFY(reflow && bookmarks && readerCaption && reader);
        QCOMPARE(reflow->text(), QStringLiteral("Recoller les lignes"));
        QCOMPARE(bookmarks->text(), QStringLiteral("Signets aux chapitres"));
        QCOMPARE(readerCaption->text(), QStringLiteral("Livre pour :"));
        // buddy() links the caption to the combo box, so the caption's mnemonic moves focus to the
        // list.
        QCOMPARE(readerCaption->buddy(), reader);
        QVERIFY(!reflow->isChecked());
        QVERIFY(!bookmarks->isChecked());
        QCOMPARE(reader->count(), 2);
        QCOMPARE(reader->itemText(0), palmReader);
        QCOMPARE(reader->itemText(1), recentReader);
        QCOMPARE(reader->currentText(), palmReader);

        // Each whole inside the window, below everything of the rows above
        // and touching nothing, its caption and longest choice not cut.
        const auto named = [](const QWidget* widget, const auto& names) {
            return std::any_of(std::begin(names), std::end(names),
                               [&](const char* name) { return widget->objectName() == QLatin1String(name); });
        };
        const auto inRow = [&](const QWidget* widget) {
            return named(widget, optionRowNames) || named(widget, textRowNames);
        };
        // bottomAbove becomes the lowest bottom edge among visible direct children that belong to
        // neither the option row nor the text row.
        int bottomAbove = 0;
        for (const QWidget* other : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (other->isVisible() && !inRow(other))
                bottomAbove = std::max(bottomAbove, other->geometry().bottom());
        // Checks that the story field was among the widgets counted, so the row below really sits
        // under it.
        QVERIFY(bottomAbove >= field(form, "StoryName")->geometry().bottom());
        for (const char* name : optionRowNames) {
            QWidget* widget = form.findChild<QWidget*>(QLatin1String(name));
            const QRect place = widget->geometry();
            QVERIFY2(widget->isVisible(), name);
            QVERIFY2(form.rect().contains(place), name);
            // Strictly greater, so no widget of the row shares a pixel row with anything above it.
            QVERIFY2(place.top() > bottomAbove, name);
            for (const QWidget* other : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (other != widget && other->isVisible())
                    QVERIFY2(!other->geometry().intersects(place),
                             qPrintable(QStringLiteral("%1 / %2").arg(QLatin1String(name), other->objectName())));
            // For the reader caption, the text's own advance and font height are what it needs.
            // Every other widget of the row is held to its sizeHint.
            const QSize needed = widget == readerCaption
                                     ? QSize(readerCaption->fontMetrics().horizontalAdvance(readerCaption->text()),
                                             readerCaption->fontMetrics().height())
                                     : widget->sizeHint();
            QVERIFY2(needed.width() <= place.width() && needed.height() <= place.height(),
                     qPrintable(QStringLiteral("%1: %2x%3 in %4x%5")
                                    .arg(QLatin1String(name))
                                    .arg(needed.width())
                                    .arg(needed.height())
                                    .arg(place.width())
                                    .arg(place.height())));
        }
        // One row: each beside the one before it, in the order of their captions.
        for (std::size_t i = 1; i < std::size(optionRowNames); ++i) {
            // Neighbours are taken in array order, which is also the left-to-right order the test
            // demands.
            const QRect before = form.findChild<QWidget*>(QLatin1String(optionRowNames[i - 1]))->geometry();
            const QRect place = form.findChild<QWidget*>(QLatin1String(optionRowNames[i]))->geometry();
            // Each widget starts past the previous one's right edge and overlaps it vertically, so
            // the four form one row in order.
            QVERIFY2(place.left() > before.right(), optionRowNames[i]);
            QVERIFY2(place.top() < before.bottom() && place.bottom() > before.top(), optionRowNames[i]);
        }

        // How the text is read: a row below, its caption and choice under
        // those of the reader, whole inside the window and touching nothing.
        auto* textCaption = form.findChild<QLabel*>(QStringLiteral("Label6"));
        // Looked up by name, like the reader list. The QVERIFY below covers a missing widget.
        auto* text = form.findChild<QComboBox*>(QStringLiteral("codageSource"));
        QVERIFY(textCaption && text);
        QCOMPARE(textCaption->text(), QStringLiteral("Texte :"));
        // The text caption's buddy is the encoding list, just as the reader caption's buddy is the
        // reader list.
        QCOMPARE(textCaption->buddy(), text);
        // The seven choices in display order. Their indices are what the window maps to an
        // encoding or a character set.
        const QStringList choices {QStringLiteral("automatique"),           QStringLiteral("UTF-8"),
                                   QStringLiteral("Windows-1252"),          QStringLiteral("ISO-8859-15 (Latin-9)"),
                                   QStringLiteral("Mac OS classique"),      QStringLiteral("DOS (CP850)"),
                                   QStringLiteral("UTF-16")};
        // QStringList::size() returns qsizetype, so it is cast to match the int from count().
        QCOMPARE(text->count(), static_cast<int>(choices.size()));
        for (int i = 0; i < text->count(); ++i)
            QCOMPARE(text->itemText(i), choices[i]);
        // Index 0, "automatique", is the starting choice.
        QCOMPARE(text->currentIndex(), 0);
        for (const char* name : textRowNames) {
            QWidget* widget = form.findChild<QWidget*>(QLatin1String(name));
            const QRect place = widget->geometry();
            QVERIFY2(widget->isVisible() && form.rect().contains(place), name);
            // Both widgets of the text row lie strictly below the reader list, and so on a second
            // row.
            QVERIFY2(place.top() > reader->geometry().bottom(), name);
            for (const QWidget* other : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (other != widget && other->isVisible())
                    QVERIFY2(!other->geometry().intersects(place),
                             qPrintable(QStringLiteral("%1 / %2").arg(QLatin1String(name), other->objectName())));
        }
        // The two combo boxes share a left edge, so the choices line up in a column.
        QCOMPARE(text->geometry().left(), reader->geometry().left());
        // The caption's full text advance fits its width, so "Texte :" is not cut.
        QVERIFY(textCaption->fontMetrics().horizontalAdvance(textCaption->text()) <= textCaption->width());
        // The list is at least as wide as its sizeHint, which allows for its longest item.
        QVERIFY(text->sizeHint().width() <= text->width());
    }

    // Three rows map to an encoding with no character set. The other four keep the automatic
    // encoding and name a character set for the source.
    void theTextChoiceSaysHowTheSourceIsRead_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<SourceEncoding>("encoding");
        QTest::addColumn<QString>("characterSet");
        // Row names label the failures, and the first column is the exact text shown in the list.
        QTest::newRow("automatic") << QStringLiteral("automatique") << SourceEncoding::automatic << QString();
        QTest::newRow("UTF-8") << QStringLiteral("UTF-8") << SourceEncoding::utf8 << QString();
        QTest::newRow("bytes") << QStringLiteral("Windows-1252") << SourceEncoding::windows1252 << QString();
        QTest::newRow("Latin-9") << QStringLiteral("ISO-8859-15 (Latin-9)") << SourceEncoding::automatic
                                 << QStringLiteral("ISO-8859-15");
        QTest::newRow("Mac") << QStringLiteral("Mac OS classique") << SourceEncoding::automatic
                             << QStringLiteral("MACINTOSH");
        QTest::newRow("DOS") << QStringLiteral("DOS (CP850)") << SourceEncoding::automatic << QStringLiteral("CP850");
        QTest::newRow("UTF-16") << QStringLiteral("UTF-16") << SourceEncoding::automatic << QStringLiteral("UTF-16");
    }

    void theTextChoiceSaysHowTheSourceIsRead()
    {
        QFETCH(QString, choice);
        QFETCH(SourceEncoding, encoding);
        QFETCH(QString, characterSet);
        MainWindow form(programTitles);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto* text = form.findChild<QComboBox*>(QStringLiteral("codageSource"));
        text->setFocus();
        // The loop presses Down until the wanted text shows or the last item is reached. A missing
        // choice therefore stops at the end and fails the QCOMPARE instead of looping forever.
        while (text->currentText() != choice && text->currentIndex() + 1 < text->count())
            QTest::keyClick(text, Qt::Key_Down);
        QCOMPARE(text->currentText(), choice);
        // conversionOptions reads the controls at the moment of the call.
        const ConversionOptions options = form.conversionOptions();
        QCOMPARE(options.encoding, encoding);
        QCOMPARE(QString::fromStdString(options.sourceCharacterSet), characterSet);
        // Every character set the window can name must be one the reader accepts.
        QVERIFY(characterSet.isEmpty() || canReadCharacterSet(options.sourceCharacterSet));
        // Not remembered: a new window starts automatic.
        MainWindow next(programTitles);
        // A second window, never shown, starts again at index 0, so the choice is not stored
        // anywhere between windows.
        QCOMPARE(next.findChild<QComboBox*>(QStringLiteral("codageSource"))->currentIndex(), 0);
    }

    // A MacRoman text with classic Mac line ends: read as such, told in the
    // box of the read count, stored as the Palm's Windows-1252.
    void aGuessedCodePageIsToldWithTheReadCount()
    {
        TempDir dir;
        // The file's line ends are lone carriage returns, and its high bytes belong to a
        // single-byte code page the program has to guess.
        writeFile(dir / "roman.txt", "L\x8Es\x8Fve r\x90ve \x88 No\x91l\rC\x8Dur d\x8Ej\x88 l\xD5\x8Et\x8E\r");
        MainWindow form(programTitles);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        fillFields(form, QString::fromStdString(dir / "roman.txt"), QString::fromStdString(dir.path()),
                   QStringLiteral("Roman"));
        BoxDriver driver;
        // No handlers are given, so the driver is expected to close each box by itself and record
        // it, as every case here relies on.
        QVERIFY(convertAndWait(form));
        QVERIFY(!driver.texts().isEmpty());
        // The first box is the read count, with the guessed code page given on a second line.
        QCOMPARE(driver.texts().front(),
                 QStringLiteral("35 caractères lus.\nLu comme MacRoman (Mac OS classique)."));
        const std::string book = readFile(dir / "Roman.pdb");
        // find is used rather than equality because the book holds header bytes before the text.
        // The expected text ends each line with '\n', so the carriage returns were converted.
        QVERIFY(book.find("L\xE9s\xE8ve r\xEAve \xE0 No\xEBl\nC\xE7ur d\xE9j\xE0 l\x92\xE9t\xE9\n") != std::string::npos);
    }

    void theOptionsFollowTheControls_data()
    {
        QTest::addColumn<bool>("compress");
        QTest::addColumn<bool>("reflow");
        QTest::addColumn<bool>("bookmarks");
        QTest::addColumn<QString>("reader");
        QTest::addColumn<BookEncoding>("bookEncoding");
        // Each row lists the three boxes' wanted states, the reader choice and the encoding that
        // choice must produce. The first row is the window as it opens.
        QTest::newRow("as at start") << false << false << false << palmReader << BookEncoding::windows1252;
        QTest::newRow("compressed") << true << false << false << palmReader << BookEncoding::windows1252;
        QTest::newRow("lines rejoined") << false << true << false << palmReader << BookEncoding::windows1252;
        QTest::newRow("bookmarks") << false << false << true << palmReader << BookEncoding::windows1252;
        QTest::newRow("recent reader") << false << false << false << recentReader << BookEncoding::utf8;
        QTest::newRow("everything") << true << true << true << recentReader << BookEncoding::utf8;
    }

    void theOptionsFollowTheControls()
    {
        QFETCH(bool, compress);
        QFETCH(bool, reflow);
        QFETCH(bool, bookmarks);
        QFETCH(QString, reader);
        QFETCH(BookEncoding, bookEncoding);
        MainWindow form(programTitles);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // As the user does it: a click on each box to tick, the choice picked from the list.
        const std::pair<const char*, bool> boxes[] = {
            {"compresser", compress}, {"recollerLignes", reflow}, {"signetsChapitres", bookmarks}};
        // All boxes start unticked, as the options-row case checks, so only those wanted ticked
        // get a click. A click on the others would tick them.
        for (const auto& [name, ticked] : boxes)
            if (ticked)
                QTest::mouseClick(checkBox(form, name), Qt::LeftButton);
        auto* choice = form.findChild<QComboBox*>(QStringLiteral("livrePour"));
        choice->setFocus();
        // The same bounded walk down the list as in the text-choice case.
        while (choice->currentText() != reader && choice->currentIndex() + 1 < choice->count())
            QTest::keyClick(choice, Qt::Key_Down);
        QCOMPARE(choice->currentText(), reader);

        const ConversionOptions options = form.conversionOptions();
        QCOMPARE(options.compress, compress);
        QCOMPARE(options.reflow, reflow);
        QCOMPARE(options.bookmarks, bookmarks);
        QCOMPARE(options.bookEncoding, bookEncoding);
        // The rest as the window has always asked.
        const ConversionOptions plain;
        QCOMPARE(options.encoding, plain.encoding);
        // The window never marks the source as possibly blocking, and it never sets a heading
        // pattern.
        QVERIFY(!options.sourceMayBlock);
        QVERIFY(options.headingPattern.empty());
        // No click ticked another box.
        for (const auto& [name, ticked] : boxes)
            QCOMPARE(checkBox(form, name)->isChecked(), ticked);
    }

    void enterPressesOnlyTheFocusedButtonAndEscNothing()
    {
        // The folder holds only s.txt, so an entry count of 1 later shows that no book was
        // written.
        TempDir dir;
        writeFile(dir / "s.txt", "x\n");
        MainWindow form(programTitles);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        fillFields(form, QString::fromStdString(dir / "s.txt"),
                   QString::fromStdString(dir.path()), QStringLiteral("Livre"));

        BoxDriver driver;
        // Return and Escape in each field must neither start a conversion, which would open boxes,
        // nor close the window.
        for (const char* name : {"fichierSource", "repDestPDB", "StoryName"}) {
            field(form, name)->setFocus();
            QTest::keyClick(field(form, name), Qt::Key_Return);
            QTest::keyClick(field(form, name), Qt::Key_Escape);
        }
        button(form, "B_transformer")->setFocus();
        // Escape on the focused button does nothing either, so it is not wired to any cancel
        // action.
        QTest::keyClick(button(form, "B_transformer"), Qt::Key_Escape);
        // Waits long enough for a box to appear if one had been opened, so that the empty list
        // below means something.
        settle();
        QVERIFY(driver.seen.isEmpty());
        // s.txt is still the only entry, so no keystroke wrote a book.
        QCOMPARE(entryCount(dir.path()), 1u);

        // Return on the focused button presses it and starts the conversion.
        QVERIFY(convertAndWait(form, [&] { QTest::keyClick(button(form, "B_transformer"), Qt::Key_Return); }));
        // The three boxes of a successful run: characters read, characters written, and the saved
        // file.
        QCOMPARE(driver.seen.size(), 3);
        QVERIFY(std::filesystem::exists(dir / "Livre.pdb"));
        // The controls were disabled meanwhile; the window's focus is back where Enter was pressed.
        QCOMPARE(form.focusWidget(), button(form, "B_transformer"));
    }

    void convertsThroughTheButtonWithMessageBoxes()
    {
        TempDir dir;
        writeFile(dir / "source.txt", "Bonjour\r\n");
        MainWindow form(programTitles);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // keyClicks sends real key events into each field, so the conversion reads text the user
        // could have typed.
        QTest::keyClicks(field(form, "fichierSource"), QString::fromStdString(dir / "source.txt"));
        QTest::keyClicks(field(form, "repDestPDB"), QString::fromStdString(dir.path()));
        QTest::keyClicks(field(form, "StoryName"), QStringLiteral("Essai"));

        BoxDriver driver;
        QVERIFY(convertAndWait(form));
        // The wait cursor pushed for the conversion has been popped by the time it finishes.
        QCOMPARE(QApplication::overrideCursor(), nullptr); // no wait cursor left behind

        // The three box texts in order. The last one names the destination folder and the story
        // name given in the field.
        QCOMPARE(driver.texts(), (QStringList {QStringLiteral("8 caractères lus."), QStringLiteral("120 caractères écris."),
                                               QStringLiteral("Fichier %1/Essai.pdb sauvegardé").arg(dir.path().c_str())}));
        // Every box carries the title from programTitles, no icon, application modality, a single
        // OK button and the form as parent. The wait cursor was lifted while each box was open.
        for (const auto& box : driver.seen) {
            QCOMPARE(box.title, QStringLiteral("texte-vers-pdb"));
            QCOMPARE(box.icon, QMessageBox::NoIcon);
            QCOMPARE(box.modality, Qt::ApplicationModal);
            QCOMPARE(box.buttons, QStringList {QStringLiteral("OK")});
            QCOMPARE(box.parent, &form);
            QVERIFY(!box.overrideCursor);
        }
        // The date is the day of the conversion; everything else is the reference.
        QCOMPARE(withoutDates(readFile(dir / "Essai.pdb")), withoutDates(referenceBook()));
    }

    void aFailedConversionShowsTheErrorBoxAndKeepsTheFields()
    {
        TempDir dir;
        // With this file name the error title is "Conv", as the titles data rows give.
        MainWindow form(ApplicationTitles::fromFileName(QStringLiteral("Conv.Tool.exe")));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QString source = QString::fromStdString(dir / "absent.txt");
        fillFields(form, source, QString::fromStdString(dir.path()), QStringLiteral("Essai"));

        BoxDriver driver;
        QVERIFY(convertAndWait(form));

        // A missing source shows exactly one box, the error, with none of the count boxes before
        // it.
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].objectName, QStringLiteral("errorBox"));
        QCOMPARE(driver.seen[0].text, QStringLiteral("Fichier introuvable."));
        QCOMPARE(driver.seen[0].title, QStringLiteral("Conv"));
        QCOMPARE(driver.seen[0].icon, QMessageBox::Critical);
        QCOMPARE(driver.seen[0].modality, Qt::ApplicationModal);
        QCOMPARE(driver.seen[0].parent, &form);
        QVERIFY(!driver.seen[0].overrideCursor);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QVERIFY(form.isVisible());
        QCOMPARE(field(form, "fichierSource")->text(), source);
        QCOMPARE(field(form, "StoryName")->text(), QStringLiteral("Essai"));
        // The empty folder stays empty, so no partial book was written.
        QCOMPARE(entryCount(dir.path()), 0u);
    }

    // A pipe is read by the command line, which may wait for its writer; the
    // window says so at once and writes nothing, whether the pipe has a
    // writer or not.
    void aPipeAsTheSourceIsRefusedWithAReason()
    {
        // TempDir removes the folder and the pipe when the case ends.
        TempDir dir;
        const std::string fifo = dir / "tube.txt";
        // mkfifo returns 0 on success, so the case stops if no pipe could be made.
        QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
        MainWindow form(ApplicationTitles::fromFileName(QStringLiteral("Conv.Tool.exe")));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The first pass has no writer. The second keeps a descriptor open so the pipe has one
        // during the conversion.
        for (const bool writer : {false, true}) {
            // On Linux, opening a FIFO with O_RDWR does not wait for a peer. O_CLOEXEC keeps the
            // descriptor out of any child process, and -1 marks the pass without a writer.
            const int held = writer ? ::open(fifo.c_str(), O_RDWR | O_CLOEXEC) : -1;
            fillFields(form, QString::fromStdString(fifo), QString::fromStdString(dir.path()), QStringLiteral("Essai"));
            BoxDriver driver;
            QVERIFY(convertAndWait(form));
            // The held descriptor stays open only for the conversion and is closed before the
            // checks.
            if (held >= 0)
                ::close(held);
            QCOMPARE(driver.seen.size(), 1);
            QCOMPARE(driver.seen[0].objectName, QStringLiteral("errorBox"));
            QCOMPARE(driver.seen[0].text, QStringLiteral("Le fichier source est un tube ou un périphérique : seule la "
                                                         "ligne de commande (texte-vers-pdb-cli) le lit."));
            // The pipe itself is the folder's only entry, so nothing was written.
            QCOMPARE(entryCount(dir.path()), 1u);
        }
    }

    void anErrorAfterAMessageShowsBothWithoutTheWaitCursor()
    {
        TempDir dir;
        // The source exists but the destination folder does not, so reading succeeds and saving
        // fails.
        writeFile(dir / "source.txt", "Bonjour\n");
        MainWindow form(programTitles);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        fillFields(form, QString::fromStdString(dir / "source.txt"),
                   QString::fromStdString(dir / "absent"), QStringLiteral("Essai"));

        BoxDriver driver;
        QVERIFY(convertAndWait(form));

        // First the read count, then the error box. There is no written count and no saved box.
        QCOMPARE(driver.seen.size(), 2);
        QCOMPARE(driver.seen[0].text, QStringLiteral("8 caractères lus."));
        QCOMPARE(driver.seen[1].objectName, QStringLiteral("errorBox"));
        for (const auto& box : driver.seen) {
            QVERIFY(!box.overrideCursor);
            QCOMPARE(box.parent, &form);
        }
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    void theWindowAnswersWhileALargeCompressedBookIsWritten()
    {
        TempDir dir;
        // 40u << 20 is 41,943,040 bytes, enough that compressing it leaves room for many turns of
        // the event loop.
        const std::string text = generatedText(40u << 20);
        writeFile(dir / "gros.txt", text);
        MainWindow form(programTitles);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        fillFields(form, QString::fromStdString(dir / "gros.txt"), QString::fromStdString(dir.path()),
                   QStringLiteral("Gros"));
        // setChecked changes the state without a click, which is enough here because only the
        // option matters.
        checkBox(form, "compresser")->setChecked(true);

        // Turns of the window's event loop while the worker runs and no box
        // waits for the user, and what the window shows then. A conversion on
        // the window's thread would leave no such turn at all. A box already
        // closed may still be in its exec(), its cursor not yet put back: a
        // turn counts only once no box is left at all.
        int turnsWhileWorking = 0;
        // Both flags start true and are ANDed on each counted turn, so they stay true only if
        // every turn saw disabled controls and the wait cursor.
        bool controlsDisabled = true;
        bool waitCursorShown = true;
        // The timer fires on the window's thread every 5 ms. Each timeout that is handled is one
        // turn of the event loop.
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] {
            // A turn is skipped while no conversion is running, while a modal widget is active, or
            // while any QMessageBox child still exists.
            if (!form.isConverting() || QApplication::activeModalWidget() != nullptr ||
                !form.findChildren<QMessageBox*>().isEmpty())
                return;
            ++turnsWhileWorking;
            // update asks for a repaint. If the loop keeps turning, the repaint reaches
            // PaintCounter.
            form.update();
            for (const char* name : controlNames)
                controlsDisabled = controlsDisabled && !form.findChild<QWidget*>(QLatin1String(name))->isEnabled();
            waitCursorShown = waitCursorShown && QApplication::overrideCursor() != nullptr &&
                              QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        });
        // The counter is installed before the conversion starts, so every paint during it is
        // counted.
        const PaintCounter paints(form);
        int paintsAtFirstBox = 0;
        QList<int> turnsAtBoxes;
        // Records the number of turns counted when each box appears, and the paint count at the
        // first one, before pressing Return to close it.
        const auto acknowledge = [&](QWidget* box) {
            turnsAtBoxes << turnsWhileWorking;
            if (turnsAtBoxes.size() == 1)
                paintsAtFirstBox = paints.count;
            QTest::keyClick(box, Qt::Key_Return);
        };
        // One handler per expected box, used in the order the boxes appear.
        BoxDriver driver({acknowledge, acknowledge, acknowledge});
        ticker.start(5);
        QVERIFY(convertAndWait(form));
        ticker.stop();

        // The "written" box reports the size of the saved file, so the expected text is built from
        // the file size on disk.
        const std::size_t bookSize = std::filesystem::file_size(dir / "Gros.pdb");
        QCOMPARE(driver.texts(), (QStringList {QStringLiteral("%1 caractères lus.").arg(text.size()),
                                               QStringLiteral("%1 caractères écris.").arg(bookSize),
                                               QStringLiteral("Fichier %1/Gros.pdb sauvegardé").arg(dir.path().c_str())}));
        for (const auto& box : driver.seen) {
            QCOMPARE(box.objectName, QStringLiteral("messageBox"));
            QCOMPARE(box.parent, &form);
            QVERIFY(!box.overrideCursor);
        }
        // The value 2 in the first record shows the checked box really led to a compressed book.
        QCOMPARE(compressionOf(readFile(dir / "Gros.pdb")), 2);
        // The book was compressed between the first box and the second: the loop kept turning then.
        QCOMPARE(turnsAtBoxes.size(), 3);
        // More turns by the second box than by the first means the loop kept turning while the
        // book was compressed between them.
        QVERIFY2(turnsAtBoxes[1] > turnsAtBoxes[0], qPrintable(QStringLiteral("%1 turns").arg(turnsAtBoxes[1])));
        // Paints after the first box show that the window repainted during the work.
        QVERIFY(paints.count > paintsAtFirstBox);
        QVERIFY(controlsDisabled);
        QVERIFY(waitCursorShown);
        // Everything is back once it is over.
        for (const char* name : controlNames)
            QVERIFY2(form.findChild<QWidget*>(QLatin1String(name))->isEnabled(), name);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QVERIFY(!form.isConverting());
    }

    // The pile has ten sources in one folder, and all books go to a separate folder.
    void convertsAPileIntoOneBookPerFileWithOneSummary()
    {
        TempDir dir;
        std::filesystem::create_directory(dir / "textes");
        std::filesystem::create_directory(dir / "livres");
        QStringList pile;
        std::map<std::string, std::string> texts; // by book
        // i runs from 1 to 10. Number 4 is a folder named like a text, so nine books and one
        // failure are expected.
        for (int i = 1; i <= 10; ++i) {
            const std::string name = "récit " + std::to_string(i);
            pile << QString::fromStdString(dir / ("textes/" + name + ".txt"));
            if (i == 4) { // a folder cannot be read as a text
                std::filesystem::create_directory(dir / ("textes/" + name + ".txt"));
                continue;
            }
            // Each text starts with its own chapter line and is followed by 5000 + 1000·i
            // generated bytes, so record 10 holds about 15,000 bytes.
            texts[name + ".pdb"] = "Chapitre " + std::to_string(i) + "\nIl était une fois, à Noël.\n" +
                                   generatedText(5000 + 1000 * i);
            writeFile(dir / ("textes/" + name + ".txt"), texts[name + ".pdb"]);
        }
        MainWindow form(programTitles);
        QList<QUrl> opened;
        // The folder opener is replaced, so the case records each URL instead of opening a file
        // manager.
        form.setFolderOpener([&](const QUrl& folder) { opened << folder; });
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // setSources loads the pile. Afterwards the story field is disabled, as checked once the
        // run is over.
        form.setSources(pile);
        field(form, "repDestPDB")->setText(QString::fromStdString(dir / "livres"));
        QTest::mouseClick(checkBox(form, "compresser"), Qt::LeftButton);
        auto* reader = form.findChild<QComboBox*>(QStringLiteral("livrePour"));
        // Picks the UTF-8 reader by its text, so the books are written in UTF-8.
        reader->setCurrentIndex(reader->findText(recentReader));

        QStringList summaryButtons;
        // The first handler, for the summary, collects the button texts and presses "Ouvrir le
        // dossier". The second closes the error box with Return.
        BoxDriver driver({[&](QWidget* box) {
                              for (const auto* button : static_cast<QMessageBox*>(box)->buttons())
                                  summaryButtons << button->text();
                              BoxDriver::pressButton(box, QStringLiteral("Ouvrir le dossier"));
                          },
                          [&](QWidget* box) { QTest::keyClick(box, Qt::Key_Return); }});
        QString firstLabel;
        bool progressModal = true;
        // The checks run right after the click and before convertAndWait waits, so they see the
        // first state of the progress dialog.
        QVERIFY(convertAndWait(form, [&] {
            QTest::mouseClick(button(form, "B_transformer"), Qt::LeftButton);
            // Shown at once, and the window stays the user's: no modal dialog.
            auto* progress = form.findChild<QProgressDialog*>();
            QVERIFY(progress && progress->isVisible());
            firstLabel = progress->labelText();
            // Any modal dialog would count against the window, whether it is the progress dialog
            // itself or another active modal widget.
            progressModal = progress->isModal() || QApplication::activeModalWidget() != nullptr;
            // The maximum equals the pile size of 10, so progress counts files, not bytes.
            QCOMPARE(progress->maximum(), 10);
        }));

        // The first label names the position, the total and the file name without its folder.
        QCOMPARE(firstLabel, QStringLiteral("Livre 1 sur 10 : récit 1.txt"));
        QVERIFY(!progressModal);
        // The progress dialog is gone once the pile is done.
        QVERIFY(form.findChild<QProgressDialog*>() == nullptr);
        // One summary and one error, nothing for each book.
        QCOMPARE(driver.seen.size(), 2);
        QCOMPARE(driver.seen[0].objectName, QStringLiteral("messageBox"));
        QCOMPARE(driver.seen[0].text, QStringLiteral("9 livres sauvegardés dans %1.\n1 fichier n'a pas pu être transformé.")
                                          .arg(QString::fromStdString(dir / "livres")));
        // Sorted because the button order depends on the style.
        summaryButtons.sort(); // in the order the style lays them out
        QCOMPARE(summaryButtons, (QStringList {QStringLiteral("OK"), QStringLiteral("Ouvrir le dossier")}));
        QCOMPARE(driver.seen[1].objectName, QStringLiteral("errorBox"));
        // The folder fails with "access refused", and the message names only the file.
        QCOMPARE(driver.seen[1].text, QStringLiteral("récit 4.txt : Accès au fichier refusé."));
        for (const auto& box : driver.seen)
            QCOMPARE(box.parent, &form);
        // The opener is called exactly once, with the destination folder as a local-file URL.
        QCOMPARE(opened, QList<QUrl> {QUrl::fromLocalFile(QString::fromStdString(dir / "livres"))});

        // The nine books and nothing else, each the text of its file, compressed, in UTF-8.
        QCOMPARE(entryCount(dir / "livres"), 9u);
        for (const auto& [book, text] : texts) {
            const std::string bytes = readFile(dir / ("livres/" + book));
            QCOMPARE(compressionOf(bytes), 2);
            // palmDocText decodes the book, and the result must equal the file's text byte for
            // byte.
            QCOMPARE(palmDocText(bytes), std::optional<std::string>(text));
        }
        // The window keeps the pile, ready for another run.
        QCOMPARE(form.pile(), pile);
        // A pile disables the story field, since each book takes its name from its own file. All
        // other controls are enabled again.
        QVERIFY(!field(form, "StoryName")->isEnabled());
        for (const char* name : controlNames)
            if (QLatin1String(name) != QLatin1String("StoryName"))
                QVERIFY2(form.findChild<QWidget*>(QLatin1String(name))->isEnabled(), name);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    void cancellingAPileLeavesWholeBooksOnly_data()
    {
        // The three ways of cancelling run under the same checks.
        QTest::addColumn<QString>("how");
        QTest::newRow("the cancel button") << "button";
        QTest::newRow("Esc") << "Esc";
        QTest::newRow("closing the window") << "close";
    }

    void cancellingAPileLeavesWholeBooksOnly()
    {
        QFETCH(QString, how);
        TempDir dir;
        std::filesystem::create_directory(dir / "textes");
        std::filesystem::create_directory(dir / "livres");
        // Each book is long to write next to the moment the click takes,
        // and there are more than the workers can begin at once.
        const int books = 2 * static_cast<int>(WorkerPool::shared().threadCount()) + 2;
        // More books than the pool runs at once, so some are still waiting when the cancel comes.
        QStringList pile;
        // 10u << 20 is 10,485,760 bytes per book, long enough that a book is still being written
        // at the moment of the cancel.
        const std::string text = generatedText(10u << 20);
        for (int i = 0; i < books; ++i) {
            const std::string source = dir / ("textes/tome" + std::to_string(i) + ".txt");
            // Each file starts with "Tome i", so every book has its own text, checked later
            // against its name.
            writeFile(source, "Tome " + std::to_string(i) + "\n" + text);
            pile << QString::fromStdString(source);
        }
        MainWindow form(programTitles);
        // A cancelled pile must never open the folder, and any call records a failure.
        form.setFolderOpener([](const QUrl&) { QFAIL("no folder was to be opened"); });
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.setSources(pile);
        field(form, "repDestPDB")->setText(QString::fromStdString(dir / "livres"));
        checkBox(form, "compresser")->setChecked(true);

        BoxDriver driver;
        bool waitCursorAfterCancel = false;
        // Everything inside this function runs before the wait starts.
        QVERIFY(convertAndWait(form, [&] {
            QTest::mouseClick(button(form, "B_transformer"), Qt::LeftButton);
            auto* progress = form.findChild<QProgressDialog*>();
            QVERIFY(progress);
            // Once a second book is begun, the first is surely under way.
            QVERIFY(QTest::qWaitFor([&] { return progress->value() >= 1; }, conversionTimeLimitMs));
            const QRegularExpressionMatch label =
                QRegularExpression(QStringLiteral("^Livre ([0-9]+) sur ([0-9]+) : tome[0-9]+\\.txt$")).match(progress->labelText());
            QVERIFY2(label.hasMatch(), qPrintable(progress->labelText()));
            // The label's first number is at least 2, and its second is the pile size.
            QVERIFY(label.captured(1).toInt() >= 2);
            QCOMPARE(label.captured(2).toInt(), books);
            if (how == QLatin1String("button"))
                QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
            else if (how == QLatin1String("Esc"))
                QTest::keyClick(progress, Qt::Key_Escape);
            else
                QVERIFY(!form.close());
            // The dialog hides as soon as the cancel is given.
            QVERIFY(!progress->isVisible());
            // The wait cursor remains after the cancel, because books already begun are still
            // being finished.
            waitCursorAfterCancel = QApplication::overrideCursor() != nullptr &&
                                    QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        }));
        QVERIFY(waitCursorAfterCancel);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        // Closed, the window went once the summary was read.
        QCOMPARE(form.isVisible(), how != QLatin1String("close"));

        // Whole books only, each the text of its file; no temporary file left.
        int written = 0;
        // Every entry in the output folder must be a complete book. A temporary file would fail
        // the name check.
        for (const auto& entry : std::filesystem::directory_iterator(dir / "livres")) {
            const std::string name = entry.path().filename().string();
            QVERIFY2(name.starts_with("tome") && name.ends_with(".pdb"), name.c_str());
            // Cuts "tome" and ".pdb" from the name. For "tome12.pdb" (10 characters), substr(4, 2)
            // gives "12".
            const std::string number = name.substr(4, name.size() - 8);
            // Each book's text equals the text of the source it came from, so none was cut short
            // by the cancel.
            QCOMPARE(palmDocText(readFile(entry.path().string())), std::optional<std::string>("Tome " + number + "\n" + text));
            ++written;
        }
        qInfo("%d books of %d written", written, books);
        // At least one book was finished and at least one was not begun. The qInfo line logs the
        // numbers.
        QVERIFY(written >= 1);
        // If every book was written, the cancel came too late to test anything.
        QVERIFY2(written < books, "the batch ended before the cancel: make the books larger");
        QCOMPARE(driver.seen.size(), 1);
        // In the words the summary's own case checks (thePilesTextsCountInFrench).
        QCOMPARE(driver.seen[0].text, pileSummaryText(written, 0, books - written, QString::fromStdString(dir / "livres")));
    }

    void aPileThatCannotBeConvertedWritesNothing_data()
    {
        // Each row gives the pile's file names relative to the test folder, whether a destination
        // is given, and the box expected.
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("withDestination");
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("text"); // %1 the test's folder
        // Two sources with the same base name would become the same book, so the pile is refused
        // before anything is written.
        QTest::newRow("two files, one book") << QStringList {"a/roman.txt", "b/roman.md"} << true << "errorBox"
                                             << "%1/a/roman.txt et %1/b/roman.md donneraient le même livre "
                                                "%1/livres/roman.pdb.";
        QTest::newRow("no destination") << QStringList {"a/roman.txt", "b/autre.txt"} << false << "messageBox"
                                        << "Veuillez renseigner tous les champs.";
        QTest::newRow("a missing destination") << QStringList {"a/roman.txt", "b/autre.txt"} << true << "errorBox"
                                               << "Nom de fichier incorrect.";
    }

    void aPileThatCannotBeConvertedWritesNothing()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, withDestination);
        QFETCH(QString, objectName);
        QFETCH(QString, text);
        TempDir dir;
        std::filesystem::create_directory(dir / "a");
        std::filesystem::create_directory(dir / "b");
        // Only the "a missing destination" row leaves out the output folder.
        if (QString(QTest::currentDataTag()) != QLatin1String("a missing destination"))
            std::filesystem::create_directory(dir / "livres");
        QStringList pile;
        for (const QString& name : names) {
            writeFile(dir / name.toStdString(), "texte\n");
            pile << QString::fromStdString(dir / name.toStdString());
        }
        MainWindow form(programTitles);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.setSources(pile);
        if (withDestination)
            field(form, "repDestPDB")->setText(QString::fromStdString(dir / "livres"));

        BoxDriver driver;
        QTest::mouseClick(button(form, "B_transformer"), Qt::LeftButton);
        // Waits both for the conversion to end and for exactly one box.
        QVERIFY(QTest::qWaitFor([&] { return !form.isConverting() && driver.seen.size() == 1; }, conversionTimeLimitMs));
        // settle, then the count again, so that no second box followed the first.
        settle();
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].objectName, objectName);
        QCOMPARE(driver.seen[0].text, text.arg(QString::fromStdString(dir.path())));
        // The exists guard covers the row with no output folder.
        if (std::filesystem::exists(dir / "livres"))
            QCOMPARE(entryCount(dir / "livres"), 0u);
        // A refused pile is kept, ready for another run.
        QCOMPARE(form.pile(), pile);
    }

    void thePilesTextsCountInFrench_data()
    {
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("failed");
        QTest::addColumn<int>("notBegun");
        QTest::addColumn<QString>("summary");
        // The rows exercise the French singular and plural, "Aucun" for zero, and the cancel line.
        QTest::newRow("all") << 12 << 0 << 0 << "12 livres sauvegardés dans /l.";
        QTest::newRow("one") << 1 << 0 << 0 << "1 livre sauvegardé dans /l.";
        QTest::newRow("none, one failed") << 0 << 1 << 0 << "Aucun livre sauvegardé dans /l.\n1 fichier n'a pas pu être transformé.";
        QTest::newRow("failures and a cancel")
            << 2 << 3 << 1
            << "2 livres sauvegardés dans /l.\n3 fichiers n'ont pas pu être transformés.\nAnnulé : 1 fichier non transformé.";
        QTest::newRow("cancelled") << 3 << 0 << 9 << "3 livres sauvegardés dans /l.\nAnnulé : 9 fichiers non transformés.";
    }

    void thePilesTextsCountInFrench()
    {
        QFETCH(int, written);
        QFETCH(int, failed);
        QFETCH(int, notBegun);
        QFETCH(QString, summary);
        // pileSummaryText is tested on its own, with no window needed.
        QCOMPARE(pileSummaryText(written, failed, notBegun, QStringLiteral("/l")), summary);
    }

    void theErrorBoxNamesEachFailedFile()
    {
        using Failure = PileConversion::Failure;
        // Each Failure pairs a source with an error holding a message, an optional path, a number
        // and, in the last row, a flag.
        const std::vector<Failure> failures = {
            {"/t/absent.txt", {"Fichier introuvable", "/t/absent.txt", 2}},
            {"/t/long.txt", {"Texte trop long", {}, 0}},
            {"/t/roman.txt", {"Accès au fichier refusé", "/l/roman.pdb", 5}},
            {"/t/même.txt", {"/t/même.txt et /l/même.pdb sont le même fichier", {}, 0, true}},
        };
        // A line names the file without its folder. The expected text shows the error's path only
        // where it differs from the source, and every line ends with a period.
        QCOMPARE(QString::fromStdString(pileFailuresText(failures)),
                 QStringLiteral("absent.txt : Fichier introuvable.\nlong.txt : Texte trop long.\n"
                                "roman.txt : /l/roman.pdb : Accès au fichier refusé.\n"
                                "même.txt : /t/même.txt et /l/même.pdb sont le même fichier."));
        // A long list ends with the number of the files not named.
        std::vector<Failure> many(25, failures[0]);
        // Twenty-five copies of the same failure.
        const QStringList lines = QString::fromStdString(pileFailuresText(many)).split(QLatin1Char('\n'));
        // 20 named lines plus one closing line. The closing line reports 25 − 20 = 5 files not
        // named.
        QCOMPARE(lines.size(), 21);
        QCOMPARE(lines.last(), QStringLiteral("et 5 autres fichiers."));
    }

    void closingDuringAConversionWaitsForItsEnd()
    {
        TempDir dir;
        writeFile(dir / "source.txt", "Bonjour\n");
        MainWindow form(programTitles);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        fillFields(form, QString::fromStdString(dir / "source.txt"), QString::fromStdString(dir.path()),
                   QStringLiteral("Essai"));
        bool closedAtOnce = true;
        BoxDriver driver({[&](QWidget* box) {
            // close is refused and the window stays visible while a box is still open.
            closedAtOnce = form.close() || !form.isVisible();
            QTest::keyClick(box, Qt::Key_Return);
        }});
        QVERIFY(convertAndWait(form));
        QVERIFY(!closedAtOnce);
        // All three stages are still reported after the refused close.
        QCOMPARE(driver.seen.size(), 3); // every stage still reported
        QVERIFY(std::filesystem::exists(dir / "Essai.pdb"));
        // The window goes away once the conversion is over.
        QVERIFY(!form.isVisible()); // and the window went once it was over
    }

    void nothingIsDroppedDuringAConversion()
    {
        TempDir dir;
        writeFile(dir / "source.txt", "Bonjour\n");
        std::filesystem::create_directory(dir / "ailleurs");
        MainWindow form(programTitles);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        fillFields(form, QString::fromStdString(dir / "source.txt"), QString::fromStdString(dir.path()),
                   QStringLiteral("Essai"));
        QMimeData folder;
        // The drag carries a single local folder URL.
        folder.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir / "ailleurs"))});
        QList<bool> accepted;
        BoxDriver driver({[&](QWidget* box) {
            // The drops are tried both on the window itself and on the destination field.
            for (const char* target : {"mainForm", "repDestPDB"}) {
                // If the window is named "mainForm" it is the target itself. Otherwise a child of
                // that name is looked up.
                QWidget* on = form.objectName() == QLatin1String(target) ? &form : form.findChild<QWidget*>(target);
                const DropAnswer answer = dragAndDrop(on, folder);
                // The enter and drop answers for both targets make four values, all of which must
                // be false.
                accepted << answer.enter << answer.drop;
            }
            QTest::keyClick(box, Qt::Key_Return);
        }});
        QVERIFY(convertAndWait(form));
        QCOMPARE(accepted, QList<bool>(4, false));
        // The destination field keeps its value during the conversion.
        QCOMPARE(field(form, "repDestPDB")->text(), QString::fromStdString(dir.path()));
        QVERIFY(std::filesystem::exists(dir / "Essai.pdb"));
        // Once it is over, the same folder is taken.
        QVERIFY(dragAndDrop(&form, folder).drop);
        QCOMPARE(field(form, "repDestPDB")->text(), QString::fromStdString(dir / "ailleurs"));
    }

    void theWorkersSinkReturnsOnlyOnceItsBoxIsClosed()
    {
        QWidget owner;
        // The box sink is parented to the owner, so its boxes appear over the owner.
        MessageBoxSink boxes(QStringLiteral("titre"), &owner);
        // The worker sink shows messages from a worker thread through the box sink, on the owner's
        // thread.
        WorkerMessageSink sink(boxes, &owner);
        // An atomic, because the worker increments it while the GUI thread reads it.
        std::atomic<int> returned = 0;
        QList<int> returnedWhileOpen;
        // Records how many messages had returned at the moment each box was showing.
        const auto look = [&](QWidget* box) {
            returnedWhileOpen << returned.load();
            QTest::keyClick(box, Qt::Key_Return);
        };
        BoxDriver driver({look, look});
        {
            // The jthread joins when its scope ends. QTRY_COMPARE keeps the event loop turning
            // meanwhile, so the worker's boxes can be shown.
            const std::jthread worker([&] {
                sink.show("un");
                ++returned;
                sink.show("deux");
                ++returned;
            });
            QTRY_COMPARE(returned.load(), 2);
        }
        QCOMPARE(driver.texts(), (QStringList {QStringLiteral("un"), QStringLiteral("deux")}));
        // {0, 1} means that while each box was open, the message that opened it had not yet
        // returned.
        QCOMPARE(returnedWhileOpen, (QList<int> {0, 1}));
        for (const auto& box : driver.seen) {
            QCOMPARE(box.parent, &owner);
            QCOMPARE(box.title, QStringLiteral("titre"));
        }

        // Once the window is going, a message shows nothing and does not wait.
        sink.abandon();
        // The GUI thread blocks in join and handles no events, so a show that waited for a box
        // would never return here.
        std::jthread([&] {
            sink.show("trois");
            ++returned;
        }).join();
        QCOMPARE(returned.load(), 3);
        settle();
        // Abandoned, the sink opened no box at all.
        QCOMPARE(driver.seen.size(), 2);
    }

    void theMessageBoxLiftsTheWaitCursorAndPutsItBack()
    {
        QWidget owner;
        MessageBoxSink sink(QStringLiteral("titre"), &owner);
        BoxDriver driver;
        {
            // The WaitCursor object pushes the wait cursor and removes it at the end of its scope.
            const WaitCursor working;
            QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
            // The box is shown with the wait cursor lifted, as the driver records, and the cursor
            // is put back afterwards.
            sink.show("un message");
            QVERIFY(QApplication::overrideCursor());
            QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        }
        // After the scope ends, no override cursor is left.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QCOMPARE(driver.seen.size(), 1);
        QVERIFY(!driver.seen[0].overrideCursor);
        QCOMPARE(driver.seen[0].parent, &owner);
    }

    void aboutShowsTheMakerInTheMessageBox()
    {
        MainWindow form(ApplicationTitles::fromFileName(QStringLiteral("Conv.Tool.exe")));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The lines of the box's text, as Qt breaks them at the label's width.
        QStringList lines;
        BoxDriver driver({[&](QWidget* box) {
            // "qt_msgbox_label" is the object name QMessageBox gives its text label.
            const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            QVERIFY(label);
            // The label's contents width is the width at which its text is wrapped.
            lines = wrappedLines(label->text(), label->font(), label->contentsRect().width());
            QTest::keyClick(box, Qt::Key_Return);
        }});
        // The click opens the box, and the driver's handler closes it, so the call returns once
        // the box is done.
        QTest::mouseClick(button(form, "Button1"), Qt::LeftButton);
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("Conv.Tool"));
        // The name is joined by a no-break space, so word wrap never splits it across two lines.
        const QString maker = QStringLiteral("Vexlo\u00A0Tools");
        QVERIFY(driver.seen[0].text.startsWith(
            QStringLiteral("Programme de conversion de fichier texte vers pdb - développé par ") + maker + " - "));
        QCOMPARE(driver.seen[0].icon, QMessageBox::NoIcon);
        QCOMPARE(driver.seen[0].parent, &form);
        // At least two lines, so the name must survive real wrapping.
        QVERIFY2(lines.size() >= 2, qPrintable(lines.join('|')));
        QVERIFY2(std::any_of(lines.cbegin(), lines.cend(), [&](const QString& line) { return line.contains(maker); }),
                 qPrintable(lines.join('|')));
        // Nor at any other width a box might take on another desktop.
        const QFontMetrics metrics(form.font());
        // Tries every width, in 3-pixel steps, from the advance of a fixed string up to the full
        // text's width. At each one, the name must fall whole on a single line.
        for (int width = metrics.horizontalAdvance(QStringLiteral("https://www.vexlo.example"));
             width < metrics.horizontalAdvance(QString::fromUtf8(aboutText)); width += 3) {
            const QStringList wrapped = wrappedLines(QString::fromUtf8(aboutText), form.font(), width);
            QVERIFY2(std::any_of(wrapped.cbegin(), wrapped.cend(), [&](const QString& line) { return line.contains(maker); }),
                     qPrintable(QStringLiteral("%1: %2").arg(width).arg(wrapped.join('|'))));
        }
        // Opening the about box leaves the fields untouched.
        QVERIFY(field(form, "fichierSource")->text().isEmpty());
    }

    void aCheckedBoxAsksForACompressedBook()
    {
        // command -v exits with 0 only when the decoder is installed. Otherwise the case is
        // skipped, not failed.
        if (std::system("command -v txt2pdbdoc >/dev/null") != 0)
            QSKIP("txt2pdbdoc is missing (apt-get install txt2pdbdoc)");
        TempDir dir;
        std::string text;
        // 200 copies of a 40-byte line make 8000 bytes, repetitive enough to compress.
        for (int i = 0; i < 200; ++i)
            text += "Il etait une fois un livre sur un Palm.\n";
        writeFile(dir / "source.txt", text);
        MainWindow form(programTitles);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        fillFields(form, QString::fromStdString(dir / "source.txt"),
                   QString::fromStdString(dir.path()), QStringLiteral("Essai"));
        QTest::mouseClick(checkBox(form, "compresser"), Qt::LeftButton);
        QVERIFY(checkBox(form, "compresser")->isChecked());

        BoxDriver driver;
        QVERIFY(convertAndWait(form));
        // Ticking the box still gives the three usual boxes.
        QCOMPARE(driver.seen.size(), 3);
        // Ticking the box changes nothing else in the window.
        QCOMPARE(field(form, "StoryName")->text(), QStringLiteral("Essai"));
        QVERIFY(checkBox(form, "compresser")->isChecked());

        const std::string book = readFile(dir / "Essai.pdb");
        QCOMPARE(compressionOf(book), 2);
        // The paths are in single quotes, so spaces in the test folder survive the shell.
        const std::string decode = "txt2pdbdoc -d '" + dir / "Essai.pdb" + "' '" + dir / "decoded.txt" + "'";
        QCOMPARE(std::system(decode.c_str()), 0);
        // Decoded by an outside tool, the book gives back the original text exactly.
        QCOMPARE(readFile(dir / "decoded.txt"), text);
    }

    void theCommandLineNamesTheSourceFile_data()
    {
        using Action = WindowArguments::Action;
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<WindowArguments>("expected");
        const QString program = QStringLiteral("texte-vers-pdb");
        // A program name with no argument gives the default, which means no action.
        QTest::newRow("none") << QStringList {program} << WindowArguments {};
        // Relative names are resolved against the folder passed to parseWindowArguments.
        QTest::newRow("relative") << QStringList {program, "livres/roman.txt"}
                                  << WindowArguments {Action::open, {"/home/lu/livres/roman.txt"}, {}};
        // "//" and ".." are cleaned from the path.
        QTest::newRow("absolute, uncleaned") << QStringList {program, "/srv//textes/../livres/a b.txt"}
                                             << WindowArguments {Action::open, {"/srv/livres/a b.txt"}, {}};
        QTest::newRow("accents") << QStringList {program, "Été.txt"}
                                 << WindowArguments {Action::open, {"/home/lu/Été.txt"}, {}};
        // After "--", a name starting with a dash is taken as a file.
        QTest::newRow("a dash name after --") << QStringList {program, "--", "-x.txt"}
                                              << WindowArguments {Action::open, {"/home/lu/-x.txt"}, {}};
        // A lone empty argument gives no action.
        QTest::newRow("empty") << QStringList {program, ""} << WindowArguments {};
        // --help wins wherever it appears and drops the sources.
        QTest::newRow("help") << QStringList {program, "a.txt", "--help"} << WindowArguments {Action::help, {}, {}};
        QTest::newRow("version") << QStringList {program, "--version"} << WindowArguments {Action::version, {}, {}};
        QTest::newRow("two files, in their order")
            << QStringList {program, "b.txt", "/srv/a.txt"}
            << WindowArguments {Action::open, {"/home/lu/b.txt", "/srv/a.txt"}, {}};
        // Order is kept, the empty name is skipped, and each path is cleaned.
        QTest::newRow("a pile, an empty name skipped, a dash name after --")
            << QStringList {program, "un.txt", "", "livres/../deux.txt", "--", "-trois.txt"}
            << WindowArguments {Action::open, {"/home/lu/un.txt", "/home/lu/deux.txt", "/home/lu/-trois.txt"}, {}};
        // An unknown option gives misuse, with a message naming the option.
        QTest::newRow("unknown option") << QStringList {program, "-c", "a.txt"}
                                        << WindowArguments {Action::misuse, {}, "option inconnue : -c"};
    }

    void theCommandLineNamesTheSourceFile()
    {
        QFETCH(QStringList, arguments);
        QFETCH(WindowArguments, expected);
        const WindowArguments parsed = parseWindowArguments(arguments, QStringLiteral("/home/lu"));
        // The actions are compared as ints, so QCOMPARE needs no toString for the enum.
        QCOMPARE(static_cast<int>(parsed.action), static_cast<int>(expected.action));
        QCOMPARE(parsed.sources, expected.sources);
        QCOMPARE(parsed.problem, expected.problem);
    }

    void titlesComeFromTheProgramFileName_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("messageTitle");
        QTest::addColumn<QString>("errorTitle");
        // By these rows, the message title drops the folder and the last extension. The error
        // title stops at the first dot and keeps only its first letter in capitals.
        QTest::newRow("linux") << "texte-vers-pdb" << "texte-vers-pdb" << "texte-vers-pdb";
        QTest::newRow("two dots") << "Conv.Tool.exe" << "Conv.Tool" << "Conv";
        QTest::newRow("capitals") << "MyTool.exe" << "MyTool" << "Mytool";
        QTest::newRow("with folder") << "/usr/bin/TEXTE.bin" << "TEXTE" << "Texte";
        // A one-letter name stays the same in both titles.
        QTest::newRow("one letter") << "X" << "X" << "X";
    }

    void titlesComeFromTheProgramFileName()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, messageTitle);
        QFETCH(QString, errorTitle);
        const auto titles = ApplicationTitles::fromFileName(fileName);
        QCOMPARE(titles.messageBoxTitle, messageTitle);
        QCOMPARE(titles.errorBoxTitle, errorTitle);
    }
};

// QTEST_MAIN creates the QApplication and runs every slot. The .moc include builds the Q_OBJECT
// code of this class.
QTEST_MAIN(MainWindowTest)
#include "mainFormTest.moc"
