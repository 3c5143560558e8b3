#include "platform/linux/SettingsUserDefaults.h"

#include "platform/linux/UserPaths.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcDefaults, "quillon.platform.defaults")
}

QString SettingsUserDefaults::standardFilePath()
{
    return UserPaths::configDir() + QStringLiteral("/defaults.ini");
}

SettingsUserDefaults::SettingsUserDefaults() : SettingsUserDefaults(standardFilePath()) { }

SettingsUserDefaults::SettingsUserDefaults(const QString &filePath)
{
    const QString dir = QFileInfo(filePath).absolutePath();
    if (!UserPaths::ensurePrivateDir(dir)) {
        qCWarning(lcDefaults) << "cannot create the settings folder" << dir;
    }
    m_settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    // Never fall back to writing the file in place: a torn file would lose every entry.
    m_settings->setAtomicSyncRequired(true);
}

QString SettingsUserDefaults::filePath() const
{
    return m_settings->fileName();
}

QVariant SettingsUserDefaults::read(const QString &key) const
{
    // Picks up what other processes wrote since the last access (QSettings instances of this
    // process share one parsed copy of the file already).
    m_settings->sync();
    return m_settings->value(key);
}

void SettingsUserDefaults::write(const QString &key, const QVariant &value)
{
    // Each write replaces the whole file and flushes it to the disk; storing what is stored
    // already (the start remembers the selected server every time) leaves the file alone.
    const QVariant stored = read(key);
    if (stored.typeId() == value.typeId() && stored == value) {
        return;
    }
    if (value.isValid()) {
        m_settings->setValue(key, value);
    } else {
        m_settings->remove(key);
    }
    m_settings->sync();
    if (m_settings->status() == QSettings::AccessError) {
        qCWarning(lcDefaults) << "cannot write" << m_settings->fileName();
    }
}

std::optional<QByteArray> SettingsUserDefaults::dataForKey(const QString &key) const
{
    const QVariant value = read(key);
    if (value.typeId() != QMetaType::QByteArray) {
        return std::nullopt;
    }
    return value.toByteArray();
}

std::optional<QString> SettingsUserDefaults::stringForKey(const QString &key) const
{
    const QVariant value = read(key);
    if (value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value.toString();
}

void SettingsUserDefaults::setData(const QString &key, const QByteArray &value)
{
    write(key, value);
}

void SettingsUserDefaults::setString(const QString &key, const QString &value)
{
    write(key, value);
}

void SettingsUserDefaults::removeObjectForKey(const QString &key)
{
    write(key, QVariant());
}
