"""The tray menu as a desktop panel sees it: StatusNotifierItem plus com.canonical.dbusmenu."""

import time

from gi.repository import GLib

from . import procs

WATCHER = "org.kde.StatusNotifierWatcher"


def _plain(label):
    """The caption without dbusmenu's mnemonic marks ("_" marks a key, "__" is a "_")."""
    return label.replace("__", "\0").replace("_", "").replace("\0", "_")


class TrayMenu:
    def __init__(self, env, pid):
        self.env = env
        self.pid = pid

    def items(self):
        return list(
            procs.get_property(
                self.env, WATCHER, "/StatusNotifierWatcher", WATCHER,
                "RegisteredStatusNotifierItems",
            )
        )

    def _owner_pid(self, name):
        return procs.call_bus(
            self.env, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), 5,
        )[0]

    def item(self):
        """(bus name, object path) of this program's registered item, or None."""
        for entry in self.items():
            slash = entry.find("/")
            name, path = entry[:slash], entry[slash:]
            try:
                if self._owner_pid(name) == self.pid:
                    return name, path
            except GLib.Error:
                continue
        return None

    def wait_registered(self, timeout=20):
        return procs.wait_until(self.item, timeout, "the program's tray item to register")

    def item_property(self, prop):
        name, path = self.wait_registered()
        return procs.get_property(self.env, name, path, "org.kde.StatusNotifierItem", prop)

    def item_properties(self):
        """All of the item's properties, as a panel reads them when the item changes."""
        name, path = self.wait_registered()
        return procs.call_bus(
            self.env, name, path, "org.freedesktop.DBus.Properties", "GetAll",
            GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), 5,
        )[0]

    def press(self, method):
        """What a panel sends for a click on the icon: Activate, ContextMenu or
        SecondaryActivate, at a point on the screen."""
        name, path = self.wait_registered()
        procs.call_bus(
            self.env, name, path, "org.kde.StatusNotifierItem", method,
            GLib.Variant("(ii)", (10, 10)), 5,
        )

    def _menu(self):
        name, path = self.wait_registered()
        menu_path = procs.get_property(
            self.env, name, path, "org.kde.StatusNotifierItem", "Menu"
        )
        return name, menu_path

    def entries(self):
        """The menu's entries in order: dicts with id, label, enabled, visible, separator."""
        return self._layout()[2]

    def _layout(self):
        """(bus name, menu path, entries) read in one go, so that an entry's id belongs to the
        menu it was read from."""
        name, menu_path = self._menu()
        # A panel announces that it opens the menu before reading it.
        try:
            procs.call_bus(
                self.env, name, menu_path, "com.canonical.dbusmenu", "AboutToShow",
                GLib.Variant("(i)", (0,)), 5,
            )
        except GLib.Error:
            pass
        _revision, layout = procs.call_bus(
            self.env, name, menu_path, "com.canonical.dbusmenu", "GetLayout",
            GLib.Variant("(iias)", (0, -1, [])), 5,
        )
        _root_id, _root_props, children = layout
        entries = []
        for child in children:
            item_id, props, _sub = child
            entries.append(
                {
                    "id": item_id,
                    "label": _plain(props.get("label", "")),
                    "enabled": props.get("enabled", True),
                    "visible": props.get("visible", True),
                    "separator": props.get("type") == "separator",
                }
            )
        return name, menu_path, entries

    def visible_labels(self):
        return [e["label"] for e in self.entries() if e["visible"] and not e["separator"]]

    def entry(self, label):
        for e in self.entries():
            if e["label"] == label and e["visible"]:
                return e
        return None

    def wait_entry(self, label, timeout=20, enabled=None):
        def found():
            e = self.entry(label)
            if e and (enabled is None or e["enabled"] == enabled):
                return e
            return None

        return procs.wait_until(found, timeout, "tray menu entry %r" % label)

    def click(self, label, timeout=20):
        """Clicks the visible, enabled entry with that label once. Its id is read from the same
        menu just before the click; a click refused at once (the menu went away, the item
        registered again) is tried again on the menu as it is then; one the program did not
        answer in time was delivered and is not repeated."""
        unanswered = []

        def click_once():
            name, menu_path, entries = self._layout()
            e = next((e for e in entries
                      if e["label"] == label and e["visible"] and e["enabled"]), None)
            if e is None:
                return None
            try:
                procs.call_bus(
                    self.env, name, menu_path, "com.canonical.dbusmenu", "Event",
                    GLib.Variant("(isvu)", (e["id"], "clicked", GLib.Variant("i", 0),
                                            int(time.time()) & 0xFFFFFFFF)),
                    5,
                )
            except GLib.Error as error:
                if not procs.no_answer(error):
                    return None
                unanswered.append(error)
            return e

        e = procs.wait_until(click_once, timeout, "tray menu entry %r to click" % label)
        if unanswered:
            print("note: clicking %r got no answer in time, taken as clicked: %s"
                  % (label, unanswered[0]), flush=True)
        return e
