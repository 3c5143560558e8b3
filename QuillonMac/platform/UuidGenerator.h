#pragma once

#include <QString>

// The source of random identifiers.
class UuidGenerator {
public:
    virtual ~UuidGenerator() = default;

    // A new random (version 4) UUID in its canonical 36-character text form, e.g.
    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"; the letters' case is the generator's own.
    virtual QString randomUuidString() = 0;
};
