"""Limits measured beside the programs: an empty program and a bare loop of
each program's reads and writes, built as the programs are and counted by
callgrind in the same run (measure.build_baselines, stages.
count_instructions, saved as results.Counts), are the floors that the
programs' instruction counts are judged against on whatever C library the
machine has.  This file holds the judging only: derive calls limits() and
exact_failures().
"""

from dataclasses import dataclass

from .results import EMPTY_PROGRAM as EMPTY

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
