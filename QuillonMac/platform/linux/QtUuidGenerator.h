#pragma once

#include "platform/UuidGenerator.h"

// Random (version 4) UUIDs from Qt, which draws them from the system's random source.
class QtUuidGenerator final : public UuidGenerator {
public:
    QString randomUuidString() override;
};
