#include "platform/linux/LinuxSystemInformation.h"

#include "BuildSettings.h"

#include <QSysInfo>

LinuxSystemInformation::LinuxSystemInformation() : m_info(buildInfoDictionary()) { }

LinuxSystemInformation::LinuxSystemInformation(QVariantMap infoDictionary)
    : m_info(std::move(infoDictionary))
{ }

QVariantMap LinuxSystemInformation::buildInfoDictionary()
{
    QVariantMap info;
    const QString version = QString::fromUtf8(BuildSettings::shortVersion);
    const QString build = QString::fromUtf8(BuildSettings::buildNumber);
    if (!version.isEmpty()) {
        info.insert(QStringLiteral("CFBundleShortVersionString"), version);
    }
    if (!build.isEmpty()) {
        info.insert(QStringLiteral("CFBundleVersion"), build);
    }
    return info;
}

QVariant LinuxSystemInformation::infoDictionaryValue(const QString &key) const
{
    return m_info.value(key);
}

QString LinuxSystemInformation::operatingSystemVersionString() const
{
    return QSysInfo::prettyProductName();
}

std::optional<QString> LinuxSystemInformation::hostLocalizedName() const
{
    const QString name = QSysInfo::machineHostName();
    if (name.isEmpty()) {
        return std::nullopt;
    }
    return name;
}
