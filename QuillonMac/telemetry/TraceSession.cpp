/*
 * Gathers attributes and metrics for one timed piece of work and sends them as a single analytics
 * event. The start time is taken at construction; stop() and stopAsOf() share one path that
 * computes the duration, closes the trace and logs it. Once closed, further puts and stops have no
 * effect.
 */
#include "telemetry/TraceSession.h"

#include "platform/AnalyticsLogger.h"
#include "platform/Clock.h"
#include "telemetry/PerformanceMonitor.h"

#include <QVariantMap>

namespace {
constexpr qsizetype kMaxAttributeLength = 100;
}

TraceSession::TraceSession(AnalyticsLogger &analytics, const Clock &clock, const QString &name,
    const TraceAttributes &attributes)
    : m_analytics(analytics), m_clock(clock), m_name(PerformanceMonitor::safeTraceName(name)),
      m_startedAtMs(clock.elapsedMs())
{
    // Creation attributes are kept as given: only absent values are dropped.
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        if (it.value()) {
            m_attributes.insert(it.key(), *it.value());
        }
    }
}

void TraceSession::putAttribute(const QString &key, const std::optional<QString> &value)
{
    // An absent or empty value does not erase what an earlier call stored under the key.
    if (m_stopped || !value || value->isEmpty()) {
        return;
    }
    m_attributes.insert(PerformanceMonitor::sanitizedKey(key),
        PerformanceMonitor::leadingCharacters(*value, kMaxAttributeLength));
}

void TraceSession::putMetric(const QString &key, qint64 value)
{
    if (m_stopped) {
        return;
    }
    m_metrics.insert(PerformanceMonitor::sanitizedKey(key), value < 0 ? 0 : value);
}

void TraceSession::stop()
{
    stopAsOf(m_clock.elapsedMs());
}

void TraceSession::stopAsOf(qint64 endedAtMs)
{
    if (m_stopped) {
        return;
    }
    const qint64 elapsed = endedAtMs - m_startedAtMs;
    // Has to come before m_stopped is set, because putMetric() ignores a stopped trace. An end
    // before the start, say 4800 against 5000, gives -200 and is stored as 0.
    putMetric(QStringLiteral("duration_ms"), elapsed);
    m_stopped = true;

    QVariantMap parameters { { QStringLiteral("trace_name"), m_name },
        { QStringLiteral("duration_ms"), elapsed < 0 ? 0 : elapsed } };
    for (auto it = m_attributes.cbegin(); it != m_attributes.cend(); ++it) {
        parameters.insert(it.key(), it.value());
    }
    // Metrics go in last, so a metric replaces an attribute of the same key.
    for (auto it = m_metrics.cbegin(); it != m_metrics.cend(); ++it) {
        parameters.insert(it.key(), it.value());
    }
    m_analytics.logEvent(QStringLiteral("performance_trace"), parameters);
}
