#pragma once

#include "platform/Clock.h"

#include <QElapsedTimer>

// The real clock: a monotonic timer and Qt timers on the main thread's event loop.
class QtClock final : public Clock {
public:
    QtClock();
    qint64 elapsedMs() const override;
    QDateTime currentDateTimeUtc() const override;
    QCoro::Task<bool> sleep(
        std::chrono::milliseconds duration, SleepCancellation *cancellation = nullptr) override;

private:
    QElapsedTimer m_timer;
};
