#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <chrono>

// Every sleep, time-out and elapsed-time figure of the logic goes through one injected clock, so
// that tests run in virtual time.
class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic milliseconds since an arbitrary origin.
    virtual qint64 elapsedMs() const = 0;

    // Wall-clock time, for timestamps that leave the program.
    virtual QDateTime currentDateTimeUtc() const = 0;

    // Completes on the main thread once the duration has passed; never completes inline.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;
};
