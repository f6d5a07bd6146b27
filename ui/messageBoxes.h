#pragma once

#include "messageSink.h"

#include <QString>

class QWidget;

// The message box: no icon, one "OK" button, and the program waits for it.
// It belongs to `parent`, the main window, so that the window manager keeps
// it above the window; application-modal, so that no button of the window
// can start a second command inside the one that is waiting.
class MessageBoxSink : public MessageSink {
public:
    MessageBoxSink(QString title, QWidget* parent) : title_(std::move(title)), parent_(parent) {}
    void show(const std::string& message) override;

private:
    QString title_;
    QWidget* parent_;
};

// The error box: the stop icon, one "OK" button, the message with its full
// stop; it belongs to `parent` like the message box.
void showErrorBox(QWidget* parent, const QString& title, const std::string& message);

// Shows the wait cursor for as long as it lives: a conversion runs on the
// window's thread and can take seconds. Every box lifts it while it is open,
// since the user is then expected to act.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};
