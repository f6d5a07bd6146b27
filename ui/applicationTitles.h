#pragma once

#include <QString>

// The captions of the program's boxes, both taken from the executable's file
// name at start-up, so that a renamed program names its boxes after itself.
struct ApplicationTitles {
    QString messageBoxTitle; // the file name without its last extension
    QString errorBoxTitle;   // cut at its first ".", lowercased after the first character

    static ApplicationTitles fromFileName(const QString& fileName);
};
