#include "platform/linux/QtClock.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

QtClock::QtClock()
{
    m_timer.start();
}

qint64 QtClock::elapsedMs() const
{
    return m_timer.elapsed();
}

QDateTime QtClock::currentDateTimeUtc() const
{
    return QDateTime::currentDateTimeUtc();
}

QCoro::Task<> QtClock::sleep(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(duration);
    co_await timer;
}
