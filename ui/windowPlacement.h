#pragma once

class QWidget;

// Shows the top-level `window` centred on the available part of its screen,
// its frame and title bar included. A window manager frames a window only
// once it is shown, so the window is centred again when its frame is known.
void showCentred(QWidget& window);
