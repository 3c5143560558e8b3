"""The `traffic` scenario: the real path through the tunnel, as root, in a private network
namespace with no link to the outside.

Before the session starts, the test process moves itself into the namespace that tests/system
builds (a veth pair stands in for the uplink, with the original default routes), with a private
system bus carrying the network helper, a fake polkit and a fake systemd-resolved. The VPN server
is a TCP listener of this test on 203.0.113.10, an address beyond the uplink's gateway, so its
host route through the original default route can be checked. The provider runs the stand-in
core on the helper's device; the core answers ICMP echo, so a ping to a documentation address
that only the tunnel routes proves that packets go through it.

The `traffic_user` scenario takes the same path as an ordinary user takes it on a desktop: after
the same preparation as root, the run forks, and its child drops to the user `nobody` and runs the
session, the program, its provider and the core; the parent stays root in the namespace and makes
the checks only root can make (pings over raw sockets, the helper's state) when the child asks.
"""

import json
import os
import pwd
import select
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

from . import procs
from .scenarios import (StatusRecorder, connect, disconnect, first_start, scenario, switch_status,
                        wait_dashboard, PREPARE)

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # tests/
SKIP = 77

# The uplink keeps out of the addresses pinged through the tunnel.
UPLINK4, GATEWAY4 = "198.51.100.2/24", "198.51.100.1"
UPLINK6, GATEWAY6 = "2001:db8:ffff::2/64", "2001:db8:ffff::1"
SERVER = "203.0.113.10"
TUNNEL_TARGETS = ("192.0.2.1", "2001:db8::1")


def _system_world_module():
    sys.path.insert(0, os.path.join(HERE, "system"))
    import world as system_world  # tests/system/world.py
    system_world.UPLINK4, system_world.GATEWAY4 = UPLINK4, GATEWAY4
    system_world.UPLINK6, system_world.GATEWAY6 = UPLINK6, GATEWAY6
    return system_world


class ServerListener:
    """The VPN server: accepts the core's connections and holds them."""

    def __init__(self, address):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((address, 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.accepted = []
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted.append(conn)


def _checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ping(address, timeout=2.0):
    """One ICMP echo to the address over a raw socket (root); True when the reply came back."""
    v6 = ":" in address
    family = socket.AF_INET6 if v6 else socket.AF_INET
    proto = socket.IPPROTO_ICMPV6 if v6 else socket.IPPROTO_ICMP
    ident = os.getpid() & 0xFFFF
    seq = int(time.monotonic() * 1000) & 0xFFFF
    payload = b"quillon traffic test"
    header = struct.pack("!BBHHH", 128 if v6 else 8, 0, 0, ident, seq)
    packet = header + payload
    if not v6:  # the kernel fills the ICMPv6 checksum itself
        packet = struct.pack("!BBHHH", 8, 0, _checksum(packet), ident, seq) + payload
    with socket.socket(family, socket.SOCK_RAW, proto) as s:
        s.settimeout(0.2)
        s.sendto(packet, (address, 0))
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                data, source = s.recvfrom(2048)
            except socket.timeout:
                continue
            icmp = data if v6 else data[(data[0] & 0x0F) * 4:]
            kind = 129 if v6 else 0
            if (len(icmp) >= 8 and icmp[0] == kind and source[0] == address
                    and struct.unpack("!HH", icmp[4:8]) == (ident, seq)):
                return True
    return False


def prepare_traffic(world, args):
    """Runs before the session: the namespace, the system bus, the helper, the server."""
    if os.geteuid() != 0:
        print("SKIP: the traffic scenario needs root (a network namespace, TUN devices)")
        return SKIP
    if not args.helper or not os.access(args.helper, os.X_OK):
        print("SKIP: the network helper is not built (%s)" % args.helper)
        return SKIP
    if not world.exes.core:
        print("SKIP: no stand-in core given")
        return SKIP
    system_world = _system_world_module()
    system = system_world.World(helper=args.helper, folder=os.path.join(world.root, "system"))
    world.system = system
    world.closers.append(system.stop)
    system.start()  # from here on this process and its children live in the namespace
    os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = system.bus_address
    system_world.ip("addr", "add", SERVER + "/32", "dev", system_world.UPLINK_PEER)
    world.server = ServerListener(SERVER)
    world.closers.append(world.server.sock.close)

    # The backend's servers all stand at the listener's address and port.
    with open(os.path.join(HERE, "..", "tools", "dev-backend", "demo-data.json")) as f:
        data = json.load(f)
    for server in data["servers"]:
        server["address"], server["port"] = SERVER, world.server.port
    path = os.path.join(world.root, "backend-data.json")
    with open(path, "w") as f:
        json.dump(data, f)
    world.exes.backend_data = path
    # The real path: no development mode.
    world.write_provider_settings(core=world.exes.core)
    world.baseline = system.network_state()
    # Last, as prepare_traffic_user hands it to the half that runs as the user.
    world.closers.append(lambda: _keep_provider_logs(world))
    return 0


def _keep_provider_logs(world):
    """The provider's logs live in the runtime folder, which goes at the end: keep a copy."""
    folder = os.path.join(world.runtime_dir, "com.brivane.quillon")
    for name in os.listdir(folder) if os.path.isdir(folder) else ():
        if name.endswith(".log"):
            with open(os.path.join(folder, name), "rb") as src, \
                    open(os.path.join(world.logs, "provider-" + name), "wb") as dst:
                dst.write(src.read())


def tunnel_links(system):
    return [name for name in system.links() if name.startswith("qtun")]


def assert_network_as_before(world, what):
    procs.wait_until(lambda: world.system.network_state() == world.baseline, 15,
                     "the network to be as it was " + what)


def assert_tunnel_carries(world):
    system = world.system
    links = procs.wait_until(lambda: tunnel_links(system), 10, "the tunnel device")
    device = links[0]
    for target in TUNNEL_TARGETS:
        assert ping(target), "no answer from %s through %s" % (target, device)
    # The server's address keeps its way out, beside the tunnel.
    assert (SERVER + "/32", GATEWAY4, system_world_uplink()) in system.routes(4), \
        sorted(system.routes(4), key=str)
    # The tunnel's DNS servers are on the device's link.
    index = str(system.links()[device]["ifindex"])
    state = system.resolved_state()
    link = state["links"].get(index, {})
    assert link.get("dns") == ["1.1.1.1", "8.8.8.8"], state
    return device, index


def system_world_uplink():
    return _system_world_module().UPLINK


def assert_tunnel_gone(world, index):
    system = world.system
    procs.wait_until(lambda: not tunnel_links(system), 15, "the tunnel device to go")
    for family in (4, 6):
        routes = [r for r in system.routes(family) if r[2] and r[2].startswith("qtun")]
        assert not routes, routes
    for target in TUNNEL_TARGETS:
        assert not ping(target, timeout=1.0), "%s still answers without the tunnel" % target
    state = system.resolved_state()
    assert index not in state["links"] and int(index) in state["reverted"], state
    assert_network_as_before(world, "after the tunnel")


@scenario
def traffic_scenario(world):
    """10. Traffic through the tunnel: pings answered through it, DNS on its link, the server
    routed outside; off leaves nothing; quit keeps it; SIGKILL to the provider or the helper
    stopping ends it; no core fails clearly."""
    program = first_start(world)
    recorder = StatusRecorder(world.app)
    connect(world, recorder)
    device, index = assert_tunnel_carries(world)
    print("traffic: pings to %s answered through %s" % (", ".join(TUNNEL_TARGETS), device))

    disconnect(world, recorder)
    assert_tunnel_gone(world, index)

    # Quit while connected: the tunnel keeps carrying; the next start finds it Connected.
    recorder.seen.clear()
    connect(world, recorder)
    recorder.close()
    world.quit_from_tray(program)
    assert world.provider_pids(), "the tunnel provider did not outlive the program"
    device, index = assert_tunnel_carries(world)
    program = world.start_program()
    wait_dashboard(world)
    procs.wait_until(lambda: switch_status(world.app) == "Connected", 20,
                     "the restarted program to find the tunnel Connected")

    # SIGKILL to the provider: Disconnected, and the helper puts the network back.
    recorder = StatusRecorder(world.app)
    for pid in world.provider_pids():
        os.kill(pid, signal.SIGKILL)
    recorder.wait("Disconnected", timeout=30)
    assert_tunnel_gone(world, index)

    # The helper going away takes its tunnel along; the provider follows and the tunnel ends.
    recorder.seen.clear()
    connect(world, recorder)
    device, index = assert_tunnel_carries(world)
    after = len(program.lines())
    world.system.stop_helper()
    recorder.wait("Disconnected", timeout=30)
    program.wait_line(r"^VPN last disconnect failed\. domain=NEVPNConnectionErrorDomain code=12 "
                      r"description=.*network helper", timeout=20, after=after)
    procs.wait_until(lambda: not world.provider_pids(), 15, "the provider to end")
    assert_network_as_before(world, "after the helper stopped")
    world.system.start_helper()

    # No core installed: Disconnected, and the console line names the missing core.
    missing = os.path.join(world.root, "no-such-core", "xray")
    world.write_provider_settings(core=missing)
    after = len(program.lines())
    world.app.press("VPN connection")
    program.wait_line(r"^VPN last disconnect failed\. domain=NEVPNConnectionErrorDomain code=12 "
                      r"description=.*" + missing.replace(".", r"\."), timeout=30, after=after)
    recorder.wait("Disconnected", timeout=20)
    assert not tunnel_links(world.system)
    recorder.close()


PREPARE["traffic"] = prepare_traffic

# -- the same path as an ordinary user ----------------------------------------------------------

TEST_USER = "nobody"


def prepare_traffic_user(world, args):
    """As prepare_traffic; then forks. The child returns as the user and runs the session and the
    scenario; the parent answers its checks and ends the run with the child's status."""
    status = prepare_traffic(world, args)
    if status:
        return status
    # The provider's logs are the child's to keep: root reads nothing in the user's folders.
    keep_logs = world.closers.pop()
    user = pwd.getpwnam(TEST_USER)
    home = os.path.join(world.root, "home")
    os.makedirs(home, exist_ok=True)
    # What the user's half writes; the system world's folder stays root's.
    os.chown(world.root, user.pw_uid, user.pw_gid)
    for path in (world.config_home, world.data_home, world.logs, home, world.runtime_dir,
                 world.exes.backend_data):
        _chown_tree(path, user.pw_uid, user.pw_gid)
    checks, child_end = socket.socketpair()
    pid = os.fork()
    if pid == 0:
        checks.close()
        os.setgroups([])
        os.setgid(user.pw_gid)
        os.setuid(user.pw_uid)
        os.environ.update(HOME=home, USER=user.pw_name, LOGNAME=user.pw_name)
        unreachable = [path for path in (world.exes.quillon, world.exes.provider,
                                         world.exes.core, world.exes.backend)
                       if not os.access(path, os.R_OK | os.X_OK)]
        unreachable += [path for path in (procs.__file__,) if not os.access(path, os.R_OK)]
        if unreachable:
            print("SKIP: %s cannot reach %s (the tree must be readable by others)"
                  % (TEST_USER, ", ".join(unreachable)), flush=True)
            os._exit(SKIP)
        world.closers = [keep_logs]  # the others are root's
        world.root_checks = child_end
        return 0
    child_end.close()
    # A stop request to the run goes on to the child, whose run then ends as a stopped one.
    stopped = []

    def pass_on(sig, _frame):
        stopped.append(sig)
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, pass_on)
    try:
        status = _serve_root_checks(world, checks, pid, user.pw_uid)
    finally:
        world.close()
    sys.stdout.flush()
    os._exit(status or (1 if stopped else 0))


def _chown_tree(path, uid, gid):
    os.chown(path, uid, gid)
    for parent, dirs, files in os.walk(path):
        for name in dirs + files:
            os.lchown(os.path.join(parent, name), uid, gid)


def _serve_root_checks(world, channel, child, uid):
    """Answers the child's check requests (a line each: "up" or "down") with "ok" or the failure,
    until the child ends; returns the child's exit status."""
    reader = channel.makefile("r")
    index = None
    while True:
        done, status = os.waitpid(child, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        if not select.select([channel], [], [], 0.2)[0]:
            continue
        request = reader.readline().strip()
        if not request:
            continue
        try:
            if request == "up":
                device, index = assert_tunnel_carries(world)
                assert_unprivileged_user_path(world, device, uid)
            elif request == "down":
                assert_tunnel_gone(world, index)
            else:
                raise AssertionError("no such check: " + request)
            answer = "ok"
        except Exception as error:  # the child reports it as its own failure
            answer = "%s: %s" % (type(error).__name__, error)
        try:
            channel.sendall(answer.replace("\n", " ").encode() + b"\n")
        except OSError:
            pass  # the child is gone (stopped): its status comes next


def assert_unprivileged_user_path(world, device, uid):
    """The device is the user's, and the provider and the core run as the user with nothing
    beyond: no capability at all and no way to gain one."""
    shown = subprocess.run(["ip", "-details", "-json", "link", "show", "dev", device],
                           capture_output=True, text=True, check=True).stdout
    tun = json.loads(shown)[0]["linkinfo"]["info_data"]
    assert tun.get("user") in (pwd.getpwuid(uid).pw_name, uid, str(uid)), (device, tun)
    core = os.path.realpath(world.exes.core)
    cores = [pid for pid in procs.pids_with_marker(world.marker) if procs.exe_of(pid) == core]
    assert cores, "no core runs"
    for pid in world.provider_pids() + cores:
        status = _proc_status(pid)
        assert status["Uid"].split() == [str(uid)] * 4, (pid, status["Uid"])
        assert status["Gid"].split()[0] != "0", (pid, status["Gid"])
        if pid in cores:
            for field in ("CapInh", "CapPrm", "CapEff", "CapAmb"):
                assert int(status[field], 16) == 0, (pid, field, status[field])
            assert status["NoNewPrivs"] == "1", (pid, status["NoNewPrivs"])


def _proc_status(pid):
    with open("/proc/%d/status" % pid) as f:
        return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)


def root_check(world, what):
    """Asks the root parent for a check of the network (see _serve_root_checks)."""
    world.root_checks.sendall(what.encode() + b"\n")
    world.root_checks.settimeout(60)
    answer = b""
    while not answer.endswith(b"\n"):
        part = world.root_checks.recv(4096)
        assert part, "the root side of the run is gone"
        answer += part
    answer = answer.decode().strip()
    assert answer == "ok", "the %s check failed: %s" % (what, answer)


@scenario
def traffic_user_scenario(world):
    """13. The tunnel as an ordinary user has it: the program, the provider and the core run as
    that user; the device is the user's, the core runs without any capability, and pings go
    through the tunnel; off leaves the network as it was."""
    first_start(world)
    recorder = StatusRecorder(world.app)
    connect(world, recorder)
    root_check(world, "up")
    disconnect(world, recorder)
    root_check(world, "down")
    recorder.close()


PREPARE["traffic_user"] = prepare_traffic_user
