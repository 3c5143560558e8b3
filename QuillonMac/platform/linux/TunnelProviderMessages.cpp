#include "platform/linux/TunnelProviderMessages.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace TunnelProviderMessages {

namespace {

const QString kType = QStringLiteral("type");
const QString kProfile = QStringLiteral("profile");
const QString kStatus = QStringLiteral("status");
const QString kError = QStringLiteral("error");

// Descriptions from the other side are shown in logs; keep them to one short line.
constexpr qsizetype kMaxDescriptionLength = 500;

QByteArray line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QString> text(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

std::optional<ProviderProfile> parseProfile(const QJsonValue &value)
{
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    const std::optional<QString> identifier = text(object, QStringLiteral("identifier"));
    const std::optional<QString> bundle = text(object, QStringLiteral("providerBundleIdentifier"));
    const QJsonValue configuration = object.value(QStringLiteral("providerConfiguration"));
    if (!identifier || !bundle || !configuration.isObject()) {
        return std::nullopt;
    }
    ProviderProfile profile { *identifier, *bundle,
        text(object, QStringLiteral("serverAddress")).value_or(QString()), {} };
    const QJsonObject entries = configuration.toObject();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (!it.value().isString()) {
            return std::nullopt;
        }
        profile.providerConfiguration.insert(it.key(), it.value().toString());
    }
    return profile;
}

std::optional<std::optional<PlatformError>> readError(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull()) {
        return std::optional<PlatformError>();
    }
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    const std::optional<QString> domain = text(object, QStringLiteral("domain"));
    const QJsonValue code = object.value(QStringLiteral("code"));
    if (!domain || domain->isEmpty() || !code.isDouble()) {
        return std::nullopt;
    }
    return std::optional(PlatformError(*domain, code.toInteger(),
        text(object, QStringLiteral("description"))
            .value_or(QString())
            .left(kMaxDescriptionLength)));
}

} // namespace

QByteArray startMessage(const ProviderProfile &profile)
{
    QJsonObject configuration;
    for (auto it = profile.providerConfiguration.cbegin();
         it != profile.providerConfiguration.cend(); ++it) {
        configuration.insert(it.key(), it.value());
    }
    return line({
        { kType, QStringLiteral("start") },
        { kProfile,
            QJsonObject {
                { QStringLiteral("identifier"), profile.identifier },
                { QStringLiteral("providerBundleIdentifier"), profile.providerBundleIdentifier },
                { QStringLiteral("serverAddress"), profile.serverAddress },
                { QStringLiteral("providerConfiguration"), configuration },
            } },
    });
}

QByteArray stopMessage()
{
    return line({ { kType, QStringLiteral("stop") } });
}

QByteArray statusMessage(int status, const std::optional<PlatformError> &error)
{
    QJsonObject object { { kType, kStatus }, { kStatus, status } };
    if (error) {
        object.insert(kError,
            QJsonObject {
                { QStringLiteral("domain"), error->domain },
                { QStringLiteral("code"), error->code },
                { QStringLiteral("description"), error->localizedDescription },
            });
    }
    return line(object);
}

std::optional<Message> parse(const QByteArray &bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const QString type = object.value(kType).toString();
    Message message;
    if (type == QLatin1String("start")) {
        const std::optional<ProviderProfile> profile = parseProfile(object.value(kProfile));
        if (!profile) {
            return std::nullopt;
        }
        message.type = Message::Type::start;
        message.profile = *profile;
        return message;
    }
    if (type == QLatin1String("stop")) {
        message.type = Message::Type::stop;
        return message;
    }
    if (type == kStatus) {
        const QJsonValue status = object.value(kStatus);
        const std::optional<std::optional<PlatformError>> error = readError(object.value(kError));
        if (!status.isDouble() || status.toDouble() != double(status.toInt()) || !error) {
            return std::nullopt;
        }
        message.type = Message::Type::status;
        message.status = status.toInt();
        message.error = *error;
        return message;
    }
    return std::nullopt;
}

std::optional<QList<Message>> Reader::append(const QByteArray &bytes)
{
    if (m_broken) {
        return std::nullopt;
    }
    m_buffer.append(bytes);
    QList<Message> messages;
    qsizetype end = 0;
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray one = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        if (one.size() > maxLineBytes) {
            m_broken = true;
            return std::nullopt;
        }
        std::optional<Message> message = parse(one);
        if (!message) {
            m_broken = true;
            return std::nullopt;
        }
        messages.append(std::move(*message));
    }
    if (m_buffer.size() > maxLineBytes) {
        m_broken = true;
        return std::nullopt;
    }
    return messages;
}

} // namespace TunnelProviderMessages
