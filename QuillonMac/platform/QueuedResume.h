#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>

// Awaiting this resumes the coroutine from the main thread's event loop, after the work already
// queued there. Platform completions that are known at once still reach their caller this way,
// never inline inside the call that started them.
struct QueuedResume {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept { }
};
