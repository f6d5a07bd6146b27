#include "windowPlacement.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>

namespace {

void centre(QWidget& window)
{
    QRect frame = window.frameGeometry();
    frame.moveCenter(window.screen()->availableGeometry().center());
    window.move(frame.topLeft()); // a window's position is that of its frame
}

// Centres the window once more, the first time it has a frame, then goes.
class CentreWhenFramed : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = static_cast<QWidget*>(watched);
        const auto type = event->type();
        if ((type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show) &&
            window->frameGeometry() != window->geometry()) {
            window->removeEventFilter(this);
            deleteLater();
            centre(*window);
        }
        return false;
    }
};

} // namespace

void showCentred(QWidget& window)
{
    centre(window);
    window.installEventFilter(new CentreWhenFramed(&window));
    window.show();
}
