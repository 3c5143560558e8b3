#pragma once

#include "backend/BackendGateway.h"

#include <QObject>
#include <QStringList>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>

// A backend the test scripts call by call. Each request either takes the next queued answer or,
// when none is queued, stays pending until the test answers it; so a test can hold one attempt
// inside its device request while another starts, and release them in any order. Answers are
// always delivered through the event loop, never inline inside the call. The remote
// configuration calls complete the same way and never fail.
class FakeBackendGateway final : public BackendGateway {
public:
    using ActivationAnswer = Result<std::optional<DeviceActivation>, BackendFailure>;
    using ServersAnswer = Result<QList<VpnServer>, BackendFailure>;

    FakeBackendGateway();
    ~FakeBackendGateway() override;

    QCoro::Task<> activateCachedRemoteConfig() override;
    QCoro::Task<> fetchRemoteConfig() override;
    QCoro::Task<ActivationAnswer> getDeviceActivation(QString deviceId) override;
    QCoro::Task<ServersAnswer> getVpnServers() override;

    // The next request of that kind answers this without waiting for the test.
    void queueActivation(ActivationAnswer answer);
    void queueServers(ServersAnswer answer);

    // Answers a pending request of that kind, by default the oldest (0 = the oldest one still
    // pending); false when there is no such request.
    bool answerActivation(ActivationAnswer answer, int index = 0);
    bool answerServers(ServersAnswer answer, int index = 0);

    int pendingActivationRequests() const { return int(m_pendingActivations.size()); }
    int pendingServerRequests() const { return int(m_pendingServers.size()); }

    // Every call in order: "activateCachedRemoteConfig", "fetchRemoteConfig",
    // "getDeviceActivation <deviceId>", "getVpnServers".
    QStringList calls;
    int activationRequests() const;
    int serverRequests() const;

private:
    template <typename T> struct Slot {
        std::optional<T> answer;
        std::coroutine_handle<> waiter;
    };
    // Holds a plain pointer: the request's own frame keeps the slot alive, and an awaiter that is
    // trivially destructible stays clear of compilers that mishandle awaiter temporaries.
    template <typename T> struct SlotAwaiter {
        Slot<T> *slot;
        bool await_ready() const noexcept { return slot->answer.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) noexcept { slot->waiter = handle; }
        void await_resume() const noexcept { }
    };
    template <typename T> void deliverLater(std::shared_ptr<Slot<T>> slot, T answer);

    // Owns the queued deliveries, so that none runs after the fake is gone.
    QObject m_context;
    std::deque<ActivationAnswer> m_queuedActivations;
    std::deque<ServersAnswer> m_queuedServers;
    std::deque<std::shared_ptr<Slot<ActivationAnswer>>> m_pendingActivations;
    std::deque<std::shared_ptr<Slot<ServersAnswer>>> m_pendingServers;
};
