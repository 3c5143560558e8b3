"""A private desktop session for one end-to-end test.

Every test gets its own X display (Xvfb), its own D-Bus session bus, its own unlocked
gnome-keyring Secret Service whose keyring lives in the test's data folder, and its own AT-SPI
bus. Nothing is shared between tests, so they may run in parallel and a secure item stored by one
test is never seen by another. `Session.inherit()` instead takes the session the caller already
runs in (scripts/with-session), which is what the demo uses.

Every helper process is started in a process group of its own and stopped by that group.
"""

import os
import signal
import subprocess
import time

from . import guard, procs


def _read_line_from_fd(fd, timeout):
    """Reads one line that a child writes to the pipe fd, within timeout seconds."""
    import select

    deadline = time.monotonic() + timeout
    data = b""
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("no answer from a session helper within %ss" % timeout)
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        data += chunk
    return data.split(b"\n", 1)[0].decode().strip()


class Session:
    """The display, session bus, keyring and accessibility bus the program runs in."""

    def __init__(self, root, private=True, log_dir=None):
        self.root = root
        self.private = private
        self.log_dir = log_dir or root
        self.env = {}
        self.atspi_address = None
        self._groups = []  # (name, Popen) started here, stopped in reverse order
        self.guard_fd = None  # told about each group started here (see guard.py)

    # -- starting -------------------------------------------------------------------------------

    @classmethod
    def inherit(cls, root, with_atspi=True):
        """Uses the display, bus and keyring of the calling environment (scripts/with-session)."""
        session = cls(root, private=False)
        for key in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
            if os.environ.get(key):
                session.env[key] = os.environ[key]
        if with_atspi:
            session._ensure_atspi()
        return session

    def start(self, xdg_data_home, runtime_dir):
        """Starts Xvfb, a session bus, the keyring and the AT-SPI bus; returns the environment."""
        self.env["XDG_RUNTIME_DIR"] = runtime_dir
        self._start_xvfb()
        self._start_bus()
        self._start_keyring(xdg_data_home)
        self._ensure_atspi()
        return dict(self.env)

    def _log(self, name):
        return open(os.path.join(self.log_dir, name + ".log"), "ab")

    def _spawn(self, name, argv, env, **kw):
        log = None
        if "stdout" not in kw:
            log = self._log(name)
        proc = subprocess.Popen(
            argv,
            env=env,
            stdin=kw.pop("stdin", subprocess.DEVNULL),
            stdout=kw.pop("stdout", log),
            stderr=kw.pop("stderr", subprocess.STDOUT),
            start_new_session=True,
            **kw,
        )
        if log is not None:
            log.close()  # the child holds its own copy
        guard.tell_group(self.guard_fd, proc.pid)
        self._groups.append((name, proc))
        return proc

    def groups(self):
        """The process groups of the helpers started here (each leads its own)."""
        return [proc.pid for _name, proc in self._groups]

    def _base_env(self):
        env = dict(os.environ)
        env.update(self.env)
        return env

    def _start_xvfb(self):
        read_fd, write_fd = os.pipe()
        try:
            self._spawn(
                "xvfb",
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
                 "-nolisten", "tcp", "-noreset"],
                self._base_env(),
                pass_fds=(write_fd,),
            )
            os.close(write_fd)
            write_fd = None
            number = _read_line_from_fd(read_fd, 20)
        finally:
            if write_fd is not None:
                os.close(write_fd)
            os.close(read_fd)
        if not number.isdigit():
            raise RuntimeError("Xvfb did not report a display number")
        self.env["DISPLAY"] = ":" + number

    def _start_bus(self):
        read_fd, write_fd = os.pipe()
        env = self._base_env()
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        try:
            self._spawn(
                "dbus",
                ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                 "--print-address=%d" % write_fd],
                env,
                pass_fds=(write_fd,),
            )
            os.close(write_fd)
            write_fd = None
            address = _read_line_from_fd(read_fd, 20)
        finally:
            if write_fd is not None:
                os.close(write_fd)
            os.close(read_fd)
        if not address:
            raise RuntimeError("dbus-daemon did not report its address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_keyring(self, xdg_data_home):
        env = self._base_env()
        # The keyring file goes into this test's data folder.
        env["XDG_DATA_HOME"] = xdg_data_home
        proc = self._spawn(
            "keyring",
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            env,
            stdin=subprocess.PIPE,
        )
        # One empty line as the password unlocks (and on first use creates) the login keyring;
        # with no line at all there is no login keyring and every store would ask for a prompt.
        proc.stdin.write(b"\n")
        proc.stdin.close()
        procs.wait_for_bus_name(self.env, "org.freedesktop.secrets", 20)

    def _ensure_atspi(self):
        """Starts the accessibility bus launcher unless org.a11y.Bus already answers."""
        if not procs.bus_name_has_owner(self.env, "org.a11y.Bus"):
            self._spawn(
                "atspi",
                ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"],
                self._base_env(),
            )
            procs.wait_for_bus_name(self.env, "org.a11y.Bus", 20)
        address = procs.call_bus(
            self.env, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None, 20
        )[0]
        # The test's AT-SPI client reads the accessibility bus from here. The program finds it
        # through org.a11y.Bus itself (Qt does not connect when it is given the address).
        self.atspi_address = address

    # -- stopping -------------------------------------------------------------------------------

    def stop(self):
        for name, proc in reversed(self._groups):
            procs.stop_group(proc, name)
        self._groups.clear()
