#pragma once

#include "platform/WindowSystem.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QWidget>

#include <functional>
#include <map>

// The window system on a Linux desktop, over Qt Widgets top-level windows.
//
// - The application's windows are its shown top-level windows and dialogs (minimised ones
//   included: they keep their task-bar entry); closed windows and helper windows of the tray or
//   of popups do not count.
// - "regular" is the normal state with a window shown; "accessory" means no window and no
//   task-bar entry while the process keeps running, in the tray where the desktop has one. Without
//   a tray host the way back in is a second launch, which brings the window forward.
// - A scene is a window built on demand from its content factory; closing it deletes the window
//   with its content, and opening the scene again builds a fresh one.
class WidgetWindowSystem final : public QObject, public WindowSystem {
    Q_OBJECT

public:
    struct Scene {
        QString title;
        QSize defaultSize;
        // Builds the window's content; the window takes ownership.
        std::function<QWidget *()> makeContent;
    };

    explicit WidgetWindowSystem(QObject *parent = nullptr);
    ~WidgetWindowSystem() override;

    void registerScene(const QString &sceneId, Scene scene);
    // The open window of the scene, or null.
    QWidget *sceneWindow(const QString &sceneId) const;
    // The activation token (Wayland's xdg-activation) that the next bringToFront presents, so the
    // compositor lets the window come forward; given by a later launch of the program.
    void useActivationToken(const QString &token);

    QList<QObject *> windows() const override;
    bool isVisible(QObject *window) const override;
    bool isMiniaturized(QObject *window) const override;
    QObject *windowOf(QObject *view) const override;
    void applyStyle(QObject *window, const WindowStyle &style) override;
    ActivationPolicy activationPolicy() const override { return m_policy; }
    void setActivationPolicy(ActivationPolicy policy) override;
    ObservationId addWillCloseObserver(QObject *window, std::function<void()> handler) override;
    void removeWillCloseObserver(ObservationId id) override;
    void openScene(const QString &sceneId) override;
    void activateApplication() override;
    void bringToFront(QObject *window) override;
    void runOnNextTurn(QObject *context, std::function<void()> work) override;
    void terminate() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Observer {
        QPointer<QWidget> window;
        std::function<void()> handler;
    };
    static bool countsAsApplicationWindow(const QWidget *widget);
    void notifyWillClose(QWidget *window);

    QHash<QString, Scene> m_scenes;
    QHash<QString, QPointer<QWidget>> m_sceneWindows;
    // Windows in the order they were first seen, so that "the first window" means the same
    // on every call.
    mutable QList<QPointer<QWidget>> m_knownWindows;
    std::map<ObservationId, Observer> m_observers;
    ObservationId m_nextObservation = 1;
    QSet<QWidget *> m_closing;
    ActivationPolicy m_policy = ActivationPolicy::regular;
};
