#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <chrono>
#include <functional>
#include <map>

// Ends sleeps before their time. The owner of a piece of work hands one to the sleeps that belong
// to it and cancels it when the work ends (or simply destroys it, which cancels): every sleep
// waiting on it then completes before cancel() returns, answering false, and a sleep started
// after the cancellation completes on a later turn of the event loop, also answering false. So a
// waiting task ends with its work instead of lingering until its time is up.
class SleepCancellation {
public:
    SleepCancellation() = default;
    SleepCancellation(const SleepCancellation &) = delete;
    SleepCancellation &operator=(const SleepCancellation &) = delete;
    ~SleepCancellation() { cancel(); }

    void cancel()
    {
        m_cancelled = true;
        while (!m_waiters.empty()) {
            auto node = m_waiters.extract(m_waiters.begin());
            node.mapped()(); // may start or end other sleeps on this cancellation
        }
    }
    bool isCancelled() const { return m_cancelled; }

    // For clocks: `wake` runs once when the cancellation comes, unless `forget` is called first.
    quint64 onCancel(std::function<void()> wake)
    {
        const quint64 ticket = ++m_lastTicket;
        m_waiters.emplace(ticket, std::move(wake));
        return ticket;
    }
    void forget(quint64 ticket) { m_waiters.erase(ticket); }

private:
    bool m_cancelled = false;
    quint64 m_lastTicket = 0;
    std::map<quint64, std::function<void()>> m_waiters;
};

// Every sleep, time-out and elapsed-time figure of the logic goes through one injected clock, so
// that tests run in virtual time.
class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic milliseconds since an arbitrary origin.
    virtual qint64 elapsedMs() const = 0;

    // Wall-clock time, for timestamps that leave the program.
    virtual QDateTime currentDateTimeUtc() const = 0;

    // Completes on the main thread once the duration has passed, answering true; never completes
    // inline. With a cancellation, it completes as soon as that is cancelled, answering false.
    virtual QCoro::Task<bool> sleep(
        std::chrono::milliseconds duration, SleepCancellation *cancellation = nullptr)
        = 0;
};
