#pragma once

#include "platform/WindowSystem.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

// An in-memory window system. Windows are plain widgets that are never shown; their visibility
// and miniaturised state live here and the test sets them. Work for the next main-queue turn
// waits until the test runs it, so a test sees exactly what was deferred.
class FakeWindowSystem final : public WindowSystem {
public:
    FakeWindowSystem();
    ~FakeWindowSystem() override;

    // --- scripting
    QWidget *addWindow(bool visible = true, bool miniaturized = false);
    void setVisible(QObject *window, bool visible);
    void setMiniaturized(QObject *window, bool miniaturized);
    // The user closes the window: observers hear will-close, then the window is hidden (it stays
    // in the list, as a closed window does until it is released).
    void closeWindow(QObject *window);
    // What opening a scene does; by default nothing but the record in `openedScenes`.
    std::function<void(const QString &sceneId)> onOpenScene;

    // Runs the queued main-queue work, including work queued while it runs. Returns how many ran.
    int runPendingTurns();
    int pendingTurns() const { return int(m_turns.size()); }

    // --- inspection
    int observerCount(QObject *window) const;
    int observerCount() const { return int(m_observers.size()); }
    const WindowStyle *styleOf(QObject *window) const;
    int styleApplications(QObject *window) const { return m_styleCount.value(window); }
    QList<ActivationPolicy> policyChanges;
    QStringList openedScenes;
    QList<QObject *> broughtToFront;
    int activations = 0;
    int terminations = 0;

    // --- WindowSystem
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
    void activateApplication() override { ++activations; }
    void bringToFront(QObject *window) override;
    void runOnNextTurn(QObject *context, std::function<void()> work) override;
    void terminate() override { ++terminations; }

private:
    struct Window {
        std::unique_ptr<QWidget> widget;
        bool visible = true;
        bool miniaturized = false;
    };
    struct Observer {
        QObject *window;
        std::function<void()> handler;
    };
    struct Turn {
        QPointer<QObject> context;
        std::function<void()> work;
    };
    Window *find(QObject *window);
    const Window *find(QObject *window) const;

    std::vector<Window> m_windows;
    std::map<ObservationId, Observer> m_observers;
    ObservationId m_nextObservation = 1;
    std::vector<Turn> m_turns;
    QHash<QObject *, WindowStyle> m_styles;
    QHash<QObject *, int> m_styleCount;
    ActivationPolicy m_policy = ActivationPolicy::regular;
};
