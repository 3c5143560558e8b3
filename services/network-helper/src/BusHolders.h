#pragma once

#include <systemd/sd-bus.h>

namespace quillon::helper {

// An sd-bus message and an sd-bus error that are released when their holder goes.
struct BusMessage {
    sd_bus_message *m = nullptr;
    ~BusMessage() { sd_bus_message_unref(m); }
};

struct BusError {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&e); }
};

} // namespace quillon::helper
