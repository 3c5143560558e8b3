// One trace as the connection controller makes it: opened with the server's attributes, filled
// with a status and a metric, stopped, and its event appended to the analytics file.

#include "platform/linux/FileAnalyticsLogger.h"
#include "platform/linux/QtClock.h"
#include "telemetry/TraceSession.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

void BM_TraceWithEventWrite(benchmark::State &state)
{
    QTemporaryDir folder;
    if (!folder.isValid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    QtClock clock;
    FileAnalyticsLogger analytics(folder.filePath(QStringLiteral("analytics.jsonl")), clock);
    const TraceAttributes attributes { { QStringLiteral("server_id"), QStringLiteral("sg-1") },
        { QStringLiteral("server_name"), QStringLiteral("Singapore") },
        { QStringLiteral("server_address"), QStringLiteral("203.0.113.10") } };
    for (auto _ : state) {
        TraceSession trace(analytics, clock, QStringLiteral("vpn_startup"), attributes);
        trace.putAttribute(QStringLiteral("status"), QStringLiteral("connected"));
        trace.putMetric(QStringLiteral("startup_ms"), 1234);
        trace.stop();
    }
}
BENCHMARK(BM_TraceWithEventWrite)->Unit(benchmark::kMicrosecond);

} // namespace
