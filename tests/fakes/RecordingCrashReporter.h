#pragma once

#include "platform/CrashReporter.h"

#include <QList>

// Keeps every recorded error in memory for a test to inspect.
class RecordingCrashReporter final : public CrashReporter {
public:
    void recordError(const PlatformError &error) override { errors.append(error); }
    QList<PlatformError> errors;
};
