// The real connection and the stand-in tunnel provider process, end to end over loopback.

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
#include "tunnel/DashboardViewModel.h"
#include "tunnel/XrayConfigurationBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Real processes and sockets: generous limits that only guard against a hang.
constexpr int kWatchdogMs = 15000;

const QString kUserId = QStringLiteral("5e0c4f2a-9b7d-4c1e-8f3a-6d2b1a0c9e8f");
const QString kPublicKey = QStringLiteral("pUbLiCkEy-Only-In-The-Document");

VpnServer serverAt(const QString &address, quint16 port)
{
    VpnServer server;
    server.id = QStringLiteral("local-1");
    server.name = QStringLiteral("Loopback");
    server.address = address;
    server.port = port;
    server.domain = QStringLiteral("www.example.com");
    server.publicKey = kPublicKey;
    server.shortId = QStringLiteral("0123abcd");
    server.fingerprint = QStringLiteral("chrome");
    server.flow = QStringLiteral("xtls-rprx-vision");
    server.network = QStringLiteral("tcp");
    server.security = QStringLiteral("reality");
    server.encryption = QStringLiteral("none");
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
    {
        QObject::connect(connection, &VpnConnection::statusDidChange,
            [this, connection] { statuses.append(connection->status()); });
    }
    QList<int> statuses;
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
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));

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
    QByteArray m_savedRuntimeDir;
};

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
    const auto loaded = test::runTask(nextRun->loadAll());
    ASSERT_TRUE(loaded && loaded->ok());
    ASSERT_EQ(loaded->value().size(), 1);
    VpnConnection *found = loaded->value().first()->connection();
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

    // The provider ends with the tunnel, says it carries nothing, and never shows the profile.
    EXPECT_TRUE(test::spinUntil([&] { return !QFileInfo::exists(socketPath); }, kWatchdogMs));
    const QString log = providerLog(profile);
    EXPECT_TRUE(log.contains(QStringLiteral("carries no traffic"))) << qPrintable(log);
    EXPECT_FALSE(log.contains(kUserId));
    EXPECT_FALSE(log.contains(kPublicKey));
    EXPECT_FALSE(log.contains(QStringLiteral("vnext")));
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
