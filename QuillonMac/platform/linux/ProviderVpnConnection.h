#pragma once

#include "platform/VpnConnection.h"
#include "platform/VpnProfile.h"
#include "platform/linux/TunnelProviderMessages.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <chrono>

class QLocalSocket;

// Where the tunnel provider lives and how long the program waits for it.
struct TunnelProviderSetup {
    // The folder of the providers' sockets and logs; owner-only.
    QString runtimeDir;
    // Searched in order for an executable named by the provider's bundle identifier.
    QStringList providerDirs;

    std::chrono::milliseconds attachTimeout { 1000 }; // a running provider's first answer
    std::chrono::milliseconds launchTimeout { 5000 }; // a launched provider opening its socket
    std::chrono::milliseconds startTimeout { 30000 }; // leaving "connecting" after a start
    std::chrono::milliseconds stopTimeout { 5000 }; // ending after a stop

    // $XDG_RUNTIME_DIR/com.brivane.quillon; beside the executable, then the installed libexec.
    static TunnelProviderSetup standard();

    QString socketPath(const QString &profileIdentifier) const;
    QString logPath(const QString &profileIdentifier) const;
    // The provider's executable, or an empty string when there is none.
    QString locateProvider(const QString &bundleIdentifier) const;
};

// The tunnel of one saved profile, run by the tunnel provider process.
//
// The provider is a separate program, launched detached on a start so that the tunnel outlives
// the program; it serves one profile on the socket <runtimeDir>/tunnel-<identifier>.sock and
// accepts only peers of the same user (the program checks the provider the same way). Any
// connection object of that profile, in this run or a later one, attaches to the socket and
// follows the statuses the provider announces. Connection objects of the same profile in this
// run share what they know: when one has reached a provider, those that found none attach too, and
// a stop through an object that follows nothing reaches a provider that serves the profile.
// Every wait on the provider is bounded: a provider
// that does not answer, hangs or speaks garbage ends the tunnel with status `disconnected` and
// the last-disconnect error "provider failed" (12); a missing provider ends a start with 14.
class ProviderVpnConnection final : public VpnConnection {
    Q_OBJECT

public:
    ProviderVpnConnection(const VpnProfile &profile, TunnelProviderSetup setup);
    ~ProviderVpnConnection() override;

    static VpnProfile::ConnectionFactory factory(TunnelProviderSetup setup);

    int status() const override { return m_status; }
    std::optional<PlatformError> startTunnel() override;
    void stopTunnel() override;
    QCoro::Task<std::optional<PlatformError>> fetchLastDisconnectError() override;
    QCoro::Task<> followStoredProfile() override;

signals:
    // The attach begun by followStoredProfile() knows the tunnel's status.
    void attachSettled();

private:
    // awaitingLaunch: another object of this run is launching the provider, whose socket is not
    // open yet; this object shows that start and looks again until the launch's time is up.
    enum class Phase { idle, attaching, awaitingLaunch, launching, running };

    QString storedIdentifier() const;
    void setStatus(int rawStatus);
    void openSocket();
    void launch();
    // The provider that was winding down has ended: a new one takes the waiting start.
    void launchAfterEnd();
    // Attaches the objects of the same profile that follow no provider now: one serves it.
    void attachIdleSiblings();
    // The object of this run that is launching the provider of the same profile, if any.
    const ProviderVpnConnection *launchingSibling() const;
    void onConnected();
    void onSocketError();
    void onReadyRead();
    void onDisconnected();
    void handle(const TunnelProviderMessages::Message &message);
    void send(const QByteArray &message);
    void detach();
    // Ends the tunnel as the platform would: status `disconnected` with this reason.
    void endTunnel(const std::optional<PlatformError> &reason, bool killUnresponsiveProvider);
    // SIGKILL for the provider this object launched, if any.
    void killLaunchedProvider();
    // An attach found no provider: the tunnel is down, unless another object of this run is
    // launching it (then this one waits for the launch).
    void noProviderServes();
    void settleWithoutProvider();
    void forgetLaunchedProvider();
    void endTunnelLater(const PlatformError &reason);

    const VpnProfile &m_profile;
    const TunnelProviderSetup m_setup;

    int m_status;
    Phase m_phase = Phase::idle;
    QString m_followed; // the identifier whose tunnel this object follows
    QLocalSocket *m_socket = nullptr;
    TunnelProviderMessages::Reader m_reader;
    // The profile to hand to the provider being launched; cleared once sent.
    std::optional<TunnelProviderMessages::ProviderProfile> m_pendingStart;
    bool m_stopRequested = false;
    // A start came while the running provider was winding down its tunnel (a provider takes no
    // start then): `m_pendingStart` waits for that provider's end.
    bool m_startAfterEnd = false;
    // The provider this object launched (a pidfd, so that a kill can never reach another
    // process that took its id later), or -1.
    int m_launchedProvider = -1;
    std::optional<PlatformError> m_lastDisconnectError;

    QElapsedTimer m_launchClock;
    QTimer m_retryTimer;
    QTimer m_startDeadline;
    QTimer m_stopDeadline;
};
