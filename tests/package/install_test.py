#!/usr/bin/python3
"""Installs the Debian package as a user would and starts the installed program, without
touching this machine.

    /usr/bin/python3 tests/package/install_test.py --backend PATH [--deb PATH] [--work-dir DIR]

The package is --deb or else $QUILLON_PACKAGE_DEB (scripts/test sets it).

Runs as root. In a private mount and process namespace it lays an overlay over the machine's
root (the changes go to a tmpfs) and, chrooted there:
- installs the package with apt, so that its dependencies resolve as on a user's machine;
- checks that everything the package holds is in place;
- in a private network namespace with only loopback, starts the program through the command
  of its installed launcher entry under Xvfb, against the dev backend, and waits for its
  dashboard over AT-SPI (the end-to-end tests' harness);
- removes (purges) the package and checks that none of its files are left.
Back outside, the overlay's changes are searched for anything the package left, and the
machine's own dpkg must not know the package. Exit status 0 passed, 1 failed, 77 skipped.
"""

import argparse
import configparser
import os
import shlex
import shutil
import subprocess
import sys
import time
import traceback

sys.dont_write_bytecode = True

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(os.path.dirname(HERE), "e2e")
PACKAGE = "quillon"
APP_ID = "com.brivane.quillon"
HELPER = APP_ID + ".NetworkHelper"
SKIP = 77
# Names that mark a path as the package's (a leftover when found after the purge).
MARKS = (PACKAGE, APP_ID, "brivane")


def log(message):
    print(message, flush=True)


def run(argv, check=True, **kw):
    log("$ " + " ".join(shlex.quote(a) for a in argv))
    result = subprocess.run(argv, **kw)
    if check and result.returncode != 0:
        raise AssertionError("%s exited with %d" % (argv[0], result.returncode))
    return result


def dpkg_status(package):
    """The package's dpkg status word ("installed", "config-files", ...) or None."""
    out = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Status}", package],
                         capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 and out.stdout.strip() else None


# -- outside: the machine ---------------------------------------------------------------------


def outside(args):
    if os.geteuid() != 0:
        log("SKIP: the install test needs root (mount namespaces, an overlay and apt)")
        return SKIP
    for tool in ("unshare", "chroot", "apt-get", "ip"):
        if shutil.which(tool) is None:
            log("SKIP: %s is missing" % tool)
            return SKIP
    probe = subprocess.run(["unshare", "--mount", "--pid", "--fork", "true"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        log("SKIP: no private namespaces here (a container without CAP_SYS_ADMIN?): %s"
            % probe.stderr.strip())
        return SKIP
    if dpkg_status(PACKAGE) not in (None, "not-installed"):
        log("SKIP: %s is installed on this machine (%s); the test needs a machine without it"
            % (PACKAGE, dpkg_status(PACKAGE)))
        return SKIP

    work = os.path.abspath(args.work_dir)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    mount_point = os.path.join(work, "layers")
    os.makedirs(mount_point)
    # --kill-child: when this test is stopped, everything in the namespaces ends with it.
    argv = ["unshare", "--mount", "--propagation", "private", "--pid", "--fork",
            "--kill-child", "--mount-proc", sys.executable, os.path.abspath(__file__), "--stage", "namespace",
            "--deb", args.deb, "--backend", args.backend, "--work-dir", work]
    result = run(argv, check=False)
    # Only the empty mount point is left on the machine's side.
    os.rmdir(mount_point)
    status = dpkg_status(PACKAGE)
    if status not in (None, "not-installed"):
        log("FAIL: the machine's own dpkg lists %s (%s) after the test" % (PACKAGE, status))
        return 1
    log("the machine's own dpkg does not list %s" % PACKAGE)
    return result.returncode


# -- in the private namespaces: the throwaway root ----------------------------------------------


def mount(*argv):
    run(["mount", *argv])


def namespace(args):
    work = args.work_dir
    layers = os.path.join(work, "layers")
    mount("-t", "tmpfs", "-o", "mode=0755", "quillon-install-test", layers)
    upper, scratch, root = (os.path.join(layers, n) for n in ("upper", "scratch", "root"))
    for path in (upper, scratch, root):
        os.mkdir(path)
    mount("-t", "overlay", "overlay", "-o",
          "lowerdir=/,upperdir=%s,workdir=%s" % (upper, scratch), root)

    def inside_root(path):
        return os.path.join(root, path.lstrip("/"))

    # The kernel's file systems, fresh runtime folders (no system bus, no systemd: as in a
    # container), and the project's trees read-only at their own paths, the work folder writable.
    mount("-t", "proc", "proc", inside_root("/proc"))
    mount("--rbind", "/dev", inside_root("/dev"))
    mount("-t", "tmpfs", "-o", "mode=1777", "tmpfs", inside_root("/dev/shm"))
    mount("-o", "bind,ro", "/sys", inside_root("/sys"))
    mount("-t", "tmpfs", "-o", "mode=0755", "tmpfs", inside_root("/run"))
    mount("-t", "tmpfs", "-o", "mode=1777", "tmpfs", inside_root("/tmp"))
    read_only = sorted({HERE_ROOT, os.path.dirname(os.path.abspath(args.deb)),
                        os.path.dirname(os.path.abspath(args.backend))})
    bound = []
    for path in read_only:
        if any(path == b or path.startswith(b + "/") for b in bound):
            continue
        os.makedirs(inside_root(path), exist_ok=True)
        mount("--bind", path, inside_root(path))
        mount("-o", "remount,bind,ro", inside_root(path))
        bound.append(path)
    os.makedirs(inside_root(work), exist_ok=True)
    mount("--bind", work, inside_root(work))

    # The calling session (its display, buses and runtime folder) does not exist in there.
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
                        "XDG_RUNTIME_DIR", "XAUTHORITY", "WAYLAND_DISPLAY")}
    result = run(["chroot", root, sys.executable, os.path.abspath(__file__), "--stage", "root",
                  "--deb", os.path.abspath(args.deb), "--backend", os.path.abspath(args.backend),
                  "--work-dir", work], check=False, env=env)
    if result.returncode != 0:
        return result.returncode

    # Whatever changed in the throwaway root is in the overlay's upper layer: nothing there may
    # carry the package's names, apart from the logs of apt and dpkg and the folders made here
    # as mount points.
    mount_points = set()
    for path in bound + [work]:
        while path not in ("", "/"):
            mount_points.add(path)
            path = os.path.dirname(path)
    leftovers = []
    searched = 0
    for directory, dirs, files in os.walk(upper):
        searched += len(dirs) + len(files)
        relative = "/" + os.path.relpath(directory, upper)
        if relative.startswith("/var/log") or relative in (bound + [work]):
            dirs[:] = []
            continue
        for name in dirs + files:
            path = os.path.normpath(os.path.join(relative, name))
            if path in mount_points:
                continue
            if any(mark in name.lower() for mark in MARKS):
                leftovers.append(path)
    if leftovers:
        log("FAIL: left in the root after the purge:\n  " + "\n  ".join(sorted(leftovers)))
        return 1
    log("nothing of the package is left among the %d paths changed in the root" % searched)
    return 0


# -- chrooted in the throwaway root -------------------------------------------------------------


def apt_env():
    env = dict(os.environ)
    env["DEBIAN_FRONTEND"] = "noninteractive"
    return env


def package_paths():
    out = subprocess.run(["dpkg-query", "-L", PACKAGE], capture_output=True, text=True,
                         check=True)
    return [line for line in out.stdout.splitlines() if line.startswith("/")]


def in_root(args):
    deb = args.deb
    if dpkg_status(PACKAGE) not in (None, "not-installed"):
        raise AssertionError("%s is already installed in the throwaway root" % PACKAGE)
    check_maintainer_scripts_alone(deb)
    bus = start_system_bus()
    # apt takes a local file only as a path; it resolves the dependencies from the machine's
    # package lists, read again from the mirror when they are missing or out of date.
    install = ["apt-get", "install", "-y", "-q", deb]
    if run(install, check=False, env=apt_env()).returncode != 0:
        run(["apt-get", "update", "-q"], env=apt_env())
        run(install, env=apt_env())
    if dpkg_status(PACKAGE) != "installed":
        raise AssertionError("apt did not install %s: %s" % (PACKAGE, dpkg_status(PACKAGE)))

    installed = package_paths()
    expected = [
        "/usr/bin/quillon",
        "/usr/libexec/%s/%s.VPNService" % (APP_ID, APP_ID),
        "/usr/libexec/%s/quillon-secure-items" % APP_ID,
        "/usr/share/applications/%s.desktop" % APP_ID,
        "/usr/share/icons/hicolor/scalable/apps/%s.svg" % APP_ID,
        "/usr/share/icons/hicolor/symbolic/apps/%s-symbolic.svg" % APP_ID,
        "/usr/share/icons/hicolor/symbolic/apps/%s-shield-symbolic.svg" % APP_ID,
        "/usr/share/icons/hicolor/symbolic/apps/%s-shield-fill-symbolic.svg" % APP_ID,
        "/usr/share/icons/hicolor/symbolic/apps/%s-shield-slash-symbolic.svg" % APP_ID,
        "/usr/share/metainfo/%s.metainfo.xml" % APP_ID,
        "/usr/share/doc/%s/copyright" % PACKAGE,
        "/usr/share/man/man1/quillon.1.gz",
        "/usr/libexec/%s/%s" % (APP_ID, HELPER),
        "/usr/share/dbus-1/system-services/%s.service" % HELPER,
        "/usr/share/dbus-1/system.d/%s.conf" % HELPER,
        "/usr/share/polkit-1/actions/%s.policy" % APP_ID,
    ]
    # The unit goes where systemd's pkg-config file says (/lib/systemd/system on Debian 12, the
    # same folder as /usr/lib/systemd/system on a merged /usr); either name counts.
    units = ["%s/systemd/system/%s.service" % (lib, HELPER) for lib in ("/lib", "/usr/lib")]
    if not any(unit in installed for unit in units):
        raise AssertionError("%s is not installed by the package" % units[1])
    for path in expected:
        if path not in installed or not os.path.exists(path):
            raise AssertionError("%s is not installed by the package" % path)
    for path in installed:
        # The dev backend and the stand-in core are for development and tests only.
        if "dev-backend" in path or "stand-in" in path:
            raise AssertionError("the package ships %s, which is for development only" % path)
        if not os.path.lexists(path):
            raise AssertionError("dpkg lists %s, which is not there" % path)
    log("installed: %d paths" % len(installed))
    check_helper_on_bus(bus)
    # An upgrade from a version that left its helper running: the new postinst stops the helper
    # that still runs the replaced binary.
    replace_helper_binary()
    run(["/var/lib/dpkg/info/%s.postinst" % PACKAGE, "configure", "1.0.0"])
    if helper_processes():
        raise AssertionError("a helper of a replaced binary runs after the postinst: %s"
                             % helper_processes())
    # The removal below stops a helper whose binary an upgrade replaced as well.
    check_helper_on_bus(bus)
    replace_helper_binary()

    # The program as the menu starts it, inside a network namespace that has only loopback.
    run(["unshare", "--net", sys.executable, os.path.abspath(__file__), "--stage", "program",
         "--deb", deb, "--backend", args.backend, "--work-dir", args.work_dir])

    files = [p for p in installed if not os.path.isdir(p)]
    own_dirs = [p for p in installed if os.path.isdir(p) and any(m in p for m in MARKS)]
    if not helper_processes():
        raise AssertionError("the network helper the call started is not running")
    run(["apt-get", "remove", "--purge", "-y", "-q", PACKAGE], env=apt_env())
    # The helper runs as root until stopped: the removal stops it, else a deleted binary serves.
    if helper_processes():
        raise AssertionError("the network helper still runs after the purge: %s"
                             % helper_processes())
    if dpkg_status(PACKAGE) not in (None, "not-installed"):
        raise AssertionError("dpkg still lists %s after the purge: %s"
                             % (PACKAGE, dpkg_status(PACKAGE)))
    if HELPER in activatable_names():
        raise AssertionError("the system bus still offers %s after the purge" % HELPER)
    left = [p for p in files + own_dirs if os.path.lexists(p)]
    if left:
        raise AssertionError("left after the purge: %s" % left)
    log("removed: no file of the package is left")
    return 0


def check_maintainer_scripts_alone(deb):
    """Where neither systemd nor a system bus runs (a container), the maintainer scripts have
    nothing to tell and must still succeed, for every action dpkg may run them with."""
    if os.path.exists("/run/systemd/system") or os.path.exists("/run/dbus/system_bus_socket"):
        raise AssertionError("the throwaway root should have no systemd and no system bus yet")
    control = os.path.join("/tmp", "quillon-control")
    run(["dpkg-deb", "--control", deb, control])
    cases = {"postinst": ["configure", "abort-upgrade", "abort-remove"],
             "prerm": ["remove", "upgrade", "deconfigure", "failed-upgrade"],
             "postrm": ["remove", "purge", "upgrade", "failed-upgrade", "abort-install"]}
    for script, actions in cases.items():
        path = os.path.join(control, script)
        if not os.path.exists(path):
            continue
        for action in actions:
            out = subprocess.run([path, action], capture_output=True, text=True)
            if out.returncode != 0 or out.stdout or out.stderr:
                raise AssertionError("%s %s without systemd and bus: exit %d, %r"
                                     % (script, action, out.returncode, out.stdout + out.stderr))
    shutil.rmtree(control)
    log("the maintainer scripts succeed quietly without systemd and a system bus")


def replace_helper_binary():
    """Puts a copy in the place of the helper's binary, as an upgrade does: a helper that runs
    goes on running the replaced file."""
    path = "/usr/libexec/%s/%s" % (APP_ID, HELPER)
    shutil.copy2(path, path + ".new")
    os.rename(path + ".new", path)


def helper_processes():
    """The processes running the package's network helper (its binary, or that binary deleted)."""
    path = "/usr/libexec/%s/%s" % (APP_ID, HELPER)
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            exe = os.readlink("/proc/%s/exe" % pid)
        except OSError:
            continue
        if exe in (path, path + " (deleted)"):
            found.append(int(pid))
    return found


def start_system_bus():
    """A system bus for the throwaway root, as a desktop has one: the package's bus policy and
    service file take effect there. It runs in a network namespace of its own, so that what it
    starts on demand (the network helper) never sees this machine's network."""
    os.makedirs("/run/dbus", exist_ok=True)
    bus = subprocess.Popen(["unshare", "--net", "dbus-daemon", "--system", "--nofork",
                            "--nopidfile", "--print-address=1"], stdout=subprocess.PIPE)
    address = bus.stdout.readline().decode().strip()
    if not address:
        raise AssertionError("the system bus did not start")
    log("system bus at %s" % address)
    return bus


def activatable_names():
    out = subprocess.run(["gdbus", "call", "--system", "--dest", "org.freedesktop.DBus",
                          "--object-path", "/org/freedesktop/DBus",
                          "--method", "org.freedesktop.DBus.ListActivatableNames"],
                         capture_output=True, text=True, timeout=30)
    if out.returncode != 0:
        raise AssertionError("the system bus does not answer: %s" % out.stderr.strip())
    return out.stdout


def check_helper_on_bus(bus):
    """The system bus offers the helper, and a call from an ordinary user reaches it: the bus
    starts it through its service file, lets the call through its policy, and the answer (an
    answer or an error of the helper's own) comes from the helper itself."""
    if bus.poll() is not None:
        raise AssertionError("the system bus ended")
    if HELPER not in activatable_names():
        raise AssertionError("the system bus does not offer %s after the install" % HELPER)
    call = subprocess.run(
        ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
         "dbus-send", "--system", "--print-reply", "--reply-timeout=20000",
         "--dest=" + HELPER, "/" + HELPER.replace(".", "/"), HELPER + "1.GetTunnel"],
        capture_output=True, text=True, timeout=60)
    answer = (call.stdout + call.stderr).strip()
    log("GetTunnel as nobody: %s" % " ".join(answer.split()))
    if call.returncode != 0 and (HELPER + ".Error.") not in answer:
        raise AssertionError("a call to the network helper did not reach it: %s" % answer)


def launcher_command():
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read("/usr/share/applications/%s.desktop" % APP_ID)
    argv = shlex.split(entry["Desktop Entry"]["Exec"])
    # Field codes (%u, %f, ...) stand for what the desktop passes; the menu passes nothing.
    return [a for a in argv if not (len(a) == 2 and a.startswith("%"))]


def program(args):
    run(["ip", "link", "set", "lo", "up"])
    sys.path.insert(0, E2E)
    from quillon_e2e import scenarios, world as world_mod  # noqa: E402

    command = launcher_command()
    if not os.path.isabs(command[0]):
        command[0] = shutil.which(command[0]) or command[0]
    log("launcher entry runs: %s" % " ".join(command))
    provider = "/usr/libexec/%s/%s.VPNService" % (APP_ID, APP_ID)
    exes = world_mod.Executables(command[0], args.backend, provider)
    # Everything the program and its session write stays in the work folder.
    home = os.path.join(args.work_dir, "home")
    os.makedirs(home, exist_ok=True)
    os.environ["HOME"] = home
    os.environ["XDG_CACHE_HOME"] = os.path.join(home, "cache")
    world = world_mod.World("installed", exes, os.path.join(args.work_dir, "world"))
    try:
        world.start_session().start_tray_host().start_backend()
        program = world.start_program(args=command[1:])
        scenarios.wait_dashboard(world, timeout=60)
        server = scenarios.card_server_name(world.app)
        if not server:
            raise AssertionError("the dashboard shows no server")
        log("the installed program shows its dashboard with the server %r" % server)
        if world.quit_from_tray(program) != 0:
            raise AssertionError("the program did not quit cleanly from its tray menu")
    except Exception:
        for p in world.programs:
            log("--- stdout:\n" + p.stdout()[-4000:])
            log("--- stderr:\n" + p.stderr()[-4000:])
        raise
    finally:
        world.close()
    return 0


# -- entry ---------------------------------------------------------------------------------------

HERE_ROOT = os.path.dirname(os.path.dirname(HERE))  # the source tree


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--stage", default="outside",
                        choices=("outside", "namespace", "root", "program"))
    parser.add_argument("--deb", default=os.environ.get("QUILLON_PACKAGE_DEB"))
    parser.add_argument("--backend", required=True)
    parser.add_argument("--work-dir", default=os.path.join(os.getcwd(), "install-test"))
    args = parser.parse_args()
    if not args.deb:
        log("SKIP: no package (scripts/package builds it; scripts/test passes it on in "
            "QUILLON_PACKAGE_DEB)")
        return SKIP
    args.deb = os.path.abspath(args.deb)
    args.backend = os.path.abspath(args.backend)
    args.work_dir = os.path.abspath(args.work_dir)
    if args.stage == "outside":
        for path in (args.deb, args.backend):
            if not os.path.exists(path):
                log("SKIP: %s does not exist" % path)
                return SKIP
    stages = {"outside": outside, "namespace": namespace, "root": in_root, "program": program}
    started = time.monotonic()
    try:
        code = stages[args.stage](args)
    except Exception:
        traceback.print_exc()
        code = 1
    if args.stage == "outside":
        log("%s in %.1fs (files in %s)" % ("PASSED" if code == 0 else "SKIPPED" if code == SKIP
                                           else "FAILED", time.monotonic() - started,
                                           args.work_dir))
    return code


if __name__ == "__main__":
    sys.exit(main())
