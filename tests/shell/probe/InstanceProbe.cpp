// A stand-in for the program's launch in the single-instance test: it claims the user's instance
// as the program does and reports on standard output what happened.
//   "primary"      this process is the instance; it then waits for a later launch
//   "activated"    a later launch asked for the window (the probe then ends), after
//   "token <t>"    when that launch passed an activation token
//   "handed-over"  another instance runs and answered
//   "not-answering"
// With --serve-when-told it claims as the program does, hearing later launches only from the
// moment a line "serve" arrives on its standard input (it then reports "serving").
#include "platform/ConsoleLog.h"
#include "platform/linux/UserPaths.h"
#include "shell/LocalInstanceSocket.h"
#include "shell/SingleInstance.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

using namespace std::chrono_literals;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SingleInstance instance(
        UserPaths::runtimeDir(), [] { return std::make_unique<LocalInstanceSocket>(); });
    const bool serveWhenTold = app.arguments().contains(QStringLiteral("--serve-when-told"));
    switch (instance.claim(
        5s, serveWhenTold ? SingleInstance::Serving::whenAsked : SingleInstance::Serving::atOnce)) {
    case SingleInstance::Claim::handedOver:
        ConsoleLog::line(QStringLiteral("handed-over"));
        return 0;
    case SingleInstance::Claim::notAnswering:
        ConsoleLog::line(QStringLiteral("not-answering"));
        return 2;
    case SingleInstance::Claim::primary:
        break;
    }
    QObject::connect(
        &instance, &SingleInstance::activationRequested, &app, [](const QString &token) {
            if (!token.isEmpty()) {
                ConsoleLog::line(QStringLiteral("token ") + token);
            }
            ConsoleLog::line(QStringLiteral("activated"));
            // Ends after answering, so the test sees the whole hand-over.
            QTimer::singleShot(100, qApp, [] { QCoreApplication::exit(0); });
        });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    input.setEnabled(serveWhenTold);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&instance, &input] {
        char line[16] = {};
        if (::read(STDIN_FILENO, line, sizeof line - 1) <= 0) {
            input.setEnabled(false);
            return;
        }
        if (QByteArray(line).startsWith("serve")) {
            instance.serveLaterLaunches();
            ConsoleLog::line(QStringLiteral("serving"));
        }
    });
    ConsoleLog::line(QStringLiteral("primary"));
    // Never outlives a test that lost track of it.
    QTimer::singleShot(30000, qApp, [] { QCoreApplication::exit(3); });
    return QCoreApplication::exec();
}
