"""The world the network helper's tests (and the tunnel provider's end-to-end `traffic` scenario)
run in: as root, a private network namespace with a stand-in uplink, a private system bus with a
fake polkit authority, a fake systemd-resolved and the helper on it.

    import sys; sys.path.insert(0, "<source>/tests/system")
    from world import World

    with World(helper="build/services/network-helper/com.brivane.quillon.NetworkHelper",
               folder="build/tests/system/my-test") as world:
        nobody, daemon = test_uids()
        client = world.client(uid=nobody)        # a caller as another user
        answer = client.call("OpenTunnel", ["198.18.0.1/15"], 1500, ["198.18.0.2"],
                             ["203.0.113.10"])
        world.routes(4)                          # read back from the kernel (ip -json)
        world.resolved_state(); world.polkit_calls(); world.set_polkit(False)

Entering the world moves the calling process itself into a new network namespace (unshare), so
everything it starts afterwards (ip, the bus, the helper, a provider, a core) lives there, and no
packet reaches the outside. Start anything that must stay outside before, or in another process.
The namespace's loopback is up. The uplink is a veth pair (these machines have no dummy links)
whose far end stays inside the namespace:

    UPLINK  192.0.2.2/24, 2001:db8::2/64; default routes via GATEWAY4 192.0.2.1 and GATEWAY6 2001:db8::1

`World.start_helper=False` leaves the helper out (start it with `world.start_helper()`). Each world
has its own folder (logs: bus.log, helper.log, polkit.log, resolved.log) and its own bus socket
under /tmp, so worlds of tests that run in parallel do not meet. `python3-dbus` and `python3-gi`
are needed, so the tests run under /usr/bin/python3."""
import ctypes
import json
import os
import pwd
import select
import shutil
import signal
import string
import subprocess
import sys
import tempfile
import time

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
# Debian's own Python: it has the dbus and gi modules the fakes and the client need.
PYTHON = "/usr/bin/python3"
HELPER_NAME = "com.brivane.quillon.NetworkHelper"
HELPER_PATH = "/com/brivane/quillon/NetworkHelper"
HELPER_INTERFACE = "com.brivane.quillon.NetworkHelper1"
FAKE = "com.brivane.quillon.test.Fake"

UPLINK = "quplink"
UPLINK_PEER = "quplink-far"
UPLINK4 = "192.0.2.2/24"
UPLINK6 = "2001:db8::2/64"
GATEWAY4 = "192.0.2.1"
GATEWAY6 = "2001:db8::1"

CLONE_NEWNET = 0x40000000


def is_root():
    return os.geteuid() == 0


def enter_private_network():
    """Moves this process into a network namespace of its own, with its loopback up."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        errno = ctypes.get_errno()
        raise OSError(errno, "unshare(CLONE_NEWNET): " + os.strerror(errno))
    ip("link", "set", "lo", "up")


def ip(*args, json_out=False):
    """Runs ip in this process's namespace; with json_out, answers its parsed -json output."""
    command = ["ip"] + (["-json"] if json_out else []) + list(args)
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)}: {done.stderr.strip()}")
    if json_out:
        return json.loads(done.stdout or "[]")
    return done.stdout


def add_uplink(name, peer, address4, address6, gateway4=None, gateway6=None):
    """A veth pair standing in for a network link; with gateways, it holds the default routes."""
    ip("link", "add", name, "type", "veth", "peer", "name", peer)
    for link in (name, peer):
        ip("link", "set", link, "up")
    ip("addr", "add", address4, "dev", name)
    ip("-6", "addr", "add", address6, "dev", name, "nodad")
    if gateway4:
        ip("route", "add", "default", "via", gateway4, "dev", name)
    if gateway6:
        ip("-6", "route", "add", "default", "via", gateway6, "dev", name)


def wait_until(condition, timeout=10.0, what="the condition"):
    """Polls condition until it answers something true; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


# Callers run as these users. They must exist: the bus daemon refuses a uid without an account.
TEST_USERS = ("nobody", "daemon")


def test_uids():
    """The uids of TEST_USERS, as two distinct non-root callers."""
    return tuple(pwd.getpwnam(name).pw_uid for name in TEST_USERS)


def drop_to(uid):
    """A preexec_fn that makes the child run as uid (its group, no supplementary groups)."""
    try:
        gid = pwd.getpwuid(uid).pw_gid
    except KeyError:
        gid = uid

    def drop():
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)
    return drop


class HelperClient:
    """A caller of the helper running as a user (tests/system/helper_client.py)."""

    def __init__(self, world, uid):
        self.uid = uid
        self.log = open(os.path.join(world.folder, f"client-{uid}.log"), "ab")
        self.process = subprocess.Popen(
            [PYTHON, os.path.join(HERE, "helper_client.py")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log, text=True,
            env=world.env(), preexec_fn=drop_to(uid) if uid != 0 else None, cwd="/")
        self.unique_name = self._read(20)["ready"]

    def _read(self, timeout):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not ready:
            raise AssertionError(f"the client of uid {self.uid} did not answer")
        line = self.process.stdout.readline()
        if not line:
            raise AssertionError(f"the client of uid {self.uid} ended")
        return json.loads(line)

    def call(self, method, *args, interactive=False):
        request = {"call": method, "args": list(args)}
        if interactive:
            request["interactive"] = True
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        return self._read(30)

    def signals(self):
        return self.call("signals")["result"]

    def kill(self):
        self.process.kill()
        self.process.wait()

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.kill()
        self.log.close()


class World:
    def __init__(self, helper, folder=None, resolved=True, start_helper=True):
        self.helper_path = os.path.abspath(helper) if helper else None
        self.folder = os.path.abspath(folder) if folder else tempfile.mkdtemp(prefix="qworld-")
        self.with_resolved = resolved
        self.with_helper = start_helper
        self.processes = {}
        self.clients = []
        self.bus = None
        self.bus_address = None
        self.socket_folder = None

    # --- building and ending -------------------------------------------------------------------

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        if not is_root():
            raise PermissionError("the world needs root (network namespace, TUN devices)")
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        enter_private_network()
        add_uplink(UPLINK, UPLINK_PEER, UPLINK4, UPLINK6, GATEWAY4, GATEWAY6)
        self._start_bus()
        self._start("polkit", [PYTHON, os.path.join(HERE, "fake_polkit.py")],
                    "org.freedesktop.PolicyKit1")
        if self.with_resolved:
            self._start("resolved", [PYTHON, os.path.join(HERE, "fake_resolved.py")],
                        "org.freedesktop.resolve1")
        if self.with_helper:
            self.start_helper()

    def stop(self):
        for client in self.clients:
            client.stop()
        for name in ("helper", "resolved", "polkit", "bus"):
            process = self.processes.pop(name, None)
            if process and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if self.socket_folder:
            shutil.rmtree(self.socket_folder, ignore_errors=True)

    def env(self, **extra):
        env = dict(os.environ)
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.bus_address
        env.update(extra)
        return env

    def _start_bus(self):
        # Under /tmp: a socket path must stay short, and other users must reach it.
        self.socket_folder = tempfile.mkdtemp(prefix="qbus-")
        os.chmod(self.socket_folder, 0o755)
        includes = ""
        if self.helper_path:
            policy = self.helper_policy()
            if policy:
                includes = f"<include>{policy}</include>"
        with open(os.path.join(HERE, "system-bus.conf"), encoding="utf-8") as f:
            config = string.Template(f.read()).substitute(
                listen=f"unix:path={self.socket_folder}/system_bus_socket", includes=includes)
        config_path = os.path.join(self.folder, "system-bus.conf")
        with open(config_path, "w", encoding="utf-8") as f:
            f.write(config)
        log = open(os.path.join(self.folder, "bus.log"), "ab")
        bus = subprocess.Popen(["dbus-daemon", "--config-file=" + config_path, "--nofork",
                                "--print-address"], stdout=subprocess.PIPE, stderr=log, text=True)
        self.processes["bus"] = bus
        ready, _, _ = select.select([bus.stdout], [], [], 20)
        if not ready:
            raise RuntimeError("the private system bus did not start")
        self.bus_address = bus.stdout.readline().strip()
        self.bus = dbus.bus.BusConnection(self.bus_address)

    def helper_policy(self):
        """The helper's bus policy as built beside it (data/<name>.conf), if there."""
        path = os.path.join(os.path.dirname(self.helper_path), "data", HELPER_NAME + ".conf")
        return path if os.path.exists(path) else None

    def _start(self, name, command, bus_name):
        log = open(os.path.join(self.folder, name + ".log"), "ab")
        self.processes[name] = subprocess.Popen(command, env=self.env(), stdout=log, stderr=log)
        wait_until(lambda: self.processes[name].poll() is not None or self.has_owner(bus_name),
                   20, f"{bus_name} on the bus")
        if self.processes[name].poll() is not None:
            raise RuntimeError(f"{name} ended at its start; see {name}.log")

    def start_helper(self):
        self._start("helper", [self.helper_path], HELPER_NAME)
        return self.processes["helper"]

    def stop_helper(self, how=signal.SIGTERM, timeout=10):
        process = self.processes.pop("helper")
        process.send_signal(how)
        return process.wait(timeout=timeout)

    def has_owner(self, name):
        return bool(self.bus.name_has_owner(name))

    # --- callers and fakes ---------------------------------------------------------------------

    def client(self, uid):
        client = HelperClient(self, uid)
        self.clients.append(client)
        return client

    def _fake(self, name, path):
        return dbus.Interface(self.bus.get_object(name, path, introspect=False), FAKE)

    def set_polkit(self, answer):
        self._fake("org.freedesktop.PolicyKit1",
                   "/org/freedesktop/PolicyKit1/Authority").SetAnswer(bool(answer))

    def polkit_calls(self):
        return json.loads(str(self._fake("org.freedesktop.PolicyKit1",
                                         "/org/freedesktop/PolicyKit1/Authority").Calls()))

    def resolved_state(self):
        return json.loads(str(self._fake("org.freedesktop.resolve1",
                                         "/org/freedesktop/resolve1").State()))

    # --- what the kernel says ------------------------------------------------------------------

    @staticmethod
    def links():
        return {link["ifname"]: link for link in ip("-details", "link", "show", json_out=True)}

    @staticmethod
    def _global_addresses(link):
        return sorted(f"{a['local']}/{a['prefixlen']}"
                      for a in link.get("addr_info", []) if a.get("scope") != "link")

    @classmethod
    def addresses(cls, device):
        return [address for link in ip("addr", "show", "dev", device, json_out=True)
                for address in cls._global_addresses(link)]

    @staticmethod
    def routes(family):
        """The main table's routes of IPv4 (4) or IPv6 (6) as (destination, gateway, device)."""
        found = set()
        for r in ip(f"-{family}", "route", "show", "table", "main", json_out=True):
            dst = r["dst"]
            if dst != "default" and "/" not in dst:
                dst += "/32" if family == 4 else "/128"
            found.add((dst, r.get("gateway"), r.get("dev")))
        return found

    @classmethod
    def network_state(cls):
        """Everything a tunnel could leave behind: links, addresses and routes."""
        # The links and their addresses in one reading: a device that goes between listing the
        # links and asking for its addresses would make the question fail.
        addresses = {link["ifname"]: cls._global_addresses(link)
                     for link in ip("addr", "show", json_out=True)}
        return {
            "links": sorted(addresses),
            "addresses": addresses,
            "routes4": sorted(cls.routes(4), key=str),
            "routes6": sorted(cls.routes(6), key=str),
        }
