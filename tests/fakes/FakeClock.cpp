#include "fakes/FakeClock.h"

#include "support/RunTask.h"

#include <QTimeZone>

struct FakeClock::Awaiter {
    FakeClock *clock;
    qint64 deadline;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        clock->m_sleepers.emplace(std::make_pair(deadline, clock->m_sequence++), handle);
    }
    void await_resume() const noexcept { }
};

FakeClock::FakeClock(QDateTime wallClockOrigin) : m_origin(std::move(wallClockOrigin)) { }

QDateTime FakeClock::currentDateTimeUtc() const
{
    return m_origin.addMSecs(m_nowMs);
}

QCoro::Task<> FakeClock::sleep(std::chrono::milliseconds duration)
{
    co_await Awaiter { this, m_nowMs + std::max<qint64>(0, duration.count()) };
}

void FakeClock::advance(std::chrono::milliseconds duration)
{
    const qint64 target = m_nowMs + duration.count();
    test::drainEvents();
    while (!m_sleepers.empty() && m_sleepers.begin()->first.first <= target) {
        const auto node = m_sleepers.extract(m_sleepers.begin());
        m_nowMs = std::max(m_nowMs, node.key().first);
        node.mapped().resume();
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
