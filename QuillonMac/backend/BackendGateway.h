#pragma once

#include "backend/FirebaseServiceError.h"
#include "model/DeviceActivation.h"
#include "model/VpnServer.h"
#include "platform/Result.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <optional>

// What the startup controller asks of the backend. FirebaseService is the real gateway; tests
// script a fake.
class BackendGateway {
public:
    virtual ~BackendGateway() = default;

    // Both complete on the main thread and never fail.
    virtual QCoro::Task<> activateCachedRemoteConfig() = 0;
    virtual QCoro::Task<> fetchRemoteConfig() = 0;

    // None when the answer holds no usable "vpnUserId"; that is not a failure.
    virtual QCoro::Task<Result<std::optional<DeviceActivation>, BackendFailure>>
    getDeviceActivation(QString deviceId) = 0;

    virtual QCoro::Task<Result<QList<VpnServer>, BackendFailure>> getVpnServers() = 0;
};
