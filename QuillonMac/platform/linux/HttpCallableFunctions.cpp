#include "platform/linux/HttpCallableFunctions.h"

#include "platform/QueuedResume.h"
#include "platform/linux/CallableProtocol.h"
#include "platform/linux/HttpExchange.h"
#include "platform/linux/ResourceBackendApp.h"

#include <QNetworkRequest>

namespace {

class HttpReference final : public CallableReference {
public:
    HttpReference(HttpCallableFunctions &functions, QString region, QString name)
        : m_functions(functions), m_region(std::move(region)), m_name(std::move(name))
    { }

    QCoro::Task<CallableCompletion> call(QJsonValue payload) override
    {
        return m_functions.call(m_region, m_name, std::move(payload));
    }

private:
    HttpCallableFunctions &m_functions;
    QString m_region;
    QString m_name;
};

class HttpClient final : public CallableFunctionsClient {
public:
    HttpClient(HttpCallableFunctions &functions, QString region)
        : m_functions(functions), m_region(std::move(region))
    { }

    std::shared_ptr<CallableReference> httpsCallable(const QString &name) override
    {
        return std::make_shared<HttpReference>(m_functions, m_region, name);
    }

private:
    HttpCallableFunctions &m_functions;
    QString m_region;
};

} // namespace

HttpCallableFunctions::HttpCallableFunctions(const ResourceBackendApp &app, Clock &clock)
    : m_app(app), m_clock(clock)
{
    // Nothing of a call may come from a cache or a cookie of an earlier one.
    m_network.setCookieJar(nullptr);
    m_network.setCache(nullptr);
}

std::shared_ptr<CallableFunctionsClient> HttpCallableFunctions::functions(const QString &region)
{
    return std::make_shared<HttpClient>(*this, region);
}

QCoro::Task<CallableCompletion> HttpCallableFunctions::call(
    QString region, QString name, QJsonValue payload)
{
    if (!m_app.config()) {
        co_await QueuedResume {};
        co_return CallableCompletion::failure(
            ResourceBackendApp::notConfiguredError(CallableFunctionsClient::errorDomain(),
                static_cast<qint64>(FunctionsErrorCode::failedPrecondition)));
    }
    const QNetworkRequest request
        = HttpExchange::jsonPost(CallableProtocol::functionUrl(*m_app.config(), region, name));
    QNetworkReply *reply = m_network.post(request, CallableProtocol::requestBody(payload));
    const HttpAnswer answer
        = co_await HttpExchange::finish(reply, m_clock, m_timeout, maxAnswerBytes);

    switch (answer.ending) {
    case HttpAnswer::Ending::answered:
        co_return CallableProtocol::interpretAnswer(answer.status, answer.body);
    case HttpAnswer::Ending::timedOut:
        co_return CallableCompletion::failure(
            CallableProtocol::error(FunctionsErrorCode::deadlineExceeded,
                CallableProtocol::codeDescription(FunctionsErrorCode::deadlineExceeded)));
    case HttpAnswer::Ending::tooLarge:
        co_return CallableCompletion::failure(CallableProtocol::error(
            FunctionsErrorCode::internal, QStringLiteral("Response is too large.")));
    case HttpAnswer::Ending::transportFailed:
        break;
    }
    co_return CallableCompletion::failure(
        PlatformError(networkErrorDomain(), static_cast<qint64>(answer.networkError),
            QStringLiteral("Network error: %1").arg(answer.errorString)));
}
