#include "messageBoxes.h"

#include "errors.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>

#include <future>
#include <memory>

namespace {

// A short message would make the box narrower than its own caption, which
// the title bar would then cut.
void keepTitleWhole(QMessageBox& box)
{
    QFont titleBarFont = box.font();
    titleBarFont.setBold(true);
    const int titleBarButtons = 4 * box.style()->pixelMetric(QStyle::PM_TitleBarHeight);
    const int width = QFontMetrics(titleBarFont).horizontalAdvance(box.windowTitle()) + titleBarButtons;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

// Takes every override cursor away while it lives and puts them back, in
// their order, when it goes.
class CursorLift {
public:
    CursorLift()
    {
        while (const QCursor* cursor = QApplication::overrideCursor()) {
            lifted_.prepend(*cursor);
            QApplication::restoreOverrideCursor();
        }
    }
    ~CursorLift()
    {
        for (const QCursor& cursor : lifted_)
            QApplication::setOverrideCursor(cursor);
    }
    CursorLift(const CursorLift&) = delete;
    CursorLift& operator=(const CursorLift&) = delete;

private:
    QList<QCursor> lifted_;
};

// Returns whether `action`, a button before "OK" when it is given, closed the box.
bool runBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
            const QString& action = {})
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    box.setObjectName(icon == QMessageBox::NoIcon ? QStringLiteral("messageBox") : QStringLiteral("errorBox"));
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* other = action.isEmpty() ? nullptr : box.addButton(action, QMessageBox::ActionRole);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    keepTitleWhole(box);
    const CursorLift normalCursor;
    box.exec();
    return other != nullptr && box.clickedButton() == other;
}

} // namespace

void MessageBoxSink::show(const std::string& message)
{
    runBox(parent_, QMessageBox::NoIcon, title_, QString::fromUtf8(message));
}

void WorkerMessageSink::show(const std::string& message)
{
    // The promise goes with the queued call: shown, it is kept; dropped
    // unshown with the window, it is broken. Either way the wait ends.
    auto acknowledged = std::make_shared<std::promise<void>>();
    std::future<void> closed = acknowledged->get_future();
    {
        const std::lock_guard lock(mutex_);
        if (abandoned_)
            return;
        QMetaObject::invokeMethod(
            window_,
            [this, message, acknowledged] {
                try {
                    boxes_.show(message);
                    acknowledged->set_value();
                } catch (...) {
                    // A box that could not be shown fails the conversion, as it would on the window's thread.
                    acknowledged->set_exception(std::current_exception());
                }
            },
            Qt::QueuedConnection);
    }
    try {
        closed.get();
    } catch (const std::future_error&) {
        // Dropped with the window: nobody is left to tell.
    }
}

void WorkerMessageSink::abandon()
{
    {
        const std::lock_guard lock(mutex_);
        abandoned_ = true;
    }
    QCoreApplication::removePostedEvents(window_, QEvent::MetaCall);
}

bool showMessageBoxWithAction(QWidget* parent, const QString& title, const QString& message, const QString& action)
{
    return runBox(parent, QMessageBox::NoIcon, title, message, action);
}

void showErrorBox(QWidget* parent, const QString& title, const std::string& message)
{
    runBox(parent, QMessageBox::Critical, title, QString::fromUtf8(withFullStop(message)));
}

WaitCursor::WaitCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitCursor::~WaitCursor()
{
    QApplication::restoreOverrideCursor();
}
