#pragma once

#include "platform/AnalyticsLogger.h"
#include "platform/linux/JsonLinesFile.h"

#include <QDateTime>

class Clock;

// Analytics events as JSON lines: {"time": ISO-8601 UTC, "name": ..., "params": {...}}.
class FileAnalyticsLogger final : public AnalyticsLogger {
public:
    FileAnalyticsLogger(QString path, const Clock &clock);
    void logEvent(const QString &name, const QVariantMap &parameters) override;
    // An event that happened at `time` (UTC) and is written only now.
    void logEventAt(const QString &name, const QVariantMap &parameters, const QDateTime &time);
    void setCollectionEnabled(bool enabled) override;
    bool collectionEnabled() const { return m_enabled; }

private:
    JsonLinesFile m_file;
    const Clock &m_clock;
    bool m_enabled = true;
};
