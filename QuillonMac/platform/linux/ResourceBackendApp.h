#pragma once

#include "platform/BackendApp.h"
#include "platform/PlatformError.h"
#include "platform/linux/BackendConfig.h"

#include <optional>

// The backend SDK's configuration on Linux: the first "backend-config.json" found along the
// search paths. A missing or unusable resource leaves the SDK unconfigured and says why on
// standard error; the HTTP clients then fail every request with notConfiguredError().
class ResourceBackendApp final : public BackendApp {
public:
    explicit ResourceBackendApp(QStringList searchPaths = BackendConfig::defaultSearchPaths());

    bool isConfigured() const override { return m_config.has_value(); }
    void configure() override;

    // Configures from a value rather than a resource (tools and tests).
    void configureWith(BackendConfig config) { m_config = std::move(config); }

    const std::optional<BackendConfig> &config() const { return m_config; }
    // The resource that configured the SDK; empty when none did.
    const QString &resourcePath() const { return m_resourcePath; }

    // What a request fails with while the SDK is unconfigured, in the domain of the client that
    // makes the request.
    static PlatformError notConfiguredError(const QString &domain, qint64 code);

private:
    QStringList m_searchPaths;
    std::optional<BackendConfig> m_config;
    QString m_resourcePath;
};
