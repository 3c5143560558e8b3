#!/usr/bin/python3
"""Installs the network helper into a throwaway prefix and checks what lands there: the
executable, the D-Bus service file and bus policy, the polkit action and the systemd unit, and
that a bus daemon accepts a configuration that includes the policy."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def read_ini(path):
    """The key=value lines of a unit-style file, keyed by section, keeping repeated keys."""
    sections = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                current = sections.setdefault(line.strip("[]"), {})
                continue
            key, _, value = line.partition("=")
            current.setdefault(key, []).append(value)
    return sections


def check_bus_policy(policy):
    with tempfile.TemporaryDirectory(prefix="helper-policy-") as folder:
        config = os.path.join(folder, "bus.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={folder}/socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow user="*"/></policy>
  <include>{policy}</include>
</busconfig>
""")
        daemon = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            address = daemon.stdout.readline().strip()
        finally:
            daemon.terminate()
            _, errors = daemon.communicate(timeout=10)
        if not address.startswith("unix:"):
            fail(f"dbus-daemon refused a configuration including {policy}: {errors.strip()}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--app-id", required=True)
    parser.add_argument("--unit-dir", required=True)
    args = parser.parse_args()
    helper = args.app_id + ".NetworkHelper"

    # A throwaway prefix; inside a throwaway root too, for a unit folder given as an absolute path.
    root = tempfile.mkdtemp(prefix="helper-install-", dir=os.path.abspath(args.build))
    prefix = os.path.join(root, "prefix")
    try:
        subprocess.run(["cmake", "--install", args.build, "--prefix", prefix,
                        "--component", "network-helper"], check=True, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, DESTDIR=root))
        prefix = root + prefix
        executable = os.path.join(prefix, "libexec", args.app_id, helper)
        service = os.path.join(prefix, "share/dbus-1/system-services", helper + ".service")
        policy = os.path.join(prefix, "share/dbus-1/system.d", helper + ".conf")
        action = os.path.join(prefix, "share/polkit-1/actions", args.app_id + ".policy")
        unit = os.path.join(root + args.unit_dir if os.path.isabs(args.unit_dir)
                            else os.path.join(prefix, args.unit_dir), helper + ".service")
        for path in (executable, service, policy, action, unit):
            if not os.path.isfile(path):
                fail(f"{os.path.relpath(path, root)} is not installed")
        if not os.access(executable, os.X_OK):
            fail("the helper is not executable")

        # The installed files name the installed executable (the prefix it was configured for).
        dbus = read_ini(service)["D-BUS Service"]
        if dbus.get("Name") != [helper] or dbus.get("User") != ["root"] \
                or dbus.get("SystemdService") != [helper + ".service"]:
            fail(f"unexpected D-Bus service file: {dbus}")
        if not dbus["Exec"][0].endswith(f"/libexec/{args.app_id}/{helper}"):
            fail(f"the D-Bus service file starts {dbus['Exec'][0]}")

        unit_service = read_ini(unit)["Service"]
        expected = {
            "Type": ["dbus"],
            "BusName": [helper],
            "ExecStart": dbus["Exec"],
            "CapabilityBoundingSet": ["CAP_NET_ADMIN"],
            "NoNewPrivileges": ["yes"],
            "ProtectSystem": ["strict"],
            "ProtectHome": ["yes"],
            "PrivateTmp": ["yes"],
            "RestrictAddressFamilies": ["AF_NETLINK AF_UNIX AF_INET AF_INET6"],
        }
        for key, value in expected.items():
            if unit_service.get(key) != value:
                fail(f"unit: {key} is {unit_service.get(key)}, expected {value}")

        actions = ElementTree.parse(action).getroot().findall("action")
        if [a.get("id") for a in actions] != [args.app_id + ".manage-tunnel"]:
            fail("the polkit file does not hold exactly the manage-tunnel action")
        defaults = actions[0].find("defaults")
        answers = {child.tag: child.text for child in defaults}
        if answers != {"allow_any": "auth_admin", "allow_inactive": "auth_admin",
                       "allow_active": "yes"}:
            fail(f"polkit defaults are {answers}")

        root = ElementTree.parse(policy).getroot()
        owners = [(p.get("user"), a.get("own")) for p in root.findall("policy")
                  for a in p.findall("allow") if a.get("own")]
        if owners != [("root", helper)]:
            fail(f"the bus policy lets {owners} own names")
        check_bus_policy(policy)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("installed files are in place")


if __name__ == "__main__":
    main()
