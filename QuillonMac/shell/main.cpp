#include "BuildSettings.h"
#include "platform/linux/UserPaths.h"
#include "shell/QuillonIosApp.h"
#include "shell/SingleInstance.h"
#include "ui/Icons.h"

#include <QApplication>

#include <cstdio>

using namespace std::chrono_literals;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    QApplication::setApplicationVersion(QString::fromUtf8(BuildSettings::shortVersion));
    QApplication::setDesktopFileName(QString::fromUtf8(BuildSettings::applicationId));
    // Closing the window leaves the program running in the tray; it ends by its quit command.
    QApplication::setQuitOnLastWindowClosed(false);

    // One program per user: a later launch brings the running one's window forward and ends.
    SingleInstance instance(UserPaths::runtimeDir());
    switch (instance.claim(5s)) {
    case SingleInstance::Claim::handedOver:
        return 0;
    case SingleInstance::Claim::notAnswering:
        std::fputs("Quillon is already running but does not answer.\n", stderr);
        return 1;
    case SingleInstance::Claim::primary:
        break;
    }

    QApplication::setWindowIcon(Icons::imageIcon(QStringLiteral("AppIcon")));
    QuillonIosApp quillon;
    QObject::connect(&instance, &SingleInstance::activationRequested, &app,
        [&quillon] { quillon.bringForward(); });
    quillon.launch();
    return QApplication::exec();
}
