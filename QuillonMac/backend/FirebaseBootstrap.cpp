/*
 * Readies the backend SDK, then turns analytics on; a failed configuration is only logged.
 */
#include "backend/FirebaseBootstrap.h"

#include "backend/BackendLog.h"
#include "platform/AnalyticsLogger.h"
#include "platform/BackendApp.h"

namespace FirebaseBootstrap {

void configure(BackendApp &app, AnalyticsLogger &analytics)
{
    if (!app.isConfigured()) {
        app.configure();
        if (!app.isConfigured()) {
            qCWarning(lcBackend) << "The backend is not configured; backend requests will fail";
        }
    }
    // Reached even when configuration failed above.
    analytics.setCollectionEnabled(true);
}

} // namespace FirebaseBootstrap
