/*
 * Builds platform errors by pairing a typed code with its own domain, and tests an error for one
 * connection code.
 */
#include "platform/VpnErrors.h"

namespace VpnErrors {

PlatformError preferencesError(PreferencesCode code, const QString &description)
{
    return PlatformError(QLatin1String(preferencesDomain), static_cast<qint64>(code), description);
}

PlatformError connectionError(ConnectionCode code, const QString &description)
{
    return PlatformError(QLatin1String(connectionDomain), static_cast<qint64>(code), description);
}

// The domain must match too, because numbers overlap: 4 is configurationStale for preferences but
// configurationFailed for connections.
bool isConnectionError(const PlatformError &error, ConnectionCode code)
{
    return error.domain == QLatin1String(connectionDomain)
        && error.code == static_cast<qint64>(code);
}

} // namespace VpnErrors
