#include "platform/linux/QtClock.h"

#include "platform/QueuedResume.h"

#include <QTimer>

#include <coroutine>

namespace {

// Resumes on the timer's time-out or on the cancellation, whichever comes first.
struct TimerOrCancellation {
    QTimer &timer;
    SleepCancellation *cancellation;
    bool cancelled = false;
    quint64 ticket = 0;
    QMetaObject::Connection timeout {};

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        timeout = QObject::connect(&timer, &QTimer::timeout, [this, handle] {
            QObject::disconnect(timeout);
            if (cancellation) {
                cancellation->forget(ticket);
            }
            handle.resume();
        });
        if (cancellation) {
            ticket = cancellation->onCancel([this, handle] {
                cancelled = true;
                QObject::disconnect(timeout);
                timer.stop();
                handle.resume();
            });
        }
        timer.start();
    }
    bool await_resume() const noexcept { return !cancelled; }
};

} // namespace

QtClock::QtClock()
{
    m_timer.start();
}

qint64 QtClock::elapsedMs() const
{
    return m_timer.elapsed();
}

QDateTime QtClock::currentDateTimeUtc() const
{
    return QDateTime::currentDateTimeUtc();
}

QCoro::Task<bool> QtClock::sleep(
    std::chrono::milliseconds duration, SleepCancellation *cancellation)
{
    if (cancellation && cancellation->isCancelled()) {
        co_await QueuedResume {};
        co_return false;
    }
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(duration);
    co_return co_await TimerOrCancellation { timer, cancellation, false, 0, {} };
}
