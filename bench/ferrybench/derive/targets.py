"""The targets: each exact count and wall-time ratio against its limit, with verdict and reason; the instruction
counts' limits follow the baselines counted in the same run."""

from dataclasses import dataclass, field
from functools import partial
from typing import Optional

from . import stats
from ..results import EMPTY_PROGRAM
from .reasons import (AboveLimit, AtOrBelow, CallsDiffer, EverySize, FewBatches, InstructionLimit, LimitsBasis,
                      MemoryRange, SlowModeAbove, Straddles, Unsteady, WithinLimit)
from .series import value_range


# The allowances, from callgrind on Debian 12 (g++ 12, glibc 2.36) and on Debian 13 (g++ 14, glibc 2.41), 64 KiB input.
#
# Start-up: on the empty file a program makes an open and one read that returns 0 beyond the empty program (which
# links the same code): 93 to 101 instructions more on Debian 12 (empty program 18,165) and 277 to 397 on Debian 13
# (146,766).  1,000 is two and a half times the larger; one malloc costs 176 on Debian 12, so a start-up that
# allocates fails (a thousand small blocks: 176,000 more on Debian 12, 191,000 on Debian 13).
STARTUP_ALLOWANCE = 1000

# Per call: the checks of common/ferry.h add a compare and a branch to each call beyond the bare one.  The programs
# spend 1.5 (ferry1) to 2.0 (ferry3, ferry4) instructions per call more than their bare loops on both, where the bare
# loops take 12 to 16 on Debian 12 and 33 to 37 on Debian 13.  4 is the two instructions and as many again for a
# compiler that places a move differently; any real work per call (a call, a loop, stdio) exceeds it.
CALL_ALLOWANCE = 4

EMPTY = EMPTY_PROGRAM  # the empty program's name among the counts


# The own anonymous pages of a program.  No target compares them with dd's: they vary (100 to 120 KiB seen).
ANON_KIB = 64


@dataclass
class Target:
    """One keyed row: a figure, its interval, the limit it must stay at or below, and the verdict."""

    name: str
    program: str
    kind: str  # "calls", "start-up instructions", "instructions per call", "wall time", "memory"
    size: int  # input bytes, 0 where none applies
    exact: bool  # a count that does not depend on timing
    figure: float
    low: float
    high: float
    limit: Optional[float]
    verdict: str  # holds, fails, undecided or unstable
    why: object  # a typed reason (reasons.py), with its numbers
    batches: int  # that the figure is from (1 for a count)


@dataclass
class Shortfall:
    """Wall-time targets a run leaves undecided or unstable, for the report's line on what would decide them."""

    batches: int  # batches run
    least: int  # the batches from which a verdict is given
    undecided: list  # target names
    unstable: list = field(default_factory=list)  # target names
    cv_limit: float = stats.CV_LIMIT


def shortfall(targets, least=stats.MIN_BATCHES):
    """The wall-time targets left undecided or unstable: None when every one has a verdict."""
    timed = [t for t in targets if t.kind == "wall time"]
    undecided = [t for t in timed if t.verdict == stats.UNDECIDED]
    unstable = [t for t in timed if t.verdict == stats.UNSTABLE]
    if not undecided and not unstable:
        return None
    return Shortfall(max(t.batches for t in undecided + unstable), least, [t.name for t in undecided],
                     [t.name for t in unstable])


def bare_name(program_name):
    return f"bare {program_name}"


def per_call(counts, p, name=None):
    """Instructions per call of command name (p's own by default) beyond the empty file's."""
    empty, full = counts["instructions"][name or p.name]
    return (full - empty) / sum(p.beyond_empty(counts["input_bytes"]))


def count_target(name, p, kind, size, figure, limit, why=AtOrBelow):
    """A count against its limit, why(figure, limit, holds) its reason."""
    figure, limit = float(figure), float(limit)
    v = stats.HOLDS if figure <= limit else stats.FAILS
    why = why(figure, limit, v == stats.HOLDS)
    return Target(name, p.name, kind, size, True, figure, figure, figure, limit, v, why, 1)


def _limit(p, kind, size, figure, floor, allowance, what):
    why = partial(InstructionLimit, what, float(floor), float(allowance))
    return count_target(f"{p.name} {kind}", p, kind, size, figure, floor + allowance, why)


def instruction_limits(programs, counts, startup_allowance=STARTUP_ALLOWANCE, call_allowance=CALL_ALLOWANCE):
    """Per program: its start-up against the empty program's, its instructions per call against its bare loop's."""
    empty = counts["instructions"][EMPTY][0]
    n = counts["input_bytes"]
    rows = []
    for p in programs:
        rows.append(_limit(p, "start-up instructions", 0, counts["instructions"][p.name][0], empty, startup_allowance,
                           "start-up"))
        rows.append(_limit(p, "instructions per call", n, per_call(counts, p), per_call(counts, p, bare_name(p.name)),
                           call_allowance, "per call"))
    return rows


def instruction_targets(R):
    """name -> Target, and the limits' basis: the baselines counted in this run, so that no number tuned to one
    C library stands in."""
    rows = instruction_limits(R.programs, R.baseline_counts)
    return {t.name: t for t in rows}, LimitsBasis(STARTUP_ALLOWANCE, CALL_ALLOWANCE)


def exact_failures(targets):
    """The exact-count targets that fail: what --strict exits 1 on; a timed one never counts."""
    return [t.name for t in targets if t.exact and t.verdict == stats.FAILS]


@dataclass(frozen=True)
class Verdicts:
    """Every target of the run, with the count of each verdict."""

    targets: list  # [Target]
    counts: dict  # verdict -> targets that have it
    shortfall: Optional[Shortfall]  # None: every timed target decided
    limits_basis: LimitsBasis


def verdicts(R, ratios):
    """The Verdicts of the run R, its wall-time ratios (size -> program -> Series) given."""
    limits, basis = instruction_targets(R)
    rows = targets(R, ratios, limits)
    return Verdicts(rows, verdict_counts(rows, (stats.HOLDS, stats.FAILS, stats.UNDECIDED, stats.UNSTABLE)),
                    shortfall(rows), basis)


def targets(R, ratios, limits):
    out = []
    for p in R.programs:
        got, want = R.traced[p.name], list(p.calls(R.traced_size))
        out.append(count_target(f"{p.name} calls for {R.traced_size} bytes", p, "calls", R.traced_size, sum(got),
                                sum(want)))
        if got != want:
            out[-1].verdict = stats.FAILS
            out[-1].why = CallsDiffer(tuple(got), tuple(want))
        out += [limits[f"{p.name} {kind}"] for kind in ("start-up instructions", "instructions per call")]
        sizes = sorted(ratios)
        out += wall_targets(p, sizes, [ratios[n][p.name] for n in sizes], 1 + R.plan.margin)
        anon = value_range(R.memory[p.name].anon)
        v = stats.verdict(anon.low, anon.high, ANON_KIB)
        out.append(Target(f"{p.name} own anonymous memory KiB", p.name, "memory", R.memory_size, False, anon.value,
                          anon.low, anon.high, ANON_KIB, v, MemoryRange(anon.n, ANON_KIB), 1))
    return out


def wall_verdict(s, limit, fails):
    """One size's verdict: a slow mode that recurs counts; under MIN_BATCHES the interval covers too little."""
    e = s.est
    if not s.stab.stable:
        return stats.UNSTABLE, Unsteady(s.stab.cv, stats.CV_LIMIT)
    if e.batches < stats.MIN_BATCHES:
        return stats.UNDECIDED, FewBatches(e.batches, stats.MIN_BATCHES)
    if e.high <= limit:
        slow = s.modes[-1].value if s.modes else None
        if slow is None or slow.high <= limit:
            return stats.HOLDS, WithinLimit(limit, slow is not None)
        return stats.UNDECIDED, SlowModeAbove(limit)
    if fails is not None:
        return stats.FAILS, AboveLimit(limit, fails)
    return stats.UNDECIDED, Straddles(limit)


def wall_targets(p, sizes, series, limit):
    """Non-inferiority per size: holds on the upper end (no correction needed), fails by Holm's step."""
    pvals = [stats.p_above(s.est, limit) for s in series]
    failing = stats.holm(pvals)
    rows = []
    for n, s, fails in zip(sizes, series, failing):
        e = s.est
        v, why = wall_verdict(s, limit, len(sizes) if fails else None)
        rows.append(Target(f"{p.name} wall time / {p.peer} at {n} bytes", p.name, "wall time", n, False, e.value,
                           e.low, e.high, limit, v, why, e.batches))
    rows.append(every_size(p, rows, limit))
    return rows


def every_size(p, rows, limit):
    """The program's row for every size: unstable, else fails, else holds only where all hold."""
    verdicts = [r.verdict for r in rows]
    if stats.UNSTABLE in verdicts:
        v = stats.UNSTABLE
    elif stats.FAILS in verdicts:
        v = stats.FAILS
    elif all(x == stats.HOLDS for x in verdicts):
        v = stats.HOLDS
    else:
        v = stats.UNDECIDED
    worst = max(rows, key=lambda r: r.figure)
    at = tuple(r.size for r in rows if r.verdict == v)
    return Target(f"{p.name} wall time / {p.peer}, every size", p.name, "wall time", 0, False, worst.figure,
                  worst.low, worst.high, limit, v, EverySize(v, at, len(rows), worst.size), worst.batches)


def verdict_counts(rows, verdicts):
    return {v: sum(r.verdict == v for r in rows) for v in verdicts}
