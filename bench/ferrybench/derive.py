"""Every figure and target that the report, the README section, the plots
and the comparison show, computed once from a run's raw results (just
measured, or loaded).  The renderers only format what is here."""

from dataclasses import dataclass, field
from typing import Optional

import numpy as np

from . import baselines, stats
from .stats import Estimate, Stability, fit_line, median_interval, stability

# A model (the calls at their fitted costs) that misses a measured figure
# by more than this does not hold there.
MODEL_WITHIN = 0.10
# Two runs' figures are the same when B / A is within this of 1.
NOISE = 0.05
# Other work that kept the allowed CPUs non-idle for more than this share
# of a second's look before or after the run makes the run busy.  (The
# load average is the whole machine's, and says nothing of these CPUs.)
BUSY_SHARE = 0.25
# The own anonymous pages of a program.  No target compares them with
# dd's: dd's vary from run to run (100 to 120 KiB seen).
ANON_KIB = 64


@dataclass
class Target:
    """One keyed row: a figure, its interval, the limit it must stay at or
    below, and the verdict with its reason."""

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
    reason: str
    how: str
    batches: int
    n: int

    @property
    def rounds(self):
        return self.n // max(1, self.batches)


@dataclass
class Series:
    """A timed figure: its estimate, its stability, whether it met its
    precision goal, and the raw samples it came from (for --compare)."""

    name: str
    est: Estimate
    stab: Stability
    goal: Optional[float]  # half-width over value that the run aimed at
    samples: list
    batches: list

    @property
    def unit(self):
        return "ratio" if self.name.startswith("pipe ratio") else UNITS[self.name.split()[0]]

    @property
    def precise(self):
        return self.goal is None or self.est.half_width <= self.goal

    @property
    def note(self):
        out = []
        if not self.precise:
            out.append(f"half-width {self.est.half_width:.1%} > goal {self.goal:.0%}: out of budget after "
                       f"{self.est.batches} batches")
        if not self.stab.stable:
            out.append("unstable: " + self.stab.reason)
        return "; ".join(out)


@dataclass
class SweepPoint:
    block_size: int
    sink: str
    blocks: int
    bytes: int
    net: Optional[Series]  # ns per byte, start-up taken off; None when not clearly above 0
    predicted: Optional[float]  # ns per byte from the fitted call costs
    miss: Optional[float]  # measured / predicted - 1
    note: str


@dataclass
class ModelRow:
    program: str
    sink: str
    size: int
    predicted: float  # ns per byte
    measured: Estimate  # ns per byte
    miss: float
    holds: bool


@dataclass
class CallFigures:
    kind: str
    sizes: list[int]
    medians: list[Series]
    multiples: list  # each median over the empty system call's, or None
    fit: Optional[stats.Fit]
    unavailable: str


@dataclass
class Figures:
    largest: int = 0  # the largest input size timed
    calls_for: dict = field(default_factory=dict)  # size -> program -> (reads, writes)
    times: dict = field(default_factory=dict)  # size -> command -> Series (seconds)
    ratios: dict = field(default_factory=dict)  # size -> program -> Series (time / peer's)
    cpu: dict = field(default_factory=dict)  # size -> command -> median (user, system) s
    pipe: dict = field(default_factory=dict)  # command -> Series (seconds)
    pipe_ratios: dict = field(default_factory=dict)  # program -> Series
    startup: dict = field(default_factory=dict)  # command -> Series (seconds)
    calls_expected: dict = field(default_factory=dict)  # command -> [reads, writes]
    per_byte: dict = field(default_factory=dict)  # command -> instructions per byte
    per_byte_ratio: dict = field(default_factory=dict)  # program -> its instructions per byte / its peer's
    memory: dict = field(default_factory=dict)  # command -> peak, anon, ... -> Estimate KiB
    memory_gap: tuple = (0.0, 0.0)  # GNU time's %M less the own peak: least, most (medians)
    calls: list = field(default_factory=list)  # [CallFigures]
    references: dict = field(default_factory=dict)  # name -> Series ns
    sweep: list = field(default_factory=list)  # [SweepPoint]
    sweep_best: dict = field(default_factory=dict)  # sink -> (K least, K where it rises again or None)
    marks: dict = field(default_factory=dict)  # sink -> program -> Estimate own ns per byte
    model: list = field(default_factory=list)  # [ModelRow]
    pipe_fit: str = ""  # the call-cost kind that matches how the pipes ran
    limits: dict = field(default_factory=dict)  # target name -> baselines.Limit row
    limits_why: str = ""
    targets: list = field(default_factory=list)  # [Target]
    series: dict = field(default_factory=dict)  # name -> Series, every timed figure
    short: list = field(default_factory=list)  # [Series] out of budget, by name
    unstable: list = field(default_factory=list)  # [Series] unstable, by name
    sweep_measured: int = 0  # points clearly above 0
    verdicts: dict = field(default_factory=dict)  # verdict -> targets that have it
    busy: bool = False

    def call(self, kind):
        return next((c for c in self.calls if c.kind == kind), None)


def busy(share):
    return share > BUSY_SHARE


# --- the series, also used by the stages to stop adding batches -------------

def walls(rounds, name):
    return [r.wall for r in rounds.runs[name]]


def times(rounds, name):
    return median_interval(walls(rounds, name), rounds.batches)


def round_ratios(rounds, program):
    return list(np.asarray(walls(rounds, program.name)) / np.asarray(walls(rounds, program.peer)))


def ratio(rounds, program):
    """The median of the per-round ratios of program to its peer."""
    return median_interval(round_ratios(rounds, program), rounds.batches)


def sweep_samples(s):
    """ns per byte of each round: the copy less that round's start-up."""
    return list((np.array([r.wall for r in s.copy]) - np.array([r.wall for r in s.startup]))
                * 1e9 / (s.block_size * s.blocks))


def sweep_net(s):
    return median_interval(sweep_samples(s), s.batches)


def median(tries, batches):
    return median_interval(tries, batches)


# The unit of each kind of series, by the first word of its name.
UNITS = {"wall": "s", "pipe": "s", "start-up": "s", "ratio": "ratio", "call": "ns", "reference": "ns",
         "sweep": "ns/byte"}


def _series(F, name, samples, batches, goal):
    x = list(np.asarray(samples, dtype=float))
    s = Series(name, median_interval(x, batches), stability(x), goal, x, list(batches))
    F.series[name] = s
    return s


# --- derive -----------------------------------------------------------------

def derive(results):
    R, F = results, Figures()
    goal, margin = R.plan.goal, R.plan.margin
    for rounds in R.wall:
        n = rounds.input_bytes
        F.times[n] = {name: _series(F, f"wall {name} {n}", walls(rounds, name), rounds.batches, None)
                      for name in rounds.runs}
        F.cpu[n] = {name: (float(np.median([r.user for r in runs])), float(np.median([r.system for r in runs])))
                    for name, runs in rounds.runs.items()}
        F.ratios[n] = {p.name: _series(F, f"ratio {p.name} {n}", round_ratios(rounds, p), rounds.batches,
                                       margin / 2) for p in R.programs}
    F.pipe = {name: _series(F, f"pipe {name}", walls(R.pipe, name), R.pipe.batches, goal) for name in R.pipe.runs}
    F.pipe_ratios = {p.name: _series(F, f"pipe ratio {p.name}", round_ratios(R.pipe, p), R.pipe.batches, None)
                     for p in R.programs}
    F.startup = {name: _series(F, f"start-up {name}", walls(R.startup, name), R.startup.batches, goal)
                 for name in R.startup.runs}
    F.calls_expected = {name: list(p.calls(R.traced_size)) for p in R.programs for name in (p.name, p.peer)}
    F.per_byte = {name: (full - empty) / R.instr_size for name, (empty, full) in R.instructions.items()}
    F.per_byte_ratio = {p.name: F.per_byte[p.name] / F.per_byte[p.peer] for p in R.programs}
    F.memory = {name: {"peak": _range(m.peak), "anon": _range(m.anon), "file": _range(m.file),
                       "gnu_time": _range(m.gnu_time)} for name, m in R.memory.items()}
    gaps = [m["gnu_time"].value - m["peak"].value for m in F.memory.values()]
    F.memory_gap = (min(gaps), max(gaps))
    F.references = {r.name: _series(F, f"reference {r.name}", r.tries, r.batches, goal) for r in R.reference_calls}
    F.calls = [_call_figures(F, c, goal) for c in R.call_costs]
    F.pipe_fit = "write pipe-two-cpus" if len(set(R.machine.cpus_used)) > 1 else "write pipe-one-cpu"
    F.sweep = [_sweep_point(F, s, goal) for s in R.sweep_runs]
    F.sweep_best = {sink: _least(F, sink) for sink in ("null", "pipe")}
    largest = F.largest = max(F.times)
    F.calls_for = {n: {p.name: p.calls(n) for p in R.programs} for n in F.times}
    # Each program's own ns per byte: its time less its median start-up
    # (into the pipe, less cat's too: both measured on an empty file).
    cat0 = F.startup["cat"].est.value
    F.marks = {"null": {p.name: F.times[largest][p.name].est.less(F.startup[p.name].est.value).scaled(1e9 / largest)
                        for p in R.programs},
               "pipe": {p.name: F.pipe[p.name].est.less(F.startup[p.name].est.value + cat0)
                        .scaled(1e9 / R.pipe.input_bytes) for p in R.programs}}
    F.model = _model(R, F, largest)
    F.limits, F.limits_why = exact_limits(R)
    F.targets = _targets(R, F)
    F.short = sorted((s for s in F.series.values() if not s.precise), key=lambda s: s.name)
    F.unstable = sorted((s for s in F.series.values() if not s.stab.stable), key=lambda s: s.name)
    F.sweep_measured = sum(p.net is not None for p in F.sweep)
    F.verdicts = verdict_counts(F.targets, (stats.HOLDS, stats.FAILS, stats.UNDECIDED, stats.UNSTABLE))
    F.busy = busy(R.machine.busy_before) or busy(R.machine.busy_after)
    return F


def _range(samples):
    """The median and min-max of samples that barely vary (memory pages)."""
    x = np.asarray(samples, dtype=float)
    return Estimate(float(np.median(x)), float(x.min()), float(x.max()), "range", int(x.size), 1)


def _call_figures(F, c, goal):
    if c.unavailable:
        return CallFigures(c.kind, c.sizes, [], [], None, c.unavailable)
    medians = [_series(F, f"call {c.kind} {k}", t, b, goal) for k, t, b in zip(c.sizes, c.tries, c.batches)]
    empty = F.references.get("getppid")
    multiples = [s.est.value / empty.est.value if empty else None for s in medians]
    return CallFigures(c.kind, c.sizes, medians, multiples, fit_line(c.sizes, c.tries), "")


def call_cost(F, kind, size):
    """ns of one call of kind at size: the fit where it holds there, else
    the measured median at that size, else None."""
    c = F.call(kind)
    if c is None or c.unavailable:
        return None
    if c.fit is not None and c.fit.covers(size):
        return c.fit(size)
    if size in c.sizes:
        return c.medians[c.sizes.index(size)].est.value
    return None


def _sweep_point(F, s, goal):
    n = s.block_size * s.blocks
    net = _series(F, f"sweep {s.sink} {s.block_size}", sweep_samples(s), s.batches, goal)
    write = "write null" if s.sink == "null" else F.pipe_fit
    rd, wr = call_cost(F, "read", s.block_size), call_cost(F, write, s.block_size)
    predicted = (rd + wr) / s.block_size if rd is not None and wr is not None else None
    if net.est.low <= 0:
        return SweepPoint(s.block_size, s.sink, s.blocks, n, None, predicted, None,
                          "the copy's net time is not clearly above 0")
    miss = net.est.value / predicted - 1 if predicted else None
    return SweepPoint(s.block_size, s.sink, s.blocks, n, net, predicted, miss, net.note)


def _least(F, sink):
    """(K at which a byte costs least, the first larger K whose interval is
    wholly above the least one's, or None)."""
    pts = [p for p in F.sweep if p.sink == sink and p.net is not None]
    if not pts:
        return (None, None)
    best = min(pts, key=lambda p: p.net.est.value)
    rise = next((p.block_size for p in pts if p.block_size > best.block_size and p.net.est.low > best.net.est.high),
                None)
    return (best.block_size, rise)


def _model(R, F, largest):
    """Each program's calls at their measured costs (the fit where it holds
    at that size, else the median there), against its own ns per byte: to
    /dev/null at the largest size, and into the pipe with the pipe fit that
    matches how the pipe ran."""
    rows = []
    for sink, n, write in (("null", largest, "write null"), ("pipe", R.pipe.input_bytes, F.pipe_fit)):
        for p in R.programs:
            reads, writes = p.calls(n)
            rd, wr = call_cost(F, "read", p.read_size), call_cost(F, write, p.write_size)
            if rd is None or wr is None:
                continue
            predicted = (reads * rd + writes * wr) / n
            measured = F.marks[sink][p.name]
            miss = measured.value / predicted - 1
            rows.append(ModelRow(p.name, sink, n, predicted, measured, miss, abs(miss) <= MODEL_WITHIN))
    return rows


def exact_limits(R):
    """The start-up and per-call instruction targets of each program from
    the baselines counted in this run (baselines.limits): name -> row.
    Without baselines there is no limit, and those targets are undecided:
    no number tuned to one C library stands in for them."""
    if not R.baseline_counts:
        return {}, "no baselines were counted in this run, so the instruction targets have no limit"
    rows = baselines.limits(R.programs, R.baseline_counts)
    return {r.name: r for r in rows}, (
        f"start-up within {baselines.STARTUP_ALLOWANCE:,} instructions of an empty static program built with the "
        f"programs' compiler and flags, and instructions per call within {baselines.CALL_ALLOWANCE} of a bare "
        "loop of the same reads and writes without checks, built the same way; both counted by callgrind in this "
        "run, so the limits follow the machine's C library")


def _exact_target(name, p, kind, figure, limit, size=0, why=""):
    if limit is None:
        v, reason = stats.UNDECIDED, why or "no limit"
    else:
        v = stats.HOLDS if figure <= limit else stats.FAILS
        reason = f"{figure:,.6g} {'≤' if v == stats.HOLDS else '>'} {limit:,.6g}"
    return Target(name, p.name, kind, size, True, float(figure), float(figure), float(figure), limit, v, reason,
                  "exact", 1, 1)


def _limit_target(F, p, kind, size, fallback):
    """A row of baselines.limits as a target, or an undecided one."""
    row = F.limits.get(f"{p.name} {kind}")
    if row is None:
        return _exact_target(f"{p.name} {kind}", p, kind, fallback, None, size, F.limits_why)
    return Target(row.name, p.name, kind, size, True, row.figure, row.low, row.high, row.limit, row.verdict,
                  row.reason + ("" if row.verdict == stats.HOLDS else f": {row.figure:,.6g} > {row.limit:,.6g}"),
                  "exact", 1, 1)


def _targets(R, F):
    out = []
    for p in R.programs:
        got, want = R.traced[p.name], F.calls_expected[p.name]
        out.append(_exact_target(f"{p.name} calls for {R.traced_size} bytes", p, "calls", sum(got), sum(want),
                                 R.traced_size))
        if got != want:
            out[-1].verdict = stats.FAILS
            out[-1].reason = f"{got[0]} reads and {got[1]} writes, not {want[0]} and {want[1]}"
        out.append(_limit_target(F, p, "start-up instructions", 0, R.instructions[p.name][0]))
        out.append(_limit_target(F, p, "instructions per call", R.instr_size,
                                 F.per_byte[p.name] / (1 / p.read_size + 1 / p.write_size)))
        out += _wall_targets(R, F, p)
        anon = F.memory[p.name]["anon"]
        v = stats.verdict(anon.low, anon.high, ANON_KIB)
        out.append(Target(f"{p.name} own anonymous memory KiB", p.name, "memory", R.memory_size, False, anon.value,
                          anon.low, anon.high, ANON_KIB, v, f"min-max of {anon.n} tries against {ANON_KIB}",
                          "range", 1, anon.n))
    return out


def _wall_targets(R, F, p):
    """Non-inferiority, one size at a time: the program's time over its
    peer's must be at most 1 + margin.  A size holds when its interval's
    upper end is within the limit (an intersection-union test: holding at
    every size needs no correction); a size fails when its one-sided
    p-value of "above the limit", corrected by Holm's step-down across the
    program's sizes, is below 2.5%.  An unstable series decides nothing."""
    limit = 1 + R.plan.margin
    sizes = sorted(F.ratios)
    series = [F.ratios[n][p.name] for n in sizes]
    pvals = [stats.p_above(s.est, limit) for s in series]
    failing = stats.holm(pvals)
    rows = []
    for n, s, pv, fails in zip(sizes, series, pvals, failing):
        e = s.est
        if not s.stab.stable:
            v, reason = stats.UNSTABLE, s.stab.reason
        elif e.high <= limit:
            v, reason = stats.HOLDS, f"upper end {e.high:.4f} ≤ {limit:g}"
        elif fails:
            v, reason = stats.FAILS, f"p = {pv:.4f} above {limit:g}, Holm-corrected over {len(sizes)} sizes"
        else:
            v, reason = stats.UNDECIDED, f"interval straddles {limit:g} (p = {pv:.3f}, Holm over {len(sizes)} sizes)"
        if not s.precise and v == stats.UNDECIDED:
            reason += f"; half-width {e.high / 2 - e.low / 2:.4f} > goal {R.plan.margin / 2:g}: out of budget"
        rows.append(Target(f"{p.name} wall time / {p.peer} at {n} bytes", p.name, "wall time", n, False, e.value,
                           e.low, e.high, limit, v, reason, e.how, e.batches, e.n))
    verdicts = [r.verdict for r in rows]
    if stats.UNSTABLE in verdicts:
        v = stats.UNSTABLE
        reason = "unstable at " + ", ".join(str(r.size) for r in rows if r.verdict == stats.UNSTABLE) + " bytes"
    elif stats.FAILS in verdicts:
        v, reason = stats.FAILS, "fails at " + ", ".join(str(r.size) for r in rows if r.verdict == stats.FAILS)
    elif all(x == stats.HOLDS for x in verdicts):
        v, reason = stats.HOLDS, f"holds at each of {len(rows)} sizes"
    else:
        v, reason = stats.UNDECIDED, "undecided at " + ", ".join(
            str(r.size) for r in rows if r.verdict == stats.UNDECIDED) + " bytes"
    worst = max(rows, key=lambda r: r.figure)
    rows.append(Target(f"{p.name} wall time / {p.peer}, every size", p.name, "wall time", 0, False, worst.figure,
                       worst.low, worst.high, limit, v, reason + f" (figure and interval: {worst.size} bytes)",
                       worst.how, worst.batches, worst.n))
    return rows


# --- two runs or more -------------------------------------------------------

@dataclass
class Compared:
    name: str
    run: str  # the later run's label
    a: float
    b: float
    ratio: float
    low: float
    high: float
    verdict: str  # same, faster, slower or undecided


def compare(runs):
    """runs: [(label, Figures)], the first the reference.  Every timed
    figure that both report: B / A with a bootstrap interval from both
    runs' samples, and a verdict against NOISE.  Every figure here is a
    time or a ratio of times: larger is slower."""
    (_, fa), rest = runs[0], runs[1:]
    out = []
    for label, fb in rest:
        for name, sa in fa.series.items():
            sb = fb.series.get(name)
            if sb is None:
                continue
            e = stats.ratio_of_medians(sa.samples, sa.batches, sb.samples, sb.batches)
            out.append(Compared(name, label, sa.est.value, sb.est.value, e.value, e.low, e.high,
                                same_or_not(e.low, e.high)))
    return out


def verdict_counts(rows, verdicts):
    """verdict -> how many rows have it, in the order of verdicts."""
    return {v: sum(r.verdict == v for r in rows) for v in verdicts}


def same_or_not(low, high, noise=NOISE):
    if low >= 1 / (1 + noise) and high <= 1 + noise:
        return "same"
    if low > 1 + noise:
        return "slower"
    if high < 1 / (1 + noise):
        return "faster"
    return "undecided"


def agreement(targets_a, targets_b):
    """Targets of two runs by name: those that hold in one run and fail in
    the other, each (name, verdict in a, verdict in b)."""
    vb = {t.name: t.verdict for t in targets_b}
    return [(t.name, t.verdict, vb[t.name]) for t in targets_a
            if {t.verdict, vb.get(t.name)} == {stats.HOLDS, stats.FAILS}]
