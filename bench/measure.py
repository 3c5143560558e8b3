#!/usr/bin/env python3
"""Quillon's speed and memory figures, each beside its target. Run by bench/run-benchmarks inside a
private desktop session (scripts/with-session: Xvfb, session bus, keyring); see the README.

Figures:
  micro-benchmarks  decoding 10,000 servers; opening the selection sheet with 1,000 servers
  start             process start to the first frame that shows the dashboard from a cached
                    session, against two yardsticks' process start to first frame: an empty Qt
                    Widgets window and the same window drawing the dashboard's texts; with the
                    moments on the way (libraries loaded, main, application object, cached
                    session read), in wall-clock time, process CPU time and the main thread's
                    wait for a processor
  idle              resident memory and CPU time over an idle period, all three programs side
                    by side
  cycles            memory growth over connect and disconnect cycles against the stand-in provider

Frames are seen through bench/frame-probe (LD_PRELOAD into every program alike): it notes when a
program hands window content to the X server. Quillon's dashboard exists from the moment its
startup trace "startup_protected_session" ends with "ready_from_cache" (the analytics file says
when), so its figure is the first frame at or after that moment.
Exits 1 when a figure misses its target, 2 when a measurement could not be made.
"""
import argparse
import datetime
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

APP_ID = "com.brivane.quillon"
CLK_TCK = os.sysconf("SC_CLK_TCK")


class MeasurementError(Exception):
    pass


# ------------------------------------------------------------------------------------------------
# Processes and /proc


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise MeasurementError("no VmRSS for %d" % pid)


def cpu_ms(pid):
    """User and system CPU time of the process, threads that ended included (clock ticks)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / CLK_TCK


def wakeups(pid):
    """Context switches of the main thread, where every timer of the program runs."""
    total = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                total += int(line.split()[1])
    return total


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.005)
    raise MeasurementError("timed out waiting for " + what)


# ------------------------------------------------------------------------------------------------
# The private tree, the dev backend and the cached session


class World:
    def __init__(self, args):
        self.args = args
        self.root = tempfile.mkdtemp(prefix="quillon-bench-")
        self.env = dict(os.environ)
        for name, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                          ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "run")):
            path = os.path.join(self.root, sub)
            os.makedirs(path, mode=0o700)
            self.env[name] = path
        self.env.pop("QT_QPA_PLATFORM", None)  # the X display of the session
        self.data_dir = os.path.join(self.env["XDG_DATA_HOME"], APP_ID)
        os.makedirs(self.data_dir, mode=0o700)
        self.backend = None

    def start_backend(self):
        config = os.path.join(self.data_dir, "backend-config.json")
        self.backend = subprocess.Popen(
            [self.args.backend, "--port", "0", "--write-config", config],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env, text=True)
        port = self.backend.stdout.readline().strip()
        if not port.isdigit():
            raise MeasurementError("the dev backend did not start")

    def seed(self):
        result = subprocess.run([self.args.seed, self.args.session_data], env=self.env,
                                capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise MeasurementError("seeding the cached session failed: " + result.stderr.strip())

    def analytics(self):
        path = os.path.join(self.data_dir, "analytics.jsonl")
        events = []
        try:
            with open(path) as f:
                for line in f:
                    try:
                        events.append(json.loads(line))
                    except ValueError:
                        pass
        except OSError:
            pass
        return events

    def ready_from_cache_after(self, realtime_ns):
        """The time (ns since the epoch) of the first "ready_from_cache" startup after a moment."""
        for event in self.analytics():
            params = event.get("params", {})
            if (params.get("trace_name") == "startup_protected_session"
                    and params.get("status") == "ready_from_cache"):
                at = datetime.datetime.fromisoformat(event["time"].replace("Z", "+00:00"))
                ns = int(at.timestamp() * 1000) * 1000000
                if ns >= realtime_ns - 1000000:
                    return ns
        return None

    def close(self):
        if self.backend:
            stop(self.backend)
        shutil.rmtree(self.root, ignore_errors=True)


# ------------------------------------------------------------------------------------------------
# Start to first frame


FRAME_CALLS = ("copy_area", "shm_put_image", "image_put")
START_MOMENTS = ("loaded", "main", "application")


def probe_lines(path):
    """(call, monotonic ns, realtime ns, process CPU ns, main thread's wait for a processor ns)
    of every line the probe wrote."""
    found = []
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 5:
                    found.append((parts[0],) + tuple(int(p) for p in parts[1:]))
    except OSError:
        pass
    return found


def frames(path):
    """(monotonic ns, realtime ns, process CPU ns, wait ns) of every window-content put the probe
    noted."""
    return [line[1:] for line in probe_lines(path) if line[0] in FRAME_CALLS]


def moments(path):
    """(monotonic ns, process CPU ns, wait ns) of each start moment the probe noted ("loaded",
    ...)."""
    found = {}
    for line in probe_lines(path):
        if line[0] in START_MOMENTS and line[0] not in found:
            found[line[0]] = (line[1], line[3], line[4])
    return found


class Start:
    """One start of a program: its time to the frame that counts, the CPU time until then, the
    main thread's wait for a processor until then and the moments of the way there, in ms after
    the spawn."""

    def __init__(self, frame, first_frame_counts, found, spawn):
        self.frame_ms = (frame[0] - spawn) / 1e6
        self.cpu_ms = frame[2] / 1e6
        self.wait_ms = frame[3] / 1e6 if frame[3] >= 0 else None
        self.first_frame_counts = first_frame_counts
        # Each moment: ms after the spawn, the process's CPU ms and the main thread's wait by then.
        self.steps = {name: (at - spawn) / 1e6 for name, (at, _, _) in found.items()}
        self.cpu_steps = {name: cpu / 1e6 for name, (_, cpu, _) in found.items()}
        self.wait_steps = {name: wait / 1e6 for name, (_, _, wait) in found.items() if wait >= 0}


def time_to_frame(world, program, kind, index):
    probe_file = os.path.join(world.root, "probe-%s-%d" % (kind, index))
    env = dict(world.env)
    env["LD_PRELOAD"] = world.args.probe
    env["QUILLON_FRAME_PROBE"] = probe_file
    log_path = os.path.join(world.root, "start-%s-%d.log" % (kind, index))
    log = open(log_path, "ab")
    spawn_realtime = time.time_ns()
    spawn = time.monotonic_ns()
    proc = subprocess.Popen([program], env=env, stdout=log, stderr=log)
    try:
        if kind != "quillon":
            first = wait_until(lambda: frames(probe_file), 30, "the %s's first frame" % kind)[0]
            return Start(first, True, moments(probe_file), spawn)
        ready = wait_until(lambda: world.ready_from_cache_after(spawn_realtime), 30,
                           "Quillon's startup from the cache (is the session seeded?)")

        def dashboard_frame():
            for frame in frames(probe_file):
                if frame[1] // 1000000 * 1000000 >= ready:
                    return frame
            return None

        shown = wait_until(dashboard_frame, 30, "a frame of Quillon's dashboard")
        first_overall = frames(probe_file)[0]
        start = Start(shown, first_overall == shown, moments(probe_file), spawn)
        # The cached session was read when the startup trace ended with "ready_from_cache"; the
        # analytics file gives that moment in real time, the probe's lines the clocks' offset.
        start.steps["session read"] = (ready - (shown[1] - shown[0]) - spawn) / 1e6
        return start
    except MeasurementError as error:
        log.flush()
        with open(log_path, errors="replace") as f:
            output = f.read()[-2000:]
        raise MeasurementError("%s; the program's output ended with:\n%s" % (error, output))
    finally:
        stop(proc)
        log.close()


# ------------------------------------------------------------------------------------------------
# Report


class Report:
    def __init__(self):
        self.rows = []
        self.missed = []

    def figure(self, name, value, unit, target_text, ratio, ok):
        self.rows.append((name, "%.1f %s" % (value, unit), target_text,
                          "%.2f" % ratio if ratio is not None else "-",
                          "ok" if ok else "MISSED" if ok is not None else ""))
        if ok is False:
            self.missed.append(name)
        self.print_row(self.rows[-1])

    def info(self, name, text):
        self.rows.append((name, text, "", "", ""))
        self.print_row(self.rows[-1])

    @staticmethod
    def print_row(row):
        print("%-44s %-16s %-30s %-6s %s" % row, flush=True)

    def header(self, title):
        print("\n== " + title, flush=True)
        self.print_row(("figure", "measured", "target", "ratio", ""))


def run_micro(args, report):
    out = os.path.join(tempfile.gettempdir(), "quillon-bench-micro-%d.json" % os.getpid())
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    result = subprocess.run([args.micro, "--benchmark_format=console",
                             "--benchmark_out=" + out, "--benchmark_out_format=json"],
                            env=env, capture_output=True, text=True)
    if result.returncode != 0:
        raise MeasurementError("the micro-benchmarks failed: " + result.stderr[-2000:])
    with open(out) as f:
        data = json.load(f)
    os.unlink(out)
    to_ms = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    times = {}
    for bench in data["benchmarks"]:
        if bench.get("error_occurred"):
            raise MeasurementError("%s: %s" % (bench["name"], bench.get("error_message")))
        times[bench["name"]] = bench["real_time"] * to_ms[bench["time_unit"]]

    report.header("micro-benchmarks (Google Benchmark, mean time per operation)")
    for name, ms in times.items():
        label = name.replace("BM_", "").replace("/manual_time", "")
        if name == "BM_DecodeServerListAnswer/10000":
            report.figure("decode server list answer, 10,000 servers", ms, "ms", "< 20 ms",
                          ms / 20, ms < 20)
        elif name == "BM_OpenServerSelection/1000/manual_time":
            report.figure("selection sheet shown, 1,000 servers", ms, "ms", "< 100 ms", ms / 100,
                          ms < 100)
        else:
            report.info(label, "%.3f ms" % ms)


BREAKDOWN = ("loaded", "main", "application", "session read")
BREAKDOWN_NAMES = {"loaded": "libraries loaded", "main": "main", "application": "application object",
                   "session read": "cached session read"}


def run_start(args, world, report):
    report.header("start to first frame (median of %d runs each, in turn)" % args.runs)
    programs = [("empty", args.empty), ("text", args.text), ("quillon", args.quillon)]
    starts = {kind: [] for kind, _ in programs}
    for i in range(args.runs):
        turn = programs[i % 3:] + programs[:i % 3]
        for kind, program in turn:
            starts[kind].append(time_to_frame(world, program, kind, i))

    def median(kind, value):
        return statistics.median(value(s) for s in starts[kind])

    names = {"empty": "empty window", "text": "text window", "quillon": "Quillon"}
    e, t, q = (median(kind, lambda s: s.frame_ms) for kind in ("empty", "text", "quillon"))
    report.info("empty window: start to first frame", "%.1f ms" % e)
    report.info("text window: start to first frame", "%.1f ms" % t)
    report.info("Quillon: start to dashboard (cached)", "%.1f ms" % q)
    # CPU time the process spent until that frame: the same work, less sensitive to a busy machine.
    for kind, what in (("empty", "first frame"), ("text", "first frame"), ("quillon", "the dashboard")):
        report.info("%s: CPU until %s" % (names[kind], what),
                    "%.1f ms" % median(kind, lambda s: s.cpu_ms))
    dashboard_first = sum(1 for s in starts["quillon"] if s.first_frame_counts)
    report.info("Quillon: first frame already the dashboard", "%d of %d runs" % (dashboard_first,
                                                                                args.runs))
    # Where the time goes: each moment after the spawn (median), for all three programs, in
    # wall-clock time, in the process's CPU time (which a busy machine disturbs far less) and in
    # the time the main thread was ready to run but found no processor free (what the program's
    # own helpers, the desktop's services and everything else running took from it).
    tables = (("ms after the spawn", lambda s: s.frame_ms, lambda s: s.steps),
              ("process CPU ms by then", lambda s: s.cpu_ms, lambda s: s.cpu_steps),
              ("main thread's ms waiting for a processor by then", lambda s: s.wait_ms,
               lambda s: s.wait_steps))
    for title, at_frame, at_steps in tables:
        print("\n== where the start's time goes (%s, median)" % title)
        print("%-26s %14s %14s %14s" % ("moment", "empty window", "text window", "Quillon"))
        for step in BREAKDOWN + ("frame",):
            row = []
            for kind in ("empty", "text", "quillon"):
                if step == "frame":
                    values = [at_frame(s) for s in starts[kind]]
                else:
                    values = [at_steps(s).get(step) for s in starts[kind]]
                values = [v for v in values if v is not None]
                row.append("%.1f" % statistics.median(values) if values else "-")
            print("%-26s %14s %14s %14s" % ((BREAKDOWN_NAMES.get(step, "first frame counted"),)
                                             + tuple(row)))
    report.header("start targets")
    report.figure("dashboard from cache / text window", q / t, "x", "<= 1.2x", (q / t) / 1.2,
                  q / t <= 1.2)
    report.figure("dashboard from cache / empty window", q / e, "x", "<= 1.6x", (q / e) / 1.6,
                  q / e <= 1.6)


IDLE_MEMORY_ALLOWANCE_MB = 12


def run_idle(args, world, report):
    report.header("idle, side by side (settled %d s, then %d s idle)" % (args.settle,
                                                                       args.idle_seconds))
    log = open(os.path.join(world.root, "idle.log"), "ab")
    spawn_realtime = time.time_ns()
    empty = subprocess.Popen([args.empty], env=world.env, stdout=log, stderr=log)
    text = subprocess.Popen([args.text], env=world.env, stdout=log, stderr=log)
    quillon = subprocess.Popen([args.quillon], env=world.env, stdout=log, stderr=log)
    procs = (empty, text, quillon)
    try:
        wait_until(lambda: world.ready_from_cache_after(spawn_realtime), 30,
                   "Quillon's startup from the cache")
        time.sleep(args.settle)
        for proc in procs:
            if proc.poll() is not None:
                raise MeasurementError("a program ended during the idle measurement")
        cpu0 = {p.pid: cpu_ms(p.pid) for p in procs}
        wake0 = {p.pid: wakeups(p.pid) for p in procs}
        time.sleep(args.idle_seconds)
        cpu = {p.pid: cpu_ms(p.pid) - cpu0[p.pid] for p in procs}
        wake = {p.pid: wakeups(p.pid) - wake0[p.pid] for p in procs}
        rss = {p.pid: rss_kb(p.pid) for p in procs}
    finally:
        for proc in reversed(procs):
            stop(proc)
        log.close()

    e_rss, t_rss, q_rss = (rss[p.pid] / 1024 for p in procs)
    report.info("empty window: resident memory", "%.1f MB" % e_rss)
    report.info("text window: resident memory", "%.1f MB" % t_rss)
    report.info("Quillon: resident memory", "%.1f MB" % q_rss)
    allowance_mb = IDLE_MEMORY_ALLOWANCE_MB
    report.figure("idle memory above the empty window", q_rss - e_rss, "MB",
                  "<= %d MB" % allowance_mb, (q_rss - e_rss) / allowance_mb,
                  q_rss - e_rss <= allowance_mb)
    for proc, name in zip(procs, ("empty window", "text window", "Quillon")):
        report.info("%s: CPU over %d s idle" % (name, args.idle_seconds),
                    "%.0f ms, %d main-thread wakeups" % (cpu[proc.pid], wake[proc.pid]))
    # With a session verified against the backend and the VPN off, Quillon schedules no timer at
    # all; the allowance is measurement noise only.
    allowance = args.cpu_allowance_ms
    extra = cpu[quillon.pid] - cpu[empty.pid]
    report.figure("idle CPU above the empty window", extra, "ms",
                  "<= %d ms / %d s" % (allowance, args.idle_seconds),
                  max(extra, 0) / allowance, extra <= allowance)


def run_cycles(args, report):
    report.header("connect and disconnect cycles (stand-in tunnel provider)")
    timeout = 120 + args.cycles * 5
    result = subprocess.run([args.cycles_program, "--cycles", str(args.cycles), "--warmup", "10",
                             "--provider-dir", os.path.dirname(args.quillon)],
                            capture_output=True, text=True, timeout=timeout)
    values = {}
    for line in result.stdout.splitlines():
        if line.startswith("BENCH "):
            key, _, value = line[6:].partition("=")
            values[key] = int(value)
    if result.returncode != 0 or "growth_kb" not in values:
        raise MeasurementError("the cycles failed: " + result.stderr[-2000:])
    report.info("memory after the first 10 cycles", "%.1f MB" % (values["warmup_rss_kb"] / 1024))
    report.info("memory after %d cycles" % values["cycles"],
                "%.1f MB" % (values["final_rss_kb"] / 1024))
    report.info("time per cycle", "%d ms" % values["cycle_ms"])
    growth = values["growth_kb"] / 1024
    report.figure("memory growth over %d cycles" % values["cycles"], growth, "MB", "< 2 MB",
                  max(growth, 0) / 2, growth < 2)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--settle", type=int, default=10)
    parser.add_argument("--idle-seconds", type=int, default=60)
    parser.add_argument("--cpu-allowance-ms", type=int, default=20)
    parser.add_argument("--cycles", type=int, default=1000)
    parser.add_argument("--only", choices=["micro", "start", "idle", "cycles"], action="append")
    args = parser.parse_args()
    b = args.build
    args.quillon = os.path.join(b, "QuillonMac", "quillon")
    args.backend = os.path.join(b, "tools", "dev-backend", "quillon-dev-backend")
    args.empty = os.path.join(b, "bench", "quillon_bench_empty_window")
    args.text = os.path.join(b, "bench", "quillon_bench_text_window")
    args.seed = os.path.join(b, "bench", "quillon_bench_seed")
    args.cycles_program = os.path.join(b, "bench", "quillon_bench_cycles")
    args.micro = os.path.join(b, "bench", "quillon_bench_micro")
    args.probe = os.path.join(b, "bench", "libquillon_bench_frame_probe.so")
    args.session_data = os.path.join(args.source, "tools", "dev-backend", "demo-data.json")
    parts = args.only or ["micro", "start", "idle", "cycles"]

    report = Report()
    world = None
    try:
        if "micro" in parts:
            run_micro(args, report)
        if "start" in parts or "idle" in parts:
            if not os.environ.get("DISPLAY"):
                raise MeasurementError("no X display: run this through scripts/with-session")
            world = World(args)
            world.start_backend()
            world.seed()
            if "start" in parts:
                run_start(args, world, report)
            if "idle" in parts:
                run_idle(args, world, report)
        if "cycles" in parts:
            run_cycles(args, report)
    except (MeasurementError, subprocess.TimeoutExpired) as error:
        print("\nrun-benchmarks: measurement failed: %s" % error, file=sys.stderr)
        return 2
    finally:
        if world:
            world.close()

    if report.missed:
        print("\nrun-benchmarks: targets missed: " + ", ".join(report.missed))
        return 1
    print("\nrun-benchmarks: every target holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
