"""The instruments: the build, a timer, strace, callgrind, memory, the helpers and the CPUs' load."""

import functools
import os
import re
import shlex
import shutil
import signal
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

from ..common import ROOT, BenchError

BUILD = ROOT / "build" / "bench" / "release"
HELPERS = ["ferry_callcost", "ferry_memcopy", "ferry_ownmem", "ferry_pingpong"]
BASELINES = "ferry_baselines"  # the CMake target that builds every baseline

# The tools the benchmark stands on, and their Debian packages.
TOOLS = [("cmake", "cmake"), ("g++", "g++"), ("gnuplot", "gnuplot-nox"), ("valgrind", "valgrind"),
         ("strace", "strace"), ("dd", "coreutils"), ("cat", "coreutils")]

# Every command's whole environment: the C library's start-up reads each
# variable, so counts and times then do not hang on the shell.
FIXED_ENV = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}


def check_tools():
    missing = [(tool, pkg) for tool, pkg in TOOLS if not shutil.which(tool)]
    if missing:
        raise BenchError("missing " + ", ".join(tool for tool, _ in missing) + "; install them with: "
                         + shlex.join(["apt-get", "install", *sorted({p for _, p in missing})])
                         + " (or scripts/deps bench)")


def sh(argv, **kw):
    return subprocess.run(argv, check=True, text=True, capture_output=True, **kw)


def _cmake(what, *argvs):
    try:
        for argv in argvs:
            sh(argv)
    except subprocess.CalledProcessError as e:
        raise BenchError(f"{what} failed: {shlex.join(e.cmd)}\n{e.stdout}{e.stderr}") from e


def _make(*targets):
    return ["cmake", "--build", str(BUILD), "-j", str(len(os.sched_getaffinity(0))), "--target", *targets]


def build(programs):
    """A release tree of the benchmark's own: (program -> binary, helper -> binary)."""
    BUILD.mkdir(parents=True, exist_ok=True)
    _cmake("the build", ["cmake", "-S", str(ROOT), "-B", str(BUILD), "-DCMAKE_BUILD_TYPE=Release",
                         "-DFERRY_TESTS=OFF", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"],
           _make(*[p.name for p in programs], *HELPERS))
    return {p.name: str(BUILD / p.name) for p in programs}, {h: str(BUILD / h) for h in HELPERS}


@dataclass(frozen=True)
class Baselines:
    """The floors of the instruction counts: an empty program, and each program's bare loop."""

    empty: str
    bare: dict  # program name -> binary


def build_baselines(programs):
    _cmake("the baselines' build", _make(BASELINES))
    bare = {p.name: str(BUILD / f"ferry_bare_{p.name}") for p in programs}
    for path in [BUILD / "ferry_empty", *bare.values()]:
        if not Path(path).is_file():
            raise BenchError(f"the baselines' build made no {path}")
    return Baselines(empty=str(BUILD / "ferry_empty"), bare=bare)


# --- times ------------------------------------------------------------------

class Placement:
    """Where timed commands run: each on the writer, a pipe's reader on the
    other CPU; a batch's rounds take the nearest reader and the farthest in
    turn, as the host moves the distance between CPUs."""

    def __init__(self, cpus):
        self.writer = cpus[0]
        self.home = self.reader = cpus[-1]
        self.choice = [self.home]  # the readers that a batch's rounds take in turn
        self.used = list(dict.fromkeys(cpus))  # every CPU that a timed command has used

    @property
    def cpus(self):
        """The writer, and the reader where it is another CPU."""
        return [self.writer] if self.reader == self.writer else [self.writer, self.reader]

    def choose(self, pairs, readers):
        """The nearest and farthest of readers by pairs; home where fewer than two were timed."""
        ns = {p.b if p.a == self.writer else p.a: p.ns for p in pairs if self.writer in (p.a, p.b)}
        timed = sorted((c for c in readers if c in ns and c != self.writer), key=lambda c: (ns[c], c))
        self.choice = [timed[0], timed[-1]] if len(timed) >= 2 else [self.home]
        self.used = list(dict.fromkeys([*self.used, *self.choice]))
        self.turn(0)
        return list(self.choice)

    def turn(self, i):
        """The reader of a batch's round i."""
        self.reader = self.choice[i % len(self.choice)]

    def pin(self, cpus=None):
        os.sched_setaffinity(0, set(cpus if cpus is not None else [self.writer]))


def _siblings(cpu):
    text = read_file(f"/sys/devices/system/cpu/cpu{cpu}/topology/thread_siblings_list", str(cpu))
    out = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        if lo.isdigit():
            out.update(range(int(lo), int(hi or lo) + 1))
    return out


# --- calls and instructions -------------------------------------------------

def instructions(argv):
    """User-space instructions of the whole process, counted by callgrind."""
    r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", *argv],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=FIXED_ENV)
    m = re.search(r"Collected : (\d+)", r.stderr)
    if r.returncode != 0 or not m:
        raise BenchError(f"callgrind counted nothing for {shlex.join(argv)}:\n{r.stderr[-2000:]}")
    return int(m.group(1))


# --- memory, and the helpers of bench/ ---------------------------------------

def own_memory(ownmem, argv):
    """[peak, anonymous, file-backed] KiB of the program at its exit, by bench/ownmem.cpp."""
    full = [ownmem, *argv]
    return numbers(full, helper(full, env=FIXED_ENV), 3, int)


@functools.cache
def status(name):
    """An exit status of the helpers, as bench/util.h, which they are built with, defines it."""
    return int(re.search(rf"constexpr int {name} = (\d+);", (ROOT / "bench" / "util.h").read_text()).group(1))


def helper(argv, env=None):
    """The output of a helper of bench/, or None where this machine cannot make its measurement."""
    r = subprocess.run(argv, text=True, capture_output=True, env=env)
    if r.returncode < 0 and -r.returncode == signal.SIGINT:
        raise KeyboardInterrupt
    if r.returncode == status("status_unavailable"):
        return None
    if r.returncode != 0:
        raise BenchError(f"{shlex.join(argv)} failed: {r.stderr.strip()}")
    return r.stdout


def call_cost(callcost, args, place, ref_calls=0, ref_first=False):
    """(ns a call of bench/callcost.cpp, ns an empty call of a ref_calls try
    before it or after, or None); None where the machine cannot."""
    argv = [callcost, *(["-b" if ref_first else "-a", str(ref_calls)] if ref_calls else []), *map(str, args)]
    place.pin(place.cpus)
    try:
        out = helper(argv)
    finally:
        place.pin()
    if out is None:
        return None
    got = numbers(argv, out, 2 if ref_calls else 1)
    return (got[1], got[0]) if ref_calls else (got[0], None)


def numbers(argv, out, n, kind=float):
    """The n numbers that a helper (argv) printed as out, else BenchError in one line."""
    try:
        got = [kind(x) for x in (out or "").split()]
    except ValueError:
        got = []  # a word among the numbers
    if len(got) != n:
        raise BenchError(f"{shlex.join(argv)} printed {(out or '').strip()!r}, not {n} number{'s' * (n > 1)}")
    return got


def memory_copy(memcopy, size, blocks):
    """ns of bench/memcopy.cpp's blocks copies of size bytes, where bench/run is pinned."""
    argv = [memcopy, str(size), str(blocks)]
    return numbers(argv, helper(argv, env=FIXED_ENV), 1)[0]


# --- the CPUs' load ---------------------------------------------------------

def read_file(path, default=None):
    try:
        return Path(path).read_text().strip()
    except OSError:
        return default


def load_average():
    return [float(x) for x in read_file("/proc/loadavg", "0 0 0").split()[:3]]


def cpu_times(cpus):
    """cpu -> /proc/stat's ticks: [user, nice, system, idle, iowait, irq, softirq, steal, ...]."""
    out = {}
    for line in read_file("/proc/stat", "").splitlines():
        name, *fields = line.split()
        if name.startswith("cpu") and name[3:].isdigit() and int(name[3:]) in cpus:
            out[int(name[3:])] = [int(f) for f in fields]
    return out


def cpu_shares(before, after):
    """(busy, stolen) between two cpu_times: the non-idle share of the CPUs'
    time, and the hypervisor's share; stolen is -1 where /proc/stat has no steal."""
    cpus = [c for c in before if c in after]
    width = min([8, *(len(before[c]) for c in cpus)])
    d = [sum(after[c][i] - before[c][i] for c in cpus) for i in range(width)]
    if width < 5 or sum(d) == 0:
        return 0.0, -1.0
    return 1 - (d[3] + d[4]) / sum(d), (d[7] / sum(d) if width == 8 else -1.0)


def busy_share(cpus, seconds=1.0):
    """The non-idle share of cpus over seconds."""
    before = cpu_times(cpus)
    time.sleep(seconds)
    return cpu_shares(before, cpu_times(cpus))[0]


def shared_cores(cpus):
    """Each of cpus that shares its core -> its other threads."""
    return {c: sorted(_siblings(c) - {c}) for c in cpus if len(_siblings(c)) > 1}
