#pragma once

#include "ui/applicationTitles.h"
#include "ui/messageBoxes.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SourceFileChooser;

// The program's only window: three fields, two chooser buttons, the
// conversion button, the about button and the choice of a compressed book.
// Its widgets keep the object names they have always had ("fichierSource",
// "B_transformer"...): tests and the user's habits find them by those.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    explicit MainWindow(const ApplicationTitles& titles, QWidget* parent = nullptr);

    // The layout's reference: positions and sizes are drawn for this text height.
    static constexpr int designTextHeight = 13;
    static constexpr QSize designClientSize {590, 199};

    double scale() const { return scale_; }

private slots:
    void chooseSource();
    void chooseDestination();
    void convert();
    void showAbout();

private:
    void layOut();
    // Runs a click handler; an error escaping it ends up in the error box, here and only here.
    void connectClick(QPushButton* button, void (MainWindow::*handler)());

    ApplicationTitles titles_;
    MessageBoxSink messageSink_;
    double scale_ = 1.0;

    QLabel* sourceCaption_;
    QLabel* destinationCaption_;
    QLabel* storyCaption_;
    QLabel* picture_;
    QLabel* titleCaption_;
    QLineEdit* sourceField_;
    QPushButton* sourceButton_;
    QLineEdit* destinationField_;
    QPushButton* destinationButton_;
    QLineEdit* storyField_;
    QPushButton* convertButton_;
    QPushButton* aboutButton_;
    QCheckBox* compressBox_; // not remembered: every run starts with an uncompressed book
    SourceFileChooser* sourceChooser_;
};

// The maker's name is joined by a no-break space: the text needs two lines
// in a message box, and the name must stay whole on one of them.
inline constexpr const char* aboutText =
    "Programme de conversion de fichier texte vers pdb - développé par Vexlo\u00A0Tools - https://www.vexlo.example";
