#pragma once

#include "platform/UserDefaults.h"

#include <QSettings>

#include <memory>

// The user defaults in `$XDG_CONFIG_HOME/<app id>/defaults.ini`, through QSettings' INI format.
// Binary data is written as `@ByteArray(...)` and text as plain (escaped) text, so a value's kind
// survives restarts. Every read first re-reads the file when another process changed it, and
// every write is synced at once: QSettings serialises writers with a lock file and replaces the
// file through a temporary file and a rename, so a process killed mid-write leaves the old or
// the new file. A file that cannot be parsed reads as empty and the next write replaces it.
// QSettings notices another process's change by the file's size and modification time (to the
// millisecond), so two same-sized writes by another process within one millisecond can look like
// one; the program runs as a single instance per user, which keeps that out of reach.
class SettingsUserDefaults final : public UserDefaults {
public:
    // The standard defaults of the current user.
    SettingsUserDefaults();
    // Defaults kept in the given INI file (for tools and tests).
    explicit SettingsUserDefaults(const QString &filePath);

    static QString standardFilePath();
    QString filePath() const;

    std::optional<QByteArray> dataForKey(const QString &key) const override;
    std::optional<QString> stringForKey(const QString &key) const override;
    void setData(const QString &key, const QByteArray &value) override;
    void setString(const QString &key, const QString &value) override;
    void removeObjectForKey(const QString &key) override;

private:
    QVariant read(const QString &key) const;
    void write(const QString &key, const QVariant &value);

    std::unique_ptr<QSettings> m_settings;
};
