#pragma once

#include "platform/PlatformError.h"

#include <QString>

// The errors of the VPN preferences and of a tunnel connection, with the platform's domains and
// codes, so that the controller's checks (such as the "provider missing" code) read the same
// whichever implementation stands behind them.
namespace VpnErrors {

// Failures of the VPN preferences (load all, save, load, remove).
inline constexpr const char *preferencesDomain = "NEVPNErrorDomain";
enum class PreferencesCode : qint64 {
    configurationInvalid = 1,
    configurationDisabled = 2,
    connectionFailed = 3,
    configurationStale = 4,
    configurationReadWriteFailed = 5,
    configurationUnknown = 6,
};

// Why a tunnel connection ended or could not be made.
inline constexpr const char *connectionDomain = "NEVPNConnectionErrorDomain";
enum class ConnectionCode : qint64 {
    configurationFailed = 4,
    serverAddressResolutionFailed = 5,
    serverNotResponding = 6,
    // The tunnel provider stopped unexpectedly, did not answer in time or spoke garbage.
    providerFailed = 12,
    // The tunnel provider is disabled or missing ("provider missing" in the controller's log).
    providerMissing = 14,
    serverDisconnected = 16,
};

PlatformError preferencesError(PreferencesCode code, const QString &description);
PlatformError connectionError(ConnectionCode code, const QString &description);

bool isConnectionError(const PlatformError &error, ConnectionCode code);

} // namespace VpnErrors
