#pragma once

#include "platform/CrashReporter.h"
#include "platform/linux/JsonLinesFile.h"

#include <QDateTime>

class Clock;

// Non-fatal reports as JSON lines:
// {"time", "domain", "code", "description", "userInfo", "appVersion"}.
class FileCrashReporter final : public CrashReporter {
public:
    FileCrashReporter(QString path, QString appVersion, const Clock &clock);
    void recordError(const PlatformError &error) override;
    // An error that was recorded at `time` (UTC) and is written only now.
    void recordErrorAt(const PlatformError &error, const QDateTime &time);

private:
    JsonLinesFile m_file;
    QString m_appVersion;
    const Clock &m_clock;
};
