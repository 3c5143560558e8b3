// Memory over many connect and disconnect cycles: the connection controller with the real VPN
// preferences file and the real provider connection, against the tunnel provider (development
// mode, with the stand-in core) and a loopback listener standing in for the VPN server. No screen
// is involved.
//
// Each cycle starts the tunnel, waits for "connected", stops it and waits until the provider has
// left the server. The resident memory is read after the warm-up cycles and after the last one,
// both times once the controller's delayed status checks of the cycles before (the last runs 15 s
// after its start) have ended, so that the two figures hold the same kind of state.
//
// Usage: quillon_bench_cycles [--cycles N] [--warmup N] [--provider-dir DIR] [--core PATH]
// Prints "BENCH warmup_rss_kb=N", "BENCH final_rss_kb=N" and "BENCH growth_kb=N" on standard output
// (among the controller's own "VPN ..." lines).

#include "../micro/BenchData.h"
#include "BuildSettings.h"
#include "platform/linux/FileAnalyticsLogger.h"
#include "platform/linux/FileCrashReporter.h"
#include "platform/linux/FileVpnPreferences.h"
#include "platform/linux/ProviderVpnConnection.h"
#include "platform/linux/QtClock.h"
#include "tunnel/DashboardViewModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

#include <sys/stat.h>

namespace {

qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

void report(const char *name, qint64 value)
{
    std::printf("BENCH %s=%lld\n", name, static_cast<long long>(value));
    std::fflush(stdout);
}

// Runs the event loop until `done` holds or `timeoutMs` passed.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

void idle(int ms)
{
    waitFor([] { return false; }, ms);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int cycles = 1000;
    int warmup = 10;
#ifdef QUILLON_TUNNEL_PROVIDER_DIR
    QString providerDir = QStringLiteral(QUILLON_TUNNEL_PROVIDER_DIR);
#else
    QString providerDir = QCoreApplication::applicationDirPath();
#endif
#ifdef QUILLON_STAND_IN_CORE_PATH
    QString core = QStringLiteral(QUILLON_STAND_IN_CORE_PATH);
#else
    QString core = QCoreApplication::applicationDirPath()
        + QStringLiteral("/../tools/stand-in-core/quillon-stand-in-core");
#endif
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--cycles")) {
            cycles = args[i + 1].toInt();
        } else if (args[i] == QLatin1String("--warmup")) {
            warmup = args[i + 1].toInt();
        } else if (args[i] == QLatin1String("--provider-dir")) {
            providerDir = args[i + 1];
        } else if (args[i] == QLatin1String("--core")) {
            core = args[i + 1];
        }
    }
    if (cycles < warmup || warmup < 1) {
        std::fputs("--cycles must be at least --warmup, which must be at least 1\n", stderr);
        return 2;
    }

    QTemporaryDir root;
    if (!root.isValid()) {
        std::fputs("no temporary folder\n", stderr);
        return 1;
    }
    const QString runtime = root.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    // The provider runs in development mode with the stand-in core: no helper, no device.
    const QString providerConfig = root.filePath(QStringLiteral("config/com.brivane.quillon"));
    QDir().mkpath(providerConfig);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("config"))));
    {
        QFile settings(providerConfig + QStringLiteral("/tunnel-provider.ini"));
        if (!settings.open(QIODevice::WriteOnly)) {
            std::fputs("cannot write the provider's settings\n", stderr);
            return 1;
        }
        settings.write(QStringLiteral("mode=development\ncore=%1\n").arg(core).toUtf8());
    }

    // The VPN server: accepts the provider's connection and holds it until the provider leaves.
    QTcpServer vpnServer;
    int openConnections = 0;
    if (!vpnServer.listen(QHostAddress::LocalHost)) {
        std::fputs("cannot listen on 127.0.0.1\n", stderr);
        return 1;
    }
    QObject::connect(&vpnServer, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = vpnServer.nextPendingConnection()) {
            ++openConnections;
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [&, socket] {
                --openConnections;
                socket->deleteLater();
            });
        }
    });

    TunnelProviderSetup setup = TunnelProviderSetup::standard();
    setup.providerDirs = { providerDir };
    if (setup.locateProvider(QString::fromUtf8(BuildSettings::tunnelProviderBundleId)).isEmpty()) {
        std::fprintf(stderr, "no tunnel provider in %s\n", qPrintable(providerDir));
        return 1;
    }

    QtClock clock;
    FileAnalyticsLogger analytics(root.filePath(QStringLiteral("analytics.jsonl")), clock);
    FileCrashReporter crashReporter(
        root.filePath(QStringLiteral("crash-reports.jsonl")), QStringLiteral("bench"), clock);
    FileVpnPreferences preferences(
        root.filePath(QStringLiteral("vpn-profiles.json")), ProviderVpnConnection::factory(setup));
    DashboardViewModel controller(
        preferences, Telemetry { analytics, clock }, crashReporter, clock);

    // A server shaped like the backend's, pointed at the loopback listener.
    VpnServer server = benchdata::server(1);
    server.id = QStringLiteral("bench-1");
    server.name = QStringLiteral("Loopback");
    server.address = QStringLiteral("127.0.0.1");
    server.port = vpnServer.serverPort();
    const DeviceActivation activation { benchdata::activation().vpnUserId, server.id };

    controller.prepare();
    idle(200);

    // Long enough for the last delayed status check (15 s after a start) to have run.
    constexpr int kSettleMs = 16000;
    qint64 warmupRss = 0;
    qint64 cyclingMs = 0; // time spent in the cycles themselves
    QElapsedTimer elapsed;
    elapsed.start();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        controller.startConnection(server, activation);
        if (!waitFor(
                [&] { return controller.vpnStatus() == VpnConnectionStatus::connected; }, 15000)) {
            std::fprintf(stderr, "cycle %d: the tunnel did not connect\n", cycle);
            return 1;
        }
        controller.stopConnection();
        if (!waitFor([&] { return openConnections == 0; }, 15000)) {
            std::fprintf(stderr, "cycle %d: the provider did not leave the server\n", cycle);
            return 1;
        }
        if (cycle == warmup) {
            cyclingMs += elapsed.elapsed();
            idle(kSettleMs);
            warmupRss = residentKb();
            report("warmup_cycles", warmup);
            report("warmup_rss_kb", warmupRss);
            elapsed.restart();
        }
    }
    cyclingMs += warmup < cycles ? elapsed.elapsed() : 0;
    report("cycle_ms", cyclingMs / cycles);
    idle(kSettleMs);
    const qint64 finalRss = residentKb();
    report("cycles", cycles);
    report("final_rss_kb", finalRss);
    report("growth_kb", finalRss - warmupRss);
    return 0;
}
