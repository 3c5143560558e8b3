#include "platform/linux/FileAnalyticsLogger.h"

#include "platform/Clock.h"

#include <QJsonObject>

#include <utility>

FileAnalyticsLogger::FileAnalyticsLogger(QString path, const Clock &clock)
    : m_file(std::move(path)), m_clock(clock)
{ }

void FileAnalyticsLogger::logEvent(const QString &name, const QVariantMap &parameters)
{
    logEventAt(name, parameters, m_clock.currentDateTimeUtc());
}

void FileAnalyticsLogger::logEventAt(
    const QString &name, const QVariantMap &parameters, const QDateTime &time)
{
    if (!m_enabled) {
        return;
    }
    m_file.append(QJsonObject {
        { QStringLiteral("time"), time.toUTC().toString(Qt::ISODateWithMs) },
        { QStringLiteral("name"), name },
        { QStringLiteral("params"), QJsonObject::fromVariantMap(parameters) },
    });
}

void FileAnalyticsLogger::setCollectionEnabled(bool enabled)
{
    m_enabled = enabled;
}
