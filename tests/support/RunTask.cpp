/*
 * Keeps the Qt event loop turning for tests, until a condition holds or for a fixed number of
 * rounds.
 */
#include "support/RunTask.h"

namespace test {

bool spinUntil(const std::function<bool()> &done, int watchdogMs)
{
    QElapsedTimer watchdog;
    watchdog.start();
    while (!done()) {
        // The condition is tested before the limit, so one that already holds succeeds at once.
        if (watchdog.elapsed() > watchdogMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

void drainEvents()
{
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

} // namespace test
