"""The targets: each exact count and wall-time ratio against its limit, with verdict and reason."""

from dataclasses import dataclass, field
from typing import Optional

from .. import stats
from .limits import limit_verdict
from .reasons import (AboveLimit, AtOrBelow, CallsDiffer, EverySize, FewBatches, MemoryRange, NoBaselines,
                      SlowModeAbove, Straddles, Unsteady, WithinLimit)
from .series import _range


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


def _exact_target(name, p, kind, figure, limit, size=0):
    if limit is None:
        v, why = stats.UNDECIDED, NoBaselines()
    else:
        v = limit_verdict(figure, limit)
        why = AtOrBelow(float(figure), float(limit), v == stats.HOLDS)
    return Target(name, p.name, kind, size, True, float(figure), float(figure), float(figure), limit, v, why, 1)


def _limit_target(limits, p, kind, size, fallback):
    row = limits.get(f"{p.name} {kind}")
    if row is None:
        return _exact_target(f"{p.name} {kind}", p, kind, fallback, None, size)
    return Target(row.name, p.name, kind, size, True, row.figure, row.figure, row.figure, row.limit, row.verdict,
                  row.why, 1)


def _targets(R, F, limits):
    out = []
    for p in R.programs:
        got, want = R.traced[p.name], list(p.calls(R.traced_size))
        out.append(_exact_target(f"{p.name} calls for {R.traced_size} bytes", p, "calls", sum(got), sum(want),
                                 R.traced_size))
        if got != want:
            out[-1].verdict = stats.FAILS
            out[-1].why = CallsDiffer(tuple(got), tuple(want))
        empty, full = R.instructions[p.name]
        out.append(_limit_target(limits, p, "start-up instructions", 0, empty))
        out.append(_limit_target(limits, p, "instructions per call", R.instr_size,
                                 (full - empty) / R.instr_size / (1 / p.read_size + 1 / p.write_size)))
        sizes = sorted(F.ratios)
        out += wall_targets(p, sizes, [F.ratios[n][p.name] for n in sizes], 1 + R.plan.margin)
        anon = _range(R.memory[p.name].anon)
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
