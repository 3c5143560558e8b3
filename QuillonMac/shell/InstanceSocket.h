#pragma once

#include <QString>

#include <chrono>
#include <functional>

// The local socket between the user's running program and its later launches (see
// SingleInstance, which holds the lock that says who runs).
class InstanceSocket {
public:
    virtual ~InstanceSocket() = default;

    // Listens at `path` for later launches of the same user; `activated` gets each launch's
    // activation token (empty when it had none). A warning is said when it cannot.
    virtual void listen(const QString &path, std::function<void(const QString &)> activated) = 0;

    // Asks the program listening at `path` to bring its window forward, with this launch's
    // activation token; waits up to `timeout` for it to listen (it may have just taken the lock).
    // True once it answered.
    virtual bool handOver(const QString &path, std::chrono::milliseconds timeout) = 0;
};
