#pragma once

#include "platform/BackendApp.h"

// The backend SDK's configuration switch, counting how often it was configured.
class FakeBackendApp final : public BackendApp {
public:
    bool isConfigured() const override { return configured; }
    void configure() override
    {
        ++configureCalls;
        configured = resourcePresent;
    }

    bool configured = false;
    bool resourcePresent = true;
    int configureCalls = 0;
};
