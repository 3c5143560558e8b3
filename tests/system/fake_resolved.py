#!/usr/bin/python3
"""A stand-in systemd-resolved for tests on a private system bus.

Owns org.freedesktop.resolve1 and keeps what its link calls set, per link index:
SetLinkDNS, SetLinkDomains, SetLinkDefaultRoute; RevertLink forgets a link and records that it was
reverted. Like systemd-resolved, which learns of links from its own netlink monitor, it answers
the first call about a link it has not seen with org.freedesktop.resolve1.NoSuchLink (the caller
is expected to try again). `com.brivane.quillon.test.Fake.State()` answers all of it as JSON:
{"links": {"<ifindex>": {"dns": ["198.18.0.2", ...], "domains": [[".", true]],
"default_route": true}}, "reverted": [<ifindex>, ...]}."""
import ipaddress
import json
import os

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

MANAGER = "org.freedesktop.resolve1.Manager"
FAKE = "com.brivane.quillon.test.Fake"


class NoSuchLink(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.resolve1.NoSuchLink"


class Manager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/resolve1")
        self.links = {}
        self.reverted = []
        self.seen = set()

    def link(self, ifindex):
        key = str(int(ifindex))
        if key not in self.seen:
            self.seen.add(key)
            raise NoSuchLink(f"Link {key} not known")
        return self.links.setdefault(key, {})

    @dbus.service.method(MANAGER, in_signature="ia(iay)", out_signature="")
    def SetLinkDNS(self, ifindex, addresses):
        self.link(ifindex)["dns"] = [
            str(ipaddress.ip_address(bytes(bytearray(raw)))) for _, raw in addresses]

    @dbus.service.method(MANAGER, in_signature="ia(sb)", out_signature="")
    def SetLinkDomains(self, ifindex, domains):
        self.link(ifindex)["domains"] = [[str(d), bool(r)] for d, r in domains]

    @dbus.service.method(MANAGER, in_signature="ib", out_signature="")
    def SetLinkDefaultRoute(self, ifindex, enabled):
        self.link(ifindex)["default_route"] = bool(enabled)

    @dbus.service.method(MANAGER, in_signature="i", out_signature="")
    def RevertLink(self, ifindex):
        self.links.pop(str(int(ifindex)), None)
        self.reverted.append(int(ifindex))

    @dbus.service.method(FAKE, in_signature="", out_signature="s")
    def State(self):
        return json.dumps({"links": self.links, "reverted": self.reverted})


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    manager = Manager(bus)
    name = dbus.service.BusName("org.freedesktop.resolve1", bus)
    GLib.MainLoop().run()
    del name, manager


if __name__ == "__main__":
    main()
