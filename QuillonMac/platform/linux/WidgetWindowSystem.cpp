#include "platform/linux/WidgetWindowSystem.h"

#include "ui/ScreenRoom.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPalette>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

Q_LOGGING_CATEGORY(lcWindows, "quillon.platform.windows")

namespace {

// Lets the user move the window by dragging any part of it that no control takes the press for:
// presses that children ignore travel up to the window and end here.
class BackgroundDragFilter final : public QObject {
public:
    explicit BackgroundDragFilter(QWidget *window) : QObject(window), m_window(window)
    {
        setObjectName(QStringLiteral("quillon-background-drag"));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::MouseButtonPress) {
            auto *press = static_cast<QMouseEvent *>(event);
            if (press->button() == Qt::LeftButton && m_window->windowHandle()
                && m_window->windowHandle()->startSystemMove()) {
                return true;
            }
        }
        return false;
    }

private:
    QWidget *m_window;
};

QPalette darkPalette(const QColor &background)
{
    QPalette palette;
    const QColor raised = background.lighter(140);
    const QColor muted(0xa8, 0xb0, 0xd0);
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, background.darker(120));
    palette.setColor(QPalette::AlternateBase, raised);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Button, raised);
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, background);
    palette.setColor(QPalette::ToolTipText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, muted);
    palette.setColor(QPalette::Highlight, QColor(0x4a, 0x6c, 0xf7));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x9c, 0xb4, 0xff));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, muted);
    palette.setColor(QPalette::Disabled, QPalette::Text, muted);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, muted);
    return palette;
}

// Asks an X11 window manager for the dark variant of its decoration (the property GTK's own dark
// windows set), so that the title bar matches a dark window. Elsewhere the decoration follows the
// desktop's theme.
void setDarkDecoration(QWidget *window, bool dark)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return;
    }
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection) {
        return;
    }
    auto atom = [connection](const QByteArray &name) -> xcb_atom_t {
        const xcb_intern_atom_cookie_t cookie
            = xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData());
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    };
    const xcb_atom_t variant = atom(QByteArrayLiteral("_GTK_THEME_VARIANT"));
    const xcb_atom_t utf8 = atom(QByteArrayLiteral("UTF8_STRING"));
    if (variant == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) {
        return;
    }
    const auto id = xcb_window_t(window->winId());
    if (dark) {
        const QByteArray value = QByteArrayLiteral("dark");
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, variant, utf8, 8,
            uint32_t(value.size()), value.constData());
    } else {
        xcb_delete_property(connection, id, variant);
    }
    xcb_flush(connection);
}

QWidget *asWidget(QObject *object)
{
    return qobject_cast<QWidget *>(object);
}

} // namespace

WidgetWindowSystem::WidgetWindowSystem(QObject *parent) : QObject(parent) { }

WidgetWindowSystem::~WidgetWindowSystem()
{
    // The scene windows are this window system's; their content goes with them.
    for (const QPointer<QWidget> &window : std::as_const(m_sceneWindows)) {
        delete window.data();
    }
}

void WidgetWindowSystem::registerScene(const QString &sceneId, Scene scene)
{
    m_scenes[sceneId] = std::move(scene);
}

QWidget *WidgetWindowSystem::sceneWindow(const QString &sceneId) const
{
    QWidget *window = m_sceneWindows.value(sceneId);
    return window && !m_closing.contains(window) && window->isVisible() ? window : nullptr;
}

void WidgetWindowSystem::useActivationToken(const QString &token)
{
    // Qt's Wayland window hands the token in this variable to the compositor with the next
    // activation request, and clears it.
    if (!token.isEmpty() && QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        qputenv("XDG_ACTIVATION_TOKEN", token.toLatin1());
    }
}

bool WidgetWindowSystem::countsAsApplicationWindow(const QWidget *widget)
{
    if (!widget->isWindow() || !widget->isVisible()) {
        return false;
    }
    const Qt::WindowType type = widget->windowType();
    if (type != Qt::Window && type != Qt::Dialog) {
        return false;
    }
    // The tray's own embedding window on X11 bypasses the window manager; it is no window of
    // the user's.
    return !(widget->windowFlags() & Qt::BypassWindowManagerHint);
}

QList<QObject *> WidgetWindowSystem::windows() const
{
    m_knownWindows.removeAll(nullptr);
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (countsAsApplicationWindow(widget) && !m_knownWindows.contains(widget)) {
            m_knownWindows.append(widget);
        }
    }
    QList<QObject *> result;
    for (const QPointer<QWidget> &widget : m_knownWindows) {
        if (widget && countsAsApplicationWindow(widget) && !m_closing.contains(widget)) {
            result.append(widget.data());
        }
    }
    return result;
}

bool WidgetWindowSystem::isVisible(QObject *window) const
{
    const QWidget *widget = asWidget(window);
    return widget && widget->isVisible() && !m_closing.contains(const_cast<QWidget *>(widget));
}

bool WidgetWindowSystem::isMiniaturized(QObject *window) const
{
    const QWidget *widget = asWidget(window);
    return widget && widget->isMinimized();
}

QObject *WidgetWindowSystem::windowOf(QObject *view) const
{
    QWidget *widget = asWidget(view);
    if (!widget || !widget->parentWidget()) {
        return nullptr;
    }
    return widget->window();
}

void WidgetWindowSystem::applyStyle(QObject *window, const WindowStyle &style)
{
    QWidget *widget = asWidget(window);
    if (!widget) {
        return;
    }
    const QColor background = QColor::fromRgbF(float(style.backgroundRed),
        float(style.backgroundGreen), float(style.backgroundBlue), float(style.backgroundOpacity));
    QPalette palette = style.darkAppearance ? darkPalette(background) : widget->palette();
    palette.setColor(QPalette::Window, background);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
    // X11 window managers and Wayland compositors draw the title bar themselves and offer no
    // transparent variant that keeps the close button; the window keeps its normal decoration,
    // in its dark variant where the window manager offers one.
    Q_UNUSED(style.transparentTitleBar);
    setDarkDecoration(widget, style.darkAppearance);

    auto *drag = widget->findChild<BackgroundDragFilter *>(
        QStringLiteral("quillon-background-drag"), Qt::FindDirectChildrenOnly);
    if (style.movableByBackground && !drag) {
        widget->installEventFilter(new BackgroundDragFilter(widget));
    } else if (!style.movableByBackground && drag) {
        delete drag;
    }
}

void WidgetWindowSystem::setActivationPolicy(ActivationPolicy policy)
{
    m_policy = policy;
}

WindowSystem::ObservationId WidgetWindowSystem::addWillCloseObserver(
    QObject *window, std::function<void()> handler)
{
    const ObservationId id = m_nextObservation++;
    QWidget *widget = asWidget(window);
    if (!widget) {
        return id;
    }
    // Installing the same filter again keeps a single one.
    widget->installEventFilter(this);
    m_observers.emplace(id, Observer { widget, std::move(handler) });
    return id;
}

void WidgetWindowSystem::removeWillCloseObserver(ObservationId id)
{
    m_observers.erase(id);
}

bool WidgetWindowSystem::eventFilter(QObject *watched, QEvent *event)
{
    QWidget *widget = asWidget(watched);
    if (!widget || !widget->isWindow()) {
        return false;
    }
    switch (event->type()) {
    case QEvent::Close:
        // Whether the close is accepted shows only afterwards: an accepted close hides the
        // window at once, inside the same call. A refused one leaves this mark to expire.
        if (!m_closing.contains(widget)) {
            m_closing.insert(widget);
            connect(
                widget, &QObject::destroyed, this, [this, widget] { m_closing.remove(widget); });
        }
        QTimer::singleShot(0, this, [this, window = QPointer<QWidget>(widget)] {
            if (window && window->isVisible()) {
                m_closing.remove(window);
            }
        });
        break;
    case QEvent::Hide:
        if (m_closing.contains(widget)) {
            notifyWillClose(widget);
        }
        break;
    default:
        break;
    }
    return false;
}

void WidgetWindowSystem::notifyWillClose(QWidget *window)
{
    std::vector<std::function<void()>> handlers;
    for (auto it = m_observers.begin(); it != m_observers.end();) {
        if (!it->second.window) {
            it = m_observers.erase(it);
            continue;
        }
        if (it->second.window == window) {
            handlers.push_back(it->second.handler);
        }
        ++it;
    }
    for (const auto &handler : handlers) {
        handler();
    }
}

void WidgetWindowSystem::openScene(const QString &sceneId)
{
    if (QWidget *open = sceneWindow(sceneId)) {
        bringToFront(open);
        return;
    }
    const auto scene = m_scenes.constFind(sceneId);
    if (scene == m_scenes.constEnd()) {
        qCWarning(lcWindows) << "No scene" << sceneId;
        return;
    }
    auto *window = new QWidget(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(sceneId);
    window->setWindowTitle(scene->title);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(scene->makeContent());
    // Ctrl+Q ends the program from its window, as the application menu's quit does elsewhere:
    // without a tray host, closing the window leaves the program running with no menu to quit
    // it from.
    auto *quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window);
    connect(quit, &QShortcut::activated, this, &WidgetWindowSystem::terminate);
    // On a screen with less room than the usual height the window opens at the room there is
    // (its content scrolls), not past the screen's edge, where a window manager that keeps the
    // asked size would leave the lower part out of reach.
    const QSize minimum = window->minimumSizeHint();
    QSize size = scene->defaultSize.expandedTo(minimum);
    size.setHeight(std::max(ScreenRoom::fitHeight(size.height(), window), minimum.height()));
    window->resize(size);
    m_sceneWindows.insert(sceneId, window);
    m_knownWindows.append(window);
    window->show();
    window->raise();
    window->activateWindow();
}

void WidgetWindowSystem::activateApplication()
{
    // Linux desktops activate windows, not applications; bringToFront does the activation.
}

void WidgetWindowSystem::bringToFront(QObject *window)
{
    QWidget *widget = asWidget(window);
    if (!widget) {
        return;
    }
    m_closing.remove(widget);
    if (widget->isMinimized()) {
        widget->setWindowState(widget->windowState() & ~Qt::WindowMinimized);
    }
    widget->show();
    widget->raise();
    widget->activateWindow();
}

void WidgetWindowSystem::runOnNextTurn(QObject *context, std::function<void()> work)
{
    QMetaObject::invokeMethod(context ? context : this, std::move(work), Qt::QueuedConnection);
}

void WidgetWindowSystem::terminate()
{
    QCoreApplication::quit();
}
