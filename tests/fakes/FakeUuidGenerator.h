#pragma once

#include "platform/UuidGenerator.h"

#include <QStringList>

// Answers the scripted UUID texts in order; once they run out, distinct made-up version-4 UUIDs
// ("00000000-0000-4000-8000-000000000001", ...-000000000002, ...).
class FakeUuidGenerator final : public UuidGenerator {
public:
    FakeUuidGenerator() = default;
    explicit FakeUuidGenerator(QStringList scripted) : queued(std::move(scripted)) { }

    QString randomUuidString() override;

    QStringList queued;
    int calls = 0;
};
