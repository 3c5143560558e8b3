// com.brivane.quillon.NetworkHelper: the privileged half of the tunnel. Started by the bus on
// demand (through its systemd unit), it serves until it is stopped, and takes down every tunnel
// it made when it goes.
#include "Helper.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

namespace {

int onStopSignal(sd_event_source *source, const struct signalfd_siginfo * /*info*/, void * /*data*/)
{
    return sd_event_exit(sd_event_source_get_event(source), 0);
}

// Runs when the loop ends, before sd-bus closes the connection in its own exit handler: the
// owners are told and systemd-resolved reverts the links while the bus is still there.
int onExit(sd_event_source * /*source*/, void *helper)
{
    static_cast<quillon::helper::Helper *>(helper)->closeAll();
    return 0;
}

} // namespace

int main()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);

    sd_event *event = nullptr;
    sd_bus *bus = nullptr;
    int r = sd_event_default(&event);
    if (r >= 0) {
        r = sd_event_add_signal(event, nullptr, SIGTERM, onStopSignal, nullptr);
    }
    if (r >= 0) {
        r = sd_event_add_signal(event, nullptr, SIGINT, onStopSignal, nullptr);
    }
    if (r < 0) {
        std::fprintf(stderr, "setting up the event loop failed: %s\n", std::strerror(-r));
        return 1;
    }
    // The system bus, or the one DBUS_SYSTEM_BUS_ADDRESS names.
    r = sd_bus_open_system(&bus);
    if (r >= 0) {
        r = sd_bus_attach_event(bus, event, SD_EVENT_PRIORITY_NORMAL);
    }
    if (r >= 0) {
        // Losing the bus ends the loop like a stop signal: the tunnels go with it.
        r = sd_bus_set_exit_on_disconnect(bus, 1);
    }
    if (r < 0) {
        std::fprintf(stderr, "connecting to the system bus failed: %s\n", std::strerror(-r));
        return 1;
    }

    int status = 0;
    {
        quillon::helper::Helper helper(bus, event);
        std::string error;
        sd_event_source *exitSource = nullptr;
        if (helper.start(error) && sd_event_add_exit(event, &exitSource, onExit, &helper) >= 0
            && sd_event_source_set_priority(exitSource, SD_EVENT_PRIORITY_IMPORTANT) >= 0) {
            r = sd_event_loop(event);
            if (r < 0) {
                std::fprintf(stderr, "the event loop failed: %s\n", std::strerror(-r));
                status = 1;
            }
            helper.closeAll(); // (when the loop itself failed)
            sd_event_source_unref(exitSource);
        } else {
            std::fprintf(stderr, "starting failed: %s\n", error.c_str());
            status = 1;
        }
    }
    sd_bus_flush_close_unref(bus);
    sd_event_unref(event);
    return status;
}
