/*
 * Queues next-turn work on the first frame until that has passed.
 */
#include "shell/FirstFrameWindowSystem.h"

#include "shell/FirstFrame.h"

FirstFrameWindowSystem::FirstFrameWindowSystem(WindowSystem &windows, FirstFrame &firstFrame)
    : m_windows(windows), m_firstFrame(firstFrame)
{ }

void FirstFrameWindowSystem::runOnNextTurn(QObject *context, std::function<void()> work)
{
    if (m_firstFrame.hasPassed()) {
        m_windows.runOnNextTurn(context, std::move(work));
        return;
    }
    // A null context would drop the work, as whenPassed runs it only while its context lives.
    m_firstFrame.whenPassed(context ? context : &m_firstFrame, std::move(work));
}
