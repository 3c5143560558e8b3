#pragma once

#include "backend/BackendGateway.h"

#include <functional>

class FirstFrame;

// The backend gateway the startup controllers get: every call waits for the first frame, then
// goes to the real gateway, which the wiring builds on that first call (the backend SDK, its
// network stack and the remote configuration). The calls reach the backend in the order the
// controllers made them; nothing else changes.
class AfterFirstFrameGateway final : public BackendGateway {
public:
    AfterFirstFrameGateway(FirstFrame &firstFrame, std::function<BackendGateway &()> gateway);

    QCoro::Task<> activateCachedRemoteConfig() override;
    QCoro::Task<> fetchRemoteConfig() override;
    QCoro::Task<Result<std::optional<DeviceActivation>, BackendFailure>> getDeviceActivation(
        QString deviceId) override;
    QCoro::Task<Result<QList<VpnServer>, BackendFailure>> getVpnServers() override;

private:
    FirstFrame &m_firstFrame;
    std::function<BackendGateway &()> m_gateway;
};
