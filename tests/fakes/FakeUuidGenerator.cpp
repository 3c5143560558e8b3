/*
 * Hands out queued texts first, then made-up UUIDs numbered by the running call count.
 */
#include "fakes/FakeUuidGenerator.h"

QString FakeUuidGenerator::randomUuidString()
{
    ++calls;
    if (!queued.isEmpty()) {
        return queued.takeFirst();
    }
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(calls, 12, 10, QLatin1Char('0'));
}
