#pragma once

// What the sanitizer builds (QUILLON_SANITIZE, QUILLON_SANITIZE_THREAD) read before a test program
// starts. Included by exactly one source file of each test executable and test helper program:
// the one with main().

#if defined(__SANITIZE_ADDRESS__)
// A test ends while some coroutines are still suspended: waiting on the fake clock for virtual
// time the test never advances, on a fake call the test never answers, or on an HTTP request's
// time-out sleep that outlives its answer. Nothing resumes them before the process ends, and since
// their frames point at each other LeakSanitizer reports them as "indirect" leaks. Only those
// suspension points are listed; a leak anywhere else still fails the test.
extern "C" const char *
__lsan_default_suppressions() // NOLINT(bugprone-reserved-identifier,misc-definitions-in-headers)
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

#if defined(__SANITIZE_THREAD__)
// GLib, GObject and GIO (under libsecret's Secret Service calls) are not built with
// ThreadSanitizer: their atomic reference counts and locks look like plain memory accesses to it,
// so every object they pass between their D-Bus worker and the caller reads as a race. Races with
// no frame in those libraries are still reported.
extern "C" const char *
__tsan_default_suppressions() // NOLINT(bugprone-reserved-identifier,misc-definitions-in-headers)
{
    return "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libgio-2.0.so\n";
}
#endif
