#pragma once

// What the sanitizer builds (QUILLON_SANITIZE, QUILLON_SANITIZE_THREAD) read before a test program
// starts. Included by exactly one source file of each test executable and test helper program:
// the one with main().

#if defined(__SANITIZE_ADDRESS__)
// A test may end while coroutines still wait on a fake call that the test never answers: a backend
// request (the fake gateway), a VPN preferences operation held by the test, and the startup
// steps awaiting them. Nothing resumes them before the process ends, and since their frames point
// at each other LeakSanitizer reports them as "indirect" leaks. Only those suspension points are
// listed; a leak anywhere else still fails the test. Sleeps are not among them: every sleep ends
// with the work it belongs to (the HTTP time-out with its request, the delayed status checks with
// a stop or the controller, the background retry with a refresh or the controller).
extern "C" const char *
__lsan_default_suppressions() // NOLINT(bugprone-reserved-identifier,misc-definitions-in-headers)
{
    return "leak:FakeBackendGateway::\n"
           "leak:FakeVpnPreferences::\n"
           "leak:StartupViewModel::loadActivationAndServers\n"
           "leak:StartupViewModel::runBackgroundVerification\n"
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
