"""The deriving step: every figure, target and decision that the report,
the README section, the terminal summary, figures.json, the plots and the
comparison show, computed once from a run's raw results (just measured,
or loaded) into one typed Figures.  Every judgement (verdicts, limits,
above or below, agreements, break-even, the lesson's figures, what two
runs may compare) is made here, and each reason is a typed value with its
numbers; the renderers word them and never look at the raw results."""

import math
from dataclasses import dataclass, field
from typing import Optional

import numpy as np

from . import fit as fits
from . import stats
from .common import progress
from .fit import fit_line
from .results import EMPTY_PROGRAM, Reference
from .stats import Estimate, Stability, stability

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


# --- reasons: typed, with their numbers; the renderers word them ----------

@dataclass(frozen=True)
class AtOrBelow:
    """An exact count against its limit."""

    figure: float
    limit: float
    holds: bool


@dataclass(frozen=True)
class CallsDiffer:
    """The traced reads and writes are not the ones the sizes give."""

    got: tuple
    want: tuple


@dataclass(frozen=True)
class NoBaselines:
    """No baselines were counted in the run, so a count has no limit."""


@dataclass(frozen=True)
class InstructionLimit:
    """A count against floor + allowance: what is "start-up" (the empty
    program's count) or "per call" (the bare loop's)."""

    what: str
    floor: float
    allowance: float
    figure: float
    limit: float
    holds: bool


@dataclass(frozen=True)
class MemoryRange:
    """Memory pages: the min-max of tries against the limit."""

    tries: int
    limit: float


@dataclass(frozen=True)
class Unsteady:
    """The spread within batches (a robust CV) is above its limit."""

    cv: float
    limit: float


@dataclass(frozen=True)
class FewBatches:
    """Fewer batches than the interval needs to cover CONFIDENCE."""

    batches: int
    needed: int


@dataclass(frozen=True)
class WithinLimit:
    """The interval's upper end is at or below the limit (and the slower
    mode's too, where there are two)."""

    limit: float
    slower_mode: bool


@dataclass(frozen=True)
class SlowModeAbove:
    """The interval is within the limit; the slower recurring mode's is not."""

    limit: float


@dataclass(frozen=True)
class AboveLimit:
    """Rejected "at or below limit" after Holm's step over sizes."""

    limit: float
    sizes: int


@dataclass(frozen=True)
class Straddles:
    """The interval reaches both sides of the limit."""

    limit: float


@dataclass(frozen=True)
class BusyCpus:
    """The allowed CPUs were busy (more than BUSY_SHARE non-idle) when the
    run started ("before") or when it ended ("after")."""

    when: str
    share: float


@dataclass(frozen=True)
class OneCpu:
    """A call kind not measured: this machine lets the benchmark use one
    CPU only, and the kind needs two."""

    kind: str = ""


@dataclass(frozen=True)
class EverySize:
    """A program's row for every size: the sizes at the verdict that
    decided it (none where every size holds), and the worst size."""

    verdict: str
    sizes: tuple
    of: int
    worst: int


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
    why: object  # one of the reasons below, with its numbers
    how: str
    batches: int
    n: int


@dataclass
class Multiple:
    """A timed figure as a multiple of a reference measured beside it in
    the same round: the median of the per-round ratios with its interval,
    and those ratios (for --compare)."""

    reference: str  # what the figure is divided by, as the report names it
    est: Estimate
    samples: list


@dataclass
class Series:
    """A timed figure: its estimate, its multiple of a reference where it
    has one, its stability and modes, and the raw samples it came from
    (for --compare)."""

    name: str
    kind: str  # one of KINDS
    unit: str  # "s", "ns", "ns/byte" or "ratio"
    est: Estimate
    stab: Stability
    samples: list
    batches: list
    multiple: Optional[Multiple] = None
    modes: Optional[list] = None  # [stats.Mode, stats.Mode], low first, where two recur
    # What the figure was taken at (input bytes, call size, blocks, the
    # pipe's CPUs...): two runs compare it only where these agree.
    taken: dict = field(default_factory=dict)
    states: Optional[list] = None  # [State close, State far] where the probe shows two

    @property
    def stable(self):
        return self.stab.stable


# The kinds of series, as figures.json names them.
KINDS = ("sweep", "call", "reference", "pipe", "start-up", "wall", "ratio", "floor")


@dataclass
class SweepPoint:
    block_size: int
    sink: str
    blocks: int
    bytes: int
    net: Optional[Series]  # ns per byte, start-up taken off; None when not clearly above 0
    predicted: Optional[float]  # ns per byte from the calls' measured costs
    miss: Optional[float]  # measured / predicted - 1
    holds: Optional[bool]  # whether the model holds here; None where undecided or there is no prediction
    above_zero: bool  # False where the copy's net time is not clearly above 0 (net is None then)
    verdict: str = ""  # model_verdict's, "" where there is no prediction


@dataclass
class ModelRow:
    program: str
    sink: str
    reader: str  # the pipe's reader whose write cost the prediction takes ("" to /dev/null)
    size: int
    predicted: float  # ns per byte
    measured: Estimate  # ns per byte
    miss: float
    holds: bool  # verdict == holds
    verdict: str = stats.UNDECIDED  # model_verdict's
    miss_low: float = 0.0  # the miss at each end of the measured interval
    miss_high: float = 0.0


@dataclass
class Mark:
    """A program's own ns per byte, placed on the sweep at the block size
    that makes as many calls per byte as it does."""

    block_size: float
    est: Estimate


@dataclass
class CallFigures:
    kind: str
    sizes: list[int]
    medians: list[Series]
    fit: Optional[fits.Fit]
    unavailable: Optional["OneCpu"]  # why it was not measured; None where it was
    inside: list = field(default_factory=list)  # by size: inside the fitted range
    break_even: Optional["BreakEven"] = None
    round_trips: list = field(default_factory=list)  # by size: the probe's round trip (_range), None unprobed


@dataclass(frozen=True)
class BreakEven:
    """Where the fixed part of a call equals its part per byte: at size
    (bytes) inside the fit; else why not: "no cost per byte" (not clearly
    above 0) or "outside the fit" (the line's own is at line)."""

    size: Optional[float]
    why: str
    line: float


# What the floor's multiple is of, as Multiple.reference names it.
FLOOR_REFERENCE = "a memory copy of the same bytes"


@dataclass
class FloorPoint:
    """What copying the bytes of one sweep point costs in memory alone
    (bench/memcopy.cpp, in the point's own rounds): the floor under any
    copy of them, and the point's net ns per byte over it, round by round
    (None where the point's net is not clearly above 0)."""

    block_size: int
    sink: str
    bytes: int  # K x blocks: the sweep point's bytes
    floor: Series  # ns per byte
    over: Optional[Multiple]


@dataclass
class Shortfall:
    """Wall-time targets that a run leaves without a verdict: undecided
    ones, whose interval spans the limit, and unstable ones, whose rounds
    spread more than stats.CV_LIMIT within a batch."""

    batches: int  # batches run
    least: int  # the batches from which a verdict is given
    undecided: list  # target names
    unstable: list = field(default_factory=list)  # target names
    cv_limit: float = stats.CV_LIMIT


@dataclass
class Figures:
    """The one input of every renderer."""

    seed: int = stats.SEED  # of the bootstrap
    interrupted: object = None  # results.Interruption where the run stopped before its end, else None
    run: Optional["RunInfo"] = None  # when, how long, what scale
    plan: object = None  # results.Plan, as measured
    machine: object = None  # results.Machine
    programs: list = field(default_factory=list)  # [common.Program], the table as it was
    cat_calls: dict = field(default_factory=dict)  # size -> cat's (reads, writes), traced
    limits_basis: object = None  # LimitsBasis, or NoBaselines()
    lesson: Optional["Lesson"] = None
    largest: int = 0  # the largest input size timed
    times: dict = field(default_factory=dict)  # size -> command -> Series (seconds)
    ratios: dict = field(default_factory=dict)  # size -> program -> Series (time / peer's)
    pipe: dict = field(default_factory=dict)  # command -> Series (seconds)
    startup: dict = field(default_factory=dict)  # command -> Series (seconds)
    calls: list = field(default_factory=list)  # [CallFigures]
    references: dict = field(default_factory=dict)  # name -> Series ns
    sweep: list = field(default_factory=list)  # [SweepPoint]
    sweep_best: dict = field(default_factory=dict)  # sink -> Least
    marks: dict = field(default_factory=dict)  # sink -> program -> Mark
    model: list = field(default_factory=list)  # [ModelRow]
    pipe_fit: str = ""  # the call-cost kind that matches how the pipes ran
    pair: tuple = ()  # (writer's CPU, each reader's CPU): where the pipes ran; () with one CPU
    pair_batches: dict = field(default_factory=dict)  # (CPU, CPU) -> the batches whose pipes ran on that pair
    pair_matrix: dict = field(default_factory=dict)  # (CPU, CPU) -> Estimate ns of the round trip over the batches
    close_below: Optional[float] = None  # ns: where the pair matrix parts close from far; None: one group
    targets: list = field(default_factory=list)  # [Target]
    series: dict = field(default_factory=dict)  # name -> Series, every timed figure
    sweep_measured: int = 0  # points clearly above 0
    verdicts: dict = field(default_factory=dict)  # verdict -> targets that have it
    time_goes: list = field(default_factory=list)  # [TimeBar] of each program and cat on one file
    explained: dict = field(default_factory=dict)  # size -> [TimeBar], every timed size
    floor: list = field(default_factory=list)  # [FloorPoint], in sweep's order; [] for a run without the floor
    floor_best: dict = field(default_factory=dict)  # sink -> FloorPoint at the sink's cheapest K
    shortfall: Optional[Shortfall] = None  # None: every timed target decided

    def call(self, kind):
        return next((c for c in self.calls if c.kind == kind), None)


def warnings(R):
    """What the renderers warn of: the allowed CPUs busy before or after
    the run (BusyCpus), a call kind that this machine could not measure
    (OneCpu)."""
    out = [BusyCpus(when, share) for when, share in (("before", R.machine.busy_before),
                                                     ("after", R.machine.busy_after)) if share > BUSY_SHARE]
    return tuple(out + [OneCpu(str(c.kind)) for c in R.call_costs if c.unavailable])


# --- the series ---------------------------------------------------------------

def walls(rounds, name):
    return [r.wall for r in rounds.runs[name]]


def round_ratios(rounds, program):
    return list(np.asarray(walls(rounds, program.name)) / np.asarray(walls(rounds, program.peer)))


def sweep_samples(s):
    """ns per byte of each round: the copy less that round's start-up."""
    return list((np.array([r.wall for r in s.copy]) - np.array([r.wall for r in s.startup]))
                * 1e9 / (s.block_size * s.blocks))


# --- the statistics, seeded -------------------------------------------------

def _series(F, name, kind, unit, samples, batches, ref=None, ref_samples=None, taken=None):
    """A series, and its multiple of ref where ref_samples holds the
    reference's sample of each round; taken: what it was measured at."""
    progress.beat(name)
    x = list(np.asarray(samples, dtype=float))
    multiple = None
    if ref_samples is not None:
        e = stats.ratio_interval(x, ref_samples, batches, seed=F.seed)
        multiple = Multiple(ref, e, list(np.asarray(x) / np.asarray(ref_samples, dtype=float)))
    stab = stability(x, batches, seed=F.seed)
    s = Series(name, kind, unit, stats.median_interval(x, batches, seed=F.seed), stab, x, list(batches), multiple,
               stab.modes, dict(taken or {}))
    F.series[name] = s
    return s


def _rounds_series(F, rounds, kind, name_of, programs, taken):
    """command -> Series of every command of rounds, each with its multiple:
    of the reference run in each round where the rounds have one outside
    their commands (start-up: the empty program), else a program's of its
    dd peer in the same round; dd's and cat's own have none there."""
    peer = {p.name: p.peer for p in programs}
    out = {}
    for name in rounds.runs:
        if rounds.refs:
            ref = str(Reference.EMPTY_PROGRAM) if rounds.reference == EMPTY_PROGRAM else str(rounds.reference)
            ref_samples = [r.wall for r in rounds.refs]
        else:
            ref = peer.get(name)
            ref_samples = walls(rounds, ref) if ref else None
        out[name] = _series(F, name_of(name), kind, "s", walls(rounds, name), rounds.batches, ref, ref_samples,
                            taken)
    return out


# --- what the renderers need besides the figures ------------------------------

@dataclass(frozen=True)
class Method:
    """The constants of the statistics, for the renderers' words."""

    confidence: float
    fit_within: float  # a call's fit holds where every size's median is within this of the line


def method():
    return Method(stats.CONFIDENCE, fits.HOLDS_WITHIN)


@dataclass(frozen=True)
class RunInfo:
    scale: str  # "quick", "default" or "rigorous"
    started: str  # ISO 8601, UTC
    took: float  # seconds
    batches: int
    warnings: tuple  # (BusyCpus or OneCpu, ...)


@dataclass(frozen=True)
class LimitsBasis:
    """The instruction limits' floors were counted in this run."""

    startup_allowance: int
    call_allowance: int


@dataclass(frozen=True)
class Least:
    """Where a copy's median costs least along the sweep (best, a
    SweepPoint), and the first larger K whose interval is wholly above the
    least one's (rise, or None).  Which Ks are the cheapest, and where a
    larger buffer stops paying, is cheapest's, on the intervals."""

    best: "SweepPoint"
    rise: Optional[int]


# --- the probe's two states ----------------------------------------------------

@dataclass
class State:
    """One of the two states that the probe of the CPUs' distance tells
    apart in a series: the probe's round trip, the series' figure and its
    multiple over the tries in that state, and the state's share of the
    tries, each with its interval.  Parted by the probe, not the timings."""

    name: str  # "close" or "far"
    round_trip: Estimate  # ns, the probe's
    value: Estimate  # the series' figure in this state
    share: Estimate  # of the tries
    multiple: Optional[Estimate] = None  # of the series' reference, in this state


def probe_states(s, round_trips):
    """[State close, State far] of series s, its tries parted by the
    probe's round trip of each (one a try, in the order of s.samples), or
    None where the probe shows one state."""
    far = stats.states(round_trips, s.batches)
    if far is None:
        return None
    rt = stats.groups(round_trips, s.batches, far)
    value = stats.groups(s.samples, s.batches, far)
    multiple = stats.groups(s.multiple.samples, s.batches, far) if s.multiple else [None, None]
    return [State(name, t.value, v.value, v.share, m.value if m else None)
            for name, t, v, m in zip(("close", "far"), rt, value, multiple)]


def _attach_states(series, rounds):
    """Each series of rounds gets its states from the probe taken just
    before each of its tries (rounds.probes: command -> ns a round; empty
    for a run without the probe or with one CPU)."""
    probes = rounds.probes
    for name, s in series.items():
        if probes.get(name):
            s.states = probe_states(s, probes[name])


def _probe_states_of(s, probes):
    """s with its states, where probes (the probe before each try) has any."""
    if probes:
        s.states = probe_states(s, probes)
    return s


# --- derive -----------------------------------------------------------------

def derive(R, seed=stats.SEED):
    """Every figure of the run R (a results.Results), its intervals drawn
    with seed."""
    progress.status(f"derive: every figure of the {R.plan.scale} run of {R.started}, {R.batches} batches")
    F = Figures(seed=seed, interrupted=R.interrupted,
                run=RunInfo("quick" if R.quick else R.plan.scale, R.started, R.took, R.batches, warnings(R)),
                plan=R.plan, machine=R.machine, programs=list(R.programs))
    reader_cpus = len(set(R.machine.cpus_used))
    for rounds in R.wall:
        n = rounds.input_bytes
        F.times[n] = _rounds_series(F, rounds, "wall", lambda c: f"wall {c} {n}", R.programs, {"input bytes": n})
        F.ratios[n] = {p.name: _series(F, f"ratio {p.name} / {p.peer} {n}", "ratio", "ratio",
                                       round_ratios(rounds, p), rounds.batches, taken={"input bytes": n})
                       for p in R.programs}
    pipe_taken = {"input bytes": R.pipe.input_bytes, "CPUs for the command and its reader": reader_cpus}
    F.pipe = _rounds_series(F, R.pipe, "pipe", lambda c: f"pipe {c}", R.programs, pipe_taken)
    _attach_states(F.pipe, R.pipe)
    F.startup = _rounds_series(F, R.startup, "start-up", lambda c: f"start-up {c}", R.programs, {})
    F.cat_calls = {int(n): tuple(c) for n, c in R.cat_calls.items()}
    F.references = {r.name: _series(F, f"reference {r.name}", "reference", "ns", r.tries, r.batches,
                                    str(Reference.EMPTY_CALL), r.refs or None)
                    for r in R.reference_calls}
    F.calls = [_call_figures(F, c) for c in R.call_costs]
    F.pipe_fit = "write pipe-two-cpus" if reader_cpus > 1 else "write pipe-one-cpu"
    used = R.machine.cpus_used
    F.pair = (used[0], *sorted(set(used[1:]) - {used[0]})) if len(set(used)) > 1 else ()
    F.pair_matrix = pair_matrix(R)
    F.pair_batches = pair_batches(R)
    F.close_below = matrix_edge(R)
    F.sweep = [_sweep_point(F, s, reader_cpus) for s in R.sweep_runs]
    F.sweep_best = {sink: least for sink in ("null", "pipe") if (least := _least(F, sink)) is not None}
    largest = F.largest = max(F.times)
    F.marks = _marks(R, F, largest)
    F.model = _model(R, F, largest)
    limits, F.limits_basis = exact_limits(R)
    F.targets = _targets(R, F, limits)
    F.sweep_measured = sum(p.net is not None for p in F.sweep)
    F.verdicts = verdict_counts(F.targets, (stats.HOLDS, stats.FAILS, stats.UNDECIDED, stats.UNSTABLE))
    F.time_goes = time_goes(R, F)
    F.explained = {n: [b for b in (time_bar(F, c, n, calls_at(R, c, n)) for c in commands_explained(R)) if b]
                   for n in sorted(F.times)}
    F.floor, F.floor_best = floor_points(F, R.sweep_runs)
    F.shortfall = shortfall(F.targets)
    F.lesson = lesson(F)
    return F


# --- the floor of copying, and what a run lacks ----------------------------

def floor_points(F, sweep_runs):
    """A FloorPoint for each sweep point with floor samples, and sink ->
    the one at the sink's cheapest K.  Its samples are the point's own
    rounds: round i of the floor over the bytes of round i of the copy."""
    points = []
    for s, p in zip(sweep_runs, F.sweep):
        if not s.floor:
            continue
        n = s.block_size * s.blocks
        per_byte = list(np.asarray(s.floor, dtype=float) / n)
        floor = _series(F, f"floor {s.sink} {s.block_size}", "floor", "ns/byte", per_byte, s.batches)
        over = None
        if p.net is not None:
            net = sweep_samples(s)
            over = Multiple(FLOOR_REFERENCE, stats.ratio_interval(net, per_byte, s.batches, seed=F.seed),
                            list(np.asarray(net) / np.asarray(per_byte)))
        points.append(FloorPoint(s.block_size, str(s.sink), n, floor, over))
    best = {}
    for sink, least in F.sweep_best.items():
        k = least.best.block_size
        at = next((p for p in points if p.sink == sink and p.block_size == k and p.over is not None), None)
        if at is not None:
            best[sink] = at
    return points, best


def shortfall(targets, least=stats.MIN_BATCHES):
    """The wall-time targets left undecided or unstable: None when every
    one has a verdict."""
    timed = [t for t in targets if t.kind == "wall time"]
    undecided = [t for t in timed if t.verdict == stats.UNDECIDED]
    unstable = [t for t in timed if t.verdict == stats.UNSTABLE]
    if not undecided and not unstable:
        return None
    return Shortfall(max(t.batches for t in undecided + unstable), least, [t.name for t in undecided],
                     [t.name for t in unstable])


def _range(samples):
    """The median and min-max of samples that barely vary (memory pages)."""
    x = np.asarray(samples, dtype=float)
    return Estimate(float(np.median(x)), float(x.min()), float(x.max()), "range", int(x.size), 1)


def _call_figures(F, c):
    if c.unavailable:
        return CallFigures(c.kind, c.sizes, [], None, OneCpu())
    probes = c.probes
    medians = [_probe_states_of(_series(F, f"call {c.kind} {k}", "call", "ns", t, b, str(Reference.EMPTY_CALL),
                                        c.refs[i] if c.refs else None, {"call size": k}),
                                probes[i] if probes else None)
               for i, (k, t, b) in enumerate(zip(c.sizes, c.tries, c.batches))]
    fit = fit_line(c.sizes, c.tries)
    trips = [_range(p) if p else None for p in probes] if probes else []
    return CallFigures(c.kind, c.sizes, medians, fit, None, [fit is not None and fit.covers(k) for k in c.sizes],
                       None if fit is None else break_even(fit), trips)


def break_even(fit):
    """The fit's break-even size, or why there is none."""
    k = fit.break_even()
    if k is not None:
        return BreakEven(k, "", fit.line_break_even)
    if fit.per_byte.low <= 0:
        return BreakEven(None, "no cost per byte", fit.line_break_even)
    return BreakEven(None, "outside the fit", fit.line_break_even)


def pair_matrix(R):
    """(a, b) -> the round trip of a cache line between CPUs a and b in
    the matrices timed before the batches (results.BatchState.pairs): the
    median, with the least and the most as its range; {} for a run
    without them."""
    got = {}
    for state in R.states:
        for p in state.pairs:
            got.setdefault((p.a, p.b), []).append(p.ns)
    return {k: _range(v) for k, v in sorted(got.items())}


def matrix_edge(R):
    """The round trip (ns) that parts the pair matrices timed before the
    batches into a close and a far group, as the probe's states part
    (stats.states): the middle of the gap, in logarithms.  None where
    they show one group, or the run has none."""
    trips = [p.ns for state in R.states for p in state.pairs]
    batches = [state.batch for state in R.states for _ in state.pairs]
    far = stats.states(trips, batches) if trips else None
    if far is None:
        return None
    x = np.asarray(trips, dtype=float)
    return math.sqrt(x[~far].max() * x[far].min())


def pair_batches(R):
    """(writer, reader), lowest first -> the batches whose pipe rounds ran
    on that pair (results.BatchState.readers, or reader for a run from
    before the readers took turns)."""
    got = {}
    for state in R.states:
        for r in state.readers or [state.reader]:
            key = tuple(sorted((state.writer, r)))
            got[key] = got.get(key, 0) + 1
    return dict(sorted(got.items()))


def difference(a, b, seed):
    """median(b) - median(a) of two series timed apart, with an interval."""
    r = stats.ratio_of_medians(a.samples, a.batches, b.samples, b.batches, seed=seed)
    m = a.est.value
    return Estimate(b.est.value - m, m * (r.low - 1), m * (r.high - 1), "batches", r.n, r.batches)


def model_verdict(measured, predicted, within=MODEL_WITHIN):
    """(verdict, miss at the low end, at the high end) of a prediction
    against a measured Estimate: holds where the miss over the whole
    interval is within the limit either way, fails where it is wholly
    beyond it, else undecided (the interval straddles the limit)."""
    low, high = measured.low / predicted - 1, measured.high / predicted - 1
    if abs(low) <= within and abs(high) <= within:
        return stats.HOLDS, low, high
    if high < -within or low > within:
        return stats.FAILS, low, high
    return stats.UNDECIDED, low, high


def _sweep_point(F, s, reader_cpus):
    n = s.block_size * s.blocks
    taken = {"block size": s.block_size, "blocks": s.blocks}
    if s.sink != "null":
        taken["CPUs for the command and its reader"] = reader_cpus
    net = _probe_states_of(_series(F, f"sweep {s.sink} {s.block_size}", "sweep", "ns/byte", sweep_samples(s),
                                   s.batches, str(Reference.EMPTY_CALL), s.refs or None, taken),
                           s.probes)
    write = "write null" if s.sink == "null" else F.pipe_fit
    one = predict(F, (1, 1), (s.block_size, s.block_size), write)
    predicted = None if one is None else one.seconds * 1e9 / s.block_size
    if net.est.low <= 0:
        return SweepPoint(s.block_size, s.sink, s.blocks, n, None, predicted, None, None, False)
    if not predicted:
        return SweepPoint(s.block_size, s.sink, s.blocks, n, net, predicted, None, None, True)
    v = model_verdict(net.est, predicted)[0]
    return SweepPoint(s.block_size, s.sink, s.blocks, n, net, predicted, net.est.value / predicted - 1,
                      {stats.HOLDS: True, stats.FAILS: False}.get(v), True, v)


def _least(F, sink):
    """The sink's Least, or None where no point is clearly above 0."""
    pts = sorted((p for p in F.sweep if p.sink == sink and p.net is not None), key=lambda p: p.block_size)
    if not pts:
        return None
    best = min(pts, key=lambda p: p.net.est.value)
    rise = next((p.block_size for p in pts if p.block_size > best.block_size and p.net.est.low > best.net.est.high),
                None)
    return Least(best, rise)


def same_calls_size(p):
    """The block size K at which dd bs=K makes as many calls per byte as p
    (2/K = 1/reads' size + 1/writes' size): where p's cost per byte can be
    read against the sweep's curve."""
    return 2 * p.read_size * p.write_size / (p.read_size + p.write_size)


def _marks(R, F, largest):
    """Each program's own ns per byte: its time less its median start-up;
    into the pipe less its reader's too (cat's, measured on an empty
    file)."""
    cat0 = F.startup["cat"].est.value
    marks = {"null": {p.name: Mark(same_calls_size(p), F.times[largest][p.name].est
                                   .less(F.startup[p.name].est.value).scaled(1e9 / largest)) for p in R.programs},
             "pipe": {p.name: Mark(same_calls_size(p), F.pipe[p.name].est.less(F.startup[p.name].est.value + cat0)
                                   .scaled(1e9 / R.pipe.input_bytes)) for p in R.programs}}
    return marks


def _model(R, F, largest):
    """Each program's calls at their measured costs (the fit where it holds
    at that size, else the median there), against its own ns per byte: to
    /dev/null at the largest size, and into the pipe that cat reads, the
    write's cost measured with a reader of that kind."""
    rows = []
    runs = [("null", largest, "write null", ""), ("pipe", R.pipe.input_bytes, F.pipe_fit, "cat")]
    for sink, n, write, reader in runs:
        for p in R.programs:
            calls, sizes = beyond_startup(F, p.name, n, p.calls(n))
            got = predict(F, calls, sizes, write)
            if got is None:
                continue
            predicted = got.seconds * 1e9 / n
            measured = F.marks[sink][p.name].est
            v, low, high = model_verdict(measured, predicted)
            rows.append(ModelRow(p.name, sink, reader, n, predicted, measured, measured.value / predicted - 1,
                                 v == stats.HOLDS, v, low, high))
    return rows


# --- where the time goes ------------------------------------------------------

@dataclass
class TimePart:
    """One part of a command's time: its calls of one kind, each at the
    measured cost of one such call, or its start-up."""

    what: str  # "reads", "writes" or "start-up"
    calls: int  # 0 for the start-up
    call_size: float  # bytes a call carries, where its cost is taken; 0 for the start-up
    cost: float  # s: one call, or the start-up
    seconds: float  # calls x cost, or the start-up


@dataclass
class TimeBar:
    """A command's measured time on one file beside the time that its
    calls at their measured costs and its start-up add up to."""

    command: str
    size: int  # input bytes
    parts: list  # [TimePart]: reads, writes, start-up
    predicted: float  # s, the parts' sum
    measured: Estimate  # s
    ratio: Estimate  # measured over predicted
    explained: bool  # the ratio's whole interval within MODEL_WITHIN of 1 (model_verdict)


@dataclass(frozen=True)
class Prediction:
    """calls x cost: each kind of call at the measured cost of one call of
    its size, and the start-up; seconds is the parts' sum."""

    parts: list  # [TimePart]: reads, writes, start-up
    seconds: float

    def part(self, what):
        return next(x for x in self.parts if x.what == what)


def predict(F, calls, sizes, write_kind="write null", startup=0.0):
    """The one model of a copy's time: reads x the cost of a read of
    sizes[0] bytes + writes x the cost of a write (of write_kind) of
    sizes[1] bytes + startup (s), each cost cost_at's; None where a
    cost was not measured."""
    parts = []
    for what, kind, count, size in (("reads", "read", calls[0], sizes[0]), ("writes", write_kind, calls[1], sizes[1])):
        ns = cost_at(F, kind, size)
        if ns is None:
            return None
        parts.append(TimePart(what, count, size, ns * 1e-9, count * ns * 1e-9))
    parts.append(TimePart("start-up", 0, 0, startup, startup))
    return Prediction(parts, sum(x.seconds for x in parts))


def beyond_startup(F, command, n, calls):
    """((reads, writes), (read bytes, write bytes)) of command on n bytes
    beyond those its start-up on the empty file makes, from its counted
    calls: a program's reads less the one that returns 0, at its own call
    sizes; cat's one read a write (the loader's reads and the read that
    returns 0 are its start-up's), each of its bytes over its writes."""
    reads, writes = calls
    p = next((p for p in F.programs if p.name == command), None)
    if p is not None:
        return (reads - 1, writes), (min(p.read_size, n), min(p.write_size, n))
    chunk = n / max(1, writes)
    return (writes, writes), (chunk, chunk)


def copy_prediction(F, command, n, calls):
    """predict's time of command on n bytes to /dev/null: its calls beyond
    the start-up's (beyond_startup) and its start-up on the empty file."""
    more, sizes = beyond_startup(F, command, n, calls)
    return predict(F, more, sizes, "write null", F.startup[command].est.value)


def commands_explained(R):
    return [p.name for p in R.programs] + ["cat"]


def calls_at(R, command, n):
    """[reads, writes] of command on n bytes: strace's count where the
    run traced it (every program at the traced size, cat at each timed
    size), else the table's."""
    if n == R.traced_size and command in R.traced:
        return list(R.traced[command])
    if command == "cat":
        return list(R.cat_calls[str(n)]) if str(n) in R.cat_calls else None
    p = next(p for p in R.programs if p.name == command)
    return list(p.calls(n))


def cost_at(F, kind, size):
    """ns of one call of kind that carries size bytes: the median measured
    at that size, else the fit where it holds there, else on the straight
    line between the medians of the measured sizes on either side (a
    call's cost is a fixed part and a part per byte); None beyond them."""
    c = F.call(kind)
    if c is None or c.unavailable:
        return None
    if size in c.sizes:
        return c.medians[c.sizes.index(size)].est.value
    if c.fit is not None and c.fit.covers(size):
        return c.fit(size)
    below = [(k, m) for k, m in zip(c.sizes, c.medians) if k < size]
    above = [(k, m) for k, m in zip(c.sizes, c.medians) if k > size]
    if not below or not above:
        return None
    (k0, m0), (k1, m1) = max(below, key=lambda x: x[0]), min(above, key=lambda x: x[0])
    a, b = m0.est.value, m1.est.value
    return a + (b - a) * (size - k0) / (k1 - k0)


def time_bar(F, command, n, calls):
    """command's time on n bytes to /dev/null, in parts (copy_prediction's):
    its reads and writes beyond its start-up's at their measured costs,
    and its start-up on the empty file.  None where a count or a cost was
    not measured."""
    if calls is None or n not in F.times or command not in F.times[n] or command not in F.startup:
        return None
    got = copy_prediction(F, command, n, calls)
    if got is None:
        return None
    measured = F.times[n][command].est
    ratio = measured.scaled(1 / got.seconds)
    return TimeBar(command, n, got.parts, got.seconds, measured, ratio,
                   model_verdict(measured, got.seconds)[0] == stats.HOLDS)


def time_goes(R, F):
    """Each program and cat on the traced file, their calls as strace
    counted them; [] where that size was not timed."""
    n = R.traced_size
    return [b for b in (time_bar(F, c, n, calls_at(R, c, n)) for c in commands_explained(R)) if b]


# --- the lesson: what a call costs here, and what buffering buys ---------------

@dataclass(frozen=True)
class Price:
    """What one call costs here: the empty call ("empty"), or a call of
    kind at size bytes: its multiple of the empty call timed beside it
    (None for the empty call itself) and its ns, both over the same tries.
    state: where the probe parts the tries in two, the state ("close" or
    "far") these tries are of, with share its share of them; else "".
    seen: for a pipe write in a run whose probe showed one state,
    (name, its round trip, close_below): "close" or "far" by the side of
    the run's pair matrix's split (close_below, ns) it falls on, or ""
    with close_below None where the matrix shows one group; else None."""

    kind: str
    size: int
    ns: Estimate
    times: Optional[Estimate]
    state: str = ""
    share: Optional[Estimate] = None
    seen: Optional[tuple] = None


@dataclass(frozen=True)
class CopyCost:
    """A command on the lesson's file to /dev/null: its counted reads and
    writes, its time (s) and ns per byte, and calls x cost (a Prediction,
    copy_prediction's), None where a size has no measured cost; verdict
    and miss: model_verdict's of the time against it ("" where none)."""

    name: str
    reads: int
    writes: int
    time: Estimate
    per_byte: Estimate
    prediction: Optional[Prediction]
    verdict: str = ""
    miss: float = 0.0
    sizes: tuple = ()  # the bytes of a read and of a write, as the prediction takes them

    @property
    def predicted(self):
        return None if self.prediction is None else self.prediction.seconds


@dataclass(frozen=True)
class Gap:
    """Why the slowest program is slower than the fastest: the measured
    difference of their times (s, with its interval) and each one's
    prediction, whose parts differ where their calls do."""

    slow: CopyCost
    fast: CopyCost
    measured: Estimate

    @property
    def predicted(self):
        return self.slow.predicted - self.fast.predicted


@dataclass(frozen=True)
class Step:
    """A sweep point, and its ns per byte as a multiple of the cheapest's
    (with the interval of that ratio; None for the cheapest itself);
    cheapest: no point is clearly cheaper than it."""

    point: SweepPoint
    times: Optional[Estimate]
    cheapest: bool


@dataclass(frozen=True)
class FloorLine:
    """What copying memory costs per byte here, at the best copy's K, and
    the best copy as a multiple of it (None where not clearly above 0)."""

    block_size: int
    ns: Estimate
    over: Optional[Estimate]


@dataclass
class Lesson:
    size: int  # the input bytes of the copies
    prices: list  # [Price]: the empty call, a 1-byte read, a 1-byte write to /dev/null and into a pipe
    copies: list  # [CopyCost]: each program, then cat
    gap: Optional[Gap]  # the slowest program against the fastest
    steps: list  # [Step]: K = 1 B, 4 KiB and the least median's, to /dev/null, where measured
    cheapest: list  # [int]: every K to /dev/null that no K is clearly cheaper than
    enough: Optional[SweepPoint]  # the least of those: past its K a larger buffer stops paying
    pipe_best: Optional[SweepPoint]  # where a copy into the pipe costs least
    floor: Optional[FloorLine]


LESSON_SIZES = (1, 4096)  # the sweep's points that the lesson names, beside the cheapest


def cheapest(points):
    """The points that no point is clearly cheaper than (no interval lies
    wholly below theirs), by K: "the cheapest" names every one of them,
    and a larger buffer stops paying past the first (every K below it has
    one of them clearly cheaper, and none is clearly cheaper than it).
    Judged on the intervals, never on the medians alone."""
    pts = sorted(points, key=lambda p: p.block_size)
    return [p for p in pts if not any(q.net.est.high < p.net.est.low for q in pts)]


def stops_paying(points):
    """The K past which a larger buffer stops paying: the first of the
    cheapest (cheapest's), never judged apart from them."""
    return cheapest(points)[0]


def _prices(F):
    out = []
    empty = F.references.get(EMPTY_CALL_NAME)
    if empty is not None:
        out.append(Price("empty", 0, empty.est, None))
    for kind in ("read", "write null", F.pipe_fit):
        c = F.call(kind)
        if c is None or c.unavailable or 1 not in c.sizes:
            continue
        i = c.sizes.index(1)
        s = c.medians[i]
        if s.states:
            out += [Price(kind, 1, st.value, st.multiple, st.name, st.share) for st in s.states]
            continue
        seen = None
        if kind.startswith("write pipe") and c.round_trips and c.round_trips[i] is not None:
            rt = c.round_trips[i]
            edge = F.close_below
            seen = ("" if edge is None else "close" if rt.value < edge else "far", rt, edge)
        out.append(Price(kind, 1, s.est, s.multiple.est if s.multiple else None, seen=seen))
    return out


def _steps(F, least):
    at = {p.block_size: p for p in F.sweep if p.sink == "null" and p.net is not None}
    best = least.best.net
    low = {p.block_size for p in cheapest(at.values())}
    steps = []
    for k in sorted({*[k for k in LESSON_SIZES if k in at], least.best.block_size}):
        p = at[k]
        times = None if p is least.best else stats.ratio_of_medians(best.samples, best.batches, p.net.samples,
                                                                    p.net.batches, seed=F.seed)
        steps.append(Step(p, times, k in low))
    return steps, sorted(low)


def lesson(F):
    """The lesson's figures, from F's own."""
    n = F.largest
    copies = []
    for p in F.programs:
        copies.append(_copy_cost(F, p.name, p.calls(n)))
    if n in F.cat_calls and "cat" in F.times[n]:
        copies.append(_copy_cost(F, "cat", F.cat_calls[n]))
    gap = None
    timed = [c for c in copies if c.name != "cat" and c.prediction is not None]
    if len(timed) > 1:
        slow, fast = max(timed, key=lambda c: c.time.value), min(timed, key=lambda c: c.time.value)
        gap = Gap(slow, fast, difference(F.times[n][fast.name], F.times[n][slow.name], F.seed))
    least = F.sweep_best.get("null")
    steps, low = _steps(F, least) if least is not None else ([], [])
    enough = stops_paying([p for p in F.sweep if p.sink == "null" and p.net is not None]) if low else None
    pipe = F.sweep_best.get("pipe")
    floor = None
    best_floor = F.floor_best.get("null")
    if best_floor is not None:
        floor = FloorLine(best_floor.block_size, best_floor.floor.est,
                          best_floor.over.est if best_floor.over is not None else None)
    return Lesson(n, _prices(F), copies, gap, steps, low, enough, pipe.best if pipe else None, floor)


EMPTY_CALL_NAME = "getppid"


def _copy_cost(F, name, calls):
    """name's copy of the lesson's file to /dev/null against calls x cost."""
    n = F.largest
    t = F.times[n][name].est
    got = copy_prediction(F, name, n, calls)
    v, miss = "", 0.0
    if got is not None:
        v, miss = model_verdict(t, got.seconds)[0], t.value / got.seconds - 1
    return CopyCost(name, calls[0], calls[1], t, t.scaled(1e9 / n), got, v, miss, beyond_startup(F, name, n, calls)[1])


# --- the limits of the exact counts -----------------------------------------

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
EMPTY = EMPTY_PROGRAM  # the empty program's name among the counts


def bare_name(program_name):
    return f"bare {program_name}"


@dataclass(frozen=True)
class Limit:
    """A figure against floor + allowance.  Counts are exact."""

    name: str
    figure: float
    limit: float
    verdict: str  # holds or fails
    floor: float
    allowance: float
    what: str  # "start-up" (floor: the empty program's) or "per call" (floor: the bare loop's)

    @property
    def why(self):
        return InstructionLimit(self.what, self.floor, self.allowance, self.figure, self.limit,
                                self.verdict == stats.HOLDS)


def calls_beyond_empty(p, n):
    """Reads and writes that p makes for a regular file of n bytes beyond
    those for the empty file (one read that returns 0)."""
    return -(-n // p.read_size) + -(-n // p.write_size)


def per_call(counts, p, name=None):
    """Instructions per call of command name (p's own by default): the
    count on the input less the one on the empty file, over p's calls."""
    empty, full = counts["instructions"][name or p.name]
    return (full - empty) / calls_beyond_empty(p, counts["input_bytes"])


def limit_verdict(figure, limit):
    """An exact count holds at or below its limit, and fails above it."""
    return stats.HOLDS if figure <= limit else stats.FAILS


def _limit(name, figure, floor, allowance, what):
    limit = floor + allowance
    return Limit(name, float(figure), float(limit), limit_verdict(figure, limit), float(floor), float(allowance),
                 what)


def instruction_limits(programs, counts, startup_allowance=STARTUP_ALLOWANCE, call_allowance=CALL_ALLOWANCE):
    """Two limits per program from the raw callgrind counts of the run
    (input_bytes, instructions: name -> [empty file, input]): its start-up
    within startup_allowance of the empty program's, and its instructions
    per call within call_allowance of its bare loop's."""
    empty = counts["instructions"][EMPTY][0]
    rows = []
    for p in programs:
        rows.append(_limit(f"{p.name} start-up instructions", counts["instructions"][p.name][0], empty,
                           startup_allowance, "start-up"))
        bare = per_call(counts, p, bare_name(p.name))
        rows.append(_limit(f"{p.name} instructions per call", per_call(counts, p), bare, call_allowance,
                           "per call"))
    return rows


def exact_limits(R):
    """The start-up and per-call instruction targets of each program from
    the baselines counted in this run: name -> Limit.  Without baselines
    there is no limit, and those targets are undecided: no number tuned to
    one C library stands in for them."""
    if not R.baseline_counts:
        return {}, NoBaselines()
    rows = instruction_limits(R.programs, R.baseline_counts)
    return {r.name: r for r in rows}, LimitsBasis(STARTUP_ALLOWANCE, CALL_ALLOWANCE)


def exact_failures(targets):
    """Names of the exact-count targets that fail: what --strict exits 1
    on.  A timed target never counts."""
    return [t.name for t in targets if t.exact and t.verdict == stats.FAILS]


def _exact_target(name, p, kind, figure, limit, size=0):
    if limit is None:
        v, why = stats.UNDECIDED, NoBaselines()
    else:
        v = limit_verdict(figure, limit)
        why = AtOrBelow(float(figure), float(limit), v == stats.HOLDS)
    return Target(name, p.name, kind, size, True, float(figure), float(figure), float(figure), limit, v, why,
                  "exact", 1, 1)


def _limit_target(limits, p, kind, size, fallback):
    """A limit as a target, or an undecided one."""
    row = limits.get(f"{p.name} {kind}")
    if row is None:
        return _exact_target(f"{p.name} {kind}", p, kind, fallback, None, size)
    return Target(row.name, p.name, kind, size, True, row.figure, row.figure, row.figure, row.limit, row.verdict,
                  row.why, "exact", 1, 1)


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
                          anon.low, anon.high, ANON_KIB, v, MemoryRange(anon.n, ANON_KIB),
                          "range", 1, anon.n))
    return out


def wall_verdict(s, limit, fails):
    """One size's verdict and reason: unstable where its series is; holds
    when the interval's upper end is within limit, and where the series
    has two recurring modes, the slower mode's too (a slow mode that
    recurs is a run the program is slower in); fails where Holm's step
    rejected "at or below the limit" (fails); else undecided.  From fewer
    batches than stats.MIN_BATCHES, as in a run cut short, the interval
    covers less than 95%, so it decides nothing either way."""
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
    """Non-inferiority, one size at a time: the program's time over its
    peer's must be at most limit.  A size holds when its interval's upper
    end is within the limit (an intersection-union test: holding at every
    size needs no correction); a size fails when its one-sided p-value of
    "above the limit", corrected by Holm's step-down across the program's
    sizes, is below 2.5%.  An unstable series decides nothing.  Then the
    row for every size."""
    pvals = [stats.p_above(s.est, limit) for s in series]
    failing = stats.holm(pvals)
    rows = []
    for n, s, fails in zip(sizes, series, failing):
        e = s.est
        v, why = wall_verdict(s, limit, len(sizes) if fails else None)
        rows.append(Target(f"{p.name} wall time / {p.peer} at {n} bytes", p.name, "wall time", n, False, e.value,
                           e.low, e.high, limit, v, why, e.how, e.batches, e.n))
    rows.append(every_size(p, rows, limit))
    return rows


def every_size(p, rows, limit):
    """The program's row for every size: unstable where any size is,
    else fails where any size fails, holds where every size holds, and
    undecided otherwise; its figure and interval are the worst size's."""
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
                  worst.low, worst.high, limit, v, EverySize(v, at, len(rows), worst.size),
                  worst.how, worst.batches, worst.n)


# --- two runs or more -------------------------------------------------------

@dataclass
class Compared:
    name: str
    run: str  # the other run's label (A is the one compared against)
    what: str  # "multiple of REFERENCE" or the unit of an absolute figure
    a: float
    b: float
    ratio: float
    low: float
    high: float
    verdict: str  # same, faster, slower or undecided
    why: str = ""  # an undecided one's interval: "spans" the noise band, or crosses its "upper" or "lower" edge


@dataclass(frozen=True)
class NotCompared:
    """A figure both runs report but took at different settings: each
    (what, in A, in the other run) that differs."""

    name: str
    run: str
    differ: tuple


@dataclass(frozen=True)
class RunEntry:
    label: str
    source: str  # the results.json it was derived from
    run: RunInfo
    machine: object  # results.Machine


@dataclass
class Comparison:
    """Two runs or more beside the first: what the comparison renderers
    show, every judgement made."""

    runs: list  # [RunEntry]
    rows: list  # [Compared]
    not_compared: list  # [NotCompared]
    only: dict  # other run's label -> (figures only A reports, figures only it reports)
    counts: dict  # other run's label -> verdict -> rows
    clashes: dict  # other run's label -> [(target, verdict in A, verdict in it)]
    noise: float
    confidence: float


def differences(sa, sb):
    """What two runs' series were taken at, where it differs."""
    keys = list(dict.fromkeys([*sa.taken, *sb.taken]))
    return tuple((k, sa.taken.get(k), sb.taken.get(k)) for k in keys if sa.taken.get(k) != sb.taken.get(k))


def _pairs(runs):
    """(label, name, sa, sb) of every timed figure that the first run and
    another one both report; a wall-time ratio is the multiple of its
    program's wall series, compared there."""
    (_, fa), rest = runs[0], runs[1:]
    for label, fb in rest:
        for name, sa in fa.series.items():
            progress.beat(name)
            sb = fb.series.get(name)
            if sb is not None and sa.kind != "ratio":
                yield label, name, sa, sb


def compare(runs, seed=stats.SEED):
    """runs: [(label, Figures)], the first the reference.  Every timed
    figure that both report and took at the same settings (input size,
    call size, blocks, CPUs: Series.taken), as its multiple of its
    reference where both runs have one (that is what carries across runs
    and machines), else as it is: B / A with a bootstrap interval from
    both runs' samples, and a verdict against NOISE.  Every figure here is
    a time, a ratio of times or a multiple of one: larger is slower."""
    out = []
    for label, name, sa, sb in _pairs(runs):
        if differences(sa, sb):
            continue
        if sa.multiple and sb.multiple and sa.multiple.reference == sb.multiple.reference:
            what, a, b = f"multiple of {sa.multiple.reference}", sa.multiple, sb.multiple
            xa, xb = sa.multiple.samples, sb.multiple.samples
        else:
            what, a, b, xa, xb = sa.unit, sa, sb, sa.samples, sb.samples
        e = stats.ratio_of_medians(xa, sa.batches, xb, sb.batches, seed=seed)
        verdict = same_or_not(e.low, e.high)
        out.append(Compared(name, label, what, a.est.value, b.est.value, e.value, e.low, e.high, verdict,
                            undecided_why(e.low, e.high) if verdict == "undecided" else ""))
    return out


def not_compared(runs):
    """The figures that compare() leaves out for being taken at other
    settings, with what differs."""
    return [NotCompared(name, label, d) for label, name, sa, sb in _pairs(runs) if (d := differences(sa, sb))]


def comparison(runs, seed=stats.SEED):
    """runs: [(label, source, Figures)], the first the reference."""
    figs = [(label, f) for label, _, f in runs]
    rows, apart = [], []
    for label, f in figs[1:]:
        progress.status(f"compare: run {label} against run {figs[0][0]}, {len(figs[0][1].series)} series")
        rows += compare([figs[0], (label, f)], seed)
        apart += not_compared([figs[0], (label, f)])
    counts = {label: verdict_counts([r for r in rows if r.run == label], ("same", "faster", "slower", "undecided"))
              for label, _ in figs[1:]}
    clashes = {label: agreement(figs[0][1].targets, f.targets) for label, f in figs[1:]}
    a = figs[0][1].series
    only = {label: (sum(n not in f.series for n in a), sum(n not in a for n in f.series)) for label, f in figs[1:]}
    return Comparison([RunEntry(label, str(src), f.run, f.machine) for label, src, f in runs], rows,
                      apart, only, counts, clashes, NOISE, stats.CONFIDENCE)


def verdict_counts(rows, verdicts):
    """verdict -> how many rows have it, in the order of verdicts."""
    return {v: sum(r.verdict == v for r in rows) for v in verdicts}


def same_or_not(low, high, noise=NOISE):
    """same when the whole interval of B / A lies within the noise band,
    1 / (1 + noise) to 1 + noise; slower or faster when it lies wholly
    beyond one side of it; else undecided."""
    if low >= 1 / (1 + noise) and high <= 1 + noise:
        return "same"
    if low > 1 + noise:
        return "slower"
    if high < 1 / (1 + noise):
        return "faster"
    return "undecided"


def undecided_why(low, high, noise=NOISE):
    """Why an interval of B / A is undecided: it "spans" the whole noise
    band (each run's own spread is wider than the band: more batches
    narrow it), or it crosses only its "upper" edge (same or slower) or
    its "lower" one (same or faster)."""
    if low < 1 / (1 + noise) and high > 1 + noise:
        return "spans"
    return "upper" if high > 1 + noise else "lower"


def agreement(targets_a, targets_b):
    """Targets of two runs by name: those that hold in one run and fail in
    the other, each (name, verdict in a, verdict in b)."""
    vb = {t.name: t.verdict for t in targets_b}
    return [(t.name, t.verdict, vb[t.name]) for t in targets_a
            if {t.verdict, vb.get(t.name)} == {stats.HOLDS, stats.FAILS}]
