// A stand-in for the program's launch in the single-instance test: it claims the user's instance
// as the program does and reports on standard output what happened.
//   "primary"      this process is the instance; it then waits for a later launch
//   "activated"    a later launch asked for the window (the probe then ends), after
//   "token <t>"    when that launch passed an activation token
//   "handed-over"  another instance runs and answered
//   "not-answering"
#include "platform/ConsoleLog.h"
#include "platform/linux/UserPaths.h"
#include "shell/SingleInstance.h"

#include <QCoreApplication>
#include <QTimer>

using namespace std::chrono_literals;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SingleInstance instance(UserPaths::runtimeDir());
    switch (instance.claim(5s)) {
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
    ConsoleLog::line(QStringLiteral("primary"));
    // Never outlives a test that lost track of it.
    QTimer::singleShot(30000, qApp, [] { QCoreApplication::exit(3); });
    return QCoreApplication::exec();
}
