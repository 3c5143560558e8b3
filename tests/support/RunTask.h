#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace test {

// Runs the event loop until `done` holds, failing the test after the watchdog's real-time limit.
// The limit only guards against a hang; tests never rely on real time passing.
bool spinUntil(const std::function<bool()> &done, int watchdogMs = 5000);

// Lets every queued completion run.
void drainEvents();

// Runs a coroutine to completion in the event loop and hands back its value.
template <typename T> std::optional<T> runTask(QCoro::Task<T> task, int watchdogMs = 5000)
{
    std::optional<T> result;
    bool finished = false;
    task.then([&](T value) {
        result = std::move(value);
        finished = true;
    });
    EXPECT_TRUE(spinUntil([&] { return finished; }, watchdogMs)) << "coroutine did not finish";
    return result;
}

inline bool runTask(QCoro::Task<> task, int watchdogMs = 5000)
{
    bool finished = false;
    task.then([&]() { finished = true; });
    const bool ok = spinUntil([&] { return finished; }, watchdogMs);
    EXPECT_TRUE(ok) << "coroutine did not finish";
    return ok;
}

} // namespace test
