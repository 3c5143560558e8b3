#!/usr/bin/python3
"""A stand-in polkit authority for tests on a private system bus.

Owns org.freedesktop.PolicyKit1 and answers CheckAuthorization with yes or no as the test says
(`com.brivane.quillon.test.Fake.SetAnswer(b)`, yes at the start); `Calls()` answers every question
it was asked as JSON: [{"subject_kind", "subject", "action", "flags"}, ...]."""
import json
import os

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

AUTHORITY = "org.freedesktop.PolicyKit1.Authority"
FAKE = "com.brivane.quillon.test.Fake"


class Authority(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/PolicyKit1/Authority")
        self.answer = True
        self.calls = []

    @dbus.service.method(AUTHORITY, in_signature="(sa{sv})sa{ss}us", out_signature="(bba{ss})")
    def CheckAuthorization(self, subject, action, details, flags, cancellation):
        kind, fields = subject
        self.calls.append({"subject_kind": str(kind),
                           "subject": str(fields.get("name", "")),
                           "action": str(action), "flags": int(flags)})
        return (dbus.Boolean(self.answer), dbus.Boolean(False),
                dbus.Dictionary({}, signature="ss"))

    @dbus.service.method(FAKE, in_signature="b", out_signature="")
    def SetAnswer(self, answer):
        self.answer = bool(answer)

    @dbus.service.method(FAKE, in_signature="", out_signature="s")
    def Calls(self):
        return json.dumps(self.calls)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    authority = Authority(bus)
    name = dbus.service.BusName("org.freedesktop.PolicyKit1", bus)
    GLib.MainLoop().run()
    del name, authority


if __name__ == "__main__":
    main()
