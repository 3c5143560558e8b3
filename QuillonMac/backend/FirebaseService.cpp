#include "backend/FirebaseService.h"

#include "model/SessionCoding.h"
#include "platform/CallableFunctions.h"
#include "platform/Clock.h"
#include "platform/ConsoleLog.h"
#include "platform/CrashReporter.h"
#include "platform/RemoteConfig.h"
#include "platform/SystemInformation.h"
#include "telemetry/PerformanceMonitor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTextBoundaryFinder>

using namespace std::chrono_literals;

namespace {

// A text whose lone surrogates (half of a character, as a name cut by UTF-16 length in the middle
// of an emoji arrives: "\ud83d") read as the replacement character.
QString withWholeCharacters(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
        } else if (text[i].isSurrogate()) {
            text[i] = QChar::ReplacementCharacter;
        }
    }
    return text;
}

QJsonValue withWholeCharacters(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return withWholeCharacters(value.toString());
    case QJsonValue::Array: {
        QJsonArray whole;
        const QJsonArray array = value.toArray();
        for (const auto &element : array) {
            whole.append(withWholeCharacters(QJsonValue(element)));
        }
        return whole;
    }
    case QJsonValue::Object: {
        QJsonObject whole;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            whole.insert(withWholeCharacters(it.key()), withWholeCharacters(it.value()));
        }
        return whole;
    }
    default:
        return value;
    }
}

// The answer as JSON text for the server list's decoder. Qt's reader keeps a lone surrogate of
// an escape and its writer writes it back as that escape, which the decoder refuses, as the JSON
// standard's text rules say: one such name would lose the whole list. It reads as the
// replacement character instead, as undecodable text does elsewhere.
QByteArray serverListText(const QVariantMap &answer)
{
    const QJsonObject object = QJsonObject::fromVariantMap(answer);
    QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // Qt writes every other character as it is, so only such an escape (or a backslash before
    // "ud" in a text, which costs one more pass) needs the pass.
    if (!json.contains("\\ud") && !json.contains("\\uD")) {
        return json;
    }
    return QJsonDocument(withWholeCharacters(object).toObject()).toJson(QJsonDocument::Compact);
}

const QString kVpnUserIdKey = QStringLiteral("vpnUserId");

// A server list of a few dozen entries fits easily; anything longer is cut so that one answer
// cannot flood the console.
constexpr qsizetype kMaxRenderedResponse = 8000;

QString quotedKeys(const QVariantMap &payload)
{
    QStringList quoted;
    for (const QString &key : payload.keys()) { // QVariantMap keeps its keys in ascending order
        quoted.append(QLatin1Char('"') + key + QLatin1Char('"'));
    }
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// The answer as it may appear on the console: the device's VPN credential is never written,
// wherever it sits in the answer.
QJsonValue withoutCredential(const QJsonValue &value)
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        object.remove(kVpnUserIdKey);
        for (auto it = object.begin(); it != object.end(); ++it) {
            it.value() = withoutCredential(it.value());
        }
        return object;
    }
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue &element : value.toArray()) {
            array.append(withoutCredential(element));
        }
        return array;
    }
    return value;
}

QString renderedResponse(const QJsonValue &data)
{
    // A document holds only objects and arrays: wrap the value and take the brackets off again.
    const QByteArray wrapped
        = QJsonDocument(QJsonArray { withoutCredential(data) }).toJson(QJsonDocument::Compact);
    QString text = QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
    if (text.isEmpty()) {
        text = QStringLiteral("null"); // an undefined value renders as nothing
    }
    if (text.size() > kMaxRenderedResponse) {
        const qsizetype rest = text.size() - kMaxRenderedResponse;
        text = text.left(kMaxRenderedResponse)
            + QStringLiteral("... (%1 more characters)").arg(rest);
    }
    return text;
}

qsizetype characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0) {
        ++count;
    }
    return count;
}

bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

// How a server list that does not read as one reaches the caller: as the error a JSON decoder
// of the platform reports for data of the wrong shape, with the reason kept for the reports.
PlatformError decodingFailure(const CodingError &error)
{
    return PlatformError(QStringLiteral("QuillonIos.CodingError"), 4864,
        QStringLiteral("The data couldn’t be read because it isn’t in the correct format."),
        { { QStringLiteral("debugDescription"), error.message } });
}

} // namespace

FirebaseService::FirebaseService(CallableFunctions &functions, RemoteConfigClient &remoteConfig,
    const SystemInformation &system, Telemetry telemetry, CrashReporter &crashReporter)
    : m_region(QStringLiteral("asia-southeast1")), m_functions(functions),
      m_remoteConfig(remoteConfig), m_system(system), m_telemetry(telemetry),
      m_crashReporter(crashReporter)
{ }

QCoro::Task<Result<QVariantMap, BackendFailure>> FirebaseService::callFunction(
    QString name, QVariantMap payload)
{
    TraceSession trace(m_telemetry.analytics, m_telemetry.clock,
        QStringLiteral("cloud_function_call"),
        { { QStringLiteral("function_name"), name }, { QStringLiteral("region"), m_region } });
    const qint64 startedAtMs = m_telemetry.clock.elapsedMs();
    const auto elapsedMs = [&] { return m_telemetry.clock.elapsedMs() - startedAtMs; };
    ConsoleLog::line(QStringLiteral("CF -> %1 payloadKeys=%2").arg(name, quotedKeys(payload)));

    const std::shared_ptr<CallableReference> reference
        = m_functions.functions(m_region)->httpsCallable(name);
    const CallableCompletion completion
        = co_await reference->call(QJsonObject::fromVariantMap(payload));

    std::optional<BackendFailure> failure;
    if (completion.error) {
        failure = *completion.error;
    } else if (!completion.result) {
        failure
            = FirebaseServiceError::invalidResponse(QStringLiteral("Callable returned no result."));
    } else {
        const qint64 durationMs = elapsedMs();
        trace.putAttribute(QStringLiteral("status"), QStringLiteral("success"));
        trace.putMetric(QStringLiteral("duration_ms"), durationMs);
        trace.stop();
        const QJsonValue &data = completion.result->data;
        ConsoleLog::line(QStringLiteral("CF <- %1 success durationMs=%2 response=%3")
                             .arg(name)
                             .arg(durationMs)
                             .arg(renderedResponse(data)));
        if (data.isObject()) {
            co_return data.toObject().toVariantMap();
        }
        if (data.isNull() || data.isUndefined()) {
            co_return QVariantMap();
        }
        // The trace already reports success; only the line and the error tell otherwise.
        failure = FirebaseServiceError::invalidResponse(
            QStringLiteral("Callable result was not an object."));
    }

    const qint64 durationMs = elapsedMs();
    const PlatformError reported = asPlatformError(*failure);
    trace.putAttribute(QStringLiteral("status"), QStringLiteral("failed"));
    trace.putAttribute(QStringLiteral("error_code"),
        PerformanceMonitor::normalizedErrorCode(reported.localizedDescription));
    trace.putMetric(QStringLiteral("duration_ms"), durationMs);
    trace.stop();
    ConsoleLog::line(QStringLiteral("CF <- %1 failure durationMs=%2 domain=%3 code=%4 message=%5")
                         .arg(name)
                         .arg(durationMs)
                         .arg(reported.domain)
                         .arg(reported.code)
                         .arg(reported.localizedDescription));

    const auto *error = std::get_if<PlatformError>(&*failure);
    if (error && error->domain == CallableFunctionsClient::errorDomain()) {
        co_return BackendFailure(FirebaseServiceError::callableError(
            QString::number(error->code), error->localizedDescription));
    }
    co_return *failure;
}

QCoro::Task<Result<std::optional<DeviceActivation>, BackendFailure>>
FirebaseService::getDeviceActivation(QString deviceId)
{
    // Only a short prefix: the whole identifier is never written anywhere.
    ConsoleLog::line(QStringLiteral("Device id prepared length=%1 prefix=%2")
                         .arg(characterCount(deviceId))
                         .arg(PerformanceMonitor::leadingCharacters(deviceId, 6)));
    const QVariantMap payload { { QStringLiteral("deviceId"), deviceId },
        { QStringLiteral("deviceMetadata"), deviceMetadataPayload() } };
    Result<QVariantMap, BackendFailure> answer
        = co_await callFunction(QStringLiteral("getDeviceActivation"), payload);
    if (!answer) {
        co_return answer.error();
    }
    co_return DeviceActivation::response(answer.value());
}

QCoro::Task<Result<QList<VpnServer>, BackendFailure>> FirebaseService::getVpnServers()
{
    const QVariantMap payload { { QStringLiteral("deviceMetadata"), deviceMetadataPayload() } };
    Result<QVariantMap, BackendFailure> answer
        = co_await callFunction(QStringLiteral("getVpnServers"), payload);
    if (!answer) {
        co_return answer.error();
    }
    Result<VpnServersResponse, CodingError> decoded
        = SessionCoding::decodeServersResponse(serverListText(answer.value()));
    if (!decoded) {
        co_return BackendFailure(decodingFailure(decoded.error()));
    }
    co_return decoded.value().servers;
}

QVariantMap FirebaseService::deviceMetadataPayload() const
{
    QVariantMap metadata { { QStringLiteral("platform"), QStringLiteral("macos") },
        { QStringLiteral("osVersion"), m_system.operatingSystemVersionString() } };
    const QVariant version
        = m_system.infoDictionaryValue(QStringLiteral("CFBundleShortVersionString"));
    if (isText(version)) {
        metadata.insert(QStringLiteral("appVersion"), version.toString());
    }
    const QVariant build = m_system.infoDictionaryValue(QStringLiteral("CFBundleVersion"));
    if (isText(build)) {
        metadata.insert(QStringLiteral("appBuild"), build.toString());
    }
    metadata.insert(QStringLiteral("deviceModel"), QStringLiteral("Mac"));
    const std::optional<QString> hostName = m_system.hostLocalizedName();
    metadata.insert(QStringLiteral("deviceName"),
        hostName && !hostName->isEmpty() ? *hostName : QStringLiteral("Mac"));
    return metadata;
}

RemoteConfigClient &FirebaseService::configuredRemoteConfig()
{
    m_remoteConfig.setConfigSettings({ 0s, 30s });
    m_remoteConfig.setDefaults({ { QStringLiteral("minimum_app_version"), QStringLiteral("0.0.0") },
        { QStringLiteral("support_message"), QString(QLatin1String("")) },
        { QStringLiteral("tunnel_apps_required"), false } });
    return m_remoteConfig;
}

QCoro::Task<> FirebaseService::activateCachedRemoteConfig()
{
    TraceSession trace(
        m_telemetry.analytics, m_telemetry.clock, QStringLiteral("remote_config_activate_cached"));
    const RemoteConfigActivation activation = co_await configuredRemoteConfig().activate();
    if (activation.error) {
        trace.putAttribute(QStringLiteral("status"), QStringLiteral("failed"));
        trace.putAttribute(QStringLiteral("error_code"),
            PerformanceMonitor::normalizedErrorCode(activation.error->localizedDescription));
        m_crashReporter.recordError(*activation.error);
    } else {
        trace.putAttribute(QStringLiteral("status"),
            activation.changed ? QStringLiteral("activated") : QStringLiteral("no_change"));
        trace.putMetric(QStringLiteral("activated"), activation.changed ? 1 : 0);
    }
    trace.stop();
}

QCoro::Task<> FirebaseService::fetchRemoteConfig()
{
    TraceSession trace(
        m_telemetry.analytics, m_telemetry.clock, QStringLiteral("remote_config_fetch"));
    const RemoteConfigFetchAndActivateResult result
        = co_await configuredRemoteConfig().fetchAndActivate();
    if (result.error) {
        trace.putAttribute(QStringLiteral("status"), QStringLiteral("failed"));
        trace.putAttribute(QStringLiteral("error_code"),
            PerformanceMonitor::normalizedErrorCode(result.error->localizedDescription));
        m_crashReporter.recordError(*result.error);
    } else {
        QString status;
        qint64 activated = 0;
        switch (result.status) {
        case RemoteConfigFetchAndActivateStatus::successFetchedFromRemote:
            status = QStringLiteral("fetched_from_remote");
            activated = 1;
            break;
        case RemoteConfigFetchAndActivateStatus::successUsingPreFetchedData:
            status = QStringLiteral("using_prefetched_data");
            break;
        case RemoteConfigFetchAndActivateStatus::error:
            status = QStringLiteral("error");
            break;
        default: // an outcome this program does not know
            status = QStringLiteral("unknown");
            break;
        }
        trace.putAttribute(QStringLiteral("status"), status);
        trace.putMetric(QStringLiteral("activated"), activated);
    }
    trace.stop();
}
