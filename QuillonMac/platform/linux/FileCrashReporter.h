#pragma once

#include "platform/CrashReporter.h"
#include "platform/linux/JsonLinesFile.h"

class Clock;

// Non-fatal reports as JSON lines:
// {"time", "domain", "code", "description", "userInfo", "appVersion"}.
class FileCrashReporter final : public CrashReporter {
public:
    FileCrashReporter(QString path, QString appVersion, const Clock &clock);
    void recordError(const PlatformError &error) override;

private:
    JsonLinesFile m_file;
    QString m_appVersion;
    const Clock &m_clock;
};
