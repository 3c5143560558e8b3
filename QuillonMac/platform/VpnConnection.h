#pragma once

#include "platform/PlatformError.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <optional>

// The platform's raw status values of a tunnel connection. Other values may be reported too.
namespace VpnRawStatus {
inline constexpr int invalid = 0;
inline constexpr int disconnected = 1;
inline constexpr int connecting = 2;
inline constexpr int connected = 3;
inline constexpr int reasserting = 4;
inline constexpr int disconnecting = 5;
} // namespace VpnRawStatus

// The tunnel of one VPN profile: its status, start, stop and why it last ended. Main thread only.
//
// Status changes are announced by statusDidChange(), once per change, on the main thread and
// never inside the call that caused them. Observing is connecting to that signal; the
// QMetaObject::Connection that QObject::connect() returns is the registration to remove.
class VpnConnection : public QObject {
    Q_OBJECT

public:
    // The current raw status (VpnRawStatus). A profile that was never saved reports `invalid`.
    virtual int status() const = 0;

    // Asks the platform to start the tunnel: an error when the request is refused at once,
    // nothing when it is accepted (the outcome then arrives as status changes).
    virtual std::optional<PlatformError> startTunnel() = 0;

    // Asks the platform to stop the tunnel; the outcome arrives as status changes.
    virtual void stopTunnel() = 0;

    // One answer per request, on the main thread on a later turn: why the last tunnel of this
    // profile ended, or nothing when the platform does not know.
    virtual QCoro::Task<std::optional<PlatformError>> fetchLastDisconnectError() = 0;

    // Called by the preferences once the profile object reflects a stored profile (after load
    // all, save and load), so that the connection follows that profile's tunnel from then on.
    // Completes, bounded, once the connection knows the tunnel's current status.
    virtual QCoro::Task<> followStoredProfile() { co_return; }

signals:
    void statusDidChange();
};
