#pragma once

#include "ProviderSettings.h"
#include "TunnelPlan.h"
#include "platform/PlatformError.h"
#include "platform/linux/TunnelProviderMessages.h"

#include <QHash>
#include <QHostAddress>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class CoreProcess;
class NetworkHelperClient;
class QLocalSocket;

// Serves one VPN profile's tunnel on a local socket. It takes the profile from the program,
// reads the tunnel inbound and the VLESS server from its Xray document, resolves the server,
// asks the network helper for a device and runs the Xray core on it, and announces the status
// (2 connecting, 3 connected, 4 reasserting, 5 disconnecting, 1 disconnected with the reason).
// In development mode (the settings file says so) there is no helper and no device: the core is
// the stand-in core and only its connection to the server is checked; nothing is routed.
// The provider ends when stopped, when the tunnel fails, or when its socket file goes away (the
// user's runtime folder is removed at logout).
class TunnelProvider : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString socketPath;
        QString profileIdentifier;
        std::function<ProviderSettings()> settings = [] { return ProviderSettings::load(); };
        std::chrono::milliseconds idleTimeout { 10000 }; // launched but never given a profile
        std::chrono::milliseconds resolveTimeout { 10000 };
        std::chrono::milliseconds helperTimeout { 25000 }; // polkit may ask the user
        std::chrono::milliseconds coreStartTimeout { 15000 }; // the core says "started"
        std::chrono::milliseconds deviceUpTimeout { 5000 };
        std::chrono::milliseconds coreStopTimeout { 3000 }; // SIGTERM, then SIGKILL
    };

    enum class ListenResult { listening, alreadyServed, failed };

    explicit TunnelProvider(Options options, QObject *parent = nullptr);
    ~TunnelProvider() override;

    ListenResult listen();
    // Ends the tunnel cleanly, as a stop request does.
    void stop();

signals:
    void finished(int exitCode);

private:
    enum class State {
        idle,
        resolving,
        opening,
        launching,
        connected,
        reasserting,
        stopping,
        ended
    };

    void acceptClients();
    void readClient(QLocalSocket *client);
    void dropClient(QLocalSocket *client);
    void start(const TunnelProviderMessages::ProviderProfile &profile);
    void resolve();
    void onResolved(const QList<QHostAddress> &addresses);
    void openDevice();
    void onDeviceOpened(int deviceFd, const QString &name, bool dnsConfigured);
    void launchCore(int deviceFd);
    void onCoreLine(const QString &line);
    void onCoreFinished(int exitCode, bool crashed);
    void checkConnected();
    void abandonRun();
    void setStatus(int status, const std::optional<PlatformError> &error = std::nullopt);
    void fail(const PlatformError &error);
    // By value: the reason may be the pending error, which ending the run clears.
    void end(std::optional<PlatformError> error);
    int currentStatus() const;

    Options m_options;
    QLocalServer m_server;
    QHash<QLocalSocket *, TunnelProviderMessages::Reader> m_clients;
    State m_state = State::idle;
    std::optional<TunnelProviderMessages::ProviderProfile> m_profile;

    // The current run.
    ProviderSettings m_settings;
    QString m_corePath;
    TunnelPlan m_plan;
    QByteArray m_document;
    QStringList m_secrets;
    QList<QHostAddress> m_serverAddresses;
    QString m_deviceName;
    bool m_coreStarted = false;
    std::optional<PlatformError> m_pendingError; // why the core is being stopped
    int m_lookupId = -1;
    QPointer<NetworkHelperClient> m_helper;
    QPointer<CoreProcess> m_core;
    std::optional<PlatformError> m_endError;

    QTimer m_idleTimer;
    QTimer m_resolveTimer;
    QTimer m_coreStartTimer;
    QTimer m_deviceUpTimer;
    QTimer m_socketWatch;
};
