/*
 * Each call suspends until the first frame has passed, then forwards to the real gateway and hands
 * back its result unchanged.
 */
#include "shell/AfterFirstFrameGateway.h"

#include "shell/FirstFrame.h"

AfterFirstFrameGateway::AfterFirstFrameGateway(
    FirstFrame &firstFrame, std::function<BackendGateway &()> gateway)
    : m_firstFrame(firstFrame), m_gateway(std::move(gateway))
{ }

QCoro::Task<> AfterFirstFrameGateway::activateCachedRemoteConfig()
{
    co_await m_firstFrame.passed();
    co_await m_gateway().activateCachedRemoteConfig();
}

QCoro::Task<> AfterFirstFrameGateway::fetchRemoteConfig()
{
    // Once the frame has passed this wait completes at once, so later calls go straight through.
    co_await m_firstFrame.passed();
    co_await m_gateway().fetchRemoteConfig();
}

QCoro::Task<Result<std::optional<DeviceActivation>, BackendFailure>>
AfterFirstFrameGateway::getDeviceActivation(QString deviceId)
{
    co_await m_firstFrame.passed();
    // The id was taken by value, so the coroutine owns it across the wait.
    co_return co_await m_gateway().getDeviceActivation(std::move(deviceId));
}

QCoro::Task<Result<QList<VpnServer>, BackendFailure>> AfterFirstFrameGateway::getVpnServers()
{
    co_await m_firstFrame.passed();
    co_return co_await m_gateway().getVpnServers();
}
