"""The life of a stand-in desktop service on the session bus, run as its own process: it owns
its well-known name, registers its objects, prints "ready" once the name is owned (the test
waits for that line) and ends on SIGTERM or when it loses the name."""

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def serve(name, register):
    """Owns `name` and runs until the end; `register(conn)` registers the service's objects."""
    loop = GLib.MainLoop()

    def bus_acquired(conn, _name):
        register(conn)

    def name_acquired(_conn, _name):
        print("ready", flush=True)

    def name_lost(_conn, _name):
        print("name lost", flush=True)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, name, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                     bus_acquired, name_acquired, name_lost)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    return 0
