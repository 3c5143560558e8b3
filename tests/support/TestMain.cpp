#include <QApplication>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// Read by LeakSanitizer in the sanitizer build (QUILLON_SANITIZE). A test ends while some
// coroutines are still suspended: waiting on the fake clock for virtual time the test never
// advances, on a fake call the test never answers, or on an HTTP request's time-out sleep that
// outlives its answer. Nothing resumes them before the process ends, and since their frames point
// at each other they are reported as "indirect" leaks. Only those suspension points are listed; a
// leak anywhere else still fails the test.
extern "C" const char *__lsan_default_suppressions() // NOLINT(bugprone-reserved-identifier)
{
    return "leak:FakeClock::sleep\n"
           "leak:FakeBackendGateway::\n"
           "leak:FakeVpnPreferences::\n"
           "leak:abortAfter\n"
           "leak:DashboardViewModel::runStatusPoll\n"
           "leak:StartupViewModel::loadActivationAndServers\n"
           "leak:StartupViewModel::runBackgroundVerification\n"
           "leak:StartupViewModel::runBackgroundRetry\n"
           "leak:StartupViewModel::loadProtectedSessionBlocking\n"
           "leak:QCoro::detail::TaskPromiseBase::addAwaitingCoroutine\n";
}
#endif

// Every test executable runs inside a Qt application, so that queued completions, timers and
// widgets behave as in the program. Without a display the offscreen platform is used.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
