#pragma once

#include "platform/WindowSystem.h"

#include <QWidget>

class MacWindowLifecycleController;

// An invisible, zero-size view inside the main window's content. When it comes on screen it
// gives the lifecycle controller the action that opens the "main" scene again (or brings its
// window forward), which the status item's "Open Quillon" runs.
class MacWindowOpenActionInstaller : public QWidget {
    Q_OBJECT

public:
    static constexpr const char *mainSceneId = "main";

    MacWindowOpenActionInstaller(
        WindowSystem &windows, MacWindowLifecycleController &lifecycle, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    WindowSystem &m_windows;
    MacWindowLifecycleController &m_lifecycle;
};
