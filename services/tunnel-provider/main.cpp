#include "TunnelProvider.h"

#include "BuildSettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char *const kDescription
    = "Quillon's tunnel provider. It receives a VPN profile from the program over a local\n"
      "socket, asks the network helper (%1.NetworkHelper on the system bus)\n"
      "for a tunnel device and runs the Xray core on it: `<core> run -config stdin:` with the\n"
      "document on standard input and XRAY_TUN_FD naming the device. The core is the `core`\n"
      "setting of $XDG_CONFIG_HOME/%1/tunnel-provider.ini, otherwise `xray`\n"
      "on the PATH; `mode=development` there runs the stand-in core without helper or device\n"
      "(nothing is routed then). It runs until the program stops it.";

int signalPipe[2] = { -1, -1 };

void onSignal(int /*signal*/)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(
        QString::fromLatin1(BuildSettings::tunnelProviderBundleId));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QString::fromLatin1(kDescription).arg(QString::fromLatin1(BuildSettings::applicationId)));
    parser.addHelpOption();
    const QCommandLineOption socketOption(QStringLiteral("socket"),
        QStringLiteral("The local socket to serve (in a folder private to the user)."),
        QStringLiteral("path"));
    const QCommandLineOption profileOption(QStringLiteral("profile"),
        QStringLiteral("The identifier of the VPN profile this provider serves."),
        QStringLiteral("uuid"));
    parser.addOption(socketOption);
    parser.addOption(profileOption);
    parser.process(app);
    if (!parser.isSet(socketOption) || !parser.isSet(profileOption)) {
        std::fprintf(stderr, "both --socket and --profile are required; see --help\n");
        return 64;
    }

    std::printf("%s: tunnel provider, pid %lld\n", qPrintable(QCoreApplication::applicationName()),
        qlonglong(::getpid()));
    std::fflush(stdout);

    TunnelProvider::Options options;
    options.socketPath = parser.value(socketOption);
    options.profileIdentifier = parser.value(profileOption);
    TunnelProvider provider(options);
    switch (provider.listen()) {
    case TunnelProvider::ListenResult::listening:
        break;
    case TunnelProvider::ListenResult::alreadyServed:
        return 0;
    case TunnelProvider::ListenResult::failed:
        return 1;
    }

    // SIGTERM and SIGINT stop the tunnel cleanly, so that the program hears the end.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &provider, [&provider] {
            char byte = 0;
            [[maybe_unused]] const ssize_t read = ::read(signalPipe[0], &byte, 1);
            provider.stop();
        });
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
    std::signal(SIGPIPE, SIG_IGN);

    QObject::connect(&provider, &TunnelProvider::finished, &app, &QCoreApplication::exit);
    return QCoreApplication::exec();
}
