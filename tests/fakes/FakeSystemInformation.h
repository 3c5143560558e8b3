#pragma once

#include "platform/SystemInformation.h"

#include <QVariantMap>

// Bundle, system and host facts a test sets directly. By default the bundle has both version
// keys and the host has a name.
class FakeSystemInformation final : public SystemInformation {
public:
    QVariant infoDictionaryValue(const QString &key) const override { return info.value(key); }
    QString operatingSystemVersionString() const override { return osVersion; }
    std::optional<QString> hostLocalizedName() const override { return hostName; }

    QVariantMap info { { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2.3") },
        { QStringLiteral("CFBundleVersion"), QStringLiteral("45") } };
    QString osVersion = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    std::optional<QString> hostName = QStringLiteral("Test Host");
};
