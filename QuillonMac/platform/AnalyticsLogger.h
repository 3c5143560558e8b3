#pragma once

#include <QString>
#include <QVariantMap>

// The backend SDK's analytics event sink. Logging never fails toward its caller.
class AnalyticsLogger {
public:
    virtual ~AnalyticsLogger() = default;
    virtual void logEvent(const QString &name, const QVariantMap &parameters) = 0;
    virtual void setCollectionEnabled(bool enabled) = 0;
};
