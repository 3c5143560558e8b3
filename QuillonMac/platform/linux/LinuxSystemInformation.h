#pragma once

#include "platform/SystemInformation.h"

#include <QVariantMap>

// The bundle's info dictionary comes from the build settings (the version as
// "CFBundleShortVersionString", the build number as "CFBundleVersion"; an empty setting leaves its
// key out) unless one is handed in; the system's version text is QSysInfo's pretty product name
// and the host's name its machine host name.
class LinuxSystemInformation final : public SystemInformation {
public:
    LinuxSystemInformation();
    explicit LinuxSystemInformation(QVariantMap infoDictionary);

    QVariant infoDictionaryValue(const QString &key) const override;
    QString operatingSystemVersionString() const override;
    std::optional<QString> hostLocalizedName() const override;

    static QVariantMap buildInfoDictionary();

private:
    QVariantMap m_info;
};
