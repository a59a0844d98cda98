"""The tables of programs and of sinks, and small helpers that every part shares."""

import contextlib
import os
import re
import signal
import sys
import threading
import time
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TABLE = ROOT / "programs.tsv"
KIB = 1024
MIB = 1024 * KIB


class BenchError(Exception):
    """A run cannot go on; bench/run prints the message and exits 1."""


class CannotWrite(BenchError):
    """A file of the run could not be written (a full disk, a read-only
    one): bench/run says so in one line, with status 2."""

    def __init__(self, path, error):
        self.path, self.why = Path(path), error.strerror or str(error)
        super().__init__(f"cannot write {self.path}: {self.why}")


@contextlib.contextmanager
def _sigint_deferred(interrupt):
    """Holds back SIGINT for the block, then raises it (interrupt="after") or drops it."""
    pending = []
    main = threading.current_thread() is threading.main_thread()
    old = signal.signal(signal.SIGINT, lambda *_: pending.append(True)) if main else None
    try:
        yield
    finally:
        if old is not None:
            signal.signal(signal.SIGINT, old)
    if pending and interrupt == "after":
        raise KeyboardInterrupt


def write_atomic(path, data, interrupt="after"):
    """Writes data (str or bytes) to path whole or not at all, through a
    file beside it and a rename: a full disk leaves the old file, and says
    CannotWrite.  An interrupt waits for the rename, then is raised
    (interrupt="after") or dropped."""
    path = Path(path)
    tmp = path.with_name(f".{path.name}.{os.getpid()}.tmp")
    try:
        with _sigint_deferred(interrupt):
            try:
                with open(tmp, "wb" if isinstance(data, bytes) else "w") as f:
                    f.write(data)
                    f.flush()
                    os.fsync(f.fileno())
                os.replace(tmp, path)
                fd = os.open(path.parent, os.O_RDONLY)
                try:
                    os.fsync(fd)
                finally:
                    os.close(fd)
            finally:
                tmp.unlink(missing_ok=True)
    except OSError as e:
        raise CannotWrite(path, e) from None


@dataclass(frozen=True)
class Program:
    """One row of programs.tsv: the bytes each read asks for and each write
    carries (the last one what is left)."""

    name: str
    read_size: int
    write_size: int

    def calls(self, n):
        """(reads, writes) of n bytes, the read that returns 0 too; dd makes the same."""
        reads, writes = self.beyond_empty(n)
        return reads + 1, writes

    def beyond_empty(self, n):
        """(reads, writes) of n bytes beyond the empty file's one read that returns 0."""
        return -(-n // self.read_size), -(-n // self.write_size)

    @property
    def calls_per_byte(self):
        """Reads and writes a byte, on a large input."""
        return 1 / self.read_size + 1 / self.write_size

    @property
    def peer_operands(self):
        """dd's operands for the same reads and writes."""
        if self.read_size == self.write_size:
            return [f"bs={self.read_size}"]
        return [f"ibs={self.read_size}", f"obs={self.write_size}"]

    @property
    def peer(self):
        return "dd " + " ".join(self.peer_operands)

    def peer_argv(self, path):
        return ["dd", f"if={path}", *self.peer_operands, "status=none"]


# The rules and messages of CMakeLists.txt, which reads the same table: a
# row the build refuses must not be benchmarked.
_NAME = re.compile(r"^ferry[0-9]+$")
_SIZE = re.compile(r"^[1-9][0-9]*$")


def load_programs(path=TABLE):
    """The rows of programs.tsv, in order, skipping what CMake skips."""
    programs, seen = [], set()
    for line in Path(path).read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        fields = line.split()
        if len(fields) != 3:
            raise BenchError(f"programs.tsv: a row holds a name, a read size and a write size, not '{line}'")
        name, read, write = fields
        if not _NAME.match(name) or not _SIZE.match(read) or not _SIZE.match(write):
            raise BenchError(f"programs.tsv: '{line}' is not a name ferryN and two sizes of at least 1")
        if name in seen:
            raise BenchError(f"programs.tsv: {name} has two rows")
        seen.add(name)
        programs.append(Program(name, int(read), int(write)))
    if not programs:
        raise BenchError(f"{path} lists no program")
    return programs


@dataclass(frozen=True)
class SinkRow:
    """Where a timed command's output goes: one row of SINKS.  measure makes
    each by its name, new for every run: /dev/null, a regular file in the
    output folder, a pipe, or a pseudo-terminal with a new pty's settings."""

    name: str  # results.json's token; bench/callcost.cpp's "write" operand (a file: its folder)
    reader: str  # who drains it at once on the reader's CPU: "" none, "cat", or "drain" (ferry_callcost drain)
    noun: str  # as the report names it
    column: str  # as a table's header names it


SINKS = (SinkRow("null", "", "/dev/null", "null"),
         SinkRow("file", "", "a new file", "file"),
         SinkRow("pipe", "cat", "a pipe into `cat`", "pipe"),
         SinkRow("tty", "drain", "a terminal (a new pty)", "tty"))
SINK = {s.name: s for s in SINKS}


def fs_type(path):
    """The type of path's filesystem, from mountinfo; "" if unknown."""
    try:
        dev = os.stat(path).st_dev
        with open("/proc/self/mountinfo") as f:
            for line in f:
                fields = line.split()
                if fields[2] == f"{os.major(dev)}:{os.minor(dev)}" and "-" in fields:
                    return fields[fields.index("-") + 1]
    except (OSError, IndexError):
        pass
    return ""


def label_size(n):
    """n bytes in the largest unit it reaches: whole where it divides, else to a tenth (bytes to the unit)."""
    for unit, name in ((MIB, "MiB"), (KIB, "KiB")):
        if n >= unit:
            whole = float(n).is_integer() and int(n) % unit == 0
            return f"{int(n) // unit:,} {name}" if whole else f"{n / unit:,.1f} {name}"
    return f"{n:,.0f} B"


class _Progress:
    """Progress on standard error, repeated after HEARTBEAT quiet seconds so
    that no gap reaches 15 s."""

    HEARTBEAT = 10.0

    def __init__(self):
        self.on = False  # bench/run turns it on: a library call (a test) prints nothing
        self.last = time.monotonic()
        self.stage = ""
        self.detail = ""
        self._lock = threading.Lock()
        self._thread = None

    def step(self, stage, i, n, what):
        self.status(f"{stage} {i}/{n}: {what}")

    def status(self, line):
        self.stage = line
        self.detail = ""
        if not self.on:
            return
        self._print(self.stage)
        if self._thread is None:
            self._thread = threading.Thread(target=self._watch, daemon=True)
            self._thread.start()

    def beat(self, what):
        self.detail = what

    def _watch(self):
        while True:
            time.sleep(1.0)
            if self.on and time.monotonic() - self.last >= self.HEARTBEAT:
                self._print(f"{self.stage} ({self.detail or 'still running'})")

    def _print(self, line):
        with self._lock:
            print(line, file=sys.stderr, flush=True)
            self.last = time.monotonic()


progress = _Progress()
