#include "platform/linux/CallableProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <limits>
#include <optional>

namespace CallableProtocol {

namespace {

struct CodeInfo {
    const char *word;
    const char *description;
};

// Indexed by code.
constexpr std::array<CodeInfo, 17> kCodes { {
    { "OK", "ok" },
    { "CANCELLED", "cancelled" },
    { "UNKNOWN", "unknown" },
    { "INVALID_ARGUMENT", "invalid argument" },
    { "DEADLINE_EXCEEDED", "deadline exceeded" },
    { "NOT_FOUND", "not found" },
    { "ALREADY_EXISTS", "already exists" },
    { "PERMISSION_DENIED", "permission denied" },
    { "RESOURCE_EXHAUSTED", "resource exhausted" },
    { "FAILED_PRECONDITION", "failed precondition" },
    { "ABORTED", "aborted" },
    { "OUT_OF_RANGE", "out of range" },
    { "UNIMPLEMENTED", "unimplemented" },
    { "INTERNAL", "internal" },
    { "UNAVAILABLE", "unavailable" },
    { "DATA_LOSS", "data loss" },
    { "UNAUTHENTICATED", "unauthenticated" },
} };

QString pathSegment(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// The protocol's wrappers for integers beyond a double's exact range, which the official SDKs
// decode to numbers wherever they stand in a result; other objects stay as they are. Nothing when
// a wrapper's value is no integer.
std::optional<QJsonValue> decoded(const QJsonValue &value)
{
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            const std::optional<QJsonValue> item = decoded(array.at(i));
            if (!item) {
                return std::nullopt;
            }
            array.replace(i, *item);
        }
        return array;
    }
    if (!value.isObject()) {
        return value;
    }
    QJsonObject object = value.toObject();
    const QString type = object.value(QStringLiteral("@type")).toString();
    const bool isLong = type == QLatin1String("type.googleapis.com/google.protobuf.Int64Value");
    if (isLong || type == QLatin1String("type.googleapis.com/google.protobuf.UInt64Value")) {
        const QString text = object.value(QStringLiteral("value")).toString();
        bool ok = false;
        if (isLong) {
            const qint64 number = text.toLongLong(&ok);
            return ok ? std::optional(QJsonValue(number)) : std::nullopt;
        }
        const quint64 number = text.toULongLong(&ok);
        if (!ok) {
            return std::nullopt;
        }
        return number <= quint64(std::numeric_limits<qint64>::max()) ? QJsonValue(qint64(number))
                                                                     : QJsonValue(double(number));
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::optional<QJsonValue> member = decoded(it.value());
        if (!member) {
            return std::nullopt;
        }
        it.value() = *member;
    }
    return object;
}

} // namespace

QUrl functionUrl(const BackendConfig &config, const QString &region, const QString &name)
{
    if (config.functionsOrigin.isEmpty()) {
        return QUrl(
            QStringLiteral("https://%1-%2.cloudfunctions.net/%3")
                .arg(pathSegment(region), pathSegment(config.projectId), pathSegment(name)));
    }
    QUrl url = config.functionsOrigin;
    url.setPath(url.path(QUrl::FullyEncoded) + QLatin1Char('/') + pathSegment(config.projectId)
            + QLatin1Char('/') + pathSegment(region) + QLatin1Char('/') + pathSegment(name),
        QUrl::StrictMode);
    return url;
}

QByteArray requestBody(const QJsonValue &payload)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("data"), payload } })
        .toJson(QJsonDocument::Compact);
}

std::optional<FunctionsErrorCode> codeForStatusWord(const QString &word)
{
    for (std::size_t i = 0; i < kCodes.size(); ++i) {
        if (word == QLatin1String(kCodes[i].word)) {
            return static_cast<FunctionsErrorCode>(i);
        }
    }
    return std::nullopt;
}

FunctionsErrorCode codeForHttpStatus(int status)
{
    if (status >= 200 && status < 300) {
        return FunctionsErrorCode::ok;
    }
    switch (status) {
    case 400:
        return FunctionsErrorCode::invalidArgument;
    case 401:
        return FunctionsErrorCode::unauthenticated;
    case 403:
        return FunctionsErrorCode::permissionDenied;
    case 404:
        return FunctionsErrorCode::notFound;
    case 409:
        return FunctionsErrorCode::aborted;
    case 429:
        return FunctionsErrorCode::resourceExhausted;
    case 499:
        return FunctionsErrorCode::cancelled;
    case 500:
        return FunctionsErrorCode::internal;
    case 501:
        return FunctionsErrorCode::unimplemented;
    case 503:
        return FunctionsErrorCode::unavailable;
    case 504:
        return FunctionsErrorCode::deadlineExceeded;
    default:
        return FunctionsErrorCode::unknown;
    }
}

QString codeDescription(FunctionsErrorCode code)
{
    return QLatin1String(kCodes.at(static_cast<std::size_t>(code)).description);
}

PlatformError error(FunctionsErrorCode code, const QString &description, QVariantMap info)
{
    return PlatformError(CallableFunctionsClient::errorDomain(), static_cast<qint64>(code),
        description, std::move(info));
}

CallableCompletion interpretAnswer(int httpStatus, const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const std::optional<QJsonObject> object
        = document.isObject() ? std::optional(document.object()) : std::nullopt;

    FunctionsErrorCode code = codeForHttpStatus(httpStatus);
    QString description = codeDescription(code);
    QVariantMap info;
    if (object && object->value(QStringLiteral("error")).isObject()) {
        const QJsonObject errorObject = object->value(QStringLiteral("error")).toObject();
        const QJsonValue word = errorObject.value(QStringLiteral("status"));
        if (word.isString()) {
            const std::optional<FunctionsErrorCode> named = codeForStatusWord(word.toString());
            if (!named) {
                return CallableCompletion::failure(error(
                    FunctionsErrorCode::internal, codeDescription(FunctionsErrorCode::internal)));
            }
            code = *named;
            description = codeDescription(code);
        }
        const QJsonValue message = errorObject.value(QStringLiteral("message"));
        if (message.isString() && !message.toString().isEmpty()) {
            description = message.toString();
        }
        const QJsonValue details = errorObject.value(QStringLiteral("details"));
        if (!details.isUndefined()) {
            info.insert(QStringLiteral("details"), details.toVariant());
        }
    }
    if (code != FunctionsErrorCode::ok) {
        return CallableCompletion::failure(error(code, description, info));
    }
    if (!object) {
        return CallableCompletion::failure(error(
            FunctionsErrorCode::internal, QStringLiteral("Response is not valid JSON object.")));
    }
    for (const QString &key : { QStringLiteral("result"), QStringLiteral("data") }) {
        if (object->contains(key)) {
            const std::optional<QJsonValue> value = decoded(object->value(key));
            if (!value) {
                return CallableCompletion::failure(error(FunctionsErrorCode::internal,
                    QStringLiteral("Data cannot be decoded from JSON.")));
            }
            return CallableCompletion::success(*value);
        }
    }
    return CallableCompletion::failure(
        error(FunctionsErrorCode::internal, QStringLiteral("Response is missing data field.")));
}

} // namespace CallableProtocol
