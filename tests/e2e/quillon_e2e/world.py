"""One test's world: a fresh XDG tree, a private session, the tray host, the dev backend and the
real program, all stopped at the end.
"""

import base64
import json
import os
import re
import shlex
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import uuid

from . import guard, procs, session as session_mod, tray, ui, x11

APP_ID = "com.brivane.quillon"
PROVIDER_NAME = APP_ID + ".VPNService"
MARKER_KEY = "QUILLON_E2E_RUN"
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))  # tests/e2e


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Executables:
    def __init__(self, quillon, backend, provider=None, backend_data=None, core=None):
        self.quillon = os.path.abspath(quillon)
        self.backend = os.path.abspath(backend)
        # The provider is found beside the program; this path is only used to check it is there
        # and to take it away for the "provider missing" scenario.
        self.provider = os.path.abspath(
            provider or os.path.join(os.path.dirname(self.quillon), PROVIDER_NAME)
        )
        self.backend_data = backend_data
        # The stand-in core the provider runs in development mode (tools/stand-in-core).
        self.core = os.path.abspath(core) if core else None


class Program:
    """One run of the quillon executable."""

    def __init__(self, proc, out_path, err_path):
        self.proc = proc
        self.pid = proc.pid
        self.out_path = out_path
        self.err_path = err_path

    def stdout(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def lines(self):
        return self.stdout().splitlines()

    def running(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program (pid %d) did not exit within %ss"
                                 % (self.pid, timeout))

    def wait_line(self, pattern, timeout=20, after=0):
        """Waits for a stdout line matching the regular expression; returns (index, match)."""
        regex = re.compile(pattern)

        def find():
            for i, line in enumerate(self.lines()):
                if i >= after:
                    m = regex.search(line)
                    if m:
                        return (i, m)
            return None

        return procs.wait_until(find, timeout, "a console line matching %r" % pattern, 0.1)


def new_marker():
    """The KEY=VALUE that every process of one run carries in its environment."""
    return MARKER_KEY + "=" + uuid.uuid4().hex


class World:
    def __init__(self, name, exes, work_dir=None, private_session=True, keep=False, fresh=True,
                 marker=None):
        self.name = name
        self.exes = exes
        self.root = os.path.abspath(work_dir or os.path.join(os.getcwd(), "e2e-" + name))
        if fresh:
            shutil.rmtree(self.root, ignore_errors=True)
        self.logs = os.path.join(self.root, "logs")
        self.config_home = os.path.join(self.root, "config")
        self.data_home = os.path.join(self.root, "data")
        for path in (self.root, self.logs, self.config_home, self.data_home):
            os.makedirs(path, exist_ok=True)
        # Sockets live in the runtime folder, and socket paths are short; keep it under /tmp.
        self.runtime_dir = tempfile.mkdtemp(prefix="quillon-e2e-")
        os.chmod(self.runtime_dir, 0o700)
        self.marker = marker or new_marker()
        # The guard's pipe (see guard.py), once start_guard ran.
        self.guard_fd = None
        self.private_session = private_session
        # Whether this process drives the program over AT-SPI (the interactive demo does not).
        self.drive_ui = True
        self.session = None
        self.tray_host = None
        self.backend = None
        self.backend_port = None
        self.programs = []
        self.keep = keep
        self._hidden_provider = None
        self._provider_gate = None  # see hold_provider_launches()
        # Called last when the world closes, newest first (a scenario's own pieces).
        self.closers = []
        if exes.core:
            self.write_provider_settings(mode="development", core=exes.core)

    def write_provider_settings(self, **values):
        """The tunnel provider's tunnel-provider.ini (development mode: no helper, no device)."""
        path = self.config_file("tunnel-provider.ini")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.writelines("%s=%s\n" % item for item in values.items())

    # -- paths ----------------------------------------------------------------------------------

    def config_file(self, name):
        return os.path.join(self.config_home, APP_ID, name)

    def data_file(self, name):
        return os.path.join(self.data_home, APP_ID, name)

    def runtime_file(self, name):
        return os.path.join(self.runtime_dir, APP_ID, name)

    # -- the session and its services -----------------------------------------------------------

    def start_guard(self):
        """Starts the guard that stops this world's processes once this process ends, even when it
        is killed. Every process started from here on must carry the marker: the caller puts it
        into os.environ first (run.py does)."""
        self.guard_fd = guard.start(self.marker, [self.runtime_dir],
                                    os.path.join(self.logs, "guard.log"))
        return self

    def start_session(self):
        if self.private_session:
            self.session = session_mod.Session(self.root, private=True, log_dir=self.logs)
            self.session.guard_fd = self.guard_fd
            self.session.start(self.data_home, self.runtime_dir)
        else:
            self.session = session_mod.Session.inherit(self.root, with_atspi=self.drive_ui)
            self.session.log_dir = self.logs
            self.session.env["XDG_RUNTIME_DIR"] = self.runtime_dir
        if self.drive_ui:
            ui.use_session(self.session)
        return self

    def env(self):
        env = dict(os.environ)
        env.update(self.session.env)
        env.update(
            {
                "XDG_CONFIG_HOME": self.config_home,
                "XDG_DATA_HOME": self.data_home,
                "XDG_RUNTIME_DIR": self.runtime_dir,
                self.marker.split("=")[0]: self.marker.split("=")[1],
            }
        )
        for key in ("QT_QPA_PLATFORM", "AT_SPI_BUS_ADDRESS", "SESSION_MANAGER"):
            env.pop(key, None)
        return env

    def _start_bus_service(self, module, args, what):
        """Runs quillon_e2e.<module> on the session bus and waits until it owns its name."""
        env = self.env()
        env["PYTHONPATH"] = HERE
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        proc = self.session._spawn(
            module, [sys.executable, "-m", "quillon_e2e." + module] + args, env,
            stdout=subprocess.PIPE, cwd=HERE,
        )
        line = session_mod._read_line_from_fd(proc.stdout.fileno(), 20)
        if line != "ready":
            raise RuntimeError("the %s did not start: %r" % (what, line))
        return proc

    def start_tray_host(self):
        self.tray_host = self._start_bus_service("trayhost", [], "tray host")
        return self

    def start_notifications(self):
        """A desktop notification service on the session bus; notifications() reads what it got."""
        self.notifications_file = os.path.join(self.logs, "notifications.jsonl")
        self._start_bus_service("notifyd", [self.notifications_file], "notification service")
        return self

    def notifications(self):
        """Every notification the program sent, in order (dicts: app_name, summary, body, hints)."""
        path = getattr(self, "notifications_file", None)
        return _read_json_lines(path) if path else []

    # -- the dev backend ------------------------------------------------------------------------

    def backend_origin(self):
        return "http://127.0.0.1:%d" % self.backend_port

    def start_backend(self, extra_args=(), port=None):
        """Starts the dev backend on 127.0.0.1 (a free port unless given) with its demo data; it
        writes the backend-config.json that points the program at it."""
        config = self.data_file("backend-config.json")
        os.makedirs(os.path.dirname(config), exist_ok=True)
        argv = [self.exes.backend, "--port", str(port or 0), "--write-config", config]
        if self.exes.backend_data:
            argv += ["--data", self.exes.backend_data]
        argv += list(extra_args)
        self.backend = self.session._spawn(
            "dev-backend", argv, self.env(),
            stdout=subprocess.PIPE,
            stderr=open(os.path.join(self.logs, "dev-backend.err"), "ab"),
        )
        # It prints the port it listens on, alone on one line, once it serves.
        line = session_mod._read_line_from_fd(self.backend.stdout.fileno(), 20)
        if not line.isdigit():
            raise RuntimeError("the dev backend did not start (see %s)"
                               % os.path.join(self.logs, "dev-backend.err"))
        self.backend_port = int(line)
        return self

    def stop_backend(self):
        if self.backend is not None:
            procs.stop_group(self.backend, "dev-backend")
            self.session._groups = [g for g in self.session._groups if g[1] is not self.backend]
            self.backend = None

    def restart_backend(self):
        """Starts the dev backend again on the port the program already knows."""
        self.stop_backend()
        self.start_backend(port=self.backend_port)

    def fault(self, fault):
        """Sets a fault on the dev backend (the fields are listed in tools/dev-backend)."""
        return self.admin("POST", "/admin/faults", fault)

    def clear_faults(self):
        return self.admin("DELETE", "/admin/faults")

    def admin(self, method, path, body=None, timeout=10):
        """Calls the dev backend's admin endpoint; returns the decoded JSON answer (or text)."""
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(
            self.backend_origin() + path, data=data, method=method,
            headers={"Content-Type": "application/json"},
        )
        try:
            with urllib.request.urlopen(request, timeout=timeout) as reply:
                text = reply.read().decode()
        except urllib.error.HTTPError as error:
            raise AssertionError("admin %s %s failed: %s %s"
                                 % (method, path, error.code, error.read()[:500]))
        try:
            return json.loads(text) if text else None
        except ValueError:
            return text

    # -- the program ----------------------------------------------------------------------------

    def start_program(self, wait_ui=True, args=()):
        n = len(self.programs)
        out_path = os.path.join(self.logs, "quillon-%d.out" % n)
        err_path = os.path.join(self.logs, "quillon-%d.err" % n)
        env = self.env()
        env["QT_ACCESSIBILITY"] = "1"
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env["QT_QPA_PLATFORM"] = "xcb"
        proc = subprocess.Popen(
            [self.exes.quillon, *args],
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=open(out_path, "wb"),
            stderr=open(err_path, "wb"),
            start_new_session=True,
            cwd=self.root,
        )
        guard.tell_group(self.guard_fd, proc.pid)
        program = Program(proc, out_path, err_path)
        self.programs.append(program)
        self.tray = tray.TrayMenu(self.session.env, program.pid)
        if wait_ui:
            self.app = ui.wait_app(program.pid, 30)
        return program

    def app_for(self, program):
        return ui.App(program.pid)

    def quit_from_tray(self, program, timeout=15):
        tray.TrayMenu(self.session.env, program.pid).click("Quit Brivane")
        return program.wait_exit(timeout)

    def stop_program(self, program):
        if program.running():
            procs.stop_group(program.proc, "quillon")

    # -- the provider ---------------------------------------------------------------------------

    def provider_pids(self):
        """Processes started from the provider executable within this world."""
        pids = []
        for pid in procs.pids_with_marker(self.marker):
            exe = procs.exe_of(pid)
            if exe and os.path.basename(exe).startswith(PROVIDER_NAME):
                pids.append(pid)
        return pids

    def use_private_program_copy(self):
        """Runs a copy of the program with its own copy of the provider beside it, so that this
        test can take the provider away without touching the build tree other tests use."""
        bin_dir = os.path.join(self.root, "bin")
        if os.path.dirname(self.exes.quillon) == bin_dir:
            return
        os.makedirs(bin_dir, exist_ok=True)
        quillon = os.path.join(bin_dir, os.path.basename(self.exes.quillon))
        provider = os.path.join(bin_dir, PROVIDER_NAME)
        _link_or_copy(self.exes.quillon, quillon)
        _link_or_copy(self.exes.provider, provider)
        self.exes.quillon = quillon
        self.exes.provider = provider

    def hold_provider_launches(self):
        """Runs the program from a private copy whose provider, each time it is launched, waits
        until release_provider() (at most 3 s; the program gives a launch 5 s) before it starts.
        On loopback a start's Connecting lasts only as long as the provider takes to start, which
        on a loaded machine is shorter than reading the window takes: held, the status is there
        until the test has seen it. connect() in scenarios.py holds and releases it."""
        self.use_private_program_copy()
        real = self.exes.provider + ".bin"  # still named as the provider, see provider_pids()
        os.replace(self.exes.provider, real)
        self._provider_gate = os.path.join(self.root, "provider-released")
        with open(self.exes.provider, "w") as f:
            f.write('#!/bin/sh\n'
                    'i=0\n'
                    'while [ ! -e %s ] && [ $i -lt 30 ]; do sleep 0.1; i=$((i + 1)); done\n'
                    'exec %s "$@"\n' % (shlex.quote(self._provider_gate), shlex.quote(real)))
        os.chmod(self.exes.provider, 0o755)
        return self

    def hold_provider(self):
        """The next provider launch waits for release_provider() (when launches are held)."""
        if self._provider_gate and os.path.exists(self._provider_gate):
            os.remove(self._provider_gate)
        return self._provider_gate is not None

    def release_provider(self):
        if self._provider_gate:
            open(self._provider_gate, "w").close()

    def hide_provider(self):
        """Takes the provider executable away (renamed in place), as an uninstalled provider."""
        hidden = self.exes.provider + ".e2e-hidden"
        os.rename(self.exes.provider, hidden)
        self._hidden_provider = hidden

    def restore_provider(self):
        if self._hidden_provider:
            os.rename(self._hidden_provider, self.exes.provider)
            self._hidden_provider = None

    # -- stored state ---------------------------------------------------------------------------

    def secret_service_item(self, account):
        """The item as the Secret Service holds it (service = application id), or None."""
        try:
            out = subprocess.run(
                ["secret-tool", "lookup", "service", APP_ID, "account", account],
                env=self.env(), capture_output=True, timeout=20,
            )
        except (OSError, subprocess.TimeoutExpired):
            return None
        return out.stdout if out.returncode == 0 and out.stdout else None

    def secret(self, account):
        """The secure item (service = application id, account) as bytes, or None."""
        env = self.env()
        try:
            out = subprocess.run(
                ["secret-tool", "lookup", "service", APP_ID, "account", account],
                env=env, capture_output=True, timeout=20,
            )
            if out.returncode == 0 and out.stdout:
                return out.stdout
        except (OSError, subprocess.TimeoutExpired):
            pass
        # The store's fallback file, used when no Secret Service answered.
        path = self.data_file("secure-items.json")
        if os.path.exists(path):
            found = _find_secure_item(_read_json(path), account)
            if found is not None:
                return found
        return None

    def activation(self):
        raw = self.secret("activation")
        return json.loads(raw) if raw else None

    def device_id(self):
        raw = self.secret("device-id")
        return raw.decode().strip() if raw else None

    def defaults(self):
        return read_qsettings_ini(self.config_file("defaults.ini"))

    def profiles(self):
        path = self.config_file("vpn-profiles.json")
        if not os.path.exists(path):
            return []
        return list(_find_tunnel_profiles(_read_json(path)))

    def analytics(self):
        return _read_json_lines(self.data_file("analytics.jsonl"))

    def crash_reports(self):
        return _read_json_lines(self.data_file("crash-reports.jsonl"))

    def traces(self, name):
        return [
            e["params"] for e in self.analytics()
            if e.get("name") == "performance_trace"
            and e.get("params", {}).get("trace_name") == name
        ]

    # -- checks after every scenario ------------------------------------------------------------

    def check_secrets_kept(self, secrets):
        """No secret in stdout, stderr, the analytics file or the report file; private modes."""
        problems = []
        sources = {}
        for program in self.programs:
            sources[program.out_path] = _read_text(program.out_path)
            sources[program.err_path] = _read_text(program.err_path)
        for name in ("analytics.jsonl", "crash-reports.jsonl"):
            sources[self.data_file(name)] = _read_text(self.data_file(name))
        for label, value in secrets.items():
            if not value:
                continue
            for path, text in sources.items():
                if value.lower() in text.lower():
                    problems.append("%s (%s) appears in %s" % (label, value[:6] + "...", path))
        for path in (self.config_file("vpn-profiles.json"), self.data_file("secure-items.json")):
            if os.path.exists(path):
                mode = stat.S_IMODE(os.stat(path).st_mode)
                if mode != 0o600:
                    problems.append("%s has mode %o, not 600" % (path, mode))
        return problems

    # -- the end --------------------------------------------------------------------------------

    def close(self):
        for program in self.programs:
            try:
                self.stop_program(program)
            except Exception:
                pass
        try:
            self.restore_provider()
        except OSError:
            pass
        # Whatever the program started (the provider outlives it by design) carries the marker;
        # it stops before the session's display and buses do.
        session_groups = set(self.session.groups()) if self.session is not None else set()
        procs.stop_pids([pid for pid in procs.pids_with_marker(self.marker)
                         if procs.group_of(pid) not in session_groups])
        if self.session is not None:
            self.session.stop()
        # What the session's buses started on demand carries the marker too when the caller put
        # it into os.environ (run.py does).
        procs.stop_pids(procs.pids_with_marker(self.marker))
        for closer in reversed(self.closers):
            try:
                closer()
            except Exception:
                pass
        if not self.keep:
            shutil.rmtree(self.runtime_dir, ignore_errors=True)


# -- file readers -------------------------------------------------------------------------------


def _link_or_copy(source, target):
    """A hard link where the file system allows it (the program is large), else a copy."""
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


def _read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def _read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def _read_json_lines(path):
    out = []
    text = _read_text(path)
    # A last line without its line break is a record still being written, or one torn by a
    # crash: not a record yet.
    lines = text.split("\n")[:-1]
    for line in lines:
        line = line.strip()
        if line:
            try:
                out.append(json.loads(line))
            except ValueError:
                out.append({"unreadable": line})
    return out


def _find_tunnel_profiles(node):
    """Every object in the profiles file that carries a provider configuration."""
    if isinstance(node, dict):
        if "providerConfiguration" in node:
            yield node
        for value in node.values():
            yield from _find_tunnel_profiles(value)
    elif isinstance(node, list):
        for value in node:
            yield from _find_tunnel_profiles(value)


def _find_secure_item(node, account):
    if isinstance(node, dict):
        if node.get("account") == account:
            for key in ("data", "value", "secret"):
                if isinstance(node.get(key), str):
                    try:
                        return base64.b64decode(node[key])
                    except ValueError:
                        return node[key].encode()
        for key, value in node.items():
            if key == account and isinstance(value, str):
                try:
                    return base64.b64decode(value)
                except ValueError:
                    return value.encode()
            found = _find_secure_item(value, account)
            if found is not None:
                return found
    elif isinstance(node, list):
        for value in node:
            found = _find_secure_item(value, account)
            if found is not None:
                return found
    return None


def _unescape_ini_value(raw):
    """QSettings' INI escaping of one value: quotes, backslash escapes, @ByteArray(...)."""
    raw = raw.strip()
    out = bytearray()
    i = 0
    in_quotes = False
    while i < len(raw):
        c = raw[i]
        if c == '"':
            in_quotes = not in_quotes
            i += 1
            continue
        if c == "\\" and i + 1 < len(raw):
            n = raw[i + 1]
            simple = {"a": 7, "b": 8, "f": 12, "n": 10, "r": 13, "t": 9, "v": 11,
                      '"': 34, "?": 63, "'": 39, "\\": 92, ";": 59, ",": 44, "=": 61}
            if n in simple:
                out.append(simple[n])
                i += 2
                continue
            if n == "x":
                j = i + 2
                while j < len(raw) and raw[j] in "0123456789abcdefABCDEF":
                    j += 1
                value = int(raw[i + 2:j] or "0", 16)
                out += chr(value).encode("utf-8") if value > 255 else bytes([value])
                i = j
                continue
            if n in "01234567":
                j = i + 1
                while j < len(raw) and j < i + 4 and raw[j] in "01234567":
                    j += 1
                out.append(int(raw[i + 1:j], 8) & 0xFF)
                i = j
                continue
            i += 1
            continue
        out += c.encode("utf-8")
        i += 1
    text = out.decode("utf-8", "surrogateescape")
    if text.startswith("@ByteArray(") and text.endswith(")"):
        return text[len("@ByteArray("):-1].encode("utf-8", "surrogateescape")
    if text.startswith("@@"):
        return text[1:]
    return text


def read_qsettings_ini(path):
    """{key: str or bytes} of a QSettings INI file (keys of the General section unprefixed)."""
    values = {}
    section = ""
    for line in _read_text(path).splitlines():
        stripped = line.strip()
        if not stripped or stripped.startswith(";"):
            continue
        if stripped.startswith("[") and stripped.endswith("]"):
            section = stripped[1:-1]
            if section == "General":
                section = ""
            continue
        if "=" not in stripped:
            continue
        key, raw = stripped.split("=", 1)
        key = key.strip().replace("%2F", "/").replace("%25", "%")
        if section:
            key = section + "/" + key
        values[key] = _unescape_ini_value(raw)
    return values
