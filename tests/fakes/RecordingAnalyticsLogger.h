/*
 * Appends analytics events in call order and filters out performance traces by name on request.
 */
#pragma once

#include "platform/AnalyticsLogger.h"

#include <optional>

#include <QList>

// Keeps every event in memory for a test to inspect.
class RecordingAnalyticsLogger final : public AnalyticsLogger {
public:
    struct Event {
        QString name;
        QVariantMap parameters;
    };

    void logEvent(const QString &name, const QVariantMap &parameters) override
    {
        // Recorded whatever collectionEnabled says, so a test also sees events logged while
        // collection is off.
        events.append({ name, parameters });
    }
    void setCollectionEnabled(bool enabled) override { collectionEnabled = enabled; }

    // The "performance_trace" events with the given trace name.
    QList<QVariantMap> traces(const QString &traceName) const
    {
        QList<QVariantMap> found;
        for (const Event &event : events) {
            // A missing trace name converts to an empty string, so it matches only an empty
            // traceName.
            if (event.name == QLatin1String("performance_trace")
                && event.parameters.value(QStringLiteral("trace_name")).toString() == traceName) {
                found.append(event.parameters);
            }
        }
        return found;
    }

    QList<Event> events;
    // Empty until the first setCollectionEnabled, which tells "not set" from "set to false".
    std::optional<bool> collectionEnabled;
};
