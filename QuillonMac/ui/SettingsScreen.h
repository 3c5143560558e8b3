#pragma once

#include "ui/SettingsEnvironment.h"

#include <QWidget>

#include <functional>

class QUrl;

// Help and support: the FAQ, the two contact buttons and the application's version. Its only
// outputs are links handed to the desktop's opener and `onDismiss` from "Close".
class SettingsScreen : public QWidget {
    Q_OBJECT

public:
    SettingsScreen(SettingsEnvironment environment, std::function<void()> onDismiss,
        QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Hands the link to the opener; a link that does not form a valid address, or that the
    // desktop cannot open, is ignored.
    void open(const QUrl &url);

    SettingsEnvironment m_environment;
    std::function<void()> m_onDismiss;
};
