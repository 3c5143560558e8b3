"""A minimal system tray host: the StatusNotifierWatcher that desktop panels run.

Run as its own process on the session bus (python3 -m quillon_e2e.trayhost). It owns
org.kde.StatusNotifierWatcher, takes registrations of items and of one host, and answers
Introspect and the properties, because Qt decides whether to use the D-Bus tray by reading
IsStatusNotifierHostRegistered through an introspected interface. It prints "ready" once the name
is owned. The test reads the registered items from the RegisteredStatusNotifierItems property.
"""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from quillon_e2e import busservice  # noqa: E402

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""

PATH = "/StatusNotifierWatcher"
IFACE = "org.kde.StatusNotifierWatcher"


class Watcher:
    def __init__(self, conn):
        self.conn = conn
        self.items = []  # "service/path" entries, as panels list them
        self.watches = {}

    def _emit(self, signal, args=None):
        self.conn.emit_signal(None, PATH, IFACE, signal, args)

    def _changed(self):
        self.conn.emit_signal(
            None,
            PATH,
            "org.freedesktop.DBus.Properties",
            "PropertiesChanged",
            GLib.Variant(
                "(sa{sv}as)",
                (IFACE, {"RegisteredStatusNotifierItems": GLib.Variant("as", self.items)}, []),
            ),
        )

    def register_item(self, sender, service):
        # An item registers either its bus name (Qt) or an object path on its own connection.
        if service.startswith("/"):
            name, path = sender, service
        else:
            name, path = service, "/StatusNotifierItem"
        entry = name + path
        if entry not in self.items:
            self.items.append(entry)
            self._watch(name, entry)
            self._emit("StatusNotifierItemRegistered", GLib.Variant("(s)", (entry,)))
            self._changed()

    def _watch(self, name, entry):
        def vanished(_conn, _name):
            if entry in self.items:
                self.items.remove(entry)
                self._emit("StatusNotifierItemUnregistered", GLib.Variant("(s)", (entry,)))
                self._changed()
            watch = self.watches.pop(entry, None)
            if watch:
                Gio.bus_unwatch_name(watch)

        self.watches[entry] = Gio.bus_watch_name_on_connection(
            self.conn, name, Gio.BusNameWatcherFlags.NONE, None, vanished
        )

    def method_call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            self.register_item(sender, params.unpack()[0])
            invocation.return_value(None)
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def get_property(self, conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None


def main():
    info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]

    def register(conn):
        watcher = Watcher(conn)
        conn.register_object(PATH, info, watcher.method_call, watcher.get_property, None)

    return busservice.serve("org.kde.StatusNotifierWatcher", register)


if __name__ == "__main__":
    sys.exit(main())
