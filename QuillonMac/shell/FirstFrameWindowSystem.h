#pragma once

#include "platform/WindowSystem.h"

class FirstFrame;

// The window system as the status item's installer sees it: the same window system, except that
// work run "on the next turn" waits for the first frame. So the tray item (its D-Bus
// registration, its menu and its images) is set up on the first turn after the window shows.
class FirstFrameWindowSystem final : public WindowSystem {
public:
    FirstFrameWindowSystem(WindowSystem &windows, FirstFrame &firstFrame);

    QList<QObject *> windows() const override { return m_windows.windows(); }
    bool isVisible(QObject *window) const override { return m_windows.isVisible(window); }
    bool isMiniaturized(QObject *window) const override { return m_windows.isMiniaturized(window); }
    QObject *windowOf(QObject *view) const override { return m_windows.windowOf(view); }
    void applyStyle(QObject *window, const WindowStyle &style) override
    {
        m_windows.applyStyle(window, style);
    }
    ActivationPolicy activationPolicy() const override { return m_windows.activationPolicy(); }
    void setActivationPolicy(ActivationPolicy policy) override
    {
        m_windows.setActivationPolicy(policy);
    }
    ObservationId addWillCloseObserver(QObject *window, std::function<void()> handler) override
    {
        return m_windows.addWillCloseObserver(window, std::move(handler));
    }
    void removeWillCloseObserver(ObservationId id) override
    {
        m_windows.removeWillCloseObserver(id);
    }
    void openScene(const QString &sceneId) override { m_windows.openScene(sceneId); }
    void activateApplication() override { m_windows.activateApplication(); }
    void bringToFront(QObject *window) override { m_windows.bringToFront(window); }
    void terminate() override { m_windows.terminate(); }

    void runOnNextTurn(QObject *context, std::function<void()> work) override;

private:
    WindowSystem &m_windows;
    FirstFrame &m_firstFrame;
};
