#pragma once

#include "platform/DesktopNotifications.h"

#include <QStringList>

// Records every notification it is asked to show.
class RecordingNotifications final : public DesktopNotifications {
public:
    void notify(const QString &text) override { shown.append(text); }

    QStringList shown;
};
