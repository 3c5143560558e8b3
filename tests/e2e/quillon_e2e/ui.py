"""Driving the program's window as a screen reader does: AT-SPI names, roles, states, actions.

The caller must have put DISPLAY, DBUS_SESSION_BUS_ADDRESS and AT_SPI_BUS_ADDRESS of the
program's session into os.environ before the first use (see `use_session`).
"""

import os
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from . import procs  # noqa: E402

_initialised = False

PRESS_ACTIONS = ("press", "click", "activate", "toggle", "jump")


def use_session(session):
    global _initialised
    for key in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        if session.env.get(key):
            os.environ[key] = session.env[key]
    os.environ["AT_SPI_BUS_ADDRESS"] = session.atspi_address
    if not _initialised:
        Atspi.init()
        _initialised = True


def _pump():
    """Lets libatspi handle the signals it received (cache updates, new applications)."""
    context = GLib.MainContext.default()
    for _ in range(200):
        if not context.iteration(False):
            break


def _safe(fn, default=None):
    try:
        return fn()
    except GLib.Error:
        return default


class Node:
    """A snapshot of one accessible object."""

    def __init__(self, acc):
        self.acc = acc

    @property
    def name(self):
        return _safe(self.acc.get_name, "") or ""

    @property
    def role(self):
        return _safe(self.acc.get_role_name, "") or ""

    @property
    def description(self):
        return _safe(self.acc.get_description, "") or ""

    def states(self):
        state_set = _safe(self.acc.get_state_set)
        if state_set is None:
            return set()
        return {Atspi.StateType(s).value_nick for s in state_set.get_states()}

    @property
    def showing(self):
        s = self.states()
        return "showing" in s and "visible" in s

    @property
    def enabled(self):
        s = self.states()
        return "enabled" in s or "sensitive" in s

    @property
    def checked(self):
        s = self.states()
        return "checked" in s or "pressed" in s

    def children(self):
        count = _safe(self.acc.get_child_count, 0) or 0
        out = []
        for i in range(count):
            child = _safe(lambda: self.acc.get_child_at_index(i))
            if child is not None:
                out.append(Node(child))
        return out

    def text(self):
        iface = _safe(self.acc.get_text_iface)
        if iface is None:
            return None
        count = _safe(iface.get_character_count, 0) or 0
        return _safe(lambda: iface.get_text(0, count), "")

    def value_text(self):
        """The accessible value as the program describes it (text or number)."""
        iface = _safe(self.acc.get_value_iface)
        if iface is not None:
            text = _safe(iface.get_text) if hasattr(iface, "get_text") else None
            if text:
                return text
            return _safe(iface.get_current_value)
        return None

    def extents(self):
        """(x, y, width, height) on the screen, or None when the object is gone."""
        rect = _safe(lambda: self.acc.get_extents(Atspi.CoordType.SCREEN))
        return (rect.x, rect.y, rect.width, rect.height) if rect is not None else None

    def actions(self):
        iface = _safe(self.acc.get_action_iface)
        if iface is None:
            return []
        n = _safe(iface.get_n_actions, 0) or 0
        return [(_safe(lambda: iface.get_action_name(i), "") or "") for i in range(n)]

    def press(self):
        if not self.try_press():
            raise AssertionError("%r (%s) offers no action" % (self.name, self.role))

    def try_press(self):
        """Presses; False when the object offers no action or went away before it was pressed.
        Raises when the program did not answer in time (the press was delivered)."""
        try:
            iface = self.acc.get_action_iface()
            if iface is None:
                return False
            names = self.actions()
            index = next((i for wanted in PRESS_ACTIONS for i, name in enumerate(names)
                          if name.lower() == wanted), 0 if names else None)
            return index is not None and bool(iface.do_action(index))
        except GLib.Error as error:
            if procs.no_answer(error):
                raise
            return False  # gone: the program replaced or removed it meanwhile

    def __repr__(self):
        return "<%s %r>" % (self.role, self.name)


class App:
    """The program's accessible application, found by its process id."""

    def __init__(self, pid):
        self.pid = pid
        self._acc = None

    def root(self):
        _pump()
        if self._acc is not None and _safe(self._acc.get_process_id) == self.pid:
            return Node(self._acc)
        desktop = Atspi.get_desktop(0)
        for i in range(_safe(desktop.get_child_count, 0) or 0):
            app = _safe(lambda: desktop.get_child_at_index(i))
            if app is not None and _safe(app.get_process_id) == self.pid:
                # Read the live tree every time: the test runs no main loop that would keep a
                # cache up to date.
                _safe(lambda: app.set_cache_mask(Atspi.Cache.NONE))
                self._acc = app
                return Node(app)
        return None

    def walk(self, showing_only=True):
        root = self.root()
        if root is None:
            return
        stack = [root]
        seen = 0
        while stack:
            node = stack.pop(0)
            seen += 1
            if seen > 5000:
                return
            if node is not root:
                if showing_only and node.role not in ("application",) and not node.showing:
                    continue
                yield node
            stack.extend(node.children())

    def find_all(self, name=None, role=None, showing_only=True, contains=None):
        out = []
        for node in self.walk(showing_only):
            if name is not None and node.name != name:
                continue
            if contains is not None and contains not in node.name:
                continue
            if role is not None and node.role != role:
                continue
            out.append(node)
        return out

    def find(self, name=None, role=None, showing_only=True, contains=None):
        found = self.find_all(name, role, showing_only, contains)
        return found[0] if found else None

    def wait(self, name=None, role=None, timeout=20, contains=None, what=None):
        return procs.wait_until(
            lambda: self.find(name, role, contains=contains),
            timeout,
            what or "an accessible %s named %r" % (role or "object", name or contains),
            interval=0.2,
        )

    def wait_gone(self, name=None, role=None, timeout=20):
        return procs.wait_until(
            lambda: self.find(name, role) is None,
            timeout,
            "%r to disappear" % (name,),
            interval=0.2,
        )

    def press(self, name, role=None, timeout=20):
        """Presses the control named name once; one that goes away between being found and
        being pressed (the program rebuilt it) is looked for again. A press that the program
        did not answer in time (AT-SPI waits 800 ms) was delivered and is not repeated: what
        the caller waits for next tells whether it took effect."""
        unanswered = []

        def press_one():
            for node in self.find_all(name, role):
                if node.enabled and node.actions():
                    try:
                        if node.try_press():
                            return node
                    except GLib.Error as error:
                        unanswered.append(error)
                        return node
            return None

        node = procs.wait_until(press_one, timeout, "a pressable control named %r" % name,
                                interval=0.2)
        if unanswered:
            print("note: pressing %r got no answer in time, taken as pressed: %s"
                  % (name, unanswered[0]), flush=True)
        return node

    def windows(self):
        root = self.root()
        if root is None:
            return []
        return [c for c in root.children() if c.showing]

    def dump(self, showing_only=True):
        """The visible tree as text, for failure messages."""
        lines = []

        def visit(node, depth):
            if depth > 0 and showing_only and not node.showing:
                return
            lines.append("%s%s %r" % ("  " * depth, node.role, node.name))
            for child in node.children():
                visit(child, depth + 1)

        root = self.root()
        if root is not None:
            visit(root, 0)
        return "\n".join(lines)


def wait_app(pid, timeout=30):
    app = App(pid)
    procs.wait_until(app.root, timeout, "the program to appear on the accessibility bus")
    return app


def settle(seconds=0.3):
    time.sleep(seconds)
