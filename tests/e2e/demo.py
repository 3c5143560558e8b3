#!/usr/bin/python3
"""The demo run by scripts/demo, inside scripts/with-session.

It starts the dev backend with its demo data and the program against it, through a
backend-config.json in the demo's private data folder; the stand-in tunnel provider sits beside
the program. With a display the program is yours to use; when it ends (its tray menu's "Quit
Brivane", or Ctrl+C here) the dev backend and the tunnel provider are stopped too. With
--headless (no display: scripts/with-session runs Xvfb) the demo drives the program itself over
AT-SPI, connects through the provider and writes screenshots.
"""

import argparse
import json
import os
import signal
import socket
import sys
import threading
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
DEMO_DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                         "dev-backend", "demo-data.json")

from quillon_e2e import procs, scenarios, traffic, world as world_mod, x11  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quillon", required=True)
    parser.add_argument("--backend", required=True)
    parser.add_argument("--provider")
    parser.add_argument("--core", help="the stand-in core (the provider runs in development mode)")
    parser.add_argument("--backend-data")
    parser.add_argument("--home", required=True, help="the demo's private XDG tree")
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--headless", action="store_true")
    args = parser.parse_args()

    exes = world_mod.Executables(args.quillon, args.backend, args.provider, args.backend_data,
                                 args.core)
    for path in (exes.quillon, exes.backend, exes.provider):
        if not os.access(path, os.X_OK):
            print("demo: %s is missing; was the build complete?" % path, file=sys.stderr)
            return 1

    world = world_mod.World("demo", exes, work_dir=args.home, private_session=False, fresh=False,
                            keep=True)
    world.drive_ui = args.headless
    stopping = []
    # Set by demo_network.py when the demo runs the real path (as root, in a private network).
    real_server = os.environ.get("QUILLON_DEMO_SERVER")
    if real_server:
        use_real_path(world, real_server)
    else:
        print("demo: development mode: the tunnel provider runs the stand-in core without the "
              "network helper; nothing is routed through the tunnel")

    def on_signal(signum, _frame):
        stopping.append(signum)

    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGTERM, on_signal)
    try:
        world.start_session()
        if args.headless:
            world.start_tray_host()
        world.start_backend()
        print("demo: dev backend at %s (its log: %s)" % (world.backend_origin(), world.logs))
        print("demo: the program's files are in %s" % world.root)
        if real_server and not args.headless:
            threading.Thread(target=report_pings, args=(stopping,), daemon=True).start()
        if args.headless:
            return headless(world, args.screenshots)
        return interactive(world, stopping)
    finally:
        world.close()
        print("demo: stopped the program, the dev backend and the tunnel provider")


def use_real_path(world, server):
    """The provider asks the network helper for a device and runs the stand-in core on it; the
    backend's servers all stand at the demo's server."""
    address, port = server.rsplit(":", 1)
    with open(DEMO_DATA) as f:
        data = json.load(f)
    for entry in data["servers"]:
        entry["address"], entry["port"] = address, int(port)
    path = os.path.join(world.root, "backend-data.json")
    with open(path, "w") as f:
        json.dump(data, f)
    world.exes.backend_data = path
    world.write_provider_settings(core=world.exes.core)
    print("demo: the real path: the network helper makes the tunnel device, the provider runs the "
          "stand-in core on it (it answers pings, nothing else)")


def tunnel_links():
    # (Asked of the kernel: /sys may show another network namespace than this process's.)
    return [name for _, name in socket.if_nameindex() if name.startswith("qtun")]


def ping_through_tunnel():
    """Pings documentation addresses that only the tunnel routes; True when all answered."""
    device = procs.wait_until(tunnel_links, 10, "the tunnel device")[0]
    answered = True
    for target in traffic.TUNNEL_TARGETS:
        ok = traffic.ping(target)
        answered = answered and ok
        print("demo: ping %s: %s" % (target, "answered through the tunnel " + device
                                      if ok else "no answer"), flush=True)
    return answered


def report_pings(stopping):
    """Once per tunnel the user switches on, the pings through it."""
    reported = None
    while not stopping:
        links = tunnel_links()
        if links and links[0] != reported:
            time.sleep(0.5)
            ping_through_tunnel()
            reported = links[0]
        elif not links:
            reported = None
        time.sleep(0.3)


def interactive(world, stopping):
    program = world.start_program(wait_ui=False)
    print("demo: Quillon is running (pid %d); quit it from its tray menu or press Ctrl+C here"
          % program.pid)
    while program.running() and not stopping:
        time.sleep(0.2)
    return 0


def headless(world, shots):
    os.makedirs(shots, exist_ok=True)
    display = world.session.env["DISPLAY"]
    program = world.start_program()
    app = world.app
    scenarios.wait_dashboard(world, timeout=60)
    time.sleep(1)

    def shot(name, window=None):
        time.sleep(0.8)  # let the last paint reach the screen
        path = os.path.join(shots, name + ".png")
        x11.screenshot(display, path, pid=program.pid, title=window)
        print("demo: wrote " + path)
        return path

    shot("dashboard-disconnected")

    app.press(scenarios.CARD)
    app.wait("Server selection", what="the server selection sheet")
    servers = scenarios.backend_servers(world)
    current = scenarios.card_server_name(app)
    other = next((s for s in servers if s["name"] != current), None)
    if other:
        app.press(other["name"])  # marks it, so that SAVE shows
        app.wait("SAVE")
    shot("server-selection", window="Select Server")
    app.press("Dismiss")
    app.wait_gone("Server selection")

    # A long server name wraps and is cut inside the card; the window keeps its width.
    longest = max(servers, key=lambda s: len(s["name"]))
    if longest["name"] != current:
        app.press(scenarios.CARD)
        app.wait("Server selection", what="the server selection sheet")
        app.press(longest["name"])
        app.wait("SAVE")
        app.press("SAVE")
        app.wait_gone("Server selection")
        shot("dashboard-long-name")

    app.press("Settings", role="push button")
    app.wait("Close", what="the settings popup")
    shot("settings", window="Settings")
    app.press("Close")
    app.wait_gone("Close")

    recorder = scenarios.StatusRecorder(app)
    scenarios.connect(world, recorder)
    answered = ping_through_tunnel() if os.environ.get("QUILLON_DEMO_SERVER") else True
    shot("dashboard-connected")
    scenarios.disconnect(world, recorder)
    recorder.close()
    world.quit_from_tray(program)
    print("demo: screenshots are in %s" % shots)
    if not answered:
        print("demo: the pings through the tunnel went unanswered", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
