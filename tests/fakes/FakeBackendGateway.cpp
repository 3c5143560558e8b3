/*
 * Plays the backend for tests by parking each request coroutine on a slot until an answer reaches
 * it through the event loop. A request records its call, takes the front queued answer or joins
 * the pending list, and suspends on its slot. Whichever side supplies the answer, deliverLater
 * posts it, and the posted step fills the slot and resumes the waiter. Nothing is delivered until
 * the event loop of m_context's thread runs.
 */
#include "fakes/FakeBackendGateway.h"

#include <QMetaObject>

namespace {

// Resumes the waiting coroutine on the next turn of the event loop.
struct Yield {
    QObject *context;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QMetaObject::invokeMethod(
            context, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept { }
};

} // namespace

FakeBackendGateway::FakeBackendGateway() = default;
FakeBackendGateway::~FakeBackendGateway() = default;

// The lambda holds its own share of the slot, so the slot outlives the request's frame, which may
// finish and be released inside resume().
template <typename T> void FakeBackendGateway::deliverLater(std::shared_ptr<Slot<T>> slot, T answer)
{
    QMetaObject::invokeMethod(
        &m_context,
        [slot, answer = std::move(answer)]() mutable {
            slot->answer = std::move(answer);
            // The handle is cleared before resuming, so a slot can't resume the same coroutine
            // twice.
            if (slot->waiter) {
                std::exchange(slot->waiter, nullptr).resume();
            }
        },
        Qt::QueuedConnection);
}

QCoro::Task<> FakeBackendGateway::activateCachedRemoteConfig()
{
    calls.append(QStringLiteral("activateCachedRemoteConfig"));
    co_await Yield { &m_context };
}

QCoro::Task<> FakeBackendGateway::fetchRemoteConfig()
{
    calls.append(QStringLiteral("fetchRemoteConfig"));
    co_await Yield { &m_context };
}

QCoro::Task<FakeBackendGateway::ActivationAnswer> FakeBackendGateway::getDeviceActivation(
    QString deviceId)
{
    calls.append(QStringLiteral("getDeviceActivation ") + deviceId);
    auto slot = std::make_shared<Slot<ActivationAnswer>>();
    if (!m_queuedActivations.empty()) {
        deliverLater(slot, std::move(m_queuedActivations.front()));
        m_queuedActivations.pop_front();
    } else {
        m_pendingActivations.push_back(slot);
    }
    // The answer may already be posted here, but it can't run before a later turn of the event
    // loop, so the waiter is registered first.
    co_await SlotAwaiter<ActivationAnswer> { slot.get() };
    co_return std::move(*slot->answer);
}

QCoro::Task<FakeBackendGateway::ServersAnswer> FakeBackendGateway::getVpnServers()
{
    calls.append(QStringLiteral("getVpnServers"));
    auto slot = std::make_shared<Slot<ServersAnswer>>();
    if (!m_queuedServers.empty()) {
        deliverLater(slot, std::move(m_queuedServers.front()));
        m_queuedServers.pop_front();
    } else {
        m_pendingServers.push_back(slot);
    }
    co_await SlotAwaiter<ServersAnswer> { slot.get() };
    co_return std::move(*slot->answer);
}

void FakeBackendGateway::queueActivation(ActivationAnswer answer)
{
    m_queuedActivations.push_back(std::move(answer));
}

void FakeBackendGateway::queueServers(ServersAnswer answer)
{
    m_queuedServers.push_back(std::move(answer));
}

bool FakeBackendGateway::answerActivation(ActivationAnswer answer, int index)
{
    if (index < 0 || index >= int(m_pendingActivations.size())) {
        return false;
    }
    // This only queues the delivery, so the erase below is done before the request resumes. With
    // A, B and C pending, index 1 answers B and leaves A and C, so index 1 then means C.
    deliverLater(m_pendingActivations[index], std::move(answer));
    m_pendingActivations.erase(m_pendingActivations.begin() + index);
    return true;
}

bool FakeBackendGateway::answerServers(ServersAnswer answer, int index)
{
    if (index < 0 || index >= int(m_pendingServers.size())) {
        return false;
    }
    deliverLater(m_pendingServers[index], std::move(answer));
    m_pendingServers.erase(m_pendingServers.begin() + index);
    return true;
}

int FakeBackendGateway::activationRequests() const
{
    // Matches the name as a substring, since each entry also carries the device id.
    return int(calls.filter(QStringLiteral("getDeviceActivation")).size());
}

int FakeBackendGateway::serverRequests() const
{
    return int(calls.filter(QStringLiteral("getVpnServers")).size());
}
