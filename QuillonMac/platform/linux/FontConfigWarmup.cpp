#include "platform/linux/FontConfigWarmup.h"

#include <fontconfig/fontconfig.h>

#include <system_error>

FontConfigWarmup::FontConfigWarmup()
{
    try {
        m_thread = std::thread([] { FcInit(); });
    } catch (const std::system_error &) {
        // No thread: Qt loads the configuration when it first needs it.
    }
}

FontConfigWarmup::~FontConfigWarmup()
{
    wait();
}

void FontConfigWarmup::wait()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
}
