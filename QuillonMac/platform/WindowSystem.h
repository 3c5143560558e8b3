#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// How the application presents itself: an ordinary windowed application, or one that lives only
// in the status area with no window and no task-bar entry.
enum class ActivationPolicy { regular, accessory };

// The look the main window asks for. Colours are sRGB components in 0..1.
struct WindowStyle {
    bool darkAppearance = false;
    bool transparentTitleBar = false;
    double backgroundRed = 0;
    double backgroundGreen = 0;
    double backgroundBlue = 0;
    double backgroundOpacity = 1;
    bool movableByBackground = false;

    friend bool operator==(const WindowStyle &, const WindowStyle &) = default;
};

// The desktop's window system, as the application shell uses it. A window is any object the
// window system hands out from `windows()` or `windowOf()`; it stays owned by the window system,
// so callers keep it in a QPointer when they keep it at all. Everything runs on the main thread.
class WindowSystem {
public:
    using ObservationId = quint64;

    virtual ~WindowSystem() = default;

    // The application's windows, in the window system's order.
    virtual QList<QObject *> windows() const = 0;
    virtual bool isVisible(QObject *window) const = 0;
    virtual bool isMiniaturized(QObject *window) const = 0;

    // The window a view is shown in, or null while the view is not in a window.
    virtual QObject *windowOf(QObject *view) const = 0;
    virtual void applyStyle(QObject *window, const WindowStyle &style) = 0;

    virtual ActivationPolicy activationPolicy() const = 0;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;

    // Calls `handler` when the window is about to close. The id removes the observation again;
    // removing an id that is gone already is harmless.
    virtual ObservationId addWillCloseObserver(QObject *window, std::function<void()> handler) = 0;
    virtual void removeWillCloseObserver(ObservationId id) = 0;

    // Opens the window of the scene with this identifier, or brings it forward when it is open.
    virtual void openScene(const QString &sceneId) = 0;
    // Brings the application to the front, ignoring other applications.
    virtual void activateApplication() = 0;
    // Deminiaturizes the window, shows it, raises it and gives it the keyboard focus.
    virtual void bringToFront(QObject *window) = 0;

    // Runs `work` on the main thread at the next turn of its event loop, never inline. The work
    // is dropped when `context` is destroyed before then.
    virtual void runOnNextTurn(QObject *context, std::function<void()> work) = 0;

    // Ends the application in order.
    virtual void terminate() = 0;
};
