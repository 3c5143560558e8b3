#pragma once

#include <QString>

// The desktop's notification bubbles. A notification is one line of text; the next one takes the
// place of the previous while that is still shown. Sending returns at once and never fails in a
// way the caller sees: a desktop without a notification service shows nothing.
class DesktopNotifications {
public:
    virtual ~DesktopNotifications() = default;
    virtual void notify(const QString &text) = 0;
};
