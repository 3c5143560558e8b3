#!/usr/bin/python3
"""A caller of the network helper, run by the tests as a given user (the world drops its
privileges before it starts). It reads one JSON request a line on standard input and answers one
JSON line on standard output:

  {"call": "OpenTunnel", "args": [addresses, mtu, dns_servers, server_addresses]}
  {"call": "CloseTunnel"} / {"call": "CloseTunnelOf", "args": [uid]} / {"call": "GetTunnel"}
  {"call": "signals"}   -> the TunnelClosed signals heard so far

A call answers {"ok": true, "result": [...]} or {"ok": false, "error": name, "message": text}.
With "interactive": true (GetTunnel, CloseTunnel, CloseTunnelOf), the call goes through a GDBus
connection of its own with the flag that allows interactive authorisation.
OpenTunnel's file descriptor is kept open (as a provider keeps it) and answered as
{"fd": n, "iff": "<the device the kernel says it is attached to>"}."""
import json
import os
import sys

import dbus
import dbus.mainloop.glib
from gi.repository import Gio, GLib

NAME = "com.brivane.quillon.NetworkHelper"
PATH = "/com/brivane/quillon/NetworkHelper"
INTERFACE = "com.brivane.quillon.NetworkHelper1"

devices = []
signals = []


def device_info(fd):
    with open(f"/proc/self/fdinfo/{fd}", encoding="utf-8") as f:
        for line in f:
            if line.startswith("iff:"):
                return line.split(":", 1)[1].strip()
    return None


def plain(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.UInt32, dbus.Int32)):
        return int(value)
    if isinstance(value, dbus.String):
        return str(value)
    if isinstance(value, dbus.types.UnixFd):
        fd = value.take()
        devices.append(fd)
        return {"fd": fd, "iff": device_info(fd)}
    if isinstance(value, (tuple, list, dbus.Struct, dbus.Array)):
        return [plain(v) for v in value]
    return value


def call_interactive(request):
    """One call with ALLOW_INTERACTIVE_AUTHORIZATION, on a connection of its own."""
    connection = Gio.DBusConnection.new_for_address_sync(
        os.environ["DBUS_SYSTEM_BUS_ADDRESS"],
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    args = request.get("args", [])
    parameters = GLib.Variant("(u)", (args[0],)) if request["call"] == "CloseTunnelOf" else None
    try:
        result = connection.call_sync(
            NAME, PATH, INTERFACE, request["call"], parameters, None,
            Gio.DBusCallFlags.ALLOW_INTERACTIVE_AUTHORIZATION, 20000, None)
        return {"ok": True, "result": list(result.unpack()), "caller": connection.get_unique_name()}
    except GLib.Error as e:
        return {"ok": False, "error": Gio.DBusError.get_remote_error(e),
                "message": Gio.DBusError.strip_remote_error(e) or e.message,
                "caller": connection.get_unique_name()}
    finally:
        connection.close_sync(None)


def handle(bus, request):
    if request["call"] == "signals":
        return {"ok": True, "result": signals}
    if request.get("interactive"):
        return call_interactive(request)
    helper = bus.get_object(NAME, PATH, introspect=False)
    method = helper.get_dbus_method(request["call"], INTERFACE)
    args = request.get("args", [])
    if request["call"] == "OpenTunnel":
        addresses, mtu, dns, servers = args
        args = [dbus.Array(addresses, signature="s"), dbus.UInt32(mtu),
                dbus.Array(dns, signature="s"), dbus.Array(servers, signature="s")]
    elif request["call"] == "CloseTunnelOf":
        args = [dbus.UInt32(args[0])]
    try:
        result = method(*args, timeout=20)
    except dbus.DBusException as e:
        return {"ok": False, "error": e.get_dbus_name(), "message": e.get_dbus_message()}
    if result is None:
        result = []
    elif not isinstance(result, (tuple, list, dbus.Struct)):
        result = [result]
    return {"ok": True, "result": plain(result)}


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    bus.add_signal_receiver(
        lambda uid, name, reason: signals.append([int(uid), str(name), str(reason)]),
        signal_name="TunnelClosed", dbus_interface=INTERFACE, path=PATH)
    loop = GLib.MainLoop()

    def on_input(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        answer = handle(bus, json.loads(line))
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()
        return True

    GLib.io_add_watch(sys.stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_input)
    print(json.dumps({"ready": bus.get_unique_name()}), flush=True)
    loop.run()


if __name__ == "__main__":
    main()
