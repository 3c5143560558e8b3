/*
 * Keeps virtual time as a millisecond counter and a map of suspended sleepers ordered by deadline.
 * sleep adds an entry; advance or a cancellation removes it and resumes the coroutine, which gets
 * true for an elapsed sleep and false for a cancelled one.
 */
#include "fakes/FakeClock.h"

#include "platform/QueuedResume.h"
#include "support/RunTask.h"

#include <QTimeZone>

struct FakeClock::Awaiter {
    FakeClock *clock;
    qint64 deadline;
    SleepCancellation *cancellation;
    bool cancelled = false;
    quint64 ticket = 0;
    std::pair<qint64, quint64> key {};

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // The sequence number keeps keys unique and lets sleeps with equal deadlines resume in the
        // order they began.
        key = std::make_pair(deadline, clock->m_sequence++);
        clock->m_sleepers.emplace(key, Sleeper { handle, cancellation, 0 });
        if (cancellation) {
            ticket = cancellation->onCancel([this] {
                cancelled = true;
                // Extracted before resuming, because resume() can end the frame that holds this
                // awaiter; the node is local and stays valid.
                auto node = clock->m_sleepers.extract(key);
                node.mapped().handle.resume();
            });
            clock->m_sleepers.at(key).ticket = ticket;
        }
    }
    bool await_resume() const noexcept { return !cancelled; }
};

FakeClock::FakeClock(QDateTime wallClockOrigin) : m_origin(std::move(wallClockOrigin)) { }

FakeClock::~FakeClock()
{
    // Sleeps still pending stay suspended; their cancellations no longer reach this clock.
    for (const auto &[key, sleeper] : m_sleepers) {
        if (sleeper.cancellation) {
            sleeper.cancellation->forget(sleeper.ticket);
        }
    }
}

QDateTime FakeClock::currentDateTimeUtc() const
{
    return m_origin.addMSecs(m_nowMs);
}

QCoro::Task<bool> FakeClock::sleep(
    std::chrono::milliseconds duration, SleepCancellation *cancellation)
{
    if (cancellation && cancellation->isCancelled()) {
        co_await QueuedResume {};
        co_return false;
    }
    // A negative duration counts as zero, and a zero sleep still waits for the next advance.
    co_return co_await Awaiter { this, m_nowMs + std::max<qint64>(0, duration.count()),
        cancellation };
}

void FakeClock::advance(std::chrono::milliseconds duration)
{
    const qint64 target = m_nowMs + duration.count();
    test::drainEvents();
    // From 0, advance(100) with sleeps due at 30 and 50 stops at 30, then 50, and ends at 100. A
    // 20 ms sleep begun at 30 also resumes at 50, within the same advance.
    while (!m_sleepers.empty() && m_sleepers.begin()->first.first <= target) {
        const auto node = m_sleepers.extract(m_sleepers.begin());
        m_nowMs = std::max(m_nowMs, node.key().first);
        // The callback points into the frame about to resume, so it is forgotten first.
        if (node.mapped().cancellation) {
            node.mapped().cancellation->forget(node.mapped().ticket);
        }
        node.mapped().handle.resume();
        test::drainEvents();
    }
    m_nowMs = target;
}

QList<qint64> FakeClock::pendingDelaysMs() const
{
    QList<qint64> delays;
    for (const auto &[key, handle] : m_sleepers) {
        delays.append(key.first - m_nowMs);
    }
    return delays;
}
