"""Where a timed command's output goes: each sink of common.SINKS made new
for a run, a run timed into it, and the calls of a command (or of a sink's
reader) counted by strace."""

import os
import shlex
import signal
import subprocess
import tempfile
import time

from ..common import SINK, BenchError
from ..results import Run, Sink
from . import instruments
from .instruments import FIXED_ENV

# Where the file sink is made: the output folder (measure_all sets it).
FILE_FOLDER = [tempfile.gettempdir()]


def new_file(folder):
    """A new, empty regular file in folder, open to write; unlinked at once, so nothing is left behind."""
    path = os.path.join(folder, f".ferry-sink-{os.getpid()}")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
    os.unlink(path)
    return fd


def open_sink(sink):
    """(the fd a command writes, the fd its reader drains or None) of a new sink of common.SINKS."""
    if sink == Sink.FILE:
        return new_file(FILE_FOLDER[0]), None
    if sink == Sink.PIPE:
        r, w = os.pipe()
        return w, r
    if sink == Sink.TTY:
        master, tty = os.openpty()  # a new pty's settings
        return tty, master
    return os.open(os.devnull, os.O_WRONLY | os.O_CLOEXEC), None


def reader_argv(sink):
    """The argv of the reader that drains sink at once."""
    return {"cat": ["cat"], "drain": [str(instruments.BUILD / "ferry_callcost"), "drain"]}[SINK[sink].reader]


def run_once(argv, sink, place):
    """Times argv into a new sink, its reader (if any) on the reader's CPU from
    before its spawn to after both are reaped; a child takes its parent's CPUs."""
    null = os.open(os.devnull, os.O_WRONLY | os.O_CLOEXEC)
    out, drained = open_sink(sink)
    try:
        pids = []
        if drained is not None:
            place.pin([place.reader])
        t0 = time.monotonic_ns()
        if drained is not None:
            pids = [os.posix_spawnp(reader_argv(sink)[0], reader_argv(sink), FIXED_ENV,
                                    file_actions=[(os.POSIX_SPAWN_DUP2, drained, 0), (os.POSIX_SPAWN_DUP2, null, 1)])]
            place.pin()
        pids.insert(0, os.posix_spawnp(argv[0], argv, FIXED_ENV, file_actions=[(os.POSIX_SPAWN_DUP2, out, 1)]))
        # The reader's end comes when the command's is the last open.
        os.close(out)
        out = None
        _, status, usage = os.wait4(pids[0], 0)
        others = [os.wait4(pid, 0)[1] for pid in pids[1:]]
        t1 = time.monotonic_ns()
    finally:
        for fd in (null, out, drained):
            if fd is not None:
                os.close(fd)
    for st in [status, *others]:
        if os.WIFSIGNALED(st) and os.WTERMSIG(st) == signal.SIGINT:
            # Ctrl-C reached the child first: the run was interrupted, not wrong.
            raise KeyboardInterrupt
        if os.waitstatus_to_exitcode(st) != 0:
            raise BenchError(f"{shlex.join(argv)} ended with status {os.waitstatus_to_exitcode(st)}")
    return Run(wall=(t1 - t0) * 1e-9, user=usage.ru_utime, system=usage.ru_stime)


def strace_counts(argv, sink=None):
    """[reads, writes] of the whole process, counted by strace -c; with a sink of a reader, of that reader
    draining argv's output."""
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as f:
        traced = ["strace", "-c", "-o", f.name, "-e", "trace=read,write"]
        if sink is None:
            subprocess.run([*traced, *argv], check=True, stdout=subprocess.DEVNULL, env=FIXED_ENV)
        else:
            out, drained = open_sink(sink)
            try:
                reader = subprocess.Popen([*traced, *reader_argv(sink)], stdin=drained, stdout=subprocess.DEVNULL,
                                          env=FIXED_ENV)
                subprocess.run(argv, stdout=out, check=True, env=FIXED_ENV)
            finally:
                os.close(out)
                os.close(drained)
            if reader.wait() != 0:
                raise BenchError(f"the reader of {shlex.join(argv)} into {sink} ended with status {reader.returncode}")
        text = f.read()
    counts = {"read": 0, "write": 0}
    for line in text.splitlines():
        cols = line.split()
        # % time, seconds, usecs/call, calls, [errors,] syscall
        if len(cols) >= 5 and cols[-1] in counts:
            counts[cols[-1]] = int(cols[3])
    return [counts["read"], counts["write"]]
