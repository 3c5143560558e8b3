#!/usr/bin/python3
"""Runs one end-to-end scenario against the real program.

    /usr/bin/python3 tests/e2e/run.py SCENARIO --quillon PATH --backend PATH [--provider PATH]

Each run builds a fresh world (XDG tree, private X display, session bus, keyring, AT-SPI bus,
tray host, dev backend) under the working directory's e2e-SCENARIO folder, which is kept for
inspection; logs/ holds the program's output, the helpers' logs and, on failure, a screenshot
and the accessibility tree. Exit status 0 passed, 1 failed, 77 skipped (something missing).

However the run ends (passed, failed, a signal, killed), no process of its world survives it:
every one carries the run's marker in its environment (QUILLON_E2E_RUN, taken from the
environment when given there), and a guard outside this process tree stops what is left once
this process is gone (see quillon_e2e/guard.py).
"""

import argparse
import os
import signal
import sys
import time
import traceback

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from quillon_e2e import scenarios, traffic, world as world_mod, x11  # noqa: E402,F401

SKIP = 77


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(scenarios.SCENARIOS) + sorted(scenarios.HIDDEN))
    parser.add_argument("--quillon", required=True)
    parser.add_argument("--backend", required=True)
    parser.add_argument("--provider")
    parser.add_argument("--core", help="the stand-in core (the provider runs in development mode)")
    parser.add_argument("--helper", help="the network helper (the traffic scenario)")
    parser.add_argument("--backend-data")
    parser.add_argument("--work-dir")
    args = parser.parse_args()

    exes = world_mod.Executables(args.quillon, args.backend, args.provider, args.backend_data,
                                 args.core)
    for path in (exes.quillon, exes.backend, exes.provider):
        if not os.access(path, os.X_OK):
            print("SKIP: %s is not built" % path)
            return SKIP

    # Every process of this run inherits the marker, the session's own helpers included.
    key = world_mod.MARKER_KEY
    os.environ[key] = os.environ.get(key) or world_mod.new_marker().split("=", 1)[1]
    world = world_mod.World(args.scenario, exes, args.work_dir, marker=key + "=" + os.environ[key])
    world.start_guard()
    # A stop request ends the scenario the way a failure does, so the world is stopped below.
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, stop_requested)
    started = time.monotonic()
    failed = False
    prepare = scenarios.PREPARE.get(args.scenario)
    try:
        if prepare and prepare(world, args) == SKIP:
            world.close()
            return SKIP
    except Exception:
        traceback.print_exc()
        world.close()
        return 1
    _stop["armed"] = True
    try:
        (world.start_session().start_tray_host().start_notifications().start_backend()
         .hold_provider_launches())
        scenario = scenarios.SCENARIOS.get(args.scenario) or scenarios.HIDDEN[args.scenario]
        scenario(world)
    except Exception:
        failed = True
        traceback.print_exc()
        report_failure(world)
    except StopRequested as stop:
        failed = True
        print("STOPPED by signal %d" % stop.signal)
    finally:
        _stop["armed"] = False  # from here on a stop request waits for the world to be stopped
        try:
            problems = world.check_secrets_kept(scenarios.secrets_of(world))
        except Exception:
            problems = ["the secret check itself failed:\n" + traceback.format_exc()]
        for problem in problems:
            print("FAIL: " + problem)
        world.close()
    failed = failed or bool(problems) or _stop["signal"] is not None
    print("%s %s in %.1fs (files in %s)" % ("FAILED" if failed else "PASSED", args.scenario,
                                            time.monotonic() - started, world.root))
    return 1 if failed else 0


class StopRequested(BaseException):
    """Raised in the scenario when the run is asked to stop (not an Exception, so that no retry
    loop of the helpers swallows it)."""

    def __init__(self, sig):
        super().__init__(sig)
        self.signal = sig


_stop = {"armed": False, "signal": None}


def stop_requested(sig, _frame):
    _stop["signal"] = sig
    if _stop["armed"]:
        _stop["armed"] = False
        raise StopRequested(sig)


def report_failure(world):
    try:
        display = world.session.env.get("DISPLAY") if world.session else None
        if display:
            shot = os.path.join(world.logs, "failure.png")
            x11.screenshot(display, shot)
            print("screenshot: " + shot)
    except Exception as error:
        print("no screenshot: %s" % error)
    for program in world.programs:
        try:
            app = world.app_for(program)
            print("--- accessibility tree of pid %d:\n%s" % (program.pid, app.dump()))
        except Exception as error:
            print("no accessibility tree: %s" % error)
        print("--- stdout of pid %d (last 60 lines):" % program.pid)
        print("\n".join(program.lines()[-60:]))
        print("--- stderr of pid %d (last 40 lines):" % program.pid)
        print("\n".join(program.stderr().splitlines()[-40:]))
    for name in ("dev-backend.out", "dev-backend.err"):
        path = os.path.join(world.logs, name)
        if os.path.exists(path):
            with open(path, errors="replace") as f:
                print("--- %s (last 30 lines):\n%s" % (name, "".join(f.readlines()[-30:])))


if __name__ == "__main__":
    sys.exit(main())
