#pragma once

#include "model/DeviceActivation.h"
#include "model/VpnServer.h"
#include "model/VpnServersResponse.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Why a JSON form could not be read.
struct CodingError {
    QString message;
    friend bool operator==(const CodingError &, const CodingError &) = default;
};

// The JSON forms of the session records, on the wire and in the cache. Reading is strict: every
// required key present with its exact JSON type, ports whole numbers within the signed 64-bit
// range; keys a record does not know are ignored. Writing is compact and never fails.
namespace SessionCoding {

QByteArray encodeServer(const VpnServer &server);
Result<VpnServer, CodingError> decodeServer(const QByteArray &bytes);

QByteArray encodeServers(const QList<VpnServer> &servers);
Result<QList<VpnServer>, CodingError> decodeServers(const QByteArray &bytes);

Result<VpnServersResponse, CodingError> decodeServersResponse(const QByteArray &bytes);

QByteArray encodeActivation(const DeviceActivation &activation);
Result<DeviceActivation, CodingError> decodeActivation(const QByteArray &bytes);

} // namespace SessionCoding
