#!/usr/bin/python3
"""Runs one end-to-end scenario against the real program.

    /usr/bin/python3 tests/e2e/run.py SCENARIO --quillon PATH --backend PATH [--provider PATH]

Each run builds a fresh world (XDG tree, private X display, session bus, keyring, AT-SPI bus,
tray host, dev backend) under the working directory's e2e-SCENARIO folder, which is kept for
inspection; logs/ holds the program's output, the helpers' logs and, on failure, a screenshot
and the accessibility tree. Exit status 0 passed, 1 failed, 77 skipped (something missing).
"""

import argparse
import os
import sys
import time
import traceback

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from quillon_e2e import scenarios, world as world_mod, x11  # noqa: E402

SKIP = 77


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(scenarios.SCENARIOS))
    parser.add_argument("--quillon", required=True)
    parser.add_argument("--backend", required=True)
    parser.add_argument("--provider")
    parser.add_argument("--backend-data")
    parser.add_argument("--work-dir")
    args = parser.parse_args()

    exes = world_mod.Executables(args.quillon, args.backend, args.provider, args.backend_data)
    for path in (exes.quillon, exes.backend, exes.provider):
        if not os.access(path, os.X_OK):
            print("SKIP: %s is not built" % path)
            return SKIP

    world = world_mod.World(args.scenario, exes, args.work_dir)
    started = time.monotonic()
    failed = False
    try:
        world.start_session().start_tray_host().start_backend()
        scenarios.SCENARIOS[args.scenario](world)
    except Exception:
        failed = True
        traceback.print_exc()
        report_failure(world)
    finally:
        try:
            problems = world.check_secrets_kept(scenarios.secrets_of(world))
        except Exception:
            problems = ["the secret check itself failed:\n" + traceback.format_exc()]
        for problem in problems:
            print("FAIL: " + problem)
        world.close()
    failed = failed or bool(problems)
    print("%s %s in %.1fs (files in %s)" % ("FAILED" if failed else "PASSED", args.scenario,
                                            time.monotonic() - started, world.root))
    return 1 if failed else 0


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
