#pragma once

#include "platform/Clock.h"

#include <QDateTime>
#include <QList>
#include <QTimeZone>

#include <coroutine>
#include <map>
#include <utility>

// Virtual time: nothing sleeps until the test advances the clock. Sleepers whose deadline is
// reached resume in deadline order, each with the clock set to its own deadline, and the
// event loop is drained after each so that follow-up work sees the right time. A cancelled sleep
// leaves at once, whatever the time.
class FakeClock final : public Clock {
public:
    explicit FakeClock(
        QDateTime wallClockOrigin = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC));
    ~FakeClock() override;
    FakeClock(const FakeClock &) = delete;
    FakeClock &operator=(const FakeClock &) = delete;

    qint64 elapsedMs() const override { return m_nowMs; }
    QDateTime currentDateTimeUtc() const override;
    QCoro::Task<bool> sleep(
        std::chrono::milliseconds duration, SleepCancellation *cancellation = nullptr) override;

    void advance(std::chrono::milliseconds duration);
    // Number of sleeps not yet resumed.
    std::size_t pendingSleeps() const { return m_sleepers.size(); }
    // Deadlines of the pending sleeps, relative to now.
    QList<qint64> pendingDelaysMs() const;

private:
    struct Awaiter;
    struct Sleeper {
        std::coroutine_handle<> handle;
        SleepCancellation *cancellation;
        quint64 ticket;
    };
    qint64 m_nowMs = 0;
    quint64 m_sequence = 0;
    QDateTime m_origin;
    std::map<std::pair<qint64, quint64>, Sleeper> m_sleepers;
};
