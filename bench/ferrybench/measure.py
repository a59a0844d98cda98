"""Everything the benchmark measures: times through hyperfine, calls through
strace, instructions through callgrind, memory, and the cost of one call."""

import json
import sys
import os
import re
import shutil
import statistics
import subprocess
import tempfile

from .common import BUILD, PROGRAMS, ROOT, fail

# The tools the benchmark stands on, and the Debian package of each.
TOOLS = [
    ("cmake", "cmake"),
    ("g++", "g++"),
    ("hyperfine", "hyperfine"),
    ("gnuplot", "gnuplot-nox"),
    ("valgrind", "valgrind"),
    ("strace", "strace"),
    ("/usr/bin/time", "time"),
    ("dd", "coreutils"),
    ("cat", "coreutils"),
]


def check_tools():
    missing = [(t, p) for t, p in TOOLS if not shutil.which(t)]
    if missing:
        for tool, pkg in missing:
            print(f"bench: {tool} is missing; install it with: apt-get install {pkg} "
                  "(or scripts/deps bench)", file=sys.stderr)
        sys.exit(1)


def sh(argv, **kw):
    return subprocess.run(argv, check=True, text=True, capture_output=True, **kw)


def build():
    """A release tree of the benchmark's own; the programs and both helpers."""
    os.makedirs(BUILD, exist_ok=True)
    sh(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DFERRY_TESTS=OFF"])
    sh(["cmake", "--build", BUILD, "-j", str(os.cpu_count() or 2), "--target", *PROGRAMS,
        "ferry_callcost", "ferry_ownmem"])
    bins = {p: os.path.join(BUILD, p) for p in PROGRAMS}
    return bins, os.path.join(BUILD, "ferry_callcost"), os.path.join(BUILD, "ferry_ownmem")


# --- times ------------------------------------------------------------------

class Timing:
    """The run times of one command, with hyperfine's user and system means."""

    def __init__(self):
        self.times, self.user, self.system = [], [], []

    def add(self, result):
        self.times += result["times"]
        runs = len(result["times"])
        self.user += [result["user"]] * runs
        self.system += [result["system"]] * runs

    @property
    def median(self):
        return statistics.median(self.times)

    @property
    def user_s(self):
        return statistics.mean(self.user)

    @property
    def system_s(self):
        return statistics.mean(self.system)


def hyperfine(named, runs, warmup, shell, workdir):
    """name -> hyperfine's result for that command."""
    out = os.path.join(workdir, "hyperfine.json")
    argv = ["hyperfine", "--style", "none", "--export-json", out, "--runs", str(runs), "--warmup", str(warmup)]
    if not shell:
        argv.append("-N")
    for name, cmd in named.items():
        argv += ["--command-name", name, cmd]
    r = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        fail("hyperfine failed:\n" + r.stderr)
    with open(out) as f:
        data = json.load(f)
    return {res["command"]: res for res in data["results"]}


def timed_rounds(named, runs, warmup, rounds, shell, workdir):
    """Runs hyperfine over all the commands several times, so that the
    commands take turns and a slow spell of the machine hits them alike."""
    timings = {name: Timing() for name in named}
    for r in range(rounds):
        got = hyperfine(named, runs, warmup if r == 0 else 0, shell, workdir)
        for name, res in got.items():
            timings[name].add(res)
    return timings


# --- calls and instructions -------------------------------------------------

def strace_counts(argv):
    """(reads, writes) of the whole process, counted by strace -c."""
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as f:
        subprocess.run(["strace", "-c", "-o", f.name, "-e", "trace=read,write", *argv],
                       check=True, stdout=subprocess.DEVNULL)
        text = f.read()
    counts = {"read": 0, "write": 0}
    for line in text.splitlines():
        cols = line.split()
        # % time, seconds, usecs/call, calls, [errors,] syscall
        if len(cols) >= 5 and cols[-1] in counts:
            counts[cols[-1]] = int(cols[3])
    return counts["read"], counts["write"]


# The C library's start-up looks at every environment variable, so the
# counts are taken under this one alone, the same on every machine.
FIXED_ENV = {"PATH": "/usr/bin:/bin"}


def instructions(argv):
    """User-space instructions of the whole process, counted by callgrind."""
    r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", *argv],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True,
                       env=FIXED_ENV)
    m = re.search(r"Collected : (\d+)", r.stderr)
    if not m:
        fail("callgrind printed no instruction count for " + " ".join(argv))
    return int(m.group(1))


# --- memory -----------------------------------------------------------------

def gnu_time_kib(argv, tries):
    """Median of GNU time's maximum resident size (the kernel's ru_maxrss)."""
    seen = []
    for _ in range(tries):
        r = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True, check=True)
        seen.append(int(r.stderr.strip().splitlines()[-1]))
    return statistics.median(seen)


def own_memory(ownmem, argv, tries):
    """Medians of the exec'd program's own peak, anonymous and file-backed
    KiB, read by bench/ownmem.cpp at the program's exit."""
    peak, anon, file_kib = [], [], []
    for _ in range(tries):
        p, a, f = (int(x) for x in sh([ownmem, *argv]).stdout.split())
        peak.append(p)
        anon.append(a)
        file_kib.append(f)
    return statistics.median(peak), statistics.median(anon), statistics.median(file_kib)


# --- the cost of one call ---------------------------------------------------

SINKS = ["null", "pipe"]


def call_cost(callcost, kind, target, size, calls):
    """ns of one call: kind "read" from the file target, or "write" to the
    sink target ("null" or "pipe")."""
    return float(sh([callcost, kind, target, str(size), str(calls)]).stdout)
