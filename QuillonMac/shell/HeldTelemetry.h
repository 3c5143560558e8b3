#pragma once

#include "platform/AnalyticsLogger.h"
#include "platform/CrashReporter.h"

#include <QDateTime>

#include <vector>

class Clock;
class FileAnalyticsLogger;
class FileCrashReporter;
class FirstFrame;

// The analytics events and non-fatal reports of the run. Until the first frame they are kept in
// memory with the moment they happened; on the first turn after it they are written to their
// files in order, and from then on each is written as it comes. The window's first frame waits
// for no file.
class HeldAnalyticsLogger final : public AnalyticsLogger {
public:
    HeldAnalyticsLogger(FileAnalyticsLogger &file, const Clock &clock, FirstFrame &firstFrame);
    // Writes what is still held: a run that ends before its first frame loses nothing.
    ~HeldAnalyticsLogger() override;
    HeldAnalyticsLogger(const HeldAnalyticsLogger &) = delete;
    HeldAnalyticsLogger &operator=(const HeldAnalyticsLogger &) = delete;

    void logEvent(const QString &name, const QVariantMap &parameters) override;
    void setCollectionEnabled(bool enabled) override;

private:
    struct Event {
        QString name;
        QVariantMap parameters;
        QDateTime time;
    };
    void writeHeld();

    FileAnalyticsLogger &m_file;
    const Clock &m_clock;
    FirstFrame &m_firstFrame;
    std::vector<Event> m_held;
};

class HeldCrashReporter final : public CrashReporter {
public:
    HeldCrashReporter(FileCrashReporter &file, const Clock &clock, FirstFrame &firstFrame);
    ~HeldCrashReporter() override;
    HeldCrashReporter(const HeldCrashReporter &) = delete;
    HeldCrashReporter &operator=(const HeldCrashReporter &) = delete;

    void recordError(const PlatformError &error) override;

private:
    struct Report {
        PlatformError error;
        QDateTime time;
    };
    void writeHeld();

    FileCrashReporter &m_file;
    const Clock &m_clock;
    FirstFrame &m_firstFrame;
    std::vector<Report> m_held;
};
