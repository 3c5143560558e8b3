#pragma once

#include "platform/CallableFunctions.h"

#include <QNetworkAccessManager>

#include <chrono>

class Clock;
class ResourceBackendApp;

// Callable functions over HTTP, as the public protocol has them (see CallableProtocol). Every
// call is bounded: after the time-out (70 s unless set otherwise) it fails with "deadline
// exceeded". Failures of the connection itself reach the caller in their own domain,
// networkErrorDomain(). The SDK configuration and the clock are borrowed and must outlive every
// call; the clients and references handed out may be dropped at any time.
class HttpCallableFunctions final : public CallableFunctions {
public:
    static constexpr std::chrono::milliseconds defaultTimeout { 70'000 };
    // The longest answer accepted; callables answer with a few kilobytes.
    static constexpr qint64 maxAnswerBytes = 1024 * 1024;

    HttpCallableFunctions(const ResourceBackendApp &app, Clock &clock);

    std::shared_ptr<CallableFunctionsClient> functions(const QString &region) override;

    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    std::chrono::milliseconds timeout() const { return m_timeout; }

    QCoro::Task<CallableCompletion> call(QString region, QString name, QJsonValue payload);

    static QString networkErrorDomain() { return QStringLiteral("QtNetwork.NetworkError"); }

private:
    const ResourceBackendApp &m_app;
    Clock &m_clock;
    QNetworkAccessManager m_network;
    std::chrono::milliseconds m_timeout = defaultTimeout;
};
