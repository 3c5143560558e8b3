// The real connection and the tunnel provider process, end to end over loopback. The provider runs
// in development mode with the stand-in core (tools/stand-in-core): no helper, no device.

#include "QtPrinters.h"
#include "fakes/FakeClock.h"
#include "fakes/RecordingAnalyticsLogger.h"
#include "fakes/RecordingCrashReporter.h"
#include "platform/VpnConnection.h"
#include "platform/VpnErrors.h"
#include "platform/linux/FileVpnPreferences.h"
#include "platform/linux/ProviderVpnConnection.h"
#include "support/ConsoleCapture.h"
#include "support/RunTask.h"
#include "support/TestServers.h"
#include "tunnel/DashboardViewModel.h"
#include "tunnel/XrayConfigurationBuilder.h"

#include "TunnelProvider.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Real processes and sockets: generous limits that only guard against a hang.
constexpr int kWatchdogMs = 15000;

const QString kUserId = QStringLiteral("5e0c4f2a-9b7d-4c1e-8f3a-6d2b1a0c9e8f");
const QString kPublicKey = QStringLiteral("pUbLiCkEy-Only-In-The-Document");

VpnServer serverAt(const QString &address, quint16 port)
{
    VpnServer server = test::server(QStringLiteral("local-1"), QStringLiteral("Loopback"), address);
    server.port = port;
    server.publicKey = kPublicKey;
    return server;
}

const DeviceActivation kActivation { kUserId, QStringLiteral("local-1") };

QString documentFor(const VpnServer &server)
{
    return XrayConfigurationBuilder::build(server, kActivation).value();
}

mode_t modeOf(const QString &path)
{
    struct stat info { };
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// Every status a connection announced, read when the announcement arrived.
struct StatusLog {
    explicit StatusLog(VpnConnection *connection)
        : m_connection(QObject::connect(connection, &VpnConnection::statusDidChange,
            [this, connection] { statuses.append(connection->status()); }))
    { }
    ~StatusLog() { QObject::disconnect(m_connection); }
    StatusLog(const StatusLog &) = delete;
    StatusLog &operator=(const StatusLog &) = delete;
    QList<int> statuses;

private:
    QMetaObject::Connection m_connection;
};

std::optional<PlatformError> lastDisconnectError(VpnConnection *connection)
{
    return test::runTask(connection->fetchLastDisconnectError()).value_or(std::nullopt);
}

} // namespace

class TunnelProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        const QString runtime = root.path() + "/run";
        ASSERT_TRUE(QDir().mkpath(runtime));
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        m_savedRuntimeDir = qgetenv("XDG_RUNTIME_DIR");
        m_savedConfigHome = qgetenv("XDG_CONFIG_HOME");
        m_savedSystemBus = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.path() + "/config"));
        writeProviderSettings({ QStringLiteral("mode=development"),
            QStringLiteral("core=") + QStringLiteral(QUILLON_STAND_IN_CORE_PATH) });

        setup = TunnelProviderSetup::standard();
        setup.providerDirs
            = { QFileInfo(QStringLiteral(QUILLON_TUNNEL_PROVIDER_PATH)).absolutePath() };

        ASSERT_TRUE(vpnServer.listen(QHostAddress::LocalHost));
        QObject::connect(&vpnServer, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = vpnServer.nextPendingConnection()) {
                accepted.append(socket);
            }
        });
    }

    void TearDown() override
    {
        // A provider left running by a failed test is stopped (and would end by itself once its
        // socket folder goes away with the temporary directory).
        for (const auto &profile : std::as_const(started)) {
            VpnConnection *connection = profile->connection();
            if (connection->status() != VpnRawStatus::disconnected) {
                connection->stopTunnel();
                test::spinUntil(
                    [&] { return connection->status() == VpnRawStatus::disconnected; }, 5000);
            }
        }
        started.clear();
        test::drainEvents();
        qputenv("XDG_RUNTIME_DIR", m_savedRuntimeDir);
        qputenv("XDG_CONFIG_HOME", m_savedConfigHome);
        if (m_savedSystemBus.isNull()) {
            qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        } else {
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_savedSystemBus);
        }
    }

    // The provider's own settings file (read by the provider at each start).
    void writeProviderSettings(const QStringList &lines)
    {
        const QString folder = root.path() + "/config/com.brivane.quillon";
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + "/tunnel-provider.ini");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(lines.join('\n').toUtf8() + '\n');
    }

    // An executable script of the test's own under the temporary folder (a core, or a stand-in
    // for the provider), at `name`.
    QString writeScript(const QString &name, const QByteArray &script)
    {
        const QString path = root.path() + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script);
        file.close();
        file.setPermissions(
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    // The saved profile connected through a core that, asked to stop, holds its provider in the
    // stopping state until `release` exists; null when it did not connect.
    std::shared_ptr<VpnProfile> connectWithSlowToStopCore(const QString &release)
    {
        const QString core = writeScript(QStringLiteral("slow-to-stop-core"),
            QByteArray(R"(#!/usr/bin/python3
import os, signal, sys, time
def stop(*_):
    while not os.path.exists(")")
                + QFile::encodeName(release) + R"("):
        time.sleep(0.01)
    sys.exit(0)
signal.signal(signal.SIGTERM, stop)
print("core started", flush=True)
while True:
    time.sleep(1)
)");
        writeProviderSettings(
            { QStringLiteral("mode=development"), QStringLiteral("core=") + core });
        m_slowStopPreferences = preferencesFor(setup);
        const auto profile = loopbackProfile(*m_slowStopPreferences);
        return waitForStatus(start(profile), VpnRawStatus::connected) ? profile : nullptr;
    }

    // An empty file: the go-ahead a waiting script polls for.
    void createFile(const QString &path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // The one saved profile that a fresh load of `preferences` finds (its connection attached to
    // whatever provider serves it), or null.
    std::shared_ptr<VpnProfile> loadedProfile(FileVpnPreferences &preferences)
    {
        const auto loaded = test::runTask(preferences.loadAll());
        if (!loaded || !loaded->ok()) {
            ADD_FAILURE() << "the saved profiles could not be loaded";
            return nullptr;
        }
        EXPECT_EQ(loaded->value().size(), 1);
        return loaded->value().size() == 1 ? loaded->value().first() : nullptr;
    }

    std::shared_ptr<VpnProfile> loopbackProfile(FileVpnPreferences &preferences)
    {
        return savedProfile(preferences,
            documentFor(serverAt(QStringLiteral("127.0.0.1"), vpnServer.serverPort())));
    }

    std::unique_ptr<FileVpnPreferences> preferencesFor(const TunnelProviderSetup &providerSetup)
    {
        return std::make_unique<FileVpnPreferences>(
            profilesPath, ProviderVpnConnection::factory(providerSetup));
    }

    // A saved profile of the program's own kind for the document.
    std::shared_ptr<VpnProfile> savedProfile(
        FileVpnPreferences &preferences, const QString &document)
    {
        std::shared_ptr<VpnProfile> profile = preferences.createProfile();
        TunnelProviderProtocol protocol;
        protocol.providerBundleIdentifier = QStringLiteral("com.brivane.quillon.VPNService");
        protocol.serverAddress = QStringLiteral("Loopback");
        protocol.providerConfiguration = { { QStringLiteral("xrayConfigJSON"), document },
            { QStringLiteral("serverAddress"), QStringLiteral("127.0.0.1") } };
        profile->protocolConfiguration = protocol;
        profile->localizedDescription = QStringLiteral("Brivane");
        profile->isEnabled = true;
        EXPECT_FALSE(test::runTask(preferences.save(profile)).value_or(std::nullopt));
        return profile;
    }

    bool waitForStatus(VpnConnection *connection, int status)
    {
        return test::spinUntil([&] { return connection->status() == status; }, kWatchdogMs);
    }

    VpnConnection *start(const std::shared_ptr<VpnProfile> &profile)
    {
        started.append(profile);
        EXPECT_FALSE(profile->connection()->startTunnel());
        return profile->connection();
    }

    QString providerLog(const std::shared_ptr<VpnProfile> &profile) const
    {
        QFile file(setup.logPath(profile->identifier->toLower()));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    void dropVpnServer()
    {
        vpnServer.close();
        for (QTcpSocket *socket : std::as_const(accepted)) {
            socket->abort();
        }
    }

    QTemporaryDir root;
    QString profilesPath = root.path() + "/config/com.brivane.quillon/vpn-profiles.json";
    TunnelProviderSetup setup;
    QTcpServer vpnServer;
    QList<QTcpSocket *> accepted;
    QList<std::shared_ptr<VpnProfile>> started;

private:
    std::unique_ptr<FileVpnPreferences> m_slowStopPreferences;
    QByteArray m_savedRuntimeDir;
    QByteArray m_savedConfigHome;
    QByteArray m_savedSystemBus;
};

// The provider in this process: it goes (a stop, the end of its program) while a client is still
// connected. Its sockets close as it goes; nothing may reach what is already gone (the sanitizer
// build sees it).
TEST(TunnelProviderObject, GoesWithItsClientsStillConnected)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QFile::setPermissions(
        dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    TunnelProvider::Options options;
    options.socketPath = dir.filePath(QStringLiteral("provider.sock"));
    options.profileIdentifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
    options.settings = [] { return ProviderSettings {}; };
    auto provider = std::make_unique<TunnelProvider>(options);
    ASSERT_EQ(provider->listen(), TunnelProvider::ListenResult::listening);

    QLocalSocket clients[2];
    for (QLocalSocket &client : clients) {
        client.connectToServer(options.socketPath);
        ASSERT_TRUE(client.waitForConnected(kWatchdogMs));
    }
    // Each client is greeted with the status once the provider has taken it.
    for (QLocalSocket &client : clients) {
        QElapsedTimer waited;
        waited.start();
        while (client.bytesAvailable() == 0 && waited.elapsed() < kWatchdogMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            client.waitForReadyRead(10);
        }
        ASSERT_GT(client.bytesAvailable(), 0);
    }

    provider.reset();
    for (QLocalSocket &client : clients) {
        EXPECT_TRUE(client.state() == QLocalSocket::UnconnectedState
            || client.waitForDisconnected(kWatchdogMs));
    }
}

TEST_F(TunnelProviderTest, TheTunnelConnectsOutlivesItsProgramAndEndsWhenTheServerIsGone)
{
    auto preferences = preferencesFor(setup);
    const auto profile = savedProfile(
        *preferences, documentFor(serverAt(QStringLiteral("127.0.0.1"), vpnServer.serverPort())));
    VpnConnection *connection = start(profile);
    EXPECT_EQ(connection->status(), VpnRawStatus::connecting);

    ASSERT_TRUE(waitForStatus(connection, VpnRawStatus::connected));
    EXPECT_TRUE(test::spinUntil([&] { return !accepted.isEmpty(); }, kWatchdogMs));
    const QString socketPath = setup.socketPath(profile->identifier->toLower());
    EXPECT_EQ(modeOf(setup.runtimeDir), mode_t(0700));
    EXPECT_TRUE(QFileInfo(socketPath).exists());

    // A later run of the program finds the tunnel and its status, and hears its changes.
    auto nextRun = preferencesFor(setup);
    const auto foundProfile = loadedProfile(*nextRun);
    ASSERT_TRUE(foundProfile);
    VpnConnection *found = foundProfile->connection();
    EXPECT_EQ(found->status(), VpnRawStatus::connected);
    StatusLog foundLog(found);
    // ... and so does that run's connection controller.
    auto controllerRun = preferencesFor(setup);
    FakeClock clock;
    RecordingAnalyticsLogger analytics;
    RecordingCrashReporter crashes;
    DashboardViewModel viewModel(*controllerRun, Telemetry { analytics, clock }, crashes, clock);
    viewModel.prepare();
    EXPECT_TRUE(test::spinUntil(
        [&] { return viewModel.vpnStatus() == VpnConnectionStatus::connected; }, kWatchdogMs));

    dropVpnServer();
    ASSERT_TRUE(waitForStatus(found, VpnRawStatus::disconnected))
        << qPrintable(providerLog(profile));
    EXPECT_TRUE(foundLog.statuses.contains(VpnRawStatus::reasserting));
    EXPECT_EQ(foundLog.statuses.last(), VpnRawStatus::disconnected);
    ASSERT_TRUE(waitForStatus(connection, VpnRawStatus::disconnected));
    EXPECT_TRUE(test::spinUntil(
        [&] { return viewModel.vpnStatus() == VpnConnectionStatus::disconnected; }, kWatchdogMs));
    for (VpnConnection *each : { connection, found }) {
        const auto error = lastDisconnectError(each);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, "NEVPNConnectionErrorDomain");
        EXPECT_EQ(error->code, 16);
    }

    // The provider ends with the tunnel, says that development mode routes nothing, and never
    // shows the profile; nor does the core's output, which goes to the same log.
    EXPECT_TRUE(test::spinUntil([&] { return !QFileInfo::exists(socketPath); }, kWatchdogMs));
    const QString log = providerLog(profile);
    EXPECT_TRUE(log.contains(QStringLiteral("development mode: no device, nothing is routed")))
        << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("core: "))) << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("re-dialing"))) << qPrintable(log);
    EXPECT_FALSE(log.contains(kUserId));
    EXPECT_FALSE(log.contains(kPublicKey));
    EXPECT_FALSE(log.contains(QStringLiteral("vnext")));
}

// A failure while the core still runs (here it never says it started) stops the core first, and
// the tunnel then ends with that failure as its reason, not as if it had been stopped.
TEST_F(TunnelProviderTest, AFailureWhileTheCoreRunsIsTheReasonTheTunnelEnds)
{
    const QString core = writeScript(QStringLiteral("silent-core"), "#!/bin/sh\nexec sleep 30\n");
    TunnelProvider::Options options;
    options.socketPath = root.path() + "/run/in-process.sock";
    options.profileIdentifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
    options.settings = [core] {
        ProviderSettings settings;
        settings.core = core;
        settings.development = true;
        return settings;
    };
    options.coreStartTimeout = std::chrono::milliseconds(200);
    options.coreStopTimeout = std::chrono::milliseconds(200);
    TunnelProvider provider(options);
    ASSERT_EQ(provider.listen(), TunnelProvider::ListenResult::listening);

    QLocalSocket client;
    client.connectToServer(options.socketPath);
    ASSERT_TRUE(client.waitForConnected(kWatchdogMs));
    TunnelProviderMessages::ProviderProfile profile;
    profile.identifier = options.profileIdentifier;
    profile.providerBundleIdentifier = QStringLiteral("com.brivane.quillon.VPNService");
    profile.serverAddress = QStringLiteral("127.0.0.1");
    profile.providerConfiguration = { { QStringLiteral("xrayConfigJSON"),
        documentFor(serverAt(QStringLiteral("127.0.0.1"), vpnServer.serverPort())) } };
    client.write(TunnelProviderMessages::startMessage(profile));

    TunnelProviderMessages::Reader reader;
    std::optional<TunnelProviderMessages::Message> ended;
    bool wasConnecting = false;
    test::spinUntil(
        [&] {
            const auto messages = reader.append(client.readAll());
            for (const auto &message :
                messages.value_or(QList<TunnelProviderMessages::Message> {})) {
                wasConnecting = wasConnecting || message.status == VpnRawStatus::connecting;
                if (wasConnecting && message.status == VpnRawStatus::disconnected) {
                    ended = message;
                }
            }
            return ended.has_value();
        },
        kWatchdogMs);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(ended->error);
    EXPECT_EQ(ended->error->code, 12);
    EXPECT_TRUE(
        ended->error->localizedDescription.contains(QStringLiteral("did not start in time")))
        << qPrintable(ended->error->localizedDescription);
}

TEST_F(TunnelProviderTest, AStopEndsTheTunnelWithoutAnError)
{
    auto preferences = preferencesFor(setup);
    const auto profile = savedProfile(
        *preferences, documentFor(serverAt(QStringLiteral("127.0.0.1"), vpnServer.serverPort())));
    VpnConnection *connection = start(profile);
    ASSERT_TRUE(waitForStatus(connection, VpnRawStatus::connected));

    connection->stopTunnel();
    ASSERT_TRUE(waitForStatus(connection, VpnRawStatus::disconnected));
    EXPECT_FALSE(lastDisconnectError(connection));
    EXPECT_TRUE(test::spinUntil(
        [&] { return !QFileInfo::exists(setup.socketPath(profile->identifier->toLower())); },
        kWatchdogMs));

    // Started again, a fresh provider serves it.
    connection = start(profile);
    EXPECT_TRUE(waitForStatus(connection, VpnRawStatus::connected));
}

class TunnelProviderSharingTest : public TunnelProviderTest {
protected:
    // Starts the profile through one object with a provider that opens its socket only once the
    // test lets it (releaseProvider()), and loads the profile again meanwhile: `early` is the
    // connection of that second object, which looked while the provider was not up yet.
    void startThenLookDuringTheLaunch(const std::function<void()> &beforeLooking = {})
    {
        ASSERT_TRUE(QDir().mkpath(root.path() + "/providers"));
        const QString wrapper = writeScript(
            QStringLiteral("providers/com.brivane.quillon.VPNService"),
            "#!/bin/sh\nwhile [ ! -e '" + QFile::encodeName(m_release)
                + "' ]; do sleep 0.01; done\nexec '"
                + QFile::encodeName(QStringLiteral(QUILLON_TUNNEL_PROVIDER_PATH)) + "' \"$@\"\n");
        held = setup;
        held.providerDirs = { QFileInfo(wrapper).absolutePath() };
        m_preferences = preferencesFor(held);
        profile = loopbackProfile(*m_preferences);
        connection = start(profile);
        if (beforeLooking) {
            beforeLooking();
        }
        m_otherPreferences = preferencesFor(held);
        m_earlyProfile = loadedProfile(*m_otherPreferences);
        ASSERT_TRUE(m_earlyProfile);
        early = m_earlyProfile->connection();
    }
    void releaseProvider() { createFile(m_release); }

    TunnelProviderSetup held;
    std::shared_ptr<VpnProfile> profile;
    VpnConnection *connection = nullptr;
    VpnConnection *early = nullptr;

private:
    QString m_release = root.path() + "/release-provider";
    std::unique_ptr<FileVpnPreferences> m_preferences;
    std::unique_ptr<FileVpnPreferences> m_otherPreferences;
    std::shared_ptr<VpnProfile> m_earlyProfile;
};

TEST_F(TunnelProviderSharingTest, TheObjectsOfOneProfileShareItsTunnel)
{
    startThenLookDuringTheLaunch();
    // The object that looked while the launched provider was not up yet shows the start under
    // way, not a tunnel that is down.
    StatusLog earlyLog(early);
    EXPECT_EQ(early->status(), VpnRawStatus::connecting);

    // Once the provider serves the profile, that object follows its tunnel too.
    releaseProvider();
    ASSERT_TRUE(waitForStatus(connection, VpnRawStatus::connected));
    EXPECT_TRUE(waitForStatus(early, VpnRawStatus::connected));
    EXPECT_FALSE(earlyLog.statuses.contains(VpnRawStatus::disconnected));

    // An object that follows nothing stops it all the same, and never shows it running.
    ProviderVpnConnection bystander(*profile, held);
    StatusLog bystanderLog(&bystander);
    bystander.stopTunnel();
    EXPECT_TRUE(waitForStatus(connection, VpnRawStatus::disconnected));
    EXPECT_TRUE(waitForStatus(early, VpnRawStatus::disconnected));
    EXPECT_TRUE(waitForStatus(&bystander, VpnRawStatus::disconnected));
    EXPECT_FALSE(bystanderLog.statuses.contains(VpnRawStatus::connected));
    EXPECT_FALSE(lastDisconnectError(connection));
}

TEST_F(TunnelProviderSharingTest, AStopThroughAnObjectThatLookedDuringTheLaunchReachesTheTunnel)
{
    startThenLookDuringTheLaunch();
    // The user's stop goes through the object that looked last, before the provider is up.
    early->stopTunnel();
    releaseProvider();

    EXPECT_TRUE(waitForStatus(early, VpnRawStatus::disconnected));
    EXPECT_TRUE(waitForStatus(connection, VpnRawStatus::disconnected));
    EXPECT_TRUE(test::spinUntil(
        [&] { return !QFileInfo::exists(setup.socketPath(profile->identifier->toLower())); },
        kWatchdogMs));
}

TEST_F(TunnelProviderSharingTest, AnObjectThatLooksAfterAStopDuringTheLaunchCarriesTheStop)
{
    // The stop went through the launching object, which the program may let go once another
    // object has become the one it follows.
    startThenLookDuringTheLaunch([this] { connection->stopTunnel(); });
    EXPECT_EQ(early->status(), VpnRawStatus::disconnecting);
    releaseProvider();

    EXPECT_TRUE(waitForStatus(early, VpnRawStatus::disconnected));
    EXPECT_TRUE(test::spinUntil(
        [&] { return !QFileInfo::exists(setup.socketPath(profile->identifier->toLower())); },
        kWatchdogMs));
}

TEST_F(TunnelProviderTest, AStopThatFoundNothingLeavesALaterTunnelAlone)
{
    setup.stopTimeout = std::chrono::milliseconds(3000);
    auto preferences = preferencesFor(setup);
    const auto profile = loopbackProfile(*preferences);
    ProviderVpnConnection bystander(*profile, setup);
    QElapsedTimer sinceStop;
    sinceStop.start();
    bystander.stopTunnel(); // nothing serves the profile: there is nothing to stop
    EXPECT_TRUE(waitForStatus(&bystander, VpnRawStatus::disconnected));

    VpnConnection *connection = start(profile);
    ASSERT_TRUE(waitForStatus(connection, VpnRawStatus::connected));
    ASSERT_TRUE(waitForStatus(&bystander, VpnRawStatus::connected));
    ASSERT_LT(sinceStop.elapsed(), 3000) << "connected too late to see the stop's time limit pass";
    // Past the stop's time limit, the bystander still follows the running tunnel.
    test::spinUntil([&] { return sinceStop.elapsed() > 3500; }, kWatchdogMs);
    EXPECT_EQ(bystander.status(), VpnRawStatus::connected);
    EXPECT_EQ(connection->status(), VpnRawStatus::connected);
}

// A start while the tunnel winds down: at once after the stop, or once the connection has heard
// the provider say so.
struct RestartRow {
    const char *name;
    bool afterDisconnecting;
};

class TunnelProviderRestartTest : public TunnelProviderTest,
                                  public ::testing::WithParamInterface<RestartRow> { };

TEST_P(TunnelProviderRestartTest, AStartWhileTheTunnelWindsDownConnectsOnceTheOldProviderHasEnded)
{
    // The core holds the old provider in its stopping state until the test lets it go.
    const QString release = root.path() + "/release";
    const auto profile = connectWithSlowToStopCore(release);
    ASSERT_TRUE(profile);
    VpnConnection *connection = profile->connection();

    StatusLog log(connection);
    connection->stopTunnel();
    if (GetParam().afterDisconnecting) {
        ASSERT_TRUE(waitForStatus(connection, VpnRawStatus::disconnecting));
    }
    EXPECT_FALSE(connection->startTunnel());
    EXPECT_EQ(connection->status(), VpnRawStatus::connecting);
    ASSERT_TRUE(test::spinUntil(
        [&] { return providerLog(profile).contains(QStringLiteral("status 5 (")); }, kWatchdogMs));
    EXPECT_EQ(connection->status(), VpnRawStatus::connecting);

    createFile(release);
    ASSERT_TRUE(waitForStatus(connection, VpnRawStatus::connected));
    EXPECT_FALSE(log.statuses.contains(VpnRawStatus::disconnected));
    EXPECT_FALSE(lastDisconnectError(connection));
    EXPECT_EQ(providerLog(profile).count(QStringLiteral("core: core started")), 2);
}

INSTANTIATE_TEST_SUITE_P(Restart, TunnelProviderRestartTest,
    ::testing::Values(RestartRow { "AtOnce", false }, RestartRow { "AfterDisconnecting", true }),
    [](const auto &info) { return std::string(info.param.name); });

// The program stops through one object and starts through a fresh one: the start that waits for
// the old provider's end is bounded by its own time limit, not the stopping object's.
TEST_F(TunnelProviderTest, AStartWaitingForAnotherObjectsProviderToEndIsBounded)
{
    const QString release = root.path() + "/release";
    const auto profile = connectWithSlowToStopCore(release);
    ASSERT_TRUE(profile);
    VpnConnection *connection = profile->connection();
    connection->stopTunnel();

    TunnelProviderSetup impatient = setup;
    impatient.stopTimeout = std::chrono::milliseconds(300);
    auto other = preferencesFor(impatient);
    const auto laterProfile = loadedProfile(*other);
    ASSERT_TRUE(laterProfile);
    VpnConnection *later = laterProfile->connection();
    ASSERT_TRUE(waitForStatus(later, VpnRawStatus::disconnecting));
    EXPECT_FALSE(later->startTunnel());
    EXPECT_EQ(later->status(), VpnRawStatus::connecting);

    ASSERT_TRUE(waitForStatus(later, VpnRawStatus::disconnected));
    const auto error = lastDisconnectError(later);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 12);
    EXPECT_TRUE(error->localizedDescription.contains(QStringLiteral("did not stop in time")))
        << qPrintable(error->localizedDescription);
    createFile(release);
    EXPECT_TRUE(waitForStatus(connection, VpnRawStatus::disconnected));
}

struct ProviderFailureRow {
    const char *name;
    // The document for the VPN server listening on the port.
    std::function<QString(quint16 port)> document;
    int code;
};

class TunnelProviderFailureTest : public TunnelProviderTest,
                                  public ::testing::WithParamInterface<ProviderFailureRow> { };

TEST_P(TunnelProviderFailureTest, AStartThatCannotConnectEndsWithTheReason)
{
    auto preferences = preferencesFor(setup);
    const auto profile = savedProfile(*preferences, GetParam().document(vpnServer.serverPort()));
    VpnConnection *connection = start(profile);

    ASSERT_TRUE(waitForStatus(connection, VpnRawStatus::disconnected));
    const auto error = lastDisconnectError(connection);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "NEVPNConnectionErrorDomain");
    EXPECT_EQ(error->code, GetParam().code);
    EXPECT_FALSE(providerLog(profile).contains(kUserId));
}

INSTANTIATE_TEST_SUITE_P(Reasons, TunnelProviderFailureTest,
    ::testing::Values(ProviderFailureRow { "DocumentWithoutTunInbound",
                          [](quint16 port) {
                              QJsonObject document = QJsonDocument::fromJson(
                                  documentFor(serverAt(QStringLiteral("127.0.0.1"), port)).toUtf8())
                                                         .object();
                              document.insert(QStringLiteral("inbounds"), QJsonArray());
                              return QString::fromUtf8(QJsonDocument(document).toJson());
                          },
                          4 },
        ProviderFailureRow { "DocumentWithoutUserId",
            [](quint16 port) {
                return documentFor(serverAt(QStringLiteral("127.0.0.1"), port))
                    .replace(kUserId, QString());
            },
            4 },
        ProviderFailureRow { "UnresolvableName",
            [](quint16 port) {
                return documentFor(serverAt(QStringLiteral("quillon-test.invalid"), port));
            },
            5 },
        ProviderFailureRow { "NobodyListening",
            [](quint16) {
                QTcpServer closed;
                closed.listen(QHostAddress::LocalHost);
                const quint16 port = closed.serverPort();
                closed.close();
                return documentFor(serverAt(QStringLiteral("127.0.0.1"), port));
            },
            6 }),
    [](const auto &info) { return std::string(info.param.name); });

// A provider that answers a start with garbage, a status outside the protocol, or nothing.
struct MisbehaviourRow {
    const char *name;
    QByteArray reply;
};

class MisbehavingProviderTest : public TunnelProviderTest,
                                public ::testing::WithParamInterface<MisbehaviourRow> { };

TEST_P(MisbehavingProviderTest, TheTunnelEndsInsteadOfConnectingForever)
{
    setup.startTimeout = std::chrono::milliseconds(300);
    auto preferences = preferencesFor(setup);
    const auto profile = savedProfile(
        *preferences, documentFor(serverAt(QStringLiteral("127.0.0.1"), vpnServer.serverPort())));

    // The impostor holds the provider's socket, so the launched provider leaves it alone.
    ASSERT_TRUE(QDir().mkpath(setup.runtimeDir));
    QLocalServer impostor;
    impostor.setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(impostor.listen(setup.socketPath(profile->identifier->toLower())));
    const QByteArray reply = GetParam().reply;
    QObject::connect(&impostor, &QLocalServer::newConnection, [&] {
        while (QLocalSocket *client = impostor.nextPendingConnection()) {
            QObject::connect(client, &QLocalSocket::readyRead, client, [client, reply] {
                if (client->readAll().contains("\"start\"") && !reply.isEmpty()) {
                    client->write(reply);
                }
            });
        }
    });

    VpnConnection *connection = start(profile);
    ASSERT_TRUE(waitForStatus(connection, VpnRawStatus::disconnected));
    const auto error = lastDisconnectError(connection);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "NEVPNConnectionErrorDomain");
    EXPECT_EQ(error->code, 12);
}

INSTANTIATE_TEST_SUITE_P(Replies, MisbehavingProviderTest,
    ::testing::Values(MisbehaviourRow { "Garbage", "this is not a message\n" },
        MisbehaviourRow { "UnknownStatus", "{\"type\":\"status\",\"status\":42}\n" },
        MisbehaviourRow { "Silence", "" }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TunnelProviderTest, AMissingProviderLeadsTheControllerToRemoveTheStaleProfile)
{
    QTemporaryDir noProviders;
    TunnelProviderSetup withoutProvider = setup;
    withoutProvider.providerDirs = { noProviders.path() };
    auto preferences = preferencesFor(withoutProvider);
    FakeClock clock;
    RecordingAnalyticsLogger analytics;
    RecordingCrashReporter crashes;
    ConsoleCapture console;
    DashboardViewModel viewModel(*preferences, Telemetry { analytics, clock }, crashes, clock);

    viewModel.startConnection(
        serverAt(QStringLiteral("127.0.0.1"), vpnServer.serverPort()), kActivation);

    ASSERT_TRUE(test::spinUntil(
        [&] {
            return !console
                        .linesStartingWith(QStringLiteral("VPN stale manager removed after "
                                                          "provider missing error."))
                        .isEmpty();
        },
        kWatchdogMs));
    EXPECT_EQ(viewModel.vpnStatus(), VpnConnectionStatus::disconnected);
    ASSERT_FALSE(crashes.errors.isEmpty());
    EXPECT_EQ(crashes.errors.first().domain, "NEVPNConnectionErrorDomain");
    EXPECT_EQ(crashes.errors.first().code, 14);
    const auto remaining = test::runTask(preferences->loadAll());
    ASSERT_TRUE(remaining && remaining->ok());
    EXPECT_TRUE(remaining->value().isEmpty());
}

// What the provider needs and does not have: the start ends with error 12 and a description that
// names what is missing and where it was looked for.
struct MissingPieceRow {
    const char *name;
    // The settings file's lines; "<root>" stands for the test's folder.
    QStringList settings;
    QByteArray systemBus; // DBUS_SYSTEM_BUS_ADDRESS, with "<root>" as above
    QStringList described; // what the description names
};

class ProviderMissingPieceTest : public TunnelProviderTest,
                                 public ::testing::WithParamInterface<MissingPieceRow> { };

TEST_P(ProviderMissingPieceTest, AStartEndsWithError12NamingWhatIsMissing)
{
    const auto withRoot = [this](QString text) { return text.replace("<root>", root.path()); };
    QStringList settings;
    for (const QString &line : GetParam().settings) {
        settings.append(withRoot(line));
    }
    writeProviderSettings(settings);
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", withRoot(QString::fromUtf8(GetParam().systemBus)).toUtf8());
    // No xray on this PATH, whatever the machine has installed.
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(root.path() + "/empty-bin"));
    auto preferences = preferencesFor(setup);
    const auto profile = loopbackProfile(*preferences);
    VpnConnection *connection = start(profile);
    qputenv("PATH", savedPath);

    ASSERT_TRUE(waitForStatus(connection, VpnRawStatus::disconnected));
    const auto error = lastDisconnectError(connection);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "NEVPNConnectionErrorDomain");
    EXPECT_EQ(error->code, 12);
    for (const QString &part : GetParam().described) {
        EXPECT_TRUE(error->localizedDescription.contains(withRoot(part)))
            << qPrintable(error->localizedDescription) << " does not name " << qPrintable(part);
    }
    EXPECT_TRUE(accepted.isEmpty()) << "nothing may reach the server";
}

INSTANTIATE_TEST_SUITE_P(Pieces, ProviderMissingPieceTest,
    ::testing::Values(
        MissingPieceRow { "CoreNamedInTheSettingsIsMissing",
            { "mode=development", "core=<root>/no-such-core" }, "",
            { "<root>/no-such-core", "<root>/config/com.brivane.quillon/tunnel-provider.ini" } },
        MissingPieceRow { "NoCoreSetAndNoneOnThePath", { "mode=development" }, "",
            { "xray", "PATH", "<root>/empty-bin", "tunnel-provider.ini" } },
        MissingPieceRow { "NoHelperOnTheSystemBus",
            { QStringLiteral("core=") + QStringLiteral(QUILLON_STAND_IN_CORE_PATH) },
            "unix:path=<root>/no-system-bus",
            { "com.brivane.quillon.NetworkHelper", "unix:path=<root>/no-system-bus" } }),
    [](const auto &info) { return std::string(info.param.name); });

// A session without a private runtime folder: XDG_RUNTIME_DIR unset and Qt's fallback for it
// (runtime-<user> in the temporary folder) taken, here by a file, as another user could take it.
// A start ends with a configuration error that says so; no folder is made in its place, not in
// the working directory and not at the top of the file system (which root could write).
TEST_F(TunnelProviderTest, WithoutAPrivateRuntimeFolderAStartEndsWithAnErrorSayingSo)
{
    const QString tmp = root.path() + "/tmp";
    ASSERT_TRUE(QDir().mkpath(tmp));
    const passwd *user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    QFile taken(tmp + "/runtime-" + QString::fromLocal8Bit(user->pw_name));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(tmp));
    const TunnelProviderSetup unplaced = [this] {
        TunnelProviderSetup standard = TunnelProviderSetup::standard();
        standard.providerDirs = setup.providerDirs;
        return standard;
    }();
    if (savedTmp.isNull()) {
        qunsetenv("TMPDIR");
    } else {
        qputenv("TMPDIR", savedTmp);
    }
    EXPECT_EQ(unplaced.runtimeDir, QString());
    const bool atTopBefore = QFileInfo::exists(QStringLiteral("/com.brivane.quillon"));

    auto preferences = preferencesFor(unplaced);
    VpnConnection *connection = start(loopbackProfile(*preferences));

    ASSERT_TRUE(waitForStatus(connection, VpnRawStatus::disconnected));
    const auto error = lastDisconnectError(connection);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 4);
    EXPECT_TRUE(error->localizedDescription.contains("XDG_RUNTIME_DIR"))
        << qPrintable(error->localizedDescription);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("com.brivane.quillon")));
    EXPECT_EQ(QFileInfo::exists(QStringLiteral("/com.brivane.quillon")), atTopBefore);
    EXPECT_TRUE(accepted.isEmpty()) << "nothing may reach the server";
}

TEST_F(TunnelProviderTest, TheCoreGetsTheDocumentAndNothingBeyondStandardInputOutputAndError)
{
    // The core reports its descriptors, privileges and document, then exits on its own.
    const QString core = writeScript(QStringLiteral("reporting-core"), R"(#!/usr/bin/python3
import json, os, sys
print("args " + " ".join(sys.argv[1:]))
for fd in sorted(int(name) for name in os.listdir("/proc/self/fd")):
    try:
        print("fd %d %s" % (fd, os.readlink("/proc/self/fd/%d" % fd)))
    except OSError:
        pass  # the listing's own descriptor, closed by now
for line in open("/proc/self/status"):
    if line.startswith(("CapEff", "CapPrm", "CapBnd", "NoNewPrivs")):
        print(line.strip().replace("\t", " "))
document = json.load(sys.stdin)
print("document address " + document["outbounds"][0]["settings"]["vnext"][0]["address"])
print("XRAY_TUN_FD " + os.environ.get("XRAY_TUN_FD", "unset"))
sys.exit(3)
)");
    writeProviderSettings({ QStringLiteral("mode=development"), QStringLiteral("core=") + core });
    auto preferences = preferencesFor(setup);
    const auto profile = savedProfile(
        *preferences, documentFor(serverAt(QStringLiteral("localhost"), vpnServer.serverPort())));
    VpnConnection *connection = start(profile);

    ASSERT_TRUE(waitForStatus(connection, VpnRawStatus::disconnected));
    const auto error = lastDisconnectError(connection);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 12);
    EXPECT_TRUE(error->localizedDescription.contains(QStringLiteral("exit code 3")));

    const QString log = providerLog(profile);
    EXPECT_TRUE(log.contains(QStringLiteral("core: args run -config stdin:"))) << qPrintable(log);
    QStringList descriptors;
    for (const QString &line : log.split('\n')) {
        if (line.startsWith(QStringLiteral("core: fd "))) {
            descriptors.append(line.section(' ', 2, 2));
        }
    }
    EXPECT_EQ(descriptors, QStringList({ "0", "1", "2" })) << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("core: NoNewPrivs: 1"))) << qPrintable(log);
    if (::geteuid() == 0) {
        for (const char *set : { "CapEff", "CapPrm", "CapBnd" }) {
            EXPECT_TRUE(log.contains(QStringLiteral("core: %1: 0000000000000000").arg(set)))
                << set << qPrintable(log);
        }
    }
    // The name was resolved once, by the provider; the core got an address in its place.
    EXPECT_TRUE(log.contains(
        QRegularExpression(QStringLiteral("core: document address (127\\.0\\.0\\.1|::1)\\n"))))
        << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("core: XRAY_TUN_FD unset")));
    EXPECT_FALSE(log.contains(kUserId));
}

TEST_F(TunnelProviderTest, TheCoresOutputReachesTheLogWithoutTheUserId)
{
    const QString core = writeScript(QStringLiteral("chatty-core"), R"(#!/usr/bin/python3
import json, signal, sys
signal.signal(signal.SIGTERM, signal.SIG_IGN)
document = json.load(sys.stdin)
user = document["outbounds"][0]["settings"]["vnext"][0]["users"][0]["id"]
print("[Warning] core: talking about " + user.upper(), flush=True)
# Lines too long for one piece of the log, the id across the cut at every place.
for pad in range(4050, 4110):
    print("x" * pad + user, flush=True)
print("[Warning] core: Xray 0.0 started", flush=True)
sys.stdin.read()
import time
time.sleep(60)
)");
    writeProviderSettings({ QStringLiteral("mode=development"), QStringLiteral("core=") + core });
    auto preferences = preferencesFor(setup);
    const auto profile = loopbackProfile(*preferences);
    VpnConnection *connection = start(profile);
    ASSERT_TRUE(waitForStatus(connection, VpnRawStatus::connected));

    // A stop ends even a core that ignores SIGTERM (SIGKILL follows after a bound).
    connection->stopTunnel();
    ASSERT_TRUE(waitForStatus(connection, VpnRawStatus::disconnected));
    EXPECT_FALSE(lastDisconnectError(connection));
    const QString log = providerLog(profile);
    EXPECT_TRUE(log.contains(QStringLiteral("core: [Warning] core: talking about <redacted>")))
        << qPrintable(log);
    EXPECT_EQ(log.count(QStringLiteral("<redacted>")), 61);
    // An id cut in two would leave one half of at least half its length on a line.
    const qsizetype half = kUserId.size() / 2;
    EXPECT_FALSE(log.contains(kUserId.left(half), Qt::CaseInsensitive));
    EXPECT_FALSE(log.contains(kUserId.right(half), Qt::CaseInsensitive));
}

// A stop and a new start while the first connect still writes its profile: one connect runs,
// so the profile file holds one profile and exactly one tunnel runs, which the stop ends.
TEST_F(TunnelProviderTest, AStopAndAStartWhileConfiguringLeaveOneProfileAndOneTunnel)
{
    auto preferences = preferencesFor(setup);
    FakeClock clock;
    RecordingAnalyticsLogger analytics;
    RecordingCrashReporter crashes;
    DashboardViewModel viewModel(*preferences, Telemetry { analytics, clock }, crashes, clock);
    const VpnServer first = serverAt(QStringLiteral("127.0.0.1"), vpnServer.serverPort());
    VpnServer second = first;
    second.id = QStringLiteral("local-2");
    second.name = QStringLiteral("Loopback two");

    viewModel.startConnection(first, kActivation);
    viewModel.stopConnection();
    viewModel.startConnection(second, kActivation);
    ASSERT_TRUE(test::spinUntil(
        [&] { return viewModel.vpnStatus() == VpnConnectionStatus::connected; }, kWatchdogMs));

    auto reader = preferencesFor(setup);
    const auto stored = test::runTask(reader->loadAll());
    ASSERT_TRUE(stored && stored->ok());
    ASSERT_EQ(stored->value().size(), 1);
    const std::shared_ptr<VpnProfile> profile = stored->value().first();
    started.append(profile);
    EXPECT_EQ(profile->tunnelProviderProtocol()->serverAddress, QStringLiteral("Loopback two"));
    EXPECT_TRUE(test::spinUntil([&] { return accepted.size() == 1; }, kWatchdogMs));

    viewModel.stopConnection();
    EXPECT_TRUE(waitForStatus(profile->connection(), VpnRawStatus::disconnected));
    const QString socketPath = setup.socketPath(profile->identifier->toLower());
    EXPECT_TRUE(test::spinUntil([&] { return !QFileInfo::exists(socketPath); }, kWatchdogMs));
    EXPECT_EQ(accepted.size(), 1) << "no second tunnel was started";
}
