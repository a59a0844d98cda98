"""Every figure that the report, the README section and the plots show,
computed once from a run's results (just measured, or loaded)."""

from dataclasses import dataclass, field
from typing import Optional

import numpy as np

from .measure import busy
from .stats import Estimate, Fit, exact, fit_line, median_interval, paired_ratio, range_of, verdict

# The targets.  Instructions per byte: at most INSTR_PER_BYTE to move the
# byte, plus INSTR_PER_CALL for each call a byte costs (1/read size +
# 1/write size), what a loop that moves each byte once and makes each call
# through one checked wrapper needs; and at most PEER_INSTR_RATIO of its dd
# peer's.
INSTR_PER_CALL = 10
INSTR_PER_BYTE = 10
PEER_INSTR_RATIO = 0.15
STARTUP_INSTR = 45000
WALL_RATIO = 1.0
# The programs' own anonymous pages.  No target compares them with dd's:
# dd's vary from run to run (100 to 120 KiB seen), so such a verdict would
# be dd's.
ANON_KIB = 64

# A sweep point is measured when its copy takes at least this many times
# the spread of its start-up (the 10th to the 90th percentile).
SWEEP_MARGIN = 10


@dataclass
class Target:
    name: str
    verdict: str  # holds, fails or undecided
    low: float
    high: float
    figure: float
    limit: float
    how: str  # bootstrap, range or exact


@dataclass
class SweepPoint:
    block_size: int
    sink: str
    blocks: int
    bytes: int
    ns_per_byte: Optional[float]
    low: Optional[float]
    high: Optional[float]
    predicted: Optional[float]  # ns per byte from the fitted call costs, where both fits hold
    copy_ms: float
    startup_spread_ms: float
    note: str  # why the point is not measured; empty when it is


@dataclass
class CallFigures:
    kind: str
    sizes: list[int]
    medians: list[Estimate]  # ns per call, by size
    fit: Optional[Fit]
    unavailable: str


@dataclass
class Figures:
    times: dict[int, dict[str, Estimate]] = field(default_factory=dict)  # size -> command -> seconds
    ratios: dict[int, dict[str, Estimate]] = field(default_factory=dict)  # size -> program -> time / peer's
    cpu: dict[int, dict[str, tuple]] = field(default_factory=dict)  # size -> command -> median (user, system) s
    pipe: dict[str, Estimate] = field(default_factory=dict)  # command -> seconds
    pipe_ratios: dict[str, Estimate] = field(default_factory=dict)  # program -> time / peer's
    startup: dict[str, Estimate] = field(default_factory=dict)  # command -> seconds
    per_byte: dict[str, float] = field(default_factory=dict)  # command -> instructions per byte
    memory: dict[str, dict[str, Estimate]] = field(default_factory=dict)  # command -> peak, anon, ... -> KiB
    calls: list[CallFigures] = field(default_factory=list)
    baselines: dict[str, Estimate] = field(default_factory=dict)  # name -> ns
    sweep: list[SweepPoint] = field(default_factory=list)
    marks: dict[str, dict[str, Estimate]] = field(default_factory=dict)  # sink -> program -> own ns per byte
    model: list[tuple] = field(default_factory=list)  # (program, predicted s, measured / predicted)
    targets: list[Target] = field(default_factory=list)
    busy: bool = False

    def call(self, kind):
        return next((c for c in self.calls if c.kind == kind), None)


def walls(rounds, name):
    return [r.wall for r in rounds.runs[name]]


def derive(results):
    R, F = results, Figures()
    for rounds in R.wall:
        n = rounds.input_bytes
        F.times[n] = {name: median_interval(walls(rounds, name)) for name in rounds.runs}
        F.cpu[n] = {name: (float(np.median([r.user for r in runs])), float(np.median([r.system for r in runs])))
                    for name, runs in rounds.runs.items()}
        F.ratios[n] = {p.name: paired_ratio(walls(rounds, p.name), walls(rounds, p.peer)) for p in R.programs}
    F.pipe = {name: median_interval(walls(R.pipe, name)) for name in R.pipe.runs}
    F.pipe_ratios = {p.name: paired_ratio(walls(R.pipe, p.name), walls(R.pipe, p.peer)) for p in R.programs}
    F.startup = {name: median_interval(walls(R.startup, name)) for name in R.startup.runs}
    F.per_byte = {name: (full - empty) / R.instr_size for name, (empty, full) in R.instructions.items()}
    F.memory = {name: {"peak": range_of(m.peak), "anon": range_of(m.anon), "file": range_of(m.file),
                       "gnu_time": range_of(m.gnu_time)} for name, m in R.memory.items()}
    F.calls = [_call_figures(c) for c in R.call_costs]
    F.baselines = {b.name: median_interval(b.tries) for b in R.baselines}
    F.sweep = [_sweep_point(s, F) for s in R.sweep_runs]
    largest = max(F.times)
    # Each program's own ns per byte: its time less its median start-up.
    F.marks = {"null": {p.name: F.times[largest][p.name].less(F.startup[p.name].value).scaled(1e9 / largest)
                        for p in R.programs},
               "pipe": {p.name: F.pipe[p.name].less(F.startup[p.name].value).scaled(1e9 / R.pipe.input_bytes)
                        for p in R.programs}}
    F.model = _cost_model(R, F, largest)
    F.targets = _targets(R, F)
    F.busy = busy(R.machine.load_before, R.machine.cores) or (
        bool(R.machine.load_after) and busy(R.machine.load_after, R.machine.cores))
    return F


def _call_figures(c):
    if c.unavailable:
        return CallFigures(c.kind, c.sizes, [], None, c.unavailable)
    return CallFigures(c.kind, c.sizes, [median_interval(t) for t in c.tries], fit_line(c.sizes, c.tries), "")


def call_cost(F, kind, size):
    """ns of one call of kind at size: the fit where it holds there, else
    the measured median at that size, else None."""
    c = F.call(kind)
    if c is None or c.unavailable:
        return None
    if c.fit is not None and c.fit.covers(size):
        return c.fit(size)
    if size in c.sizes:
        return c.medians[c.sizes.index(size)].value
    return None


def _sweep_point(s, F):
    n = s.block_size * s.blocks
    copy = np.array([r.wall for r in s.copy])
    start = np.array([r.wall for r in s.startup])
    spread = float(np.percentile(start, 90) - np.percentile(start, 10))
    net = median_interval(copy - start).scaled(1e9 / n)
    write = "write null" if s.sink == "null" else "write pipe-two-cpus"
    rd, wr = call_cost_fitted(F, "read", s.block_size), call_cost_fitted(F, write, s.block_size)
    predicted = (rd + wr) / s.block_size if rd is not None and wr is not None else None
    note = ""
    if float(np.median(copy)) < SWEEP_MARGIN * spread:
        note = (f"copy time {np.median(copy) * 1e3:.2f} ms is under {SWEEP_MARGIN} times the start-up's "
                f"spread ({spread * 1e3:.2f} ms)")
    elif net.low <= 0:
        note = "the copy's net time is not clearly above 0"
    return SweepPoint(s.block_size, s.sink, s.blocks, n, None if note else net.value, None if note else net.low,
                      None if note else net.high, predicted, float(np.median(copy)) * 1e3, spread * 1e3, note)


def call_cost_fitted(F, kind, size):
    """ns of one call of kind at size where its fit holds there, else None."""
    c = F.call(kind)
    if c is None or c.fit is None or not c.fit.covers(size):
        return None
    return c.fit(size)


def _cost_model(R, F, n):
    """Start-up plus each call times its measured cost, against the
    measured time, for each program at the largest size."""
    rows = []
    for p in R.programs:
        reads, writes = p.calls(n)
        rd, wr = call_cost(F, "read", p.read_size), call_cost(F, "write null", p.write_size)
        if rd is None or wr is None:
            continue
        predicted = F.startup[p.name].value + (reads * rd + writes * wr) * 1e-9
        rows.append((p.name, predicted, F.times[n][p.name].scaled(1 / predicted)))
    return rows


def _target(name, est, limit):
    return Target(name, verdict(est.low, est.high, limit), est.low, est.high, est.value, limit, est.how)


def _targets(R, F):
    out = []
    for p in R.programs:
        calls_per_byte = 1 / p.read_size + 1 / p.write_size
        limit = round(INSTR_PER_BYTE + INSTR_PER_CALL * calls_per_byte, 3)
        out.append(_target(f"{p.name} instructions per byte", exact(F.per_byte[p.name]), limit))
        out.append(_target(f"{p.name} instructions per byte / {p.peer}",
                           exact(F.per_byte[p.name] / F.per_byte[p.peer]), PEER_INSTR_RATIO))
        out.append(_target(f"{p.name} start-up instructions", exact(R.instructions[p.name][0]), STARTUP_INSTR))
        # Worst size: it holds when every size's interval is within the
        # limit, and fails when some size's whole interval is above it.
        by_size = [F.ratios[n][p.name] for n in F.ratios]
        low, high = max(e.low for e in by_size), max(e.high for e in by_size)
        worst = max(by_size, key=lambda e: e.value)
        out.append(Target(f"{p.name} wall time / {p.peer}, worst size", verdict(low, high, WALL_RATIO), low, high,
                          worst.value, WALL_RATIO, worst.how))
        anon = F.memory[p.name]["anon"]
        out.append(_target(f"{p.name} own anonymous memory KiB", anon, ANON_KIB))
    return out


def agreement(a, b):
    """Targets of two runs by name: (contradictions, decided in one only),
    each a list of (name, verdict in a, verdict in b)."""
    vb = {t.name: t.verdict for t in b.targets}
    clash, one = [], []
    for t in a.targets:
        if t.name not in vb or t.verdict == vb[t.name]:
            continue
        row = (t.name, t.verdict, vb[t.name])
        (one if "undecided" in (t.verdict, vb[t.name]) else clash).append(row)
    return clash, one
