#!/usr/bin/python3
"""Proves that an end-to-end run leaves no process behind, however it ends.

    /usr/bin/python3 tests/e2e/check_cleanup.py --quillon PATH --backend PATH [--provider PATH]
        [--core PATH]

Runs run.py with scenarios that connect (so that the whole world runs, the detached tunnel
provider included) and then end badly, each with a marker of its own in QUILLON_E2E_RUN:

  failed      the scenario raises;
  stopped     the run receives SIGTERM;
  killed      the run alone receives SIGKILL (its helpers are left without a parent);
  timed out   the run's process tree is killed as ctest does when a test exceeds its time limit
              (SIGSTOP to the run, SIGKILL to each process whose parent chain leads to it, then
              SIGKILL to the run), which leaves the detached provider alone.

After each, no process carrying the marker may survive (nor the run's guard, once it is done).
Exit status 0 passed, 1 failed, 77 skipped.
"""

import argparse
import concurrent.futures
import os
import signal
import subprocess
import sys
import time
import uuid

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from quillon_e2e import guard, procs, world as world_mod  # noqa: E402

SKIP = 77
CONNECT_TIMEOUT = 180  # the connect scenario's own limit, on a loaded machine
STOP_TIMEOUT = 60  # for a run that was asked to stop, and for the guard after a kill

CASES = [
    # name, scenario, how the run ends
    ("failed", "fail_connected", None),
    ("stopped", "hang_connected", "sigterm"),
    ("killed", "hang_connected", "sigkill"),
    ("timed_out", "hang_connected", "ctest"),
]


def children_of(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    out.append(int(entry))
        except (OSError, ValueError, IndexError):
            continue
    return out


def kill_tree_as_ctest(pid):
    """What ctest does to a test past its time limit."""
    try:
        os.kill(pid, signal.SIGSTOP)
    except OSError:
        return
    for child in children_of(pid):
        kill_tree_as_ctest(child)
    try:
        os.kill(pid, signal.SIGKILL)
    except OSError:
        pass


def describe(pids):
    out = []
    for pid in pids:
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                out.append("%d %s" % (pid, f.read().replace(b"\0", b" ").decode(errors="replace")))
        except OSError:
            out.append(str(pid))
    return "\n    ".join(out)


def guard_pids(value):
    return procs.pids_with_marker(guard.GUARD_KEY + "=" + value)


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


def run_case(name, scenario, ending, args, root):
    """Returns a list of problems (empty when the case passed)."""
    value = uuid.uuid4().hex
    marker = world_mod.MARKER_KEY + "=" + value
    work = os.path.join(root, name)  # the run empties it first
    log_path = os.path.join(root, name + ".log")
    argv = [sys.executable, os.path.join(HERE, "run.py"), scenario, "--work-dir", work,
            "--quillon", args.quillon, "--backend", args.backend]
    for option in ("provider", "core"):
        if getattr(args, option):
            argv += ["--" + option, getattr(args, option)]
    counted = os.path.join(root, name + ".counted")
    if os.path.exists(counted):
        os.remove(counted)  # left by an earlier run
    env = dict(os.environ, **{world_mod.MARKER_KEY: value, "QUILLON_E2E_COUNTED": counted})
    started = time.monotonic()
    with open(log_path, "wb") as log:
        run = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log,
                               stderr=subprocess.STDOUT, cwd=root)
    problems = []
    providers = []
    try:
        def connected():
            if run.poll() is not None:
                raise AssertionError("the run ended (status %s) before it connected"
                                     % run.returncode)
            for line in read(log_path).splitlines():
                if line.startswith("CONNECTED provider pids "):
                    return [int(p) for p in line.split()[3:]]
            return None

        try:
            providers = procs.wait_until(connected, CONNECT_TIMEOUT, "the run to connect", 0.5)
        except AssertionError as error:
            return ["%s: %s; its output:\n%s" % (name, error, read(log_path)[-6000:])]
        alive_before = procs.pids_with_marker(marker)
        with open(counted, "w"):
            pass  # the run may go on to its end
        if ending is None:
            status = run.wait(timeout=STOP_TIMEOUT)
        elif ending == "sigterm":
            run.send_signal(signal.SIGTERM)
            status = run.wait(timeout=STOP_TIMEOUT)
        elif ending == "sigkill":
            run.kill()
            status = run.wait(timeout=STOP_TIMEOUT)
        else:
            kill_tree_as_ctest(run.pid)
            status = run.wait(timeout=STOP_TIMEOUT)
        ended = time.monotonic()
        if ending in (None, "sigterm") and status != 1:
            problems.append("%s: the run ended with status %s, not 1 (failed)" % (name, status))
        if len(alive_before) < 5:
            problems.append("%s: only %d processes carried the marker while connected: %s"
                            % (name, len(alive_before), describe(alive_before)))
        # A run that ended by itself stopped its world before it ended (the guard's log below
        # tells whether it had to help); after a kill, the guard does it.
        grace = 5 if ending in (None, "sigterm") else STOP_TIMEOUT
        try:
            procs.wait_until(lambda: not procs.pids_with_marker(marker)
                             and not any(procs.alive(pid) for pid in providers), grace,
                             "the world's processes to end", 0.2)
        except AssertionError:
            left = procs.pids_with_marker(marker)
            if left:
                problems.append("%s: %d processes of the world survived the run:\n    %s"
                                % (name, len(left), describe(left)))
            alive_providers = [pid for pid in providers if procs.alive(pid)]
            if alive_providers:
                problems.append("%s: the tunnel provider survived: %s"
                                % (name, describe(alive_providers)))
        try:
            procs.wait_until(lambda: not guard_pids(value), STOP_TIMEOUT, "the guard to end", 0.2)
        except AssertionError:
            problems.append("%s: the run's guard did not end" % name)
        # A run that ended by itself left the guard nothing to do.
        guard_log = os.path.join(work, "logs", "guard.log")
        if ending in (None, "sigterm") and os.path.exists(guard_log) and read(guard_log):
            problems.append("%s: the run did not stop its world itself:\n%s"
                            % (name, read(guard_log)))
        print("%s: %d processes while connected, all gone %.1fs after the run ended "
              "(run of %.1fs)" % (name, len(alive_before), time.monotonic() - ended,
                                  ended - started), flush=True)
        if problems:
            problems.append("%s: the run's output:\n%s" % (name, read(log_path)[-6000:]))
        return problems
    finally:
        # Leave nothing behind even when this check fails.
        if run.poll() is None:
            kill_tree_as_ctest(run.pid)
            run.wait()
        for pids in (procs.pids_with_marker(marker), guard_pids(value)):
            procs.stop_pids(pids)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quillon", required=True)
    parser.add_argument("--backend", required=True)
    parser.add_argument("--provider")
    parser.add_argument("--core", help="the stand-in core (the provider runs in development mode)")
    parser.add_argument("--helper", help="not needed here (taken as run.py takes it)")
    parser.add_argument("--jobs", type=int, default=2, help="cases run at once")
    args = parser.parse_args()
    exes = world_mod.Executables(args.quillon, args.backend, args.provider)
    for path in (exes.quillon, exes.backend, exes.provider):
        if not os.access(path, os.X_OK):
            print("SKIP: %s is not built" % path)
            return SKIP

    root = os.path.abspath("e2e-cleanup")
    os.makedirs(root, exist_ok=True)
    problems = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(run_case, name, scenario, ending, args, root)
                   for name, scenario, ending in CASES]
        for future in futures:
            problems += future.result()
    for problem in problems:
        print("FAIL: " + problem)
    print("%s cleanup checks (files in %s)" % ("FAILED" if problems else "PASSED", root))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
