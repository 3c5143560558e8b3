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
import os
import signal
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from quillon_e2e import procs, scenarios, world as world_mod, x11  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quillon", required=True)
    parser.add_argument("--backend", required=True)
    parser.add_argument("--provider")
    parser.add_argument("--backend-data")
    parser.add_argument("--home", required=True, help="the demo's private XDG tree")
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--headless", action="store_true")
    args = parser.parse_args()

    exes = world_mod.Executables(args.quillon, args.backend, args.provider, args.backend_data)
    for path in (exes.quillon, exes.backend, exes.provider):
        if not os.access(path, os.X_OK):
            print("demo: %s is missing; was the build complete?" % path, file=sys.stderr)
            return 1

    world = world_mod.World("demo", exes, work_dir=args.home, private_session=False, fresh=False,
                            keep=True)
    world.drive_ui = args.headless
    stopping = []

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
        if args.headless:
            return headless(world, args.screenshots)
        return interactive(world, stopping)
    finally:
        world.close()
        print("demo: stopped the program, the dev backend and the tunnel provider")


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

    app.press("Settings", role="push button")
    app.wait("Close", what="the settings popup")
    shot("settings", window="Settings")
    app.press("Close")
    app.wait_gone("Close")

    recorder = scenarios.StatusRecorder(app)
    scenarios.connect(world, recorder)
    shot("dashboard-connected")
    scenarios.disconnect(world, recorder)
    recorder.close()
    world.quit_from_tray(program)
    print("demo: screenshots are in %s" % shots)
    return 0


if __name__ == "__main__":
    sys.exit(main())
