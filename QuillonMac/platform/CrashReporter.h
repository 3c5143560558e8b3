#pragma once

#include "platform/PlatformError.h"

// Records non-fatal errors. Recording never fails toward its caller.
class CrashReporter {
public:
    virtual ~CrashReporter() = default;
    virtual void recordError(const PlatformError &error) = 0;
};
