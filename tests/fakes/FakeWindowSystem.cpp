/*
 * Keeps windows, observers, styles and deferred work in containers that a test fills and inspects.
 * A window is identified by its widget's address; for an unknown one the visibility setters do
 * nothing and the queries answer false. Closing a window runs its observers at once, while work
 * given to runOnNextTurn waits for runPendingTurns.
 */
#include "FakeWindowSystem.h"

FakeWindowSystem::FakeWindowSystem() = default;
FakeWindowSystem::~FakeWindowSystem() = default;

QWidget *FakeWindowSystem::addWindow(bool visible, bool miniaturized)
{
    m_windows.push_back(Window { std::make_unique<QWidget>(), visible, miniaturized });
    // The widget has its own allocation, so this pointer survives growth of the vector, which owns
    // the widget.
    return m_windows.back().widget.get();
}

FakeWindowSystem::Window *FakeWindowSystem::find(QObject *window)
{
    for (auto &w : m_windows) {
        if (w.widget.get() == window) {
            return &w;
        }
    }
    return nullptr;
}

const FakeWindowSystem::Window *FakeWindowSystem::find(QObject *window) const
{
    return const_cast<FakeWindowSystem *>(this)->find(window);
}

void FakeWindowSystem::setVisible(QObject *window, bool visible)
{
    if (auto *w = find(window)) {
        w->visible = visible;
    }
}

void FakeWindowSystem::setMiniaturized(QObject *window, bool miniaturized)
{
    if (auto *w = find(window)) {
        w->miniaturized = miniaturized;
    }
}

void FakeWindowSystem::closeWindow(QObject *window)
{
    // Copy first: a handler may add or remove observers.
    std::vector<std::function<void()>> handlers;
    // The map is sorted by id and ids only grow, so handlers run in the order they were added. One
    // that an earlier handler removes still runs this time.
    for (const auto &[id, observer] : m_observers) {
        if (observer.window == window) {
            handlers.push_back(observer.handler);
        }
    }
    for (const auto &handler : handlers) {
        handler();
    }
    // Comes last, so handlers still find the window visible unless one of them changes that.
    setVisible(window, false);
}

int FakeWindowSystem::runPendingTurns()
{
    int ran = 0;
    // Bounded so that work that keeps re-queueing itself fails the test instead of hanging it.
    while (!m_turns.empty() && ran < 1000) {
        // Taken out of the queue before it runs, because the work may queue more and reallocate
        // the vector.
        Turn turn = std::move(m_turns.front());
        m_turns.erase(m_turns.begin());
        // Work whose context was destroyed is dropped, yet it counts as a turn.
        if (turn.context) {
            turn.work();
        }
        ++ran;
    }
    return ran;
}

int FakeWindowSystem::observerCount(QObject *window) const
{
    int count = 0;
    for (const auto &[id, observer] : m_observers) {
        count += observer.window == window ? 1 : 0;
    }
    return count;
}

const WindowStyle *FakeWindowSystem::styleOf(QObject *window) const
{
    auto it = m_styles.constFind(window);
    // Points into the hash, so read it before the next applyStyle.
    return it == m_styles.constEnd() ? nullptr : &it.value();
}

QList<QObject *> FakeWindowSystem::windows() const
{
    QList<QObject *> result;
    for (const auto &w : m_windows) {
        result.append(w.widget.get());
    }
    return result;
}

bool FakeWindowSystem::isVisible(QObject *window) const
{
    const auto *w = find(window);
    return w && w->visible;
}

bool FakeWindowSystem::isMiniaturized(QObject *window) const
{
    const auto *w = find(window);
    return w && w->miniaturized;
}

QObject *FakeWindowSystem::windowOf(QObject *view) const
{
    // Starts at the parent, so a top-level window passed as the view gives null, as does a null
    // view.
    for (QObject *o = view ? view->parent() : nullptr; o; o = o->parent()) {
        if (find(o)) {
            return o;
        }
    }
    return nullptr;
}

void FakeWindowSystem::applyStyle(QObject *window, const WindowStyle &style)
{
    m_styles.insert(window, style);
    m_styleCount[window] += 1;
}

void FakeWindowSystem::setActivationPolicy(ActivationPolicy policy)
{
    m_policy = policy;
    // Recorded even when the policy is the same as before.
    policyChanges.append(policy);
}

WindowSystem::ObservationId FakeWindowSystem::addWillCloseObserver(
    QObject *window, std::function<void()> handler)
{
    const ObservationId id = m_nextObservation++;
    m_observers.emplace(id, Observer { window, std::move(handler) });
    return id;
}

void FakeWindowSystem::removeWillCloseObserver(ObservationId id)
{
    m_observers.erase(id);
}

void FakeWindowSystem::openScene(const QString &sceneId)
{
    // Recorded before the hook runs, so the hook already sees this scene in the list.
    openedScenes.append(sceneId);
    if (onOpenScene) {
        onOpenScene(sceneId);
    }
}

void FakeWindowSystem::bringToFront(QObject *window)
{
    // Recorded for unknown windows too, which have no state to change.
    broughtToFront.append(window);
    if (auto *w = find(window)) {
        w->miniaturized = false;
        w->visible = true;
    }
}

void FakeWindowSystem::runOnNextTurn(QObject *context, std::function<void()> work)
{
    m_turns.push_back(Turn { context, std::move(work) });
}
