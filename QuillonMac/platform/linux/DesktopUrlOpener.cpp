#include "platform/linux/DesktopUrlOpener.h"

#include <QDesktopServices>

bool DesktopUrlOpener::openUrl(const QUrl &url)
{
    if (!url.isValid()) {
        return false;
    }
    return QDesktopServices::openUrl(url);
}
