#!/usr/bin/env python3
"""Quillon's speed and memory figures, each beside its target. Run by bench/run-benchmarks inside a
private desktop session (scripts/with-session: Xvfb, session bus, keyring); see the README.

Figures:
  micro-benchmarks  decoding 10,000 servers; opening the selection sheet with 1,000 servers
  start             process start to the first frame that shows the dashboard from a cached
                    session, against an empty Qt Widgets window's process start to first frame
  idle              resident memory and CPU time over an idle period, both programs side by side
  cycles            memory growth over connect and disconnect cycles against the stand-in provider

Frames are seen through bench/frame-probe (LD_PRELOAD into both programs alike): it notes when a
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


def frames(path):
    """(monotonic ns, realtime ns, process CPU ns) of every window-content put the probe noted."""
    found = []
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 4:
                    found.append(tuple(int(p) for p in parts[1:]))
    except OSError:
        pass
    return found


def time_to_frame(world, program, is_quillon, index):
    probe_file = os.path.join(world.root, "probe-%s-%d" % ("quillon" if is_quillon else "empty",
                                                            index))
    env = dict(world.env)
    env["LD_PRELOAD"] = world.args.probe
    env["QUILLON_FRAME_PROBE"] = probe_file
    log = open(os.path.join(world.root, "start-%d.log" % index), "ab")
    spawn_realtime = time.time_ns()
    spawn = time.monotonic_ns()
    proc = subprocess.Popen([program], env=env, stdout=log, stderr=log)
    try:
        if not is_quillon:
            first = wait_until(lambda: frames(probe_file), 30, "the empty window's first frame")[0]
            return (first[0] - spawn) / 1e6, first[2] / 1e6, True
        ready = wait_until(lambda: world.ready_from_cache_after(spawn_realtime), 30,
                           "Quillon's startup from the cache (is the session seeded?)")

        def dashboard_frame():
            for frame in frames(probe_file):
                if frame[1] // 1000000 * 1000000 >= ready:
                    return frame
            return None

        shown = wait_until(dashboard_frame, 30, "a frame of Quillon's dashboard")
        first_overall = frames(probe_file)[0]
        return (shown[0] - spawn) / 1e6, shown[2] / 1e6, first_overall == shown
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


def run_start(args, world, report):
    report.header("start to first frame (median of %d runs each, alternating)" % args.runs)
    empty, quillon, empty_cpu, quillon_cpu, dashboard_first = [], [], [], [], 0
    for i in range(args.runs):
        order = [(args.empty, False), (args.quillon, True)]
        if i % 2:
            order.reverse()
        for program, is_quillon in order:
            ms, cpu_ms, first = time_to_frame(world, program, is_quillon, i)
            (quillon if is_quillon else empty).append(ms)
            (quillon_cpu if is_quillon else empty_cpu).append(cpu_ms)
            if is_quillon and first:
                dashboard_first += 1
    e, q = statistics.median(empty), statistics.median(quillon)
    report.info("empty window: start to first frame", "%.1f ms" % e)
    report.info("Quillon: start to dashboard (cached)", "%.1f ms" % q)
    # CPU time the process spent until that frame: the same work, less sensitive to a busy machine.
    report.info("empty window: CPU until first frame", "%.1f ms" % statistics.median(empty_cpu))
    report.info("Quillon: CPU until the dashboard", "%.1f ms" % statistics.median(quillon_cpu))
    report.info("Quillon: first frame already the dashboard", "%d of %d runs" % (dashboard_first,
                                                                                args.runs))
    report.figure("dashboard from cache / empty window", q / e, "x", "<= 1.3x", (q / e) / 1.3,
                  q / e <= 1.3)


def run_idle(args, world, report):
    report.header("idle, side by side (settled %d s, then %d s idle)" % (args.settle,
                                                                       args.idle_seconds))
    log = open(os.path.join(world.root, "idle.log"), "ab")
    spawn_realtime = time.time_ns()
    empty = subprocess.Popen([args.empty], env=world.env, stdout=log, stderr=log)
    quillon = subprocess.Popen([args.quillon], env=world.env, stdout=log, stderr=log)
    try:
        wait_until(lambda: world.ready_from_cache_after(spawn_realtime), 30,
                   "Quillon's startup from the cache")
        time.sleep(args.settle)
        for proc in (empty, quillon):
            if proc.poll() is not None:
                raise MeasurementError("a program ended during the idle measurement")
        cpu0 = {p.pid: cpu_ms(p.pid) for p in (empty, quillon)}
        wake0 = {p.pid: wakeups(p.pid) for p in (empty, quillon)}
        time.sleep(args.idle_seconds)
        cpu = {p.pid: cpu_ms(p.pid) - cpu0[p.pid] for p in (empty, quillon)}
        wake = {p.pid: wakeups(p.pid) - wake0[p.pid] for p in (empty, quillon)}
        rss = {p.pid: rss_kb(p.pid) for p in (empty, quillon)}
    finally:
        stop(quillon)
        stop(empty)
        log.close()

    e_rss, q_rss = rss[empty.pid] / 1024, rss[quillon.pid] / 1024
    report.info("empty window: resident memory", "%.1f MB" % e_rss)
    report.info("Quillon: resident memory", "%.1f MB" % q_rss)
    report.figure("idle memory above the empty window", q_rss - e_rss, "MB", "<= 15 MB",
                  (q_rss - e_rss) / 15, q_rss - e_rss <= 15)
    e_cpu, q_cpu = cpu[empty.pid], cpu[quillon.pid]
    report.info("empty window: CPU over %d s idle" % args.idle_seconds,
                "%.0f ms, %d main-thread wakeups" % (e_cpu, wake[empty.pid]))
    report.info("Quillon: CPU over %d s idle" % args.idle_seconds,
                "%.0f ms, %d main-thread wakeups" % (q_cpu, wake[quillon.pid]))
    # With a session verified against the backend and the VPN off, Quillon schedules no timer at
    # all; the allowance is measurement noise only.
    allowance = args.cpu_allowance_ms
    extra = q_cpu - e_cpu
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
