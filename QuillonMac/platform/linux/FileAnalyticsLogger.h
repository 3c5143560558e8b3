#pragma once

#include "platform/AnalyticsLogger.h"
#include "platform/linux/JsonLinesFile.h"

class Clock;

// Analytics events as JSON lines: {"time": ISO-8601 UTC, "name": ..., "params": {...}}.
class FileAnalyticsLogger final : public AnalyticsLogger {
public:
    FileAnalyticsLogger(QString path, const Clock &clock);
    void logEvent(const QString &name, const QVariantMap &parameters) override;
    void setCollectionEnabled(bool enabled) override;
    bool collectionEnabled() const { return m_enabled; }

private:
    JsonLinesFile m_file;
    const Clock &m_clock;
    bool m_enabled = true;
};
