"""A minimal desktop notification service: what a desktop's notification daemon offers on the
session bus (org.freedesktop.Notifications).

Run as its own process on the session bus (python3 -m quillon_e2e.notifyd FILE). It owns the
name, answers GetCapabilities, GetServerInformation, Notify and CloseNotification, and appends
each notification to FILE as one JSON line (app_name, summary, body, hints that are plain
values). It prints "ready" once the name is owned.
"""

import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from quillon_e2e import busservice  # noqa: E402

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg name="id" type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/>
      <arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/>
      <arg name="spec_version" type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""

PATH = "/org/freedesktop/Notifications"


def main():
    record = sys.argv[1]
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    state = {"next": 1}

    def method_call(_conn, _sender, _path, _iface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("e2e", "quillon-e2e", "1", "1.2")))
        elif method == "CloseNotification":
            invocation.return_value(None)
        elif method == "Notify":
            app_name, _replaces, _icon, summary, body, _actions, hints, _timeout = params.unpack()
            plain = {k: v for k, v in hints.items() if isinstance(v, (str, int, bool))}
            with open(record, "a") as f:
                f.write(json.dumps({"app_name": app_name, "summary": summary, "body": body,
                                    "hints": plain}) + "\n")
            invocation.return_value(GLib.Variant("(u)", (state["next"],)))
            state["next"] += 1
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def register(conn):
        conn.register_object(PATH, info, method_call, None, None)

    return busservice.serve("org.freedesktop.Notifications", register)


if __name__ == "__main__":
    sys.exit(main())
