#!/usr/bin/python3
"""The demo's real path, run by scripts/demo as root: builds the private network of the traffic
scenario (tests/system: a network namespace with a stand-in uplink, a private system bus with the
network helper, a fake polkit and a fake systemd-resolved), a VPN server listening beyond the
uplink's gateway, then runs the rest of the demo inside it:

    demo_network.py --helper PATH --work DIR -- COMMAND...

The command inherits the namespace, DBUS_SYSTEM_BUS_ADDRESS and QUILLON_DEMO_SERVER
(address:port of the server). Nothing leaves the namespace; everything is stopped at the end.
"""

import argparse
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from quillon_e2e import traffic  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--helper", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command

    system_world = traffic._system_world_module()
    system = system_world.World(helper=args.helper, folder=args.work)
    try:
        system.start()
        system_world.ip("addr", "add", traffic.SERVER + "/32", "dev", system_world.UPLINK_PEER)
        server = traffic.ServerListener(traffic.SERVER)
        print("demo: a private network namespace with the network helper on a private system bus "
              "(logs in %s)" % args.work, flush=True)
        env = dict(os.environ)
        env["DBUS_SYSTEM_BUS_ADDRESS"] = system.bus_address
        env["QUILLON_DEMO_SERVER"] = "%s:%d" % (traffic.SERVER, server.port)
        return subprocess.call(command, env=env)
    finally:
        system.stop()


if __name__ == "__main__":
    sys.exit(main())
