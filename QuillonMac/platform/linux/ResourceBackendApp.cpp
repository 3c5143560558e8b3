#include "platform/linux/ResourceBackendApp.h"

#include <QFile>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcSdk, "quillon.backend.sdk")
} // namespace

ResourceBackendApp::ResourceBackendApp(QStringList searchPaths)
    : m_searchPaths(std::move(searchPaths))
{ }

void ResourceBackendApp::configure()
{
    // The first resource that exists decides: a broken file of the user's is reported, not
    // silently replaced by one further down the list.
    for (const QString &path : std::as_const(m_searchPaths)) {
        QFile file(path);
        if (!file.exists()) {
            continue;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcSdk).noquote()
                << "Cannot read the backend configuration" << path << ":" << file.errorString();
            return;
        }
        auto config = BackendConfig::fromJson(file.readAll());
        if (!config) {
            qCWarning(lcSdk).noquote()
                << "The backend configuration" << path << "is unusable:" << config.error();
            return;
        }
        m_config = config.value();
        m_resourcePath = path;
        return;
    }
    qCWarning(lcSdk).noquote() << "No backend configuration found; looked at"
                               << m_searchPaths.join(QStringLiteral(", "));
}

PlatformError ResourceBackendApp::notConfiguredError(const QString &domain, qint64 code)
{
    return PlatformError(domain, code,
        QStringLiteral("The backend is not configured: no usable backend-config.json was found."));
}
