#pragma once

#include "applicationTitles.h"
#include "messageBoxes.h"
#include "transformer.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class PileConversion;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QThread;
class QUrl;
class SourceFileChooser;

// The program's only window: three fields, two chooser buttons, the
// conversion button, the about button, and below them the book's options:
// compressed, lines rejoined, bookmarks, and the reader it is made for.
// The source field holds one source, or a pile of files that become one
// book each, named after its file.
// Its widgets keep the object names they have always had ("fichierSource",
// "B_transformer"...): tests find them by those.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    explicit MainWindow(const ApplicationTitles& titles, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The layout's reference: positions and sizes are drawn for this text height.
    static constexpr int designTextHeight = 13;
    static constexpr QSize designClientSize {590, 255};

    double scale() const { return scale_; }

    // Puts `path` in the source field and its file name in the story name:
    // what choosing a file in the open-file dialog does, and opening one
    // from the command line or by dropping it on the window.
    void setSource(const QString& path);

    // Several files make a pile, shown in the source field, which stays
    // read-only until the pile is cleared or replaced; each book takes its
    // file's name, so the story name is not asked. One file is setSource().
    void setSources(const QStringList& paths);
    // The files of the pile; empty when the window holds no pile.
    const QStringList& pile() const { return pile_; }

    // What the summary of a pile does to show the destination folder: by
    // default the desktop opens it in the file manager.
    void setFolderOpener(std::function<void(const QUrl&)> opener) { openFolder_ = std::move(opener); }

    // From the press of the conversion button until the book is written or
    // has failed, its boxes included but not the error box.
    bool isConverting() const { return worker_ != nullptr; }

    // What the next press of the conversion button asks of the core, as the
    // window's controls say it now.
    ConversionOptions conversionOptions() const;

signals:
    // A conversion is over and its last box, message or error, closed.
    void conversionFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Local files dropped on the window are the source (several, a pile),
    // one local folder the destination; a drop holding anything else is refused.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void chooseSource();
    void chooseDestination();
    void convert();
    void showAbout();
    void conversionEnded();
    void clearPile();
    void cancelPile();

private:
    void layOut();
    void setControlsEnabled(bool enabled);
    // Accepts a drag the window can take and refuses any other; takes it when it is the drop.
    void answerDrag(QDropEvent* event, bool isDrop);
    void connectClick(QPushButton* button, void (MainWindow::*handler)());
    // Runs a handler; an error escaping it ends up in the error box, here and only here.
    void reportErrors(void (MainWindow::*handler)());
    // The worker's error, thrown again on the window's thread for reportErrors().
    void rethrowConversionError();
    // Converts every file of the pile into the destination, on the worker thread.
    void convertPile();
    void showBookBegun(std::size_t number, const std::string& source);
    void showPileSummary(const PileConversion& pile);
    void showPile();

    ApplicationTitles titles_;
    MessageBoxSink messageSink_;
    WorkerMessageSink workerSink_ {messageSink_, this};
    double scale_ = 1.0;

    // The conversion runs on its own thread so that the window keeps
    // painting and answering; its controls are disabled meanwhile.
    std::unique_ptr<QThread> worker_;
    std::exception_ptr conversionError_; // set by the worker, read once it has finished
    std::optional<WaitCursor> waitCursor_;
    QPointer<QWidget> focusBeforeConversion_;
    bool closeWhenConverted_ = false;

    QStringList pile_;
    std::unique_ptr<PileConversion> pileConversion_; // while a pile is converted
    QPointer<QProgressDialog> progress_;
    QString pileDestination_;
    std::function<void(const QUrl&)> openFolder_;

    QLabel* sourceCaption_;
    QLabel* destinationCaption_;
    QLabel* storyCaption_;
    QLabel* picture_;
    QLabel* titleCaption_;
    QLineEdit* sourceField_;
    QAction* clearPileAction_;
    QPushButton* sourceButton_;
    QLineEdit* destinationField_;
    QPushButton* destinationButton_;
    QLineEdit* storyField_;
    QPushButton* convertButton_;
    QPushButton* aboutButton_;
    // Not remembered: every run starts with the plain book for a Palm.
    QCheckBox* compressBox_;
    QCheckBox* reflowBox_;
    QCheckBox* bookmarksBox_;
    QLabel* readerCaption_;
    QComboBox* readerChoice_;
    QLabel* sourceEncodingCaption_;
    QComboBox* sourceEncodingChoice_;
    SourceFileChooser* sourceChooser_;
};

// What the story name field says while the window holds a pile.
inline constexpr const char* pileStoryText = "Chaque livre : nom de son fichier";

// The maker's name is joined by a no-break space: the text needs two lines
// in a message box, and the name must stay whole on one of them.
inline constexpr const char* aboutText =
    "Programme de conversion de fichier texte vers pdb - développé par Vexlo\u00A0Tools - https://www.vexlo.example";
