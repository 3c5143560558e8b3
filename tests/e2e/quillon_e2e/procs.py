"""Process and D-Bus helpers with bounded waits."""

import os
import signal
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

_connections = {}


def bus(env):
    """A connection to the session bus named by env (one per address, kept for the run)."""
    address = env["DBUS_SESSION_BUS_ADDRESS"]
    conn = _connections.get(address)
    if conn is None or conn.is_closed():
        conn = Gio.DBusConnection.new_for_address_sync(
            address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None,
            None,
        )
        _connections[address] = conn
    return conn


def call_bus(env, name, path, interface, method, args, timeout, reply_type=None):
    """Calls a D-Bus method and returns the unpacked reply tuple."""
    reply = bus(env).call_sync(
        name,
        path,
        interface,
        method,
        args,
        GLib.VariantType.new(reply_type) if reply_type else None,
        Gio.DBusCallFlags.NONE,
        int(timeout * 1000),
        None,
    )
    return reply.unpack() if reply is not None else ()


def no_answer(error):
    """Whether a failed call may still have been carried out (it timed out, or its peer left
    without answering) rather than being refused at once because its object was gone."""
    text = str(error).lower()
    return "noreply" in text or "timeout" in text or "timed out" in text


def bus_name_has_owner(env, name):
    if not env.get("DBUS_SESSION_BUS_ADDRESS"):
        return False
    return call_bus(
        env,
        "org.freedesktop.DBus",
        "/org/freedesktop/DBus",
        "org.freedesktop.DBus",
        "NameHasOwner",
        GLib.Variant("(s)", (name,)),
        5,
    )[0]


def wait_for_bus_name(env, name, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if bus_name_has_owner(env, name):
            return
        time.sleep(0.05)
    raise TimeoutError("%s did not appear on the session bus within %ss" % (name, timeout))


def get_property(env, name, path, interface, prop, timeout=5):
    return call_bus(
        env,
        name,
        path,
        "org.freedesktop.DBus.Properties",
        "Get",
        GLib.Variant("(ss)", (interface, prop)),
        timeout,
    )[0]


PF_EXITING = 0x4  # in the flags of /proc/PID/stat: the process is ending


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A zombie still answers kill(0), and so does a process on its way out (which no longer
    # shows its command line or environment); read its state and flags.
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return fields[0] not in ("Z", "X") and not int(fields[6]) & PF_EXITING
    except (OSError, IndexError, ValueError):
        return False


def wait_gone(pid, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not alive(pid):
            return True
        time.sleep(0.05)
    return not alive(pid)


def stop_group(proc, name="", timeout=5):
    """Stops a child started with start_new_session: SIGTERM to its group, then SIGKILL."""
    if proc is None:
        return
    for sig, wait in ((signal.SIGTERM, timeout), (signal.SIGKILL, 5)):
        try:
            os.killpg(proc.pid, sig)
        except (ProcessLookupError, PermissionError):
            pass
        try:
            proc.wait(timeout=wait)
            # The group may hold children that outlive the leader; give them the same signal.
            try:
                os.killpg(proc.pid, sig)
            except (ProcessLookupError, PermissionError):
                pass
            return
        except Exception:
            continue


def exe_of(pid):
    """The executable a process runs, or None when it cannot be read (gone, another user's)."""
    try:
        return os.readlink("/proc/%d/exe" % pid)
    except OSError:
        return None


def pids_with_marker(marker):
    """Processes of this user whose environment carries MARKER (as KEY=VALUE)."""
    needle = marker.encode() + b"\0"
    found = []
    me = os.getpid()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == me:
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                data = f.read() + b"\0"
        except OSError:
            continue
        if b"\0" + needle in b"\0" + data:
            found.append(int(entry))
    return found


def group_of(pid):
    """The process group of pid, or None when it is gone."""
    try:
        return os.getpgid(pid)
    except OSError:
        return None


def stop_pids(pids, timeout=5):
    """Stops each process by its id: SIGTERM, then SIGKILL after timeout."""
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except (ProcessLookupError, PermissionError):
            pass
    deadline = time.monotonic() + timeout
    for pid in pids:
        if not wait_gone(pid, max(0.0, deadline - time.monotonic())):
            try:
                os.kill(pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
            wait_gone(pid, 2)


def wait_until(predicate, timeout, what, interval=0.1):
    """Polls predicate until it returns a true value; raises AssertionError after timeout."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except Exception as error:  # the program may still be coming up
            last_error = error
        if time.monotonic() >= deadline:
            detail = " (last error: %s)" % last_error if last_error else ""
            raise AssertionError("timed out after %ss waiting for %s%s" % (timeout, what, detail))
        time.sleep(interval)
