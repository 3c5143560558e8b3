#pragma once

#include "platform/UrlOpener.h"

// Hands links to the desktop (xdg-open or the portal, as Qt chooses).
class DesktopUrlOpener final : public UrlOpener {
public:
    bool openUrl(const QUrl &url) override;
};
