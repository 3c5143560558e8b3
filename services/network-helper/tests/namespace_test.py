#!/usr/bin/python3
"""The network helper for real: as root, in a private network namespace with a private system
bus, a fake polkit and a fake systemd-resolved (tests/system/world.py). Every result is read back
from the kernel, not taken from the helper's answers.

    namespace_test.py --helper PATH --folder DIR CASE     (CASE: see CASES below)

Exits 77 (skipped) when not root."""
import argparse
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tests/system"))
import world as w  # noqa: E402

ERROR = "com.brivane.quillon.NetworkHelper.Error."
ACTION = "com.brivane.quillon.manage-tunnel"
USER, OTHER_USER = w.test_uids()
DEVICE = f"qtun{USER}"
ADDRESSES = ["198.18.0.1/15", "fd00:5::1/64"]
MTU = 1400
DNS = ["198.18.0.2", "fd00:5::53"]
SERVER4 = "203.0.113.10"
SERVER6 = "2001:db8:5::10"
SERVERS = [SERVER4, SERVER6, "127.0.0.1"]
SPLIT4 = {("0.0.0.0/1", None, DEVICE), ("128.0.0.0/1", None, DEVICE)}
SPLIT6 = {("::/1", None, DEVICE), ("8000::/1", None, DEVICE)}


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_equal(actual, expected, what):
    if actual != expected:
        raise Failure(f"{what}: {actual!r}, expected {expected!r}")


def open_tunnel(client, addresses=None, mtu=MTU, dns=None, servers=None):
    return client.call("OpenTunnel", ADDRESSES if addresses is None else addresses, mtu,
                       DNS if dns is None else dns, SERVERS if servers is None else servers)


def opened(client, **kwargs):
    answer = open_tunnel(client, **kwargs)
    check(answer["ok"], f"OpenTunnel failed: {answer}")
    return answer["result"]


def host_routes(gateway4=w.GATEWAY4, gateway6=w.GATEWAY6, device=w.UPLINK):
    return ({(f"{SERVER4}/32", gateway4, device)}, {(f"{SERVER6}/128", gateway6, device)})


def check_tunnel_up(world, answer, resolved=True):
    device, name, dns_configured = answer
    check_equal(name, DEVICE, "device name")
    check_equal(device["iff"], DEVICE, "the device the caller's descriptor is attached to")
    check_equal(dns_configured, resolved, "dns_configured")
    link = world.links().get(DEVICE)
    check(link is not None, f"{DEVICE} is not in the kernel")
    info = link["linkinfo"]
    check_equal(info["info_kind"], "tun", "device kind")
    check_equal(info["info_data"]["type"], "tun", "TUN mode")
    check_equal(info["info_data"]["pi"], False, "packet information header")
    check(info["info_data"]["user"] in (str(USER), w.TEST_USERS[0]),
          f"device owner: {info['info_data']['user']}")
    check_equal(link["mtu"], MTU, "MTU")
    check("UP" in link["flags"], f"{DEVICE} is not up: {link['flags']}")
    check_equal(world.addresses(DEVICE), sorted(ADDRESSES), "device addresses")
    routes4, routes6 = world.routes(4), world.routes(6)
    hosts4, hosts6 = host_routes()
    check(SPLIT4 <= routes4, f"IPv4 split routes missing: {routes4}")
    check(SPLIT6 <= routes6, f"IPv6 split routes missing: {routes6}")
    check(hosts4 <= routes4, f"IPv4 server route missing: {routes4}")
    check(hosts6 <= routes6, f"IPv6 server route missing: {routes6}")
    # Nothing but the split routes leads into the device: no route for the addresses' prefixes.
    check_equal({r for r in routes4 if r[2] == DEVICE}, SPLIT4, "IPv4 routes into the device")
    check_equal({r for r in routes6 if r[2] == DEVICE and not r[0].startswith("fe80:")}, SPLIT6,
                "IPv6 routes into the device")
    check(("default", w.GATEWAY4, w.UPLINK) in routes4, "the IPv4 default route is gone")
    check(("default", w.GATEWAY6, w.UPLINK) in routes6, "the IPv6 default route is gone")
    check(not any(r[0].startswith("127.") for r in routes4), "a loopback server was routed")
    if resolved:
        ifindex = str(link["ifindex"])
        state = world.resolved_state()["links"].get(ifindex)
        check_equal(state, {"dns": DNS, "domains": [[".", True]], "default_route": True},
                    "systemd-resolved link settings")
    return link["ifindex"]


def check_all_gone(world, before, ifindex):
    check_equal(world.network_state(), before, "network after the tunnel")
    if world.with_resolved:
        state = world.resolved_state()
        check_equal(state["links"], {}, "systemd-resolved links left")
        check(ifindex in state["reverted"], "the link was not reverted in systemd-resolved")


def wait_all_gone(world, before, ifindex, timeout):
    w.wait_until(lambda: world.network_state() == before, timeout, "the tunnel to be gone")
    check_all_gone(world, before, ifindex)


# --- cases ---------------------------------------------------------------------------------------

def case_open_close(world):
    before = world.network_state()
    client = world.client(USER)
    ifindex = check_tunnel_up(world, opened(client))
    calls = world.polkit_calls()
    check_equal(calls[-1], {"subject_kind": "system-bus-name", "subject": client.unique_name,
                            "action": ACTION, "flags": 0}, "what polkit was asked")
    check_equal(client.call("GetTunnel"), {"ok": True, "result": [True, DEVICE]}, "GetTunnel")
    # A caller that allows interactive authorisation has polkit asked so.
    answer = client.call("GetTunnel", interactive=True)
    check_equal(answer["result"], [True, DEVICE], "GetTunnel allowing interaction")
    check_equal(world.polkit_calls()[-1], {"subject_kind": "system-bus-name",
                                           "subject": answer["caller"], "action": ACTION,
                                           "flags": 1}, "what polkit was asked")
    again = open_tunnel(client)
    check_equal(again.get("error"), ERROR + "AlreadyOpen", "a second OpenTunnel")
    check_equal(client.call("CloseTunnel"), {"ok": True, "result": []}, "CloseTunnel")
    check_all_gone(world, before, ifindex)
    check_equal(client.call("GetTunnel"), {"ok": True, "result": [False, ""]}, "GetTunnel after")
    check_equal(client.call("CloseTunnel").get("error"), ERROR + "NoTunnel", "CloseTunnel again")
    check_equal(client.signals(), [], "signals after the caller's own close")
    # The user may open again once closed.
    check_tunnel_up(world, opened(client))


def case_caller_killed(world):
    before = world.network_state()
    client = world.client(USER)
    ifindex = check_tunnel_up(world, opened(client))
    client.kill()
    wait_all_gone(world, before, ifindex, timeout=5.0)


def case_helper_stopped(world):
    before = world.network_state()
    client = world.client(USER)
    ifindex = check_tunnel_up(world, opened(client))
    check_equal(world.stop_helper(signal.SIGTERM), 0, "the helper's exit status")
    check_all_gone(world, before, ifindex)
    w.wait_until(client.signals, 5, "TunnelClosed")
    check_equal(client.signals(), [[USER, DEVICE, "helper-stopping"]], "TunnelClosed")


def case_bus_gone(world):
    before = world.network_state()
    client = world.client(USER)
    check_tunnel_up(world, opened(client))
    bus = world.processes.pop("bus")
    bus.kill()
    bus.wait()
    # Without the bus nobody can close the tunnel any more: the helper takes it down and ends.
    helper = world.processes.pop("helper")
    check_equal(helper.wait(timeout=10), 0, "the helper's exit status")
    check_equal(world.network_state(), before, "network after the bus went")


def case_helper_crashed(world):
    before = world.network_state()
    client = world.client(USER)
    check_tunnel_up(world, opened(client))
    world.stop_helper(signal.SIGKILL)
    # The caller still holds the device open, so it and the server routes outlive the helper...
    check(DEVICE in world.links(), "the device went with the helper")
    # ...until the next start, which removes what the last run left. The helper takes its name
    # before it looks for leftovers; a call waits for that work, so it is done once one answers.
    world.start_helper()
    check_equal(client.call("GetTunnel")["result"], [False, ""], "GetTunnel after the next start")
    check_equal(world.network_state(), before, "network after the next start")


def case_default_route_moved(world):
    before = world.network_state()
    client = world.client(USER)
    ifindex = check_tunnel_up(world, opened(client))
    # Another gateway on the same link.
    w.ip("route", "replace", "default", "via", "192.0.2.254", "dev", w.UPLINK)
    w.ip("-6", "route", "replace", "default", "via", "2001:db8::fe", "dev", w.UPLINK)
    hosts4, hosts6 = host_routes("192.0.2.254", "2001:db8::fe")
    w.wait_until(lambda: hosts4 <= world.routes(4) and hosts6 <= world.routes(6), 5,
                 "the server routes to follow the new gateway")
    old4, old6 = host_routes()
    check(not old4 & world.routes(4), "the old IPv4 server route stays")
    check(not old6 & world.routes(6), "the old IPv6 server route stays")
    # Another link altogether: the old one goes away with its routes.
    w.add_uplink("quplink2", "quplink2-far", "198.51.100.2/24", "2001:db8:2::2/64")
    w.ip("route", "replace", "default", "via", "198.51.100.1", "dev", "quplink2")
    w.ip("-6", "route", "replace", "default", "via", "2001:db8:2::1", "dev", "quplink2")
    w.ip("link", "del", w.UPLINK)
    hosts4, hosts6 = host_routes("198.51.100.1", "2001:db8:2::1", "quplink2")
    w.wait_until(lambda: hosts4 <= world.routes(4) and hosts6 <= world.routes(6), 5,
                 "the server routes to follow the new link")
    check(DEVICE in world.links(), "the tunnel did not survive the network change")
    check_equal(client.call("GetTunnel")["result"], [True, DEVICE], "GetTunnel")
    moved = world.network_state()
    check_equal(client.call("CloseTunnel"), {"ok": True, "result": []}, "CloseTunnel")
    state = world.network_state()
    check(not (hosts4 & world.routes(4)) and not (hosts6 & world.routes(6)),
          "server routes left after close")
    check(DEVICE not in state["links"], "device left after close")
    check(moved != before, "the network did not change")  # the world itself moved, not the tunnel
    check_equal(world.resolved_state()["links"], {}, "systemd-resolved links left")
    check(ifindex in world.resolved_state()["reverted"], "the link was not reverted")


def route_get(destination):
    """The route the kernel takes to a destination, or None when it has none."""
    family = "-6" if ":" in destination else "-4"
    try:
        return w.ip(family, "route", "get", destination, json_out=True)[0]
    except RuntimeError:  # "No route to host": an unreachable route
        return None


def case_no_way_out(world):
    # The network goes (a suspend, a lost link) and comes back. Meanwhile the server is
    # unreachable: its traffic must not fall to the split routes, into the tunnel itself.
    before = world.network_state()
    client = world.client(USER)
    check_tunnel_up(world, opened(client))
    w.ip("route", "del", "default")
    w.ip("-6", "route", "del", "default")
    for server in (SERVER4, SERVER6):
        w.wait_until(lambda: route_get(server) is None, 5, f"{server} to be unreachable")
    check(DEVICE in world.links(), "the device went with the network")
    w.ip("route", "add", "default", "via", w.GATEWAY4, "dev", w.UPLINK)
    w.ip("-6", "route", "add", "default", "via", w.GATEWAY6, "dev", w.UPLINK)
    hosts4, hosts6 = host_routes()
    w.wait_until(lambda: hosts4 <= world.routes(4) and hosts6 <= world.routes(6), 5,
                 "the server routes to come back")
    for server in (SERVER4, SERVER6):
        check_equal(route_get(server).get("dev"), w.UPLINK, f"the way to {server}")
    check_equal(client.call("GetTunnel")["result"], [True, DEVICE], "GetTunnel")
    check_equal(client.call("CloseTunnel"), {"ok": True, "result": []}, "CloseTunnel")
    check_equal(world.network_state(), before, "network after the tunnel")


def case_polkit_refuses(world):
    before = world.network_state()
    world.set_polkit(False)
    client = world.client(USER)
    for method, args in (("OpenTunnel", [ADDRESSES, MTU, DNS, SERVERS]), ("GetTunnel", []),
                         ("CloseTunnel", [])):
        answer = client.call(method, *args)
        check_equal(answer.get("error"), ERROR + "NotAuthorized", method)
    check_equal(len(world.polkit_calls()), 3, "questions to polkit")
    check_equal(world.network_state(), before, "network after a refused open")
    check_equal(world.resolved_state(), {"links": {}, "reverted": []}, "systemd-resolved")


def case_other_user(world):
    first = world.client(USER)
    check_tunnel_up(world, opened(first))
    other = world.client(OTHER_USER)
    check_equal(other.call("GetTunnel"), {"ok": True, "result": [False, ""]},
                "the other user's GetTunnel")
    check_equal(other.call("CloseTunnel").get("error"), ERROR + "NoTunnel",
                "the other user's CloseTunnel")
    check_equal(other.call("CloseTunnelOf", USER).get("error"), ERROR + "NotAuthorized",
                "the other user's CloseTunnelOf")
    check_tunnel_up(world, [{"iff": DEVICE}, DEVICE, True])
    check_equal(other.signals(), [], "signals the other user heard")
    # Root may close it; its owner hears why.
    root = world.client(0)
    check_equal(root.call("CloseTunnelOf", USER), {"ok": True, "result": []}, "root's close")
    check(DEVICE not in world.links(), "the device stays after root closed it")
    w.wait_until(first.signals, 5, "TunnelClosed")
    check_equal(first.signals(), [[USER, DEVICE, "closed-by-administrator"]], "TunnelClosed")
    check_equal(other.signals(), [], "signals the other user heard")


def case_two_users(world):
    before = world.network_state()
    other_device = f"qtun{OTHER_USER}"
    first, other = world.client(USER), world.client(OTHER_USER)
    check_tunnel_up(world, opened(first))
    # Two tunnels' split routes would send the second user's packets into the first device: the
    # second is refused while the first is open, and nothing changes.
    first_open = world.network_state()
    other_request = {"addresses": ["198.19.0.1/16"], "mtu": 1500, "dns": [], "servers": [SERVER4]}
    # A caller polkit does not allow does not learn that another user's tunnel is open.
    world.set_polkit(False)
    check_equal(open_tunnel(other, **other_request).get("error"), ERROR + "NotAuthorized",
                "an unauthorised second user's OpenTunnel")
    world.set_polkit(True)
    answer = open_tunnel(other, **other_request)
    check_equal(answer.get("error"), ERROR + "InUse", "the second user's OpenTunnel")
    check("Another user's tunnel is open" in answer["message"], f"the message: {answer}")
    check_equal(world.network_state(), first_open, "network after the refused open")
    # Once the first is closed, the second user may open.
    check_equal(first.call("CloseTunnel"), {"ok": True, "result": []}, "the first CloseTunnel")
    other_answer = opened(other, **other_request)
    check_equal(other_answer[0]["iff"], other_device, "the second user's device")
    split4 = {(dst, None, other_device) for dst, _, _ in SPLIT4}
    split6 = {(dst, None, other_device) for dst, _, _ in SPLIT6}
    check(split4 <= world.routes(4) and split6 <= world.routes(6),
          "the second tunnel has no split routes")
    check_equal(other.call("CloseTunnel"), {"ok": True, "result": []}, "the second CloseTunnel")
    check_equal(world.network_state(), before, "network after both closed")
    check_equal(first.signals() + other.signals(), [], "signals heard")


# Sent by another user: NameOwnerChanged naming the tunnel's owner as gone, straight to the helper,
# then a Ping on the same connection (its answer comes after the helper has handled the signal).
FORGED_OWNER_GONE = """
import sys
from gi.repository import Gio, GLib
address, helper, victim = sys.argv[1:]
bus = Gio.DBusConnection.new_for_address_sync(
    address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
    | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
bus.emit_signal(helper, "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                GLib.Variant("(sss)", (victim, victim, "")))
bus.call_sync(helper, "/", "org.freedesktop.DBus.Peer", "Ping", None, None, 0, 10000, None)
"""


def case_forged_owner_gone(world):
    client = world.client(USER)
    check_tunnel_up(world, opened(client))
    state = world.network_state()
    sent = subprocess.run(["/usr/bin/python3", "-c", FORGED_OWNER_GONE, world.bus_address,
                           w.HELPER_NAME, client.unique_name], env=world.env(),
                          preexec_fn=w.drop_to(OTHER_USER), capture_output=True, text=True,
                          timeout=30)
    check_equal((sent.returncode, sent.stderr), (0, ""), "the forged signal and the ping")
    check_equal(world.network_state(), state, "network after the forged signal")
    check_equal(client.call("GetTunnel")["result"], [True, DEVICE], "GetTunnel")
    check_equal(client.signals(), [], "signals the owner heard")


def case_second_instance(world):
    client = world.client(USER)
    check_tunnel_up(world, opened(client))
    state = world.network_state()
    second = subprocess.run([world.helper_path], env=world.env(), capture_output=True, text=True,
                            timeout=30)
    check(second.returncode != 0, f"a second helper started: {second.returncode}")
    check("taking the name" in second.stderr, f"the second helper says: {second.stderr!r}")
    check_equal(world.network_state(), state, "network after a second helper's start")
    check_equal(client.call("GetTunnel")["result"], [True, DEVICE], "GetTunnel")


def case_address_in_local_network(world):
    # The tunnel's address lies in the local network: its hosts stay on their own link.
    client = world.client(USER)
    opened(client, addresses=["192.0.2.77/25"], servers=[SERVER4])
    for host in (w.GATEWAY4, "192.0.2.100"):
        check_equal(w.ip("route", "get", host, json_out=True)[0]["dev"], w.UPLINK,
                    f"the way to {host}")
    check_equal(w.ip("route", "get", "198.51.100.77", json_out=True)[0]["dev"], DEVICE,
                "the way to anywhere else")


def set_ipv6(device, enabled):
    with open(f"/proc/sys/net/ipv6/conf/{device}/disable_ipv6", "w", encoding="ascii") as f:
        f.write("0" if enabled else "1")


def case_ipv6_comes_later(world):
    # No IPv6 default route and new devices without IPv6 (as the system is set): the tunnel opens
    # for IPv4 alone. When an IPv6 default route comes, IPv6 goes into the tunnel too; when it
    # cannot, the tunnel ends rather than let IPv6 pass outside it.
    before = world.network_state()
    w.ip("-6", "route", "del", "default")
    set_ipv6("default", False)
    client = world.client(USER)
    for device_takes_ipv6 in (True, False):
        opened(client, addresses=["198.18.0.1/15"], dns=["198.18.0.2"], servers=[SERVER4])
        check_equal({r for r in world.routes(4) if r[2] == DEVICE}, SPLIT4, "IPv4 into the device")
        check_equal({r for r in world.routes(6) if r[2] == DEVICE}, set(), "IPv6 into the device")
        if device_takes_ipv6:
            set_ipv6(DEVICE, True)
        w.ip("-6", "route", "add", "default", "via", w.GATEWAY6, "dev", w.UPLINK)
        if device_takes_ipv6:
            w.wait_until(lambda: SPLIT6 <= world.routes(6), 5, "the IPv6 halves")
            check_equal(client.call("GetTunnel")["result"], [True, DEVICE], "GetTunnel")
            check_equal(client.signals(), [], "signals")
            check_equal(client.call("CloseTunnel"), {"ok": True, "result": []}, "CloseTunnel")
            w.ip("-6", "route", "del", "default")
        else:
            w.wait_until(client.signals, 5, "TunnelClosed")
            check_equal(client.signals(), [[USER, DEVICE, "route-failed"]], "TunnelClosed")
    check_equal(world.network_state(), before, "network after the tunnel ended")


BAD_REQUESTS = [
    # (what, addresses, mtu, dns, servers, part of the message)
    ("no address", [], MTU, DNS, SERVERS, "addresses: 0 given"),
    ("five addresses", [f"198.18.0.{i}/15" for i in range(1, 6)], MTU, DNS, SERVERS,
     "addresses: 5 given"),
    ("address without prefix", ["198.18.0.1"], MTU, DNS, SERVERS, "with a prefix length"),
    ("address with a bad prefix", ["198.18.0.1/33"], MTU, DNS, SERVERS, "with a prefix length"),
    ("address is a name", ["host.example/24"], MTU, DNS, SERVERS, "with a prefix length"),
    ("address is loopback", ["127.0.0.2/8"], MTU, DNS, SERVERS, "cannot be the address"),
    ("MTU too small", ADDRESSES, 575, DNS, SERVERS, "mtu: 575 is outside 576 to 9000"),
    ("MTU too large", ADDRESSES, 9001, DNS, SERVERS, "mtu: 9001 is outside 576 to 9000"),
    ("MTU too small for IPv6", ADDRESSES, 1000, DNS, SERVERS, "the least an IPv6 address needs"),
    ("nine DNS servers", ADDRESSES, MTU, [f"198.18.1.{i}" for i in range(1, 10)], SERVERS,
     "dns_servers: 9 given"),
    ("DNS server is a name", ADDRESSES, MTU, ["dns.example"], SERVERS, "is not a literal"),
    ("no server", ADDRESSES, MTU, DNS, [], "server_addresses: 0 given"),
    ("33 servers", ADDRESSES, MTU, DNS, [f"203.0.113.{i}" for i in range(1, 34)],
     "server_addresses: 33 given"),
    ("server is a name", ADDRESSES, MTU, DNS, ["vpn.example.com"], "is not a literal"),
    ("server with a shell", ADDRESSES, MTU, DNS, ["203.0.113.1; reboot"], "is not a literal"),
]


def case_bad_requests(world):
    before = world.network_state()
    client = world.client(USER)
    for what, addresses, mtu, dns, servers, message in BAD_REQUESTS:
        answer = open_tunnel(client, addresses=addresses, mtu=mtu, dns=dns, servers=servers)
        check_equal(answer.get("error"), ERROR + "InvalidArgument", what)
        check(message in answer["message"], f"{what}: the message says {answer['message']!r}")
        check_equal(world.network_state(), before, f"network after: {what}")
    check_equal(world.resolved_state(), {"links": {}, "reverted": []}, "systemd-resolved")


def case_without_resolved(world):
    before = world.network_state()
    client = world.client(USER)
    ifindex = check_tunnel_up(world, opened(client), resolved=False)
    check_equal(client.call("CloseTunnel"), {"ok": True, "result": []}, "CloseTunnel")
    check_all_gone(world, before, ifindex)


CASES = {
    "open_close": (case_open_close, {}),
    "caller_killed": (case_caller_killed, {}),
    "helper_stopped": (case_helper_stopped, {}),
    "helper_crashed": (case_helper_crashed, {}),
    "bus_gone": (case_bus_gone, {}),
    "default_route_moved": (case_default_route_moved, {}),
    "no_way_out": (case_no_way_out, {}),
    "polkit_refuses": (case_polkit_refuses, {}),
    "other_user": (case_other_user, {}),
    "two_users": (case_two_users, {}),
    "forged_owner_gone": (case_forged_owner_gone, {}),
    "second_instance": (case_second_instance, {}),
    "address_in_local_network": (case_address_in_local_network, {}),
    "ipv6_comes_later": (case_ipv6_comes_later, {}),
    "bad_requests": (case_bad_requests, {}),
    "without_resolved": (case_without_resolved, {"resolved": False}),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--helper", required=True)
    parser.add_argument("--folder", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    if not w.is_root():
        print("SKIP: needs root (a network namespace, TUN devices)")
        return 77
    run, options = CASES[args.case]
    with w.World(helper=args.helper, folder=args.folder, **options) as world:
        try:
            run(world)
        except AssertionError as e:
            print(f"FAIL {args.case}: {e}\n(logs in {world.folder})", file=sys.stderr)
            return 1
    print(f"PASS {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
