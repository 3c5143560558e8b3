#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// What the program knows about its own bundle, the operating system and the host.
class SystemInformation {
public:
    virtual ~SystemInformation() = default;

    // A value of the application bundle's info dictionary ("CFBundleShortVersionString",
    // "CFBundleVersion", ...): an invalid QVariant when the bundle has none, and not necessarily
    // text.
    virtual QVariant infoDictionaryValue(const QString &key) const = 0;

    // The operating system's human-readable version text.
    virtual QString operatingSystemVersionString() const = 0;

    // The computer's name as the user knows it; nothing when the host has none.
    virtual std::optional<QString> hostLocalizedName() const = 0;
};
