#include "BuildSettings.h"
#include "platform/linux/FontConfigWarmup.h"
#include "platform/linux/SelectingSecureItemStore.h"
#include "platform/linux/UserPaths.h"
#include "shell/FirstFrame.h"
#include "shell/NetworkParts.h"
#include "shell/PrefetchingSecureItemStore.h"
#include "shell/QuillonIosApp.h"
#include "shell/SingleInstance.h"
#include "ui/Icons.h"

#include <QAccessible>
#include <QApplication>

#include <cstdio>
#include <cstdlib>

using namespace std::chrono_literals;

namespace {

// Ends a launch that leaves the running program to its work. The secure-item reads started at the
// top of main may be waiting for the user at the keyring's unlock prompt and this launch needs
// none of them, so they are not waited for: the process ends now (its helper sees it gone and
// withdraws the prompt), and nothing else of it needs tidying.
[[noreturn]] void leaveAtOnce(int status)
{
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace

int main(int argc, char **argv)
{
    // The dashboard needs the cached activation and the background verification the device id,
    // both from the Secret Service, whose first read (a session with a key exchange) costs more
    // than building the window: it starts now, on another thread, and runs beside the rest.
    const QString keychainService = QString::fromUtf8(BuildSettings::applicationId);
    auto secureItems
        = std::make_unique<PrefetchingSecureItemStore>(SelectingSecureItemStore::standard());
    const QString runtimeDir = UserPaths::runtimeDir();
    // A launch that will hand over to the running program reads nothing (with a locked keyring
    // it would ask the user to unlock it for nothing).
    if (!SingleInstance::anotherInstanceRuns(runtimeDir)) {
        secureItems->prefetch({ { keychainService, QStringLiteral("activation") },
            { keychainService, QStringLiteral("device-id") } });
    }

    QApplication app(argc, argv);
    // The font configuration, which the window's first text needs, loads beside the building of
    // the window. (Beside the application object's construction it slows that more than it
    // gains: both read and map many files at once.)
    FontConfigWarmup fonts;
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    QApplication::setApplicationVersion(QString::fromUtf8(BuildSettings::shortVersion));
    QApplication::setDesktopFileName(QString::fromUtf8(BuildSettings::applicationId));
    // Closing the window leaves the program running in the tray; it ends by its quit command.
    QApplication::setQuitOnLastWindowClosed(false);

    // One program per user: a later launch brings the running one's window forward and ends. It
    // is heard from the first frame on (a launch before that waits for it); the socket comes with
    // the network module, which a launch that hands over loads at once.
    SingleInstance instance(runtimeDir, [] { return NetworkParts::loaded().instanceSocket(); });
    switch (instance.claim(5s, SingleInstance::Serving::whenAsked)) {
    case SingleInstance::Claim::handedOver:
        leaveAtOnce(0);
    case SingleInstance::Claim::notAnswering:
        std::fputs("Quillon is already running but does not answer.\n", stderr);
        leaveAtOnce(1);
    case SingleInstance::Claim::primary:
        break;
    }

    QuillonIosApp quillon(std::move(secureItems));
    QObject::connect(&instance, &SingleInstance::activationRequested, &app,
        [&quillon](const QString &activationToken) { quillon.bringForward(activationToken); });
    quillon.firstFrame().whenPassed(&instance, [&instance] { instance.serveLaterLaunches(); });
    // The window icon is drawn at every size a desktop may ask for; the window shows first.
    quillon.firstFrame().whenPassed(
        &app, [] { QApplication::setWindowIcon(Icons::imageIcon(QStringLiteral("AppIcon"))); });
    // Qt's accessibility bridge starts with the first accessibility event, which would otherwise be
    // one of the window's own in the middle of its show. Started before the show, its calls to the
    // accessibility bus are answered while the window shows and it registers with the bus at the
    // loop's first turn, before the dashboard is built rather than between that and the first
    // frame: the dashboard comes on screen about a millisecond sooner. Without assistive
    // technology it only asks whether accessibility is on.
    QAccessible::isActive();
    quillon.launch();
    // The window's first text is laid out on the loop's first turn.
    fonts.wait();
    return QApplication::exec();
}
