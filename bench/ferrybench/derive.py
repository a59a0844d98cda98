"""Every figure and target that the report, the README section, the plots
and the comparison show, computed once from a run's raw results (just
measured, or loaded).  The renderers only format what is here."""

from dataclasses import dataclass, field
from typing import Optional

import numpy as np

from . import stats
from .results import EMPTY_PROGRAM, Reference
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
class Multiple:
    """A timed figure as a multiple of a reference measured beside it in
    the same round: the median of the per-round ratios with its interval,
    and those ratios (for --compare)."""

    reference: str  # what the figure is divided by, as the report names it
    est: Estimate
    samples: list


@dataclass
class Mode:
    """One of two modes that recur across batches: its median and its
    share of the samples, each with an interval."""

    value: Estimate
    share: Estimate


@dataclass
class Series:
    """A timed figure: its estimate, its multiple of a reference where it
    has one, its stability and modes, whether it met its precision goal,
    and the raw samples it came from (for --compare)."""

    name: str
    kind: str  # one of KINDS
    unit: str  # "s", "ns", "ns/byte" or "ratio"
    est: Estimate
    stab: Stability
    goal: Optional[float]  # half-width over value that the run aimed at
    samples: list
    batches: list
    multiple: Optional[Multiple] = None
    modes: Optional[list] = None  # [Mode, Mode], low first, where two recur

    @property
    def judged(self):
        """The estimate that the goal is judged on: the multiple where
        there is one (it carries across runs), else the figure."""
        return self.multiple.est if self.multiple else self.est

    @property
    def precise(self):
        return self.goal is None or stats.meets_goal(self.judged, self.goal)

    @property
    def stable(self):
        return self.stab.stable

    @property
    def note(self):
        out = []
        if not self.precise:
            what = f"the multiple of {self.multiple.reference}'s" if self.multiple else "the"
            if self.judged.batches < stats.MIN_BATCHES:
                out.append(f"{self.judged.batches} batches, fewer than the {stats.MIN_BATCHES} that an interval "
                           f"needs to meet the goal of {self.goal:.0%}")
            else:
                out.append(f"{what} half-width over the goal of {self.goal:.0%}: out of budget after "
                           f"{self.est.batches} batches")
        if self.modes:
            out.append("two modes that recur across batches")
        elif not self.stab.stable:
            out.append("unstable: " + self.stab.reason)
        return "; ".join(out)


# The kinds of series, as figures.json names them.
KINDS = ("sweep", "call", "reference", "pipe", "start-up", "wall", "ratio")


@dataclass
class SweepPoint:
    block_size: int
    sink: str
    blocks: int
    bytes: int
    net: Optional[Series]  # ns per byte, start-up taken off; None when not clearly above 0
    predicted: Optional[float]  # ns per byte from the calls' measured costs
    miss: Optional[float]  # measured / predicted - 1
    holds: Optional[bool]  # whether the model holds here; None where there is no prediction
    note: str


@dataclass
class ModelRow:
    program: str
    sink: str
    reader: str  # the pipe's reader whose write cost the prediction takes ("" to /dev/null)
    size: int
    predicted: float  # ns per byte
    measured: Estimate  # ns per byte
    miss: float
    holds: bool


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
    fit: Optional[stats.Fit]
    unavailable: str


@dataclass
class Goals:
    """How many series of a group met their goal, and the notes of the rest."""

    met: int
    of: int
    notes: list  # [(series name, note)]


@dataclass
class Figures:
    seed: int = stats.SEED  # of the bootstrap
    interrupted: str = ""  # where the run stopped, when it did not finish
    model_within: float = 0.0  # MODEL_WITHIN, for the report's words
    noise: float = 0.0  # NOISE, likewise
    largest: int = 0  # the largest input size timed
    calls_for: dict = field(default_factory=dict)  # size -> program -> (reads, writes)
    times: dict = field(default_factory=dict)  # size -> command -> Series (seconds)
    ratios: dict = field(default_factory=dict)  # size -> program -> Series (time / peer's)
    cpu: dict = field(default_factory=dict)  # size -> command -> median (user, system) s
    pipe: dict = field(default_factory=dict)  # command -> Series (seconds)
    pipe_ratios: dict = field(default_factory=dict)  # program -> Multiple of its peer
    pipe_spin: dict = field(default_factory=dict)  # command -> Series (seconds), the reader never sleeping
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
    marks: dict = field(default_factory=dict)  # sink -> program -> Mark
    model: list = field(default_factory=list)  # [ModelRow]
    pipe_fit: str = ""  # the call-cost kind that matches how the pipes ran
    wake_up: dict = field(default_factory=dict)  # call size -> Estimate ns: what waking the pipe's reader adds
    wake_up_pairs: dict = field(default_factory=dict)  # call size -> Estimate ns: the same from pairs (wake_up_pairs)
    load_short: dict = field(default_factory=dict)  # name of a series in short -> Load over its batches
    pair: tuple = ()  # (writer's CPU, reader's CPU): where every pipe ran; () with one CPU
    pair_matrix: dict = field(default_factory=dict)  # (CPU, CPU) -> Estimate ns of the round trip over the batches
    limits: dict = field(default_factory=dict)  # target name -> Limit
    limits_why: str = ""
    targets: list = field(default_factory=list)  # [Target]
    series: dict = field(default_factory=dict)  # name -> Series, every timed figure
    goals: dict = field(default_factory=dict)  # "sweep points", "call costs", "every series" -> Goals
    short: list = field(default_factory=list)  # [Series] out of budget, by name
    unstable: list = field(default_factory=list)  # [Series] unstable, by name
    two_modes: list = field(default_factory=list)  # [Series] with two recurring modes, by name
    sweep_measured: int = 0  # points clearly above 0
    verdicts: dict = field(default_factory=dict)  # verdict -> targets that have it
    busy: bool = False

    def call(self, kind):
        return next((c for c in self.calls if c.kind == kind), None)


def busy(share):
    return share > BUSY_SHARE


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

def _series(F, name, kind, unit, samples, batches, goal, ref=None, ref_samples=None):
    """A series, and its multiple of ref where ref_samples holds the
    reference's sample of each round."""
    x = list(np.asarray(samples, dtype=float))
    multiple = None
    if ref_samples is not None:
        e = stats.ratio_interval(x, ref_samples, batches, seed=F.seed)
        multiple = Multiple(ref, e, list(np.asarray(x) / np.asarray(ref_samples, dtype=float)))
    stab = stability(x, batches, seed=F.seed)
    s = Series(name, kind, unit, median_interval(x, batches, seed=F.seed), stab, goal, x, list(batches), multiple,
               stab.modes)
    F.series[name] = s
    return s


def _rounds_series(F, rounds, kind, name_of, programs, goal):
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
        out[name] = _series(F, name_of(name), kind, "s", walls(rounds, name), rounds.batches, goal, ref, ref_samples)
    return out


# --- derive -----------------------------------------------------------------

def derive(R, seed=stats.SEED):
    """Every figure of the run R (a results.Results), its intervals drawn
    with seed."""
    F = Figures(seed=seed, interrupted=R.interrupted.text() if R.interrupted else "", model_within=MODEL_WITHIN,
                noise=NOISE)
    goal, margin = R.plan.goal, R.plan.margin
    for rounds in R.wall:
        n = rounds.input_bytes
        F.times[n] = _rounds_series(F, rounds, "wall", lambda c: f"wall {c} {n}", R.programs, None)
        F.cpu[n] = {name: (float(np.median([r.user for r in runs])), float(np.median([r.system for r in runs])))
                    for name, runs in rounds.runs.items()}
        F.ratios[n] = {p.name: _series(F, f"ratio {p.name} / {p.peer} {n}", "ratio", "ratio",
                                       round_ratios(rounds, p), rounds.batches, margin / 2) for p in R.programs}
    F.pipe = _rounds_series(F, R.pipe, "pipe", lambda c: f"pipe {c}", R.programs, goal)
    F.pipe_ratios = {p.name: F.pipe[p.name].multiple for p in R.programs}
    if R.pipe_spin is not None:
        F.pipe_spin = _rounds_series(F, R.pipe_spin, "pipe", lambda c: f"pipe-spin {c}", R.programs, goal)
    F.startup = _rounds_series(F, R.startup, "start-up", lambda c: f"start-up {c}", R.programs, goal)
    F.calls_expected = {name: list(p.calls(R.traced_size)) for p in R.programs for name in (p.name, p.peer)}
    F.per_byte = {name: (full - empty) / R.instr_size for name, (empty, full) in R.instructions.items()}
    F.per_byte_ratio = {p.name: F.per_byte[p.name] / F.per_byte[p.peer] for p in R.programs}
    F.memory = {name: {"peak": _range(m.peak), "anon": _range(m.anon), "file": _range(m.file),
                       "gnu_time": _range(m.gnu_time)} for name, m in R.memory.items()}
    gaps = [m["gnu_time"].value - m["peak"].value for m in F.memory.values()]
    F.memory_gap = (min(gaps), max(gaps))
    F.references = {r.name: _series(F, f"reference {r.name}", "reference", "ns", r.tries, r.batches, goal,
                                    str(Reference.EMPTY_CALL), r.refs or None)
                    for r in R.reference_calls}
    F.calls = [_call_figures(F, c, goal) for c in R.call_costs]
    F.pipe_fit = "write pipe-two-cpus" if len(set(R.machine.cpus_used)) > 1 else "write pipe-one-cpu"
    F.wake_up = _wake_up(F)
    F.wake_up_pairs = wake_up_pairs(R, F.seed)
    F.pair = tuple(R.machine.cpus_used[:2]) if len(set(R.machine.cpus_used)) > 1 else ()
    F.pair_matrix = pair_matrix(R)
    F.sweep = [_sweep_point(F, s, goal) for s in R.sweep_runs]
    F.sweep_best = {sink: _least(F, sink) for sink in ("null", "pipe")}
    largest = F.largest = max(F.times)
    F.calls_for = {n: {p.name: p.calls(n) for p in R.programs} for n in F.times}
    F.marks = _marks(R, F, largest)
    F.model = _model(R, F, largest)
    F.limits, F.limits_why = exact_limits(R)
    F.targets = _targets(R, F)
    F.goals = goals(F.series.values())
    F.short = sorted((s for s in F.series.values() if not s.precise), key=lambda s: s.name)
    F.load_short = {s.name: load for s in F.short if (load := load_over(R, s.batches)) is not None}
    F.unstable = sorted((s for s in F.series.values() if not s.stab.stable and not s.modes), key=lambda s: s.name)
    F.two_modes = sorted((s for s in F.series.values() if s.modes), key=lambda s: s.name)
    F.sweep_measured = sum(p.net is not None for p in F.sweep)
    F.verdicts = verdict_counts(F.targets, (stats.HOLDS, stats.FAILS, stats.UNDECIDED, stats.UNSTABLE))
    F.busy = busy(R.machine.busy_before) or busy(R.machine.busy_after)
    return F


def goals(series):
    """The goal met or not, by group: sweep points, call costs (their
    goals are the plan's), and every series."""
    series = sorted(series, key=lambda s: s.name)
    groups = {"sweep points and call costs": [s for s in series if s.kind in ("sweep", "call")],
              "every series": series}
    return {what: Goals(sum(s.precise for s in group), len(group), [(s.name, s.note) for s in group if not s.precise])
            for what, group in groups.items()}


def _range(samples):
    """The median and min-max of samples that barely vary (memory pages)."""
    x = np.asarray(samples, dtype=float)
    return Estimate(float(np.median(x)), float(x.min()), float(x.max()), "range", int(x.size), 1)


def _call_figures(F, c, goal):
    if c.unavailable:
        return CallFigures(c.kind, c.sizes, [], None, c.unavailable)
    medians = [_series(F, f"call {c.kind} {k}", "call", "ns", t, b, goal, str(Reference.EMPTY_CALL),
                       c.refs[i] if c.refs else None)
               for i, (k, t, b) in enumerate(zip(c.sizes, c.tries, c.batches))]
    return CallFigures(c.kind, c.sizes, medians, fit_line(c.sizes, c.tries), "")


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


def _wake_up(F):
    """What waking a pipe's reader adds to a write, by size: the write with
    a reader that sleeps in read (as cat does) less the write with one that
    never sleeps, both readers on the other CPU; an interval from both
    series' batch bootstraps, drawn independently."""
    sleeps, spins = F.call("write pipe-two-cpus"), F.call("write pipe-spin")
    if not sleeps or not spins or sleeps.unavailable or spins.unavailable:
        return {}
    out = {}
    for k, a in zip(spins.sizes, spins.medians):
        if k not in sleeps.sizes:
            continue
        b = sleeps.medians[sleeps.sizes.index(k)]
        out[k] = difference(a, b, F.seed)
    return out


def wake_up_pairs(R, seed=stats.SEED):
    """What waking a pipe's reader adds to a write, by size, from the
    wake-up's pairs (results.WakePairs): the median of the per-round
    differences, the write into the reader that sleeps less the write
    into the one that never sleeps right beside it, with its batch
    interval; {} for a run without pairs."""
    w = R.wake_pairs
    if w is None or w.unavailable:
        return {}
    return {k: median_interval(list(np.asarray(sleeps, dtype=float) - np.asarray(spins, dtype=float)), b, seed=seed)
            for k, sleeps, spins, b in zip(w.sizes, w.sleeps, w.spins, w.batches) if b}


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


@dataclass
class Load:
    """How busy the CPUs outside the run's own were over some batches
    (results.BatchState.others_busy): the median and the most of the
    batches' non-idle shares."""

    median: float
    most: float
    batches: int  # the batches that have a state


def load_over(R, batches):
    """The others' Load over the batches named in batches (a series'
    batch of each sample); None where the run recorded no such state."""
    by = {s.batch: s.others_busy for s in R.states if s.others_busy >= 0}
    got = [by[b] for b in sorted(set(batches)) if b in by]
    if not got:
        return None
    return Load(float(np.median(got)), float(max(got)), len(got))


def difference(a, b, seed):
    """median(b) - median(a) of two series timed apart, with an interval."""
    r = stats.ratio_of_medians(a.samples, a.batches, b.samples, b.batches, seed=seed)
    m = a.est.value
    return Estimate(b.est.value - m, m * (r.low - 1), m * (r.high - 1), "batches", r.n, r.batches)


def model_holds(miss, within=MODEL_WITHIN):
    """The model holds where it misses the measured figure by at most
    within, either way."""
    return abs(miss) <= within


def _sweep_point(F, s, goal):
    n = s.block_size * s.blocks
    net = _series(F, f"sweep {s.sink} {s.block_size}", "sweep", "ns/byte", sweep_samples(s), s.batches, goal,
                  str(Reference.EMPTY_CALL), s.refs or None)
    write = "write null" if s.sink == "null" else F.pipe_fit
    rd, wr = call_cost(F, "read", s.block_size), call_cost(F, write, s.block_size)
    predicted = (rd + wr) / s.block_size if rd is not None and wr is not None else None
    if net.est.low <= 0:
        return SweepPoint(s.block_size, s.sink, s.blocks, n, None, predicted, None, None,
                          "the copy's net time is not clearly above 0")
    miss = net.est.value / predicted - 1 if predicted else None
    return SweepPoint(s.block_size, s.sink, s.blocks, n, net, predicted, miss,
                      None if miss is None else model_holds(miss), net.note)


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


def same_calls_size(p):
    """The block size K at which dd bs=K makes as many calls per byte as p
    (2/K = 1/reads' size + 1/writes' size): where p's cost per byte can be
    read against the sweep's curve."""
    return 2 * p.read_size * p.write_size / (p.read_size + p.write_size)


def _marks(R, F, largest):
    """Each program's own ns per byte: its time less its median start-up;
    into the pipe less its reader's too (cat's, measured on an empty file;
    the never-sleeping reader's taken as the empty program's, a static
    program as small)."""
    cat0 = F.startup["cat"].est.value
    marks = {"null": {p.name: Mark(same_calls_size(p), F.times[largest][p.name].est
                                   .less(F.startup[p.name].est.value).scaled(1e9 / largest)) for p in R.programs},
             "pipe": {p.name: Mark(same_calls_size(p), F.pipe[p.name].est.less(F.startup[p.name].est.value + cat0)
                                   .scaled(1e9 / R.pipe.input_bytes)) for p in R.programs}}
    if F.pipe_spin and R.startup.refs:
        spin0 = float(np.median([r.wall for r in R.startup.refs]))
        marks["pipe-spin"] = {p.name: Mark(same_calls_size(p), F.pipe_spin[p.name].est
                                           .less(F.startup[p.name].est.value + spin0)
                                           .scaled(1e9 / R.pipe_spin.input_bytes)) for p in R.programs}
    return marks


# The pipe's readers, by the marks' key: who reads, and the write cost that
# matches it.
READERS = {"pipe": ("cat", None), "pipe-spin": ("a reader that never sleeps", "write pipe-spin")}


def _model(R, F, largest):
    """Each program's calls at their measured costs (the fit where it holds
    at that size, else the median there), against its own ns per byte: to
    /dev/null at the largest size, and into the pipe with each reader, the
    write's cost measured with a reader of that kind."""
    rows = []
    runs = [("null", largest, "write null", "")]
    runs.append(("pipe", R.pipe.input_bytes, F.pipe_fit, READERS["pipe"][0]))
    if "pipe-spin" in F.marks:
        runs.append(("pipe-spin", R.pipe_spin.input_bytes, READERS["pipe-spin"][1], READERS["pipe-spin"][0]))
    for sink, n, write, reader in runs:
        for p in R.programs:
            reads, writes = p.calls(n)
            rd, wr = call_cost(F, "read", p.read_size), call_cost(F, write, p.write_size)
            if rd is None or wr is None:
                continue
            predicted = (reads * rd + writes * wr) / n
            measured = F.marks[sink][p.name].est
            miss = measured.value / predicted - 1
            rows.append(ModelRow(p.name, sink, reader, n, predicted, measured, miss, model_holds(miss)))
    return rows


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
    reason: str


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


def _limit(name, figure, floor, allowance, reason):
    limit = floor + allowance
    return Limit(name, float(figure), float(limit), limit_verdict(figure, limit), float(floor), float(allowance),
                 reason)


def instruction_limits(programs, counts, startup_allowance=STARTUP_ALLOWANCE, call_allowance=CALL_ALLOWANCE):
    """Two limits per program from the raw callgrind counts of the run
    (input_bytes, instructions: name -> [empty file, input]): its start-up
    within startup_allowance of the empty program's, and its instructions
    per call within call_allowance of its bare loop's."""
    empty = counts["instructions"][EMPTY][0]
    rows = []
    for p in programs:
        rows.append(_limit(f"{p.name} start-up instructions", counts["instructions"][p.name][0], empty,
                           startup_allowance,
                           f"the empty program's {empty:,} plus {startup_allowance:,} for an open and one read"))
        bare = per_call(counts, p, bare_name(p.name))
        rows.append(_limit(f"{p.name} instructions per call", per_call(counts, p), bare, call_allowance,
                           f"the bare loop's {bare:.2f} plus {call_allowance} for the checks of each call"))
    return rows


def exact_limits(R):
    """The start-up and per-call instruction targets of each program from
    the baselines counted in this run: name -> Limit.  Without baselines
    there is no limit, and those targets are undecided: no number tuned to
    one C library stands in for them."""
    if not R.baseline_counts:
        return {}, "no baselines were counted in this run, so the instruction targets have no limit"
    rows = instruction_limits(R.programs, R.baseline_counts)
    return {r.name: r for r in rows}, (
        f"start-up within {STARTUP_ALLOWANCE:,} instructions of an empty static program built with the "
        f"programs' compiler and flags, and instructions per call within {CALL_ALLOWANCE} of a bare "
        "loop of the same reads and writes without checks, built the same way; both counted by callgrind in this "
        "run, so the limits follow the machine's C library")


def exact_failures(targets):
    """Names of the exact-count targets that fail: what --strict exits 1
    on.  A timed target never counts."""
    return [t.name for t in targets if t.exact and t.verdict == stats.FAILS]


def _exact_target(name, p, kind, figure, limit, size=0, why=""):
    if limit is None:
        v, reason = stats.UNDECIDED, why or "no limit"
    else:
        v = limit_verdict(figure, limit)
        reason = f"{figure:,.6g} {'≤' if v == stats.HOLDS else '>'} {limit:,.6g}"
    return Target(name, p.name, kind, size, True, float(figure), float(figure), float(figure), limit, v, reason,
                  "exact", 1, 1)


def _limit_target(F, p, kind, size, fallback):
    """A limit as a target, or an undecided one."""
    row = F.limits.get(f"{p.name} {kind}")
    if row is None:
        return _exact_target(f"{p.name} {kind}", p, kind, fallback, None, size, F.limits_why)
    return Target(row.name, p.name, kind, size, True, row.figure, row.figure, row.figure, row.limit, row.verdict,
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
        sizes = sorted(F.ratios)
        out += wall_targets(p, sizes, [F.ratios[n][p.name] for n in sizes], 1 + R.plan.margin, R.plan.margin / 2)
        anon = F.memory[p.name]["anon"]
        v = stats.verdict(anon.low, anon.high, ANON_KIB)
        out.append(Target(f"{p.name} own anonymous memory KiB", p.name, "memory", R.memory_size, False, anon.value,
                          anon.low, anon.high, ANON_KIB, v, f"min-max of {anon.n} tries against {ANON_KIB}",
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
        return stats.UNSTABLE, s.stab.reason
    if e.batches < stats.MIN_BATCHES:
        return stats.UNDECIDED, (f"{e.batches} batches, fewer than the {stats.MIN_BATCHES} from which "
                                 f"its interval covers 95%")
    if e.high <= limit:
        slow = s.modes[-1].value if s.modes else None
        if slow is None or slow.high <= limit:
            return stats.HOLDS, f"interval at or below {limit:g}" + (
                ", the slower mode's too" if slow else "")
        return stats.UNDECIDED, (f"interval at or below {limit:g}, but the slower of two recurring modes reaches "
                                 f"above it")
    if fails:
        return stats.FAILS, f"above {limit:g}, Holm-corrected over the sizes"
    return stats.UNDECIDED, f"interval straddles {limit:g}"


def wall_targets(p, sizes, series, limit, goal):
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
    for n, s, pv, fails in zip(sizes, series, pvals, failing):
        e = s.est
        v, reason = wall_verdict(s, limit, fails)
        if v in (stats.FAILS, stats.UNDECIDED):
            reason += f" (p = {pv:.2g}, Holm over {len(sizes)} sizes)"
        if s.est.half_width > goal and v == stats.UNDECIDED:
            reason += f"; half-width over the goal of {goal:.0%}: out of budget"
        rows.append(Target(f"{p.name} wall time / {p.peer} at {n} bytes", p.name, "wall time", n, False, e.value,
                           e.low, e.high, limit, v, reason, e.how, e.batches, e.n))
    rows.append(every_size(p, rows, limit))
    return rows


def every_size(p, rows, limit):
    """The program's row for every size: unstable where any size is,
    else fails where any size fails, holds where every size holds, and
    undecided otherwise; its figure and interval are the worst size's."""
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
    return Target(f"{p.name} wall time / {p.peer}, every size", p.name, "wall time", 0, False, worst.figure,
                  worst.low, worst.high, limit, v, reason + f" (figure and interval: {worst.size} bytes)",
                  worst.how, worst.batches, worst.n)


# --- two runs or more -------------------------------------------------------

@dataclass
class Compared:
    name: str
    run: str  # the later run's label
    what: str  # "multiple of REFERENCE" or the unit of an absolute figure
    a: float
    b: float
    ratio: float
    low: float
    high: float
    verdict: str  # same, faster, slower or undecided


def compare(runs, seed=stats.SEED):
    """runs: [(label, Figures)], the first the reference.  Every timed
    figure that both report, as its multiple of its reference where both
    runs have one (that is what carries across runs and machines), else
    as it is: B / A with a bootstrap interval from both runs' samples, and
    a verdict against NOISE.  Every figure here is a time, a ratio of
    times or a multiple of one: larger is slower."""
    (_, fa), rest = runs[0], runs[1:]
    out = []
    for label, fb in rest:
        for name, sa in fa.series.items():
            sb = fb.series.get(name)
            # A wall-time ratio is the multiple of its program's wall series, compared there.
            if sb is None or sa.kind == "ratio":
                continue
            if sa.multiple and sb.multiple and sa.multiple.reference == sb.multiple.reference:
                what, a, b = f"multiple of {sa.multiple.reference}", sa.multiple, sb.multiple
                xa, xb = sa.multiple.samples, sb.multiple.samples
            else:
                what, a, b, xa, xb = sa.unit, sa, sb, sa.samples, sb.samples
            e = stats.ratio_of_medians(xa, sa.batches, xb, sb.batches, seed=seed)
            out.append(Compared(name, label, what, a.est.value, b.est.value, e.value, e.low, e.high,
                                same_or_not(e.low, e.high)))
    return out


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


def agreement(targets_a, targets_b):
    """Targets of two runs by name: those that hold in one run and fail in
    the other, each (name, verdict in a, verdict in b)."""
    vb = {t.name: t.verdict for t in targets_b}
    return [(t.name, t.verdict, vb[t.name]) for t in targets_a
            if {t.verdict, vb.get(t.name)} == {stats.HOLDS, stats.FAILS}]
