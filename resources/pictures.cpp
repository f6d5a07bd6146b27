/*
 * Builds each icon from a PNG resource and its @2x twin, both added to one QIcon so that Qt can
 * choose by the size asked.
 */
#include "pictures.h"

#include <QString>

namespace {

QIcon rendered(const char* name)
{
    QIcon icon;
    icon.addFile(QStringLiteral(":/pictures/%1.png").arg(QLatin1String(name)));
    icon.addFile(QStringLiteral(":/pictures/%1@2x.png").arg(QLatin1String(name)));
    return icon;
}

} // namespace

namespace pictures {

QIcon window()
{
    return rendered("window");
}

QIcon chooser()
{
    return rendered("chooser");
}

QIcon program()
{
    return rendered("icon");
}

} // namespace pictures
