#pragma once

#include "backend/BackendGateway.h"
#include "telemetry/TraceSession.h"

#include <QVariantMap>

class CallableFunctions;
class CrashReporter;
class RemoteConfigClient;
class SystemInformation;

// The program's one gateway to its backend: the two typed requests over the region's callable
// functions, and the remote configuration kept current at every startup. Each request is measured
// as a "cloud_function_call" trace and leaves one console line before and one after the call.
//
// The collaborators are borrowed and must outlive the service. Main thread only; several calls
// may be outstanding at once, sharing nothing.
class FirebaseService final : public BackendGateway {
public:
    FirebaseService(CallableFunctions &functions, RemoteConfigClient &remoteConfig,
        const SystemInformation &system, Telemetry telemetry, CrashReporter &crashReporter);

    QCoro::Task<> activateCachedRemoteConfig() override;
    QCoro::Task<> fetchRemoteConfig() override;
    QCoro::Task<Result<std::optional<DeviceActivation>, BackendFailure>> getDeviceActivation(
        QString deviceId) override;
    QCoro::Task<Result<QList<VpnServer>, BackendFailure>> getVpnServers() override;

    const QString &region() const { return m_region; }

private:
    QCoro::Task<Result<QVariantMap, BackendFailure>> callFunction(
        QString name, QVariantMap payload);
    QVariantMap deviceMetadataPayload() const;
    RemoteConfigClient &configuredRemoteConfig();

    const QString m_region;
    CallableFunctions &m_functions;
    RemoteConfigClient &m_remoteConfig;
    const SystemInformation &m_system;
    Telemetry m_telemetry;
    CrashReporter &m_crashReporter;
};
