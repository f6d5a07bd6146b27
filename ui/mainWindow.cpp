#include "mainWindow.h"

#include "droppedFiles.h"

#include "bookBatch.h"
#include "errors.h"
#include "pileConversion.h"
#include "textChoices.h"
#include "transformer.h"
#include "pictures.h"
#include "forceDirectories.h"
#include "sourceFileChooser.h"
#include "directoryChooser.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <new>
#include <utility>

namespace {

// The layout is drawn for an 8 pt face with 13-pixel text at 96 dpi; DejaVu
// Sans Condensed has exactly that height and the widths the captions were
// measured with, the others are fall-backs.
QFont windowFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("DejaVu Sans")});
    font.setPointSize(8);
    return font;
}

QFont titleFont(double scale)
{
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans Narrow"), QStringLiteral("DejaVu Sans Condensed")});
    font.setBold(true);
    font.setPixelSize(qRound(29 * scale));
    return font;
}

QFont aboutButtonFont(double scale)
{
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
    font.setWeight(QFont::Black);
    font.setPixelSize(qRound(16 * scale));
    return font;
}

QRect scaled(const QRect& design, double scale)
{
    return {qRound(design.x() * scale), qRound(design.y() * scale), qRound(design.width() * scale),
            qRound(design.height() * scale)};
}

template <typename Widget>
Widget* named(QWidget* parent, const char* name)
{
    auto* widget = new Widget(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QLabel* caption(QWidget* parent, const char* name, const QString& text)
{
    auto* label = named<QLabel>(parent, name);
    label->setText(text);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QPushButton* pushButton(QWidget* parent, const char* name)
{
    auto* button = named<QPushButton>(parent, name);
    // Enter presses the focused button; outside a dialog no button is a default.
    button->setAutoDefault(true);
    return button;
}

QPushButton* chooserButton(QWidget* parent, const char* name)
{
    auto* button = pushButton(parent, name);
    button->setIcon(pictures::chooser());
    button->setIconSize(pictures::chooserSize);
    return button;
}

// What a line edit's frame and its text margins take of its width, on either side together.
constexpr int storyFieldFrame = 12;

// The progress dialog shows a file name of at most about this many characters.
constexpr int longestShownName = 40;

} // namespace

MainWindow::MainWindow(const ApplicationTitles& titles, QWidget* parent)
    : QWidget(parent), titles_(titles), messageSink_(titles.messageBoxTitle, this)
{
    setObjectName(QStringLiteral("mainForm"));
    setWindowTitle(QStringLiteral("Vexlo Tools - Texte vers Pdb"));
    setFont(windowFont());
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
    setAutoFillBackground(true);

    sourceCaption_ = caption(this, "Label1", QStringLiteral("Fichier source:"));
    destinationCaption_ = caption(this, "Label2", QStringLiteral("Répertoire de destination du fichier PDB:"));
    storyCaption_ = caption(this, "Label3", QStringLiteral("Story Name: (Nom du PDB sur le Palm)"));
    picture_ = named<QLabel>(this, "Image1");
    picture_->setPixmap(pictures::window().pixmap(pictures::windowSize, devicePixelRatio()));
    picture_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    titleCaption_ = caption(this, "Label4", QStringLiteral("Texte vers PDB"));
    QPalette teal = titleCaption_->palette();
    teal.setColor(QPalette::WindowText, QColor(0, 128, 128));
    titleCaption_->setPalette(teal);

    sourceField_ = named<QLineEdit>(this, "fichierSource");
    // Shown only while the field holds a pile, which it clears.
    clearPileAction_ = sourceField_->addAction(style()->standardIcon(QStyle::SP_LineEditClearButton),
                                               QLineEdit::TrailingPosition);
    clearPileAction_->setObjectName(QStringLiteral("viderPile"));
    clearPileAction_->setToolTip(QStringLiteral("Vider la pile"));
    clearPileAction_->setVisible(false);
    sourceButton_ = chooserButton(this, "B_selFicSource");
    destinationField_ = named<QLineEdit>(this, "repDestPDB");
    destinationButton_ = chooserButton(this, "B_selRepDestPDB");
    storyField_ = named<QLineEdit>(this, "StoryName");
    convertButton_ = pushButton(this, "B_transformer");
    convertButton_->setText(QStringLiteral("Transformer en .PDB"));
    aboutButton_ = pushButton(this, "Button1");
    aboutButton_->setText(QStringLiteral("?"));
    compressBox_ = named<QCheckBox>(this, "compresser");
    compressBox_->setText(QStringLiteral("Compresser le livre"));
    reflowBox_ = named<QCheckBox>(this, "recollerLignes");
    reflowBox_->setText(QStringLiteral("Recoller les lignes"));
    bookmarksBox_ = named<QCheckBox>(this, "signetsChapitres");
    bookmarksBox_->setText(QStringLiteral("Signets aux chapitres"));
    readerCaption_ = caption(this, "Label5", QStringLiteral("Livre pour :"));
    readerCaption_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    readerChoice_ = named<QComboBox>(this, "livrePour");
    for (const ReaderChoice& reader : readerChoices)
        readerChoice_->addItem(QString::fromUtf8(reader.caption), static_cast<int>(reader.encoding));
    readerCaption_->setBuddy(readerChoice_);
    sourceEncodingCaption_ = caption(this, "Label6", QStringLiteral("Texte :"));
    sourceEncodingCaption_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    sourceEncodingChoice_ = named<QComboBox>(this, "codageSource");
    for (const SourceEncodingChoice& choice : sourceEncodingChoices)
        sourceEncodingChoice_->addItem(QString::fromUtf8(choice.caption));
    sourceEncodingCaption_->setBuddy(sourceEncodingChoice_);
    sourceChooser_ = new SourceFileChooser(QStringLiteral("Ouvrir"), QStringLiteral("*.pas|*.c|*.txt|*.*"), this);

    // The options of the conversion are reached after everything they modify.
    QWidget* const tabOrder[] = {sourceField_, sourceButton_,  destinationField_, destinationButton_,
                                 storyField_,  convertButton_, aboutButton_,      compressBox_,
                                 reflowBox_,   bookmarksBox_,  readerChoice_,     sourceEncodingChoice_};
    for (std::size_t i = 0; i + 1 < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i], tabOrder[i + 1]);

    connectClick(sourceButton_, &MainWindow::chooseSource);
    connectClick(destinationButton_, &MainWindow::chooseDestination);
    connectClick(convertButton_, &MainWindow::convert);
    connectClick(aboutButton_, &MainWindow::showAbout);
    connect(clearPileAction_, &QAction::triggered, this, &MainWindow::clearPile);
    openFolder_ = [](const QUrl& folder) { QDesktopServices::openUrl(folder); };

    setAcceptDrops(true);
    // A file dropped on a field is the window's too; a text stays the field's.
    for (QLineEdit* field : {sourceField_, destinationField_, storyField_})
        field->installEventFilter(this);

    layOut();
    sourceField_->setFocus();
}

void MainWindow::layOut()
{
    struct Placement {
        QWidget* widget;
        QRect design;
    };
    const Placement placements[] = {
        {sourceCaption_, {3, 48, 102, 17}},      {destinationCaption_, {3, 96, 206, 17}},
        {storyCaption_, {3, 144, 206, 17}},      {picture_, {0, 0, 48, 48}},
        {titleCaption_, {64, 0, 193, 33}},       {sourceField_, {8, 64, 545, 21}},
        {sourceButton_, {560, 64, 25, 23}},      {destinationField_, {8, 112, 545, 21}},
        {destinationButton_, {560, 112, 25, 23}}, {storyField_, {8, 160, 209, 21}},
        {convertButton_, {464, 168, 121, 25}},   {aboutButton_, {560, 0, 25, 25}},
        {compressBox_, {232, 160, 200, 21}},
        {reflowBox_, {8, 199, 136, 21}},         {bookmarksBox_, {150, 199, 150, 21}},
        {readerCaption_, {310, 199, 62, 21}},    {readerChoice_, {376, 198, 177, 23}},
        {sourceEncodingCaption_, {310, 229, 62, 21}}, {sourceEncodingChoice_, {376, 228, 177, 23}},
    };

    // Scaled by the window font's height against the height the layout was
    // drawn for, and further if a caption would still be cut: a fall-back
    // face wider than the one the layout was drawn with must not hide the end
    // of a label, of a check box's caption or of the longest reader.
    const QFontMetricsF metrics(font());
    scale_ = metrics.height() / designTextHeight;
    for (const auto& [widget, design] : placements) {
        double needed = 0; // against the design size
        if (const auto* label = qobject_cast<const QLabel*>(widget); label && !label->text().isEmpty())
            needed = metrics.horizontalAdvance(label->text()) / design.width();
        else if (widget == storyField_) // what it says while the window holds a pile, inside its frame
            needed = (metrics.horizontalAdvance(QString::fromUtf8(pileStoryText)) + storyFieldFrame) / design.width();
        else if (qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QComboBox*>(widget)) {
            // Their boxes and frames too, as the style draws them.
            const QSize hint = widget->sizeHint();
            needed = std::max(double(hint.width()) / design.width(), double(hint.height()) / design.height());
        }
        scale_ = std::max(scale_, needed);
    }

    titleCaption_->setFont(titleFont(scale_));
    aboutButton_->setFont(aboutButtonFont(scale_));
    for (const auto& [widget, design] : placements)
        widget->setGeometry(scaled(design, scale_));
    setFixedSize(qRound(designClientSize.width() * scale_), qRound(designClientSize.height() * scale_));
}

MainWindow::~MainWindow()
{
    // Only when the program ends some other way than by closing the window:
    // the book is finished without boxes, as nobody is left to read them;
    // of a pile, only the books begun.
    if (worker_) {
        if (pileConversion_)
            pileConversion_->cancel();
        workerSink_.abandon();
        worker_->wait();
    }
}

void MainWindow::connectClick(QPushButton* button, void (MainWindow::*handler)())
{
    connect(button, &QPushButton::clicked, this, [this, handler] { reportErrors(handler); });
}

void MainWindow::reportErrors(void (MainWindow::*handler)())
{
    // Errors must not unwind through Qt's own frames; they stop here.
    try {
        (this->*handler)();
    } catch (...) {
        showErrorBox(this, titles_.errorBoxTitle, describeFailure(std::current_exception()).message);
    }
}

void MainWindow::setControlsEnabled(bool enabled)
{
    for (QWidget* control : std::initializer_list<QWidget*> {sourceField_, sourceButton_, destinationField_,
                                                             destinationButton_, storyField_, convertButton_,
                                                             aboutButton_, compressBox_, reflowBox_,
                                                             bookmarksBox_, readerChoice_, sourceEncodingChoice_})
        control->setEnabled(enabled);
    // Each book of a pile takes its file's name: there is no story name to give.
    if (!pile_.isEmpty())
        storyField_->setEnabled(false);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // As when the conversion held the window's thread: the window goes once
    // the book is written and its boxes are closed.
    if (isConverting()) {
        closeWhenConverted_ = true;
        // Of a pile, the books begun are finished, and no other.
        cancelPile();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    answerDrag(event, false);
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event)
{
    answerDrag(event, false);
}

void MainWindow::dropEvent(QDropEvent* event)
{
    answerDrag(event, true);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // The pile is cleared as a whole, never edited.
    if (type == QEvent::KeyPress && watched == sourceField_ && !pile_.isEmpty()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            clearPile();
            return true;
        }
    }
    if (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) {
        auto* drag = static_cast<QDropEvent*>(event);
        if (isConverting() || !dropped(drag->mimeData()).isEmpty()) {
            answerDrag(drag, type == QEvent::Drop);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::answerDrag(QDropEvent* event, bool isDrop)
{
    // The fields are the conversion's until it ends.
    const Dropped what = isConverting() ? Dropped {} : dropped(event->mimeData());
    const Qt::DropAction action = readingAction(event->possibleActions());
    if (what.isEmpty() || action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
    if (!isDrop)
        return;
    if (!what.sources.isEmpty())
        setSources(what.sources);
    if (!what.destination.isEmpty())
        destinationField_->setText(what.destination);
}

void MainWindow::chooseSource()
{
    if (!sourceChooser_->choose(this))
        return;
    setSource(sourceChooser_->fileName());
}

void MainWindow::setSource(const QString& path)
{
    clearPile();
    sourceField_->setText(path);
    storyField_->setText(path.section(QLatin1Char('/'), -1));
}

void MainWindow::setSources(const QStringList& paths)
{
    if (paths.size() == 1) {
        setSource(paths.constFirst());
        return;
    }
    if (paths.isEmpty()) {
        clearPile();
        return;
    }
    pile_ = paths;
    showPile();
}

void MainWindow::showPile()
{
    clearPileAction_->setVisible(true);
    sourceField_->setReadOnly(true);
    // Beside the clear button, which takes about a square of the field's height.
    const int room = sourceField_->contentsRect().width() - sourceField_->height() - 8;
    sourceField_->setText(pileText(pile_, sourceField_->fontMetrics(), room));
    sourceField_->setCursorPosition(0);
    constexpr qsizetype listedAtMost = 30;
    QStringList listed = pile_.first(std::min(pile_.size(), listedAtMost));
    if (pile_.size() > listedAtMost)
        listed << QStringLiteral("…");
    sourceField_->setToolTip(listed.join(QLatin1Char('\n')));
    storyField_->setText(QString::fromUtf8(pileStoryText));
    storyField_->setToolTip(QStringLiteral("Chaque livre prend le nom de son fichier, sans sa dernière extension."));
    storyField_->setEnabled(false);
}

void MainWindow::clearPile()
{
    if (pile_.isEmpty())
        return;
    pile_.clear();
    clearPileAction_->setVisible(false);
    sourceField_->setReadOnly(false);
    sourceField_->clear();
    sourceField_->setToolTip({});
    storyField_->clear();
    storyField_->setToolTip({});
    storyField_->setEnabled(!isConverting());
}

void MainWindow::chooseDestination()
{
    DirectoryChooser chooser(destinationField_->text(), this);
    if (chooser.exec() != QDialog::Accepted)
        return;
    const QString directory = chooser.directory();
    forceDirectories(QFile::encodeName(directory).toStdString());
    destinationField_->setText(directory);
}

void MainWindow::convert()
{
    if (isConverting())
        return;
    if (!pile_.isEmpty()) {
        convertPile();
        return;
    }
    // Taken here, on the window's thread: the worker never touches a widget.
    const ConversionOptions options = conversionOptions();
    std::string source = QFile::encodeName(sourceField_->text()).toStdString();
    std::string story = storyField_->text().toStdString();
    std::string destination = QFile::encodeName(destinationField_->text()).toStdString();

    // No control can start a second command; the focus comes back where it was.
    focusBeforeConversion_ = focusWidget();
    if (focusBeforeConversion_)
        focusBeforeConversion_->clearFocus();
    setControlsEnabled(false);
    waitCursor_.emplace();
    conversionError_ = nullptr;
    worker_.reset(QThread::create([this, source = std::move(source), story = std::move(story),
                                   destination = std::move(destination), options] {
        try {
            transformer(source, story, destination, workerSink_, options);
        } catch (...) {
            conversionError_ = std::current_exception();
        }
    }));
    worker_->setObjectName(QStringLiteral("conversion"));
    connect(worker_.get(), &QThread::finished, this, &MainWindow::conversionEnded);
    worker_->start();
}

void MainWindow::convertPile()
{
    const ConversionOptions options = conversionOptions();
    const QString destinationText = destinationField_->text();
    if (destinationText.isEmpty()) {
        messageSink_.show(missingFieldMessage);
        return;
    }
    std::vector<std::string> sources;
    sources.reserve(static_cast<std::size_t>(pile_.size()));
    for (const QString& path : std::as_const(pile_))
        sources.push_back(QFile::encodeName(path).toStdString());
    std::string destination = QFile::encodeName(destinationText).toStdString();
    // As the command line does: refused before anything is written.
    if (const auto clash = findBookNameClash(sources, destination))
        throw ConversionError(clash->firstSource + " et " + clash->secondSource + " donneraient le même livre " +
                              clash->outputPath);

    focusBeforeConversion_ = focusWidget();
    if (focusBeforeConversion_)
        focusBeforeConversion_->clearFocus();
    setControlsEnabled(false);
    conversionError_ = nullptr;
    pileDestination_ = destinationText;
    pileConversion_ = std::make_unique<PileConversion>(
        sources.size(), this, [this](std::size_t number, const std::string& source) { showBookBegun(number, source); });

    // Not modal: the window keeps painting behind it, its controls disabled.
    progress_ = new QProgressDialog(this);
    progress_->setObjectName(QStringLiteral("progression"));
    progress_->setWindowTitle(titles_.messageBoxTitle);
    progress_->setWindowModality(Qt::NonModal);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setMinimumDuration(0);
    progress_->setCancelButtonText(QStringLiteral("Annuler"));
    progress_->setRange(0, static_cast<int>(sources.size()));
    // Wide enough for the longest label it shows, so that it does not grow from book to book.
    progress_->setMinimumWidth(QFontMetrics(progress_->font())
                                   .horizontalAdvance(bookProgressText(sources.size(), sources.size(),
                                                                       QString(longestShownName, QLatin1Char('m')))));
    showBookBegun(1, sources.front());
    connect(progress_, &QProgressDialog::canceled, this, &MainWindow::cancelPile);
    connect(progress_, &QProgressDialog::rejected, this, &MainWindow::cancelPile); // Esc
    progress_->show();

    worker_.reset(QThread::create([this, sources = std::move(sources), destination = std::move(destination), options,
                                   pile = pileConversion_.get()] {
        try {
            convertBooks(sources, destination, options, *pile);
        } catch (...) {
            conversionError_ = std::current_exception();
        }
    }));
    worker_->setObjectName(QStringLiteral("conversion"));
    connect(worker_.get(), &QThread::finished, this, &MainWindow::conversionEnded);
    worker_->start();
}

void MainWindow::showBookBegun(std::size_t number, const std::string& source)
{
    if (!progress_ || !pileConversion_ || pileConversion_->cancelled())
        return;
    const QString name = QFile::decodeName(QByteArray::fromStdString(source)).section(QLatin1Char('/'), -1);
    const QFontMetrics metrics(progress_->font());
    const int room = metrics.horizontalAdvance(QString(longestShownName, QLatin1Char('m')));
    progress_->setLabelText(
        bookProgressText(number, pileConversion_->total(), metrics.elidedText(name, Qt::ElideMiddle, room)));
    progress_->setValue(static_cast<int>(number - 1));
}

void MainWindow::cancelPile()
{
    if (!pileConversion_ || pileConversion_->cancelled())
        return;
    pileConversion_->cancel();
    // The dialog goes; the wait cursor stays while the books begun are finished.
    if (progress_)
        progress_->hide();
    waitCursor_.emplace();
}

void MainWindow::showPileSummary(const PileConversion& pile)
{
    const std::vector<PileConversion::Failure> failures = pile.failures();
    const QString summary = pileSummaryText(pile.written(), failures.size(), pile.notBegun(), pileDestination_);
    if (showMessageBoxWithAction(this, titles_.messageBoxTitle, summary, QStringLiteral("Ouvrir le dossier")))
        openFolder_(QUrl::fromLocalFile(QDir(pileDestination_).absolutePath()));
    if (!failures.empty())
        showErrorBox(this, titles_.errorBoxTitle, pileFailuresText(failures));
}

ConversionOptions MainWindow::conversionOptions() const
{
    ConversionOptions options;
    options.compress = compressBox_->isChecked();
    // A source that blocks (a pipe without a writer) would hold the window for good.
    options.sourceMayBlock = false;
    options.reflow = reflowBox_->isChecked();
    // By the built-in rule: the window has no field for a pattern.
    options.bookmarks = bookmarksBox_->isChecked();
    options.bookEncoding = static_cast<BookEncoding>(readerChoice_->currentData().toInt());
    applySourceEncoding(sourceEncodingChoices[std::max(0, sourceEncodingChoice_->currentIndex())], options);
    return options;
}

void MainWindow::conversionEnded()
{
    worker_->wait();
    worker_.reset();
    waitCursor_.reset();
    const std::unique_ptr<PileConversion> pile = std::move(pileConversion_);
    delete progress_;
    setControlsEnabled(true);
    if (focusBeforeConversion_)
        focusBeforeConversion_->setFocus();
    if (conversionError_)
        reportErrors(&MainWindow::rethrowConversionError);
    else if (pile)
        showPileSummary(*pile);
    emit conversionFinished();
    if (std::exchange(closeWhenConverted_, false))
        close();
}

void MainWindow::rethrowConversionError()
{
    std::rethrow_exception(std::exchange(conversionError_, nullptr));
}

void MainWindow::showAbout()
{
    messageSink_.show(aboutText);
}
