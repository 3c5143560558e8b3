/*
 * Holds analytics events and error reports, each with its time, until the first frame, then passes
 * them to the file classes. Both classes work alike: a record call appends to the held list or
 * goes straight to the file, and writeHeld empties the list.
 */
#include "shell/HeldTelemetry.h"

#include "platform/Clock.h"
#include "platform/linux/FileAnalyticsLogger.h"
#include "platform/linux/FileCrashReporter.h"
#include "shell/FirstFrame.h"

HeldAnalyticsLogger::HeldAnalyticsLogger(
    FileAnalyticsLogger &file, const Clock &clock, FirstFrame &firstFrame)
    : m_file(file), m_clock(clock), m_firstFrame(firstFrame)
{
    m_firstFrame.whenPassed(&m_firstFrame, [this] { writeHeld(); });
}

HeldAnalyticsLogger::~HeldAnalyticsLogger()
{
    writeHeld();
}

void HeldAnalyticsLogger::logEvent(const QString &name, const QVariantMap &parameters)
{
    if (m_firstFrame.hasPassed()) {
        m_file.logEvent(name, parameters);
        return;
    }
    m_held.push_back({ name, parameters, m_clock.currentDateTimeUtc() });
}

void HeldAnalyticsLogger::setCollectionEnabled(bool enabled)
{
    // Not held back: a switch made before the first frame is already set when the held events are
    // written.
    m_file.setCollectionEnabled(enabled);
}

void HeldAnalyticsLogger::writeHeld()
{
    for (const Event &event : m_held) {
        m_file.logEventAt(event.name, event.parameters, event.time);
    }
    // A second call then finds nothing to write, so the destructor can follow the first-frame
    // callback without duplicates.
    m_held.clear();
    m_held.shrink_to_fit();
}

HeldCrashReporter::HeldCrashReporter(
    FileCrashReporter &file, const Clock &clock, FirstFrame &firstFrame)
    : m_file(file), m_clock(clock), m_firstFrame(firstFrame)
{
    m_firstFrame.whenPassed(&m_firstFrame, [this] { writeHeld(); });
}

HeldCrashReporter::~HeldCrashReporter()
{
    writeHeld();
}

void HeldCrashReporter::recordError(const PlatformError &error)
{
    if (m_firstFrame.hasPassed()) {
        m_file.recordError(error);
        return;
    }
    m_held.push_back({ error, m_clock.currentDateTimeUtc() });
}

void HeldCrashReporter::writeHeld()
{
    for (const Report &report : m_held) {
        m_file.recordErrorAt(report.error, report.time);
    }
    m_held.clear();
    m_held.shrink_to_fit();
}
