#pragma once

#include <QMap>
#include <QString>

#include <optional>

class AnalyticsLogger;
class Clock;

using TraceAttributes = QMap<QString, std::optional<QString>>;

// One measured piece of work. Collects text attributes and integer metrics and, when stopped,
// sends exactly one "performance_trace" event. Main thread only; a trace dropped without stop()
// sends nothing.
class TraceSession {
public:
    TraceSession(AnalyticsLogger &analytics, const Clock &clock, const QString &name,
        const TraceAttributes &attributes = {});
    TraceSession(const TraceSession &) = delete;
    TraceSession &operator=(const TraceSession &) = delete;

    void putAttribute(const QString &key, const std::optional<QString> &value);
    void putMetric(const QString &key, qint64 value);
    void stop();
    // Stops with the duration measured up to `endedAtMs` on the clock, an earlier moment: for a
    // trace whose work ended before the last attribute arrived.
    void stopAsOf(qint64 endedAtMs);

    const QString &name() const { return m_name; }
    const QMap<QString, QString> &attributes() const { return m_attributes; }
    const QMap<QString, qint64> &metrics() const { return m_metrics; }
    qint64 startedAtMs() const { return m_startedAtMs; }
    bool stopped() const { return m_stopped; }

private:
    AnalyticsLogger &m_analytics;
    const Clock &m_clock;
    QString m_name;
    QMap<QString, QString> m_attributes;
    QMap<QString, qint64> m_metrics;
    qint64 m_startedAtMs = 0;
    bool m_stopped = false;
};

// Where traces go and how they are timed, handed to every owner of traces by the wiring.
struct Telemetry {
    AnalyticsLogger &analytics;
    const Clock &clock;
};
