#include "platform/linux/FileCrashReporter.h"

#include "platform/Clock.h"

#include <QJsonObject>

#include <utility>

FileCrashReporter::FileCrashReporter(QString path, QString appVersion, const Clock &clock)
    : m_file(std::move(path)), m_appVersion(std::move(appVersion)), m_clock(clock)
{ }

void FileCrashReporter::recordError(const PlatformError &error)
{
    recordErrorAt(error, m_clock.currentDateTimeUtc());
}

void FileCrashReporter::recordErrorAt(const PlatformError &error, const QDateTime &time)
{
    m_file.append(QJsonObject {
        { QStringLiteral("time"), time.toUTC().toString(Qt::ISODateWithMs) },
        { QStringLiteral("domain"), error.domain },
        { QStringLiteral("code"), error.code },
        { QStringLiteral("description"), error.localizedDescription },
        { QStringLiteral("userInfo"), QJsonObject::fromVariantMap(error.userInfo) },
        { QStringLiteral("appVersion"), m_appVersion },
    });
}
