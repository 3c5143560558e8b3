#pragma once

#include "platform/PlatformError.h"
#include "platform/linux/TunnelProviderMessages.h"

#include <QHash>
#include <QHostAddress>
#include <QLocalServer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

class QLocalSocket;
class QTcpSocket;

// Serves one VPN profile's tunnel on a local socket: takes the profile from the program, checks
// its Xray document, keeps a TCP connection to the VLESS server's address and port and announces
// the status (2 connecting, 3 connected, 4 reasserting, 5 disconnecting, 1 disconnected with the
// reason). It carries no traffic. It ends when stopped, when the tunnel fails, or when its socket
// file goes away (the user's runtime folder is removed at logout).
class TunnelProvider : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString socketPath;
        QString profileIdentifier;
        std::chrono::milliseconds idleTimeout { 10000 }; // launched but never given a profile
        std::chrono::milliseconds resolveTimeout { 10000 };
        std::chrono::milliseconds dialTimeout { 10000 };
        std::chrono::milliseconds redialInterval { 700 };
        int redialAttempts = 3; // dials after a drop before giving up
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
    enum class State { idle, dialing, connected, redialing, stopping, ended };
    struct Target {
        QString host;
        quint16 port = 0;
    };

    void acceptClients();
    void readClient(QLocalSocket *client);
    void dropClient(QLocalSocket *client);
    void start(const TunnelProviderMessages::ProviderProfile &profile);
    std::optional<Target> checkDocument(
        const TunnelProviderMessages::ProviderProfile &profile, QString *problem) const;
    void resolve();
    void dial();
    void onDialed();
    void onDialFailed();
    void onServerDropped();
    void closeServerConnection();
    void setStatus(int status, const std::optional<PlatformError> &error = std::nullopt);
    void end(const std::optional<PlatformError> &error);
    int currentStatus() const;

    Options m_options;
    QLocalServer m_server;
    QHash<QLocalSocket *, TunnelProviderMessages::Reader> m_clients;
    State m_state = State::idle;
    std::optional<TunnelProviderMessages::ProviderProfile> m_profile;
    Target m_target;
    QHostAddress m_address;
    int m_lookupId = -1;
    QTcpSocket *m_upstream = nullptr; // the connection to the VPN server
    int m_redialsLeft = 0; // dials left after a drop
    std::optional<PlatformError> m_endError;

    QTimer m_idleTimer;
    QTimer m_resolveTimer;
    QTimer m_dialTimer;
    QTimer m_redialTimer;
    QTimer m_socketWatch;
};
