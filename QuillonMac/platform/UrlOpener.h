#pragma once

#include <QUrl>

// Opens a link with the desktop's default handler (mail client, web browser). Returns at once;
// the answer says only whether a handler took the link.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool openUrl(const QUrl &url) = 0;
};
