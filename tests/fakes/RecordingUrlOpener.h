#pragma once

#include "platform/UrlOpener.h"

#include <QList>

// Records every link it is asked to open and answers `accepts` (true unless a test says otherwise).
class RecordingUrlOpener final : public UrlOpener {
public:
    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return accepts;
    }

    QList<QUrl> opened;
    bool accepts = true;
};
