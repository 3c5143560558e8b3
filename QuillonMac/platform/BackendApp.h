#pragma once

// The backend SDK's own configuration: the project it talks to, read once at launch from a
// configuration resource among the application's resources.
class BackendApp {
public:
    virtual ~BackendApp() = default;

    virtual bool isConfigured() const = 0;

    // Configures the default instance from the configuration resource. Without a usable resource
    // the instance stays unconfigured and every backend request fails; the program goes on.
    virtual void configure() = 0;
};
