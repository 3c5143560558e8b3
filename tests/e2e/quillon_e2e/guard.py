"""Stops what an end-to-end run leaves behind when the run itself cannot clean up.

A run stops its world itself when a scenario fails or raises, and when it is asked to stop
(SIGTERM, SIGINT, SIGHUP). It cannot when it is killed: ctest's time limit stops the run's
process and every process whose parent chain leads to it with SIGKILL, and the tunnel provider,
which the program starts detached so that it outlives the program, is not in that chain.

So each run starts this guard outside its own process tree (`start`), with the read end of a pipe
on the guard's standard input whose write end only the run holds. The run writes the process
group of each helper it starts there ("group PGID"). When the run ends, however it ends, the pipe
reads end of file, and the guard stops every process that carries the run's marker in its
environment (every process of the world inherits it: the program, the provider, the session's
helpers and what their buses start) and every process left in the groups it was told about (for
a process whose environment cannot be read), then removes the run's runtime folder.

    python3 -m quillon_e2e.guard KEY=VALUE [PATH...]

It prints what it had to stop (to the run's log folder); after a run that cleaned up itself
there is nothing left and it prints nothing.
"""

import os
import shutil
import signal
import sys
import time

from . import procs

GUARD_KEY = "QUILLON_E2E_GUARD"


def start(marker, paths=(), log_path=None):
    """Starts the guard for the run marked MARKER (KEY=VALUE); returns the pipe's write end,
    which the caller keeps open for the rest of its life (and never hands to a child)."""
    key, value = marker.split("=", 1)
    read_fd, write_fd = os.pipe()  # neither end is inherited by the run's other children
    env = {k: v for k, v in os.environ.items() if k != key}  # the guard's sweep spares itself
    env[GUARD_KEY] = value
    env["PYTHONPATH"] = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    argv = [sys.executable, "-m", "quillon_e2e.guard", marker, *paths]
    out = os.open(log_path or os.devnull, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    pid = os.fork()
    if pid == 0:
        # Fork twice so that the guard is nobody's child here: a kill of this process tree
        # does not reach it.
        try:
            os.setsid()
            if os.fork() == 0:
                os.dup2(read_fd, 0)
                os.dup2(out, 1)
                os.dup2(out, 2)
                os.chdir("/")
                os.execve(argv[0], argv, env)
        finally:
            os._exit(0)
    os.close(read_fd)
    os.close(out)
    os.waitpid(pid, 0)
    return write_fd


def tell_group(fd, pgid):
    """Tells the guard on fd about a process group the run started."""
    if fd is not None:
        try:
            os.write(fd, b"group %d\n" % pgid)
        except OSError:
            pass


def _describe(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return "%d %s" % (pid, f.read().replace(b"\0", b" ")[:300].decode(errors="replace"))
    except OSError:
        return str(pid)


def _group_members(pgids):
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.getpgid(int(entry)) in pgids and procs.alive(int(entry)):
                    pids.append(int(entry))
            except OSError:
                continue
    return pids


def sweep(marker, pgids=(), rounds=5):
    """Stops every process carrying marker or left in pgids; returns their descriptions."""
    stopped = {}
    for _ in range(rounds):
        pids = set(procs.pids_with_marker(marker)) | set(_group_members(set(pgids)))
        pids.discard(os.getpid())
        if not pids:
            break
        for pid in pids:
            stopped.setdefault(pid, _describe(pid))
        for pid in pids:
            # A process that ctest suspended (SIGSTOP) before it gave up acts on no signal but
            # SIGKILL; let it go on so that it can end on SIGTERM.
            try:
                os.kill(pid, signal.SIGCONT)
            except OSError:
                pass
        procs.stop_pids(sorted(pids))
    return [stopped[pid] for pid in sorted(stopped)]


def main(argv):
    marker, paths = argv[1], argv[2:]
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    pgids = set()
    pending = b""
    while True:
        try:
            chunk = os.read(0, 4096)
        except InterruptedError:
            continue
        if not chunk:
            break
        pending += chunk
        *lines, pending = pending.split(b"\n")
        for line in lines:
            fields = line.split()
            if len(fields) == 2 and fields[0] == b"group" and fields[1].isdigit():
                pgids.add(int(fields[1]))
    started = time.monotonic()
    stopped = sweep(marker, pgids)
    for path in paths:
        shutil.rmtree(path, ignore_errors=True)
    if stopped:
        print("guard: the run ended and left %d processes; stopped in %.1fs:\n  %s"
              % (len(stopped), time.monotonic() - started, "\n  ".join(stopped)), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
