"""The instruments: the build, a timer, strace, callgrind, memory, the helpers and the machine."""

import json
import os
import platform
import re
import shlex
import shutil
import signal
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

from ..common import KIB, MIB, ROOT, BenchError
from ..results import Machine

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


def readers(allowed):
    """(the lowest allowed CPU, the others that may read its pipe: on other cores where that can be)."""
    allowed = sorted(allowed)
    first = allowed[0]
    siblings = _siblings(first)
    return first, [c for c in allowed[1:] if c not in siblings] or allowed[1:]


def _siblings(cpu):
    text = _read(f"/sys/devices/system/cpu/cpu{cpu}/topology/thread_siblings_list", str(cpu))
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
    return [int(x) for x in sh([ownmem, *argv], env=FIXED_ENV).stdout.split()]


UNAVAILABLE = 3  # a helper's status when this machine cannot make its measurement


def helper(argv, env=None):
    """The output of a helper of bench/, or None where it exits UNAVAILABLE."""
    r = subprocess.run(argv, text=True, capture_output=True, env=env)
    if r.returncode < 0 and -r.returncode == signal.SIGINT:
        raise KeyboardInterrupt
    if r.returncode == UNAVAILABLE:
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
    try:
        got = [float(x) for x in out.split()]
    except ValueError:
        got = []  # a word among the numbers: refused below, in one line
    if len(got) != (2 if ref_calls else 1):
        raise BenchError(f"{shlex.join(argv)} printed {out.strip()!r}, not {2 if ref_calls else 1} numbers")
    return (got[1], got[0]) if ref_calls else (got[0], None)


def memory_copy(memcopy, size, blocks):
    """ns of bench/memcopy.cpp's blocks copies of size bytes, where bench/run is pinned."""
    argv = [memcopy, str(size), str(blocks)]
    out = helper(argv, env=FIXED_ENV)
    try:
        return float(out)
    except (TypeError, ValueError):
        raise BenchError(f"{shlex.join(argv)} printed {(out or '').strip()!r}, not a number of ns") from None


# --- the machine ------------------------------------------------------------

def _read(path, default="not exposed"):
    try:
        return Path(path).read_text().strip()
    except OSError:
        return default


def _first_line(argv):
    try:
        r = subprocess.run(argv, capture_output=True, text=True)
    except OSError:
        return "not installed"
    lines = (r.stdout or r.stderr).strip().splitlines()
    return lines[0] if lines else "unknown"


def load_average():
    return [float(x) for x in _read("/proc/loadavg", "0 0 0").split()[:3]]


def _cpuinfo():
    first = {}
    for line in _read("/proc/cpuinfo", "").splitlines():
        if not line.strip():
            break
        key, _, value = line.partition(":")
        first[key.strip()] = value.strip()
    return first


def _virtualisation(cpu_flags):
    """The virtual machine and container seen by systemd-detect-virt."""
    if not shutil.which("systemd-detect-virt"):
        return "a virtual machine (cpuinfo's hypervisor flag)" if "hypervisor" in cpu_flags.split() else "none seen"
    seen = {what: _first_line(["systemd-detect-virt", f"--{what}"]) for what in ("vm", "container")}
    return ", ".join(f"{what}: {name}" for what, name in seen.items())


def _build_flags(programs):
    """Each program's compile and link command, as the build ran them."""
    flags = {}
    try:
        entries = json.loads((BUILD / "compile_commands.json").read_text())
    except (OSError, ValueError):
        entries = []
    for p in programs:
        for e in entries:
            if e["file"].endswith(f"programs/{p.name}.cpp"):
                flags[f"{p.name} compile"] = e["command"].replace(str(ROOT), ".")
        link = _read(BUILD / "CMakeFiles" / f"{p.name}.dir" / "link.txt")
        flags[f"{p.name} link"] = link.replace(str(ROOT), ".")
    return flags


def cpu_times(cpus):
    """cpu -> /proc/stat's ticks: [user, nice, system, idle, iowait, irq, softirq, steal, ...]."""
    out = {}
    for line in _read("/proc/stat", "").splitlines():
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


def _smt(cpus):
    active = _read("/sys/devices/system/cpu/smt/active")
    active = {"0": "off", "1": "on"}.get(active, active)
    shared = [c for c in cpus if len(_siblings(c)) > 1]
    if not shared:
        return f"{active}; the CPUs used share no core"
    return f"{active}; the CPUs used have sibling threads: " + ", ".join(
        f"{c} with {sorted(_siblings(c) - {c})}" for c in shared)


ASLR = {"0": "off", "1": "on (stack, mappings)", "2": "on (stack, mappings and heap)"}


def _caches(cpu):
    out = {}
    for d in sorted(Path(f"/sys/devices/system/cpu/cpu{cpu}/cache").glob("index*")):
        level, kind, size = _read(d / "level", ""), _read(d / "type", ""), _read(d / "size", "")
        if kind == "Instruction" or not size:
            continue
        mult = {"K": KIB, "M": MIB}.get(size[-1], 1)
        out[f"L{level}" + ("d" if kind == "Data" else "")] = int(size.rstrip("KM")) * mult
    return out


def machine(*, programs, load_before, cpus_allowed, cpus_used, busy_before):
    """The machine record; load_after, busy_after and steal come at the end."""
    import numpy
    import scipy
    cpu = _cpuinfo()
    mitigations = {f.name: _read(f) for f in sorted(Path("/sys/devices/system/cpu/vulnerabilities").glob("*"))}
    cxx = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.+)$", _read(BUILD / "CMakeCache.txt", ""), re.M)
    tools = {
        "coreutils (dd, cat)": _first_line(["dd", "--version"]),
        "valgrind": _first_line(["valgrind", "--version"]),
        "strace": _first_line(["strace", "-V"]),
        "gnuplot": _first_line(["gnuplot", "--version"]),
        "compiler": _first_line([cxx.group(1) if cxx else "c++", "--version"]),
        "C library": os.confstr("CS_GNU_LIBC_VERSION") or "unknown",
        "python": platform.python_version(),
        "numpy": numpy.__version__,
        "scipy": scipy.__version__,
    }
    aslr = _read("/proc/sys/kernel/randomize_va_space")
    try:
        dirty = subprocess.run(["git", "-C", str(ROOT), "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True).stdout.strip()
    except OSError:  # a tree without git: its commit is "not installed"
        dirty = ""
    commit = _first_line(["git", "-C", str(ROOT), "rev-parse", "HEAD"]) + (" with uncommitted changes" if dirty else "")
    return Machine(
        cpu_model=cpu.get("model name", "unknown"), cpu_family=cpu.get("cpu family", "unknown"),
        cpu_model_number=cpu.get("model", "unknown"), stepping=cpu.get("stepping", "unknown"),
        microcode=cpu.get("microcode", "unknown"), cores=os.cpu_count() or 1,
        cpus_allowed=sorted(cpus_allowed), cpus_used=list(cpus_used), smt=_smt(cpus_used),
        aslr=f"{aslr}: {ASLR.get(aslr, 'unknown')}", kernel_cmdline=_read("/proc/cmdline"),
        caches=_caches(cpus_used[0]), kernel=platform.release(), kernel_build=platform.version(),
        virtualisation=_virtualisation(cpu.get("flags", "")), mitigations=mitigations,
        clocksource=_read("/sys/devices/system/clocksource/clocksource0/current_clocksource"),
        governor=_read(f"/sys/devices/system/cpu/cpu{cpus_used[0]}/cpufreq/scaling_governor", "none exposed"),
        load_before=load_before, load_after=[], busy_before=busy_before, busy_after=0.0, steal=-1.0,
        tools=tools, build_flags=_build_flags(programs), commit=commit, pipe_capacity=_pipe_capacity())


def _pipe_capacity():
    """What a new pipe holds: past it a write waits for its reader."""
    import fcntl
    r, w = os.pipe()
    try:
        return fcntl.fcntl(w, fcntl.F_GETPIPE_SZ)
    finally:
        os.close(r)
        os.close(w)
