#pragma once

#include "messageSink.h"

#include <QString>

#include <mutex>

class QObject;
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

// The sink of a conversion that runs on a worker thread. Each message is
// shown by `boxes` on the thread of `window` (the window's, the only one that
// may open a box), and show() returns once the user has closed that box, so
// that each stage still waits for the user before the next one.
class WorkerMessageSink : public MessageSink {
public:
    WorkerMessageSink(MessageSink& boxes, QObject* window) : boxes_(boxes), window_(window) {}
    void show(const std::string& message) override;

    // On the window's thread, before the window goes: the messages waiting for
    // their box and every later one are dropped, and show() returns at once.
    void abandon();

private:
    MessageSink& boxes_;
    QObject* window_;
    std::mutex mutex_; // an abandon() comes either before or after a message is queued, never between
    bool abandoned_ = false;
};

// The message box with one more button, `action`, beside "OK", which stays
// the default. Returns whether the box was closed by `action`.
bool showMessageBoxWithAction(QWidget* parent, const QString& title, const QString& message, const QString& action);

// The error box: the stop icon, one "OK" button, the message with its full
// stop; it belongs to `parent` like the message box.
void showErrorBox(QWidget* parent, const QString& title, const std::string& message);

// Shows the wait cursor for as long as it lives: a conversion can take
// seconds. Every box lifts it while it is open, since the user is then
// expected to act.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};
