"""Limits measured beside the programs: an empty program and a bare loop of
each program's reads and writes, built as the programs are and counted by
callgrind in the same run, are the floors that the programs' instruction
counts are judged against on whatever C library the machine has.

Measure, then derive:

    from ferrybench import baselines
    bases = baselines.build(BUILD, programs)  # cmake --build BUILD --target ferry_baselines
    counts = baselines.measure(programs, bins, bases, empty_path, input_path)
    json.dumps(counts.to_json())             # raw counts only; Counts.from_json() reads them back
    rows = baselines.limits(programs, counts)     # [Limit], two per program
    figures = baselines.figures(programs, counts) # per call, per byte, ratio to dd
    failed = baselines.exact_failures(targets)    # names; non-empty -> exit 1

BUILD is a configured tree of the release build (the one that built the
programs); programs are rows with .name, .read_size and .write_size (the
rows of programs.tsv); bins maps each program's name to its binary;
empty_path is an empty file and input_path a regular file of some KiB
(64 KiB makes ferry1 131,072 calls, under a second of callgrind).
Each Limit is a target row (name, figure, low, high, limit, verdict, reason,
how="exact") with its floor and allowance besides; the rows replace the
fixed instruction and start-up limits.  measure.strace_counts(argv) gives
strace's [reads, writes], to check that a bare loop makes its program's
calls (slow: 16 s for ferry1 on 64 KiB).  `python3 -m ferrybench.baselines` (from bench/)
configures build/bench/release, builds, counts 64 KiB and prints the counts,
figures and limits as JSON, exiting 1 when a limit fails.
"""

import dataclasses
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path

from .common import BenchError
from .measure import instructions

TARGET = "ferry_baselines"  # the CMake target that builds every baseline
EMPTY = "empty program"  # its name among the counts

# The allowances, from callgrind on Debian 12 (g++ 12, glibc 2.36) and on
# Debian 13 (g++ 14, glibc 2.41), 64 KiB input.
#
# Start-up: on the empty file a program makes an open and one read that
# returns 0 beyond the empty program (which links the same code): 93 to 101
# instructions more on Debian 12 (empty program 18,165) and 277 to 397 on
# Debian 13 (146,766).  1,000 is two and a half times the larger; one
# malloc costs 176 on Debian 12, so a start-up that allocates fails (a
# thousand small blocks: 176,000 more on Debian 12, 191,000 on Debian 13).
STARTUP_ALLOWANCE = 1000
# Per call: the checks of common/ferry.h add a compare and a branch to each
# call beyond the bare one.  The programs spend 1.5 (ferry1) to 2.0 (ferry3,
# ferry4) instructions per call more than their bare loops on both, where
# the bare loops take 12 to 16 on Debian 12 and 33 to 37 on Debian 13.  4 is
# the two instructions and as many again for a compiler that places a move
# differently; any real work per call (a call, a loop, stdio) exceeds it.
CALL_ALLOWANCE = 4


def bare_name(program_name):
    """The bare loop's name among the counts (its binary: ferry_bare_NAME)."""
    return f"bare {program_name}"


@dataclass(frozen=True)
class Baselines:
    """The binaries that build() made."""

    empty: str
    bare: dict  # program name -> binary of its bare loop


def build(build_dir, programs):
    """Builds the baselines in the configured tree build_dir (the tree that
    built the programs, so the same compiler and flags) and returns them,
    a bare loop for each of programs (rows of programs.tsv)."""
    build_dir = Path(build_dir)
    argv = ["cmake", "--build", str(build_dir), "-j", str(min(8, len(os.sched_getaffinity(0)))),
            "--target", TARGET]
    r = subprocess.run(argv, capture_output=True, text=True)
    if r.returncode != 0:
        raise BenchError(f"the baselines' build failed: {' '.join(argv)}\n{r.stdout}{r.stderr}")
    bare = {p.name: str(build_dir / f"ferry_bare_{p.name}") for p in programs}
    for path in [build_dir / "ferry_empty", *bare.values()]:
        if not Path(path).is_file():
            raise BenchError(f"the baselines' build made no {path}")
    return Baselines(empty=str(build_dir / "ferry_empty"), bare=bare)


# --- measurement ------------------------------------------------------------

@dataclass
class Counts:
    """Raw callgrind counts of one run: nothing derived."""

    input_bytes: int  # size of the input file
    instructions: dict  # command name -> [on the empty file, on the input]

    def to_json(self):
        return dataclasses.asdict(self)

    @classmethod
    def from_json(cls, d):
        return cls(input_bytes=int(d["input_bytes"]),
                   instructions={k: [int(v[0]), int(v[1])] for k, v in d["instructions"].items()})


def commands(programs, bins, bases, path, peers=True):
    """Name -> argv on `path`: the empty program, each program, its bare
    loop and (peers) the dd run that makes the same calls."""
    cmds = {EMPTY: [bases.empty, path]}
    for p in programs:
        cmds[p.name] = [bins[p.name], path]
        cmds[bare_name(p.name)] = [bases.bare[p.name], path]
        if peers:
            cmds[dd_name(p)] = ["dd", f"if={path}", *dd_operands(p), "status=none"]
    return cmds


def measure(programs, bins, bases, empty_path, input_path, peers=True, jobs=None):
    """Counts every command of commands() on the empty file and on the
    input, jobs (default: the allowed CPUs, at most 8) callgrind runs at a
    time."""
    if os.path.getsize(input_path) == 0:
        raise BenchError(f"{input_path} is empty: instructions per call need an input")
    empty, full = (commands(programs, bins, bases, str(path), peers) for path in (empty_path, input_path))
    with ThreadPoolExecutor(max_workers=jobs or min(8, len(os.sched_getaffinity(0)))) as pool:
        futures = {name: [pool.submit(instructions, empty[name]), pool.submit(instructions, full[name])]
                   for name in empty}
        counts = {name: [f.result() for f in fs] for name, fs in futures.items()}
    return Counts(input_bytes=os.path.getsize(input_path), instructions=counts)


# --- derivation -------------------------------------------------------------

def dd_operands(p):
    """dd's operands for the same reads and writes as program p."""
    if p.read_size == p.write_size:
        return [f"bs={p.read_size}"]
    return [f"ibs={p.read_size}", f"obs={p.write_size}"]


def dd_name(p):
    return "dd " + " ".join(dd_operands(p))


def calls(p, n):
    """Reads and writes that p makes for a regular file of n bytes beyond
    those for the empty file (one read that returns 0): a read per block,
    a write per full block and one for the rest."""
    reads = -(-n // p.read_size)
    writes = -(-n // p.write_size)
    return reads + writes


def per_call(counts, p, name=None):
    """Instructions per call of command `name` (p's own by default): the
    count on the input less the one on the empty file, over p's calls."""
    empty, full = counts.instructions[name or p.name]
    return (full - empty) / calls(p, counts.input_bytes)


def per_byte(counts, name):
    empty, full = counts.instructions[name]
    return (full - empty) / counts.input_bytes


@dataclass(frozen=True)
class Limit:
    """A target row: figure against floor + allowance.  Counts are exact,
    so the interval is the figure itself."""

    name: str
    figure: float
    low: float
    high: float
    limit: float
    verdict: str  # holds or fails
    floor: float
    allowance: float
    reason: str
    how: str = "exact"


def _limit(name, figure, floor, allowance, reason):
    limit = floor + allowance
    return Limit(name=name, figure=figure, low=figure, high=figure, limit=limit,
                 verdict="holds" if figure <= limit else "fails", floor=floor, allowance=allowance, reason=reason)


def limits(programs, counts, startup_allowance=STARTUP_ALLOWANCE, call_allowance=CALL_ALLOWANCE):
    """Two limits per program from the raw counts: its start-up on the
    empty file within startup_allowance of the empty program's, and its
    instructions per call within call_allowance of its bare loop's."""
    empty = counts.instructions[EMPTY][0]
    rows = []
    for p in programs:
        rows.append(_limit(f"{p.name} start-up instructions", counts.instructions[p.name][0], empty,
                           startup_allowance,
                           f"the empty program's {empty:,} plus {startup_allowance:,} for an open and one read"))
        bare = per_call(counts, p, bare_name(p.name))
        rows.append(_limit(f"{p.name} instructions per call", per_call(counts, p), bare, call_allowance,
                           f"the bare loop's {bare:.2f} plus {call_allowance} for the checks of each call"))
    return rows


def figures(programs, counts):
    """Figures beside the limits, judged by nothing: name -> value.  The
    ratio to dd is no target: it doubles from one C library to the next
    (ferry1 0.144 on Debian 12, 0.300 on Debian 13), where the wrappers'
    cost, not the program's, sets it."""
    out = {f"{EMPTY} start-up instructions": counts.instructions[EMPTY][0]}
    for p in programs:
        out[f"{p.name} instructions per byte"] = per_byte(counts, p.name)
        out[f"{bare_name(p.name)} instructions per byte"] = per_byte(counts, bare_name(p.name))
        out[f"{bare_name(p.name)} instructions per call"] = per_call(counts, p, bare_name(p.name))
        if dd_name(p) in counts.instructions:
            out[f"{p.name} instructions per byte / {dd_name(p)}"] = (per_byte(counts, p.name)
                                                                     / per_byte(counts, dd_name(p)))
    return out


def exact_failures(targets):
    """Names of the exact-count targets (how == "exact": instructions,
    calls) whose verdict is "fails"; targets are rows as objects or dicts.
    CI fails when this is not empty; a timed target never counts."""
    def get(t, key):
        return t[key] if isinstance(t, dict) else getattr(t, key)
    return [get(t, "name") for t in targets if get(t, "how") == "exact" and get(t, "verdict") == "fails"]


def main():
    """Configure, build, count 64 KiB and print the counts, figures and
    limits as JSON; exit 1 when a limit fails."""
    from .common import ROOT, load_programs
    build_dir = ROOT / "build" / "bench" / "release"
    programs = load_programs()
    jobs = str(min(8, len(os.sched_getaffinity(0))))
    for argv in (["cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release", "-DFERRY_TESTS=OFF"],
                 ["cmake", "--build", str(build_dir), "-j", jobs, "--target", *[p.name for p in programs]]):
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    bases = build(build_dir, programs)
    with tempfile.TemporaryDirectory() as tmp:
        empty, full = Path(tmp, "empty"), Path(tmp, "input")
        empty.write_bytes(b"")
        full.write_bytes(os.urandom(64 * 1024))
        bins = {p.name: str(build_dir / p.name) for p in programs}
        counts = measure(programs, bins, bases, empty, full)
    rows = limits(programs, counts)
    json.dump({"counts": counts.to_json(), "figures": figures(programs, counts),
               "limits": [dataclasses.asdict(r) for r in rows]}, sys.stdout, indent=1)
    print()
    return 1 if exact_failures(rows) else 0


if __name__ == "__main__":
    sys.exit(main())
