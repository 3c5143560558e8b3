#include "shell/FirstFrame.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>

FirstFrame::FirstFrame(QObject *parent) : QObject(parent) { }

FirstFrame::~FirstFrame()
{
    if (m_watching && QCoreApplication::instance()) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
}

void FirstFrame::watch(std::chrono::milliseconds fallback)
{
    if (m_watching || m_passed) {
        return;
    }
    m_watching = true;
    QCoreApplication::instance()->installEventFilter(this);
    QTimer::singleShot(fallback, this, [this] { pass(); });
}

bool FirstFrame::eventFilter(QObject *watched, QEvent *event)
{
    // A window shown on screen for the first time is painted and handed to the window system
    // while its expose event is handled, within this turn; the queued call runs on the next one.
    // (Paint events alone say nothing: a widget drawn into a pixmap gets them too.)
    const auto *window = qobject_cast<QWindow *>(watched);
    if (event->type() == QEvent::Expose && m_watching && window && window->isExposed()) {
        m_watching = false;
        QCoreApplication::instance()->removeEventFilter(this);
        QMetaObject::invokeMethod(this, &FirstFrame::pass, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void FirstFrame::pass()
{
    if (m_passed) {
        return;
    }
    if (m_watching) {
        m_watching = false;
        QCoreApplication::instance()->removeEventFilter(this);
    }
    m_passed = true;
    // Work queued by the work below runs after it, at once.
    std::vector<std::function<void()>> waiting = std::move(m_waiting);
    m_waiting.clear();
    for (const auto &work : waiting) {
        work();
    }
    emit framePassed();
}

void FirstFrame::whenPassed(QObject *context, std::function<void()> work)
{
    if (m_passed) {
        QTimer::singleShot(0, context, std::move(work));
        return;
    }
    m_waiting.emplace_back([context = QPointer<QObject>(context), work = std::move(work)] {
        if (context) {
            work();
        }
    });
}

QCoro::Task<> FirstFrame::passed()
{
    if (!m_passed) {
        co_await qCoro(this, &FirstFrame::framePassed);
    }
}
