"""derive(): every figure of one run's raw results, in one Figures, the one input of every renderer."""

from dataclasses import dataclass, field
from typing import Optional

from . import stats
from ..common import SINK, SINKS, progress
from .calls import _call_figures
from .lesson import Lesson, lesson, user_work
from .model import time_goes
from .reasons import BusyCpus, OneCpu
from .series import _rounds_series, _series, round_ratios
from .states import _probe_states_of, matrix_edge, pair_batches, pair_matrix
from .sweep import _least, _marks, _sweep_point, floor_points
from .targets import Shortfall, _targets, instruction_targets, shortfall, verdict_counts


# Other work that kept the allowed CPUs non-idle for more than this share of a second's look before or after the run
# makes the run busy.  (The load average is the whole machine's, and says nothing of these CPUs.)
BUSY_SHARE = 0.25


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
    reader_calls: dict = field(default_factory=dict)  # sink -> program -> its reader's (reads, writes), traced
    limits_basis: object = None  # LimitsBasis
    lesson: Optional["Lesson"] = None
    largest: int = 0  # the largest input size timed
    times: dict = field(default_factory=dict)  # size -> command -> Series (seconds)
    ratios: dict = field(default_factory=dict)  # size -> program -> Series (time / peer's)
    sinks: dict = field(default_factory=dict)  # sink -> command -> Series (seconds) on plan.pipe_size bytes
    file_system: str = ""  # the type of the file sink's file system
    cpu_times: dict = field(default_factory=dict)  # (sink, command, state) -> (user, system) Estimates, s, wait4's
    startup: dict = field(default_factory=dict)  # command -> Series (seconds)
    calls: list = field(default_factory=list)  # [CallFigures]
    references: dict = field(default_factory=dict)  # name -> Series ns
    sweep: list = field(default_factory=list)  # [SweepPoint]
    sweep_best: dict = field(default_factory=dict)  # sink -> Least
    marks: dict = field(default_factory=dict)  # sink -> program -> Mark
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
    """The allowed CPUs busy before or after the run, and each call kind this machine could not measure."""
    out = [BusyCpus(when, share) for when, share in (("before", R.machine.busy_before),
                                                     ("after", R.machine.busy_after)) if share > BUSY_SHARE]
    return tuple(out + [OneCpu(str(c.kind)) for c in R.call_costs if c.unavailable])


def cpu_times(rounds, series, seed):
    """(sink, command, state) -> the medians of wait4's user and system seconds, with their intervals: of every
    run (state ""), and of each of the probe's states where the command's series shows two."""
    out = {}
    for r in rounds:
        for name, runs in r.runs.items():
            far = series[str(r.sink)][name].far
            parts = {"": [True] * len(runs), **({"close": [not f for f in far], "far": far} if far else {})}
            for state, mine in parts.items():
                batches = [b for b, m in zip(r.batches, mine) if m]
                out[str(r.sink), name, state] = tuple(
                    stats.median_interval([getattr(x, f) for x, m in zip(runs, mine) if m], batches, seed=seed)
                    for f in ("user", "system"))
    return out


@dataclass(frozen=True)
class RunInfo:
    scale: str  # "quick", "default" or "rigorous"
    started: str  # ISO 8601, UTC
    took: float  # seconds
    batches: int
    warnings: tuple  # (BusyCpus or OneCpu, ...)


def derive(R, seed=stats.SEED):
    """Every figure of the run R (a results.Results), its intervals drawn with seed."""
    progress.status(f"derive: every figure of the {R.plan.scale} run of {R.started}, {R.batches} batches")
    F = Figures(seed=seed, interrupted=R.interrupted,
                run=RunInfo(R.plan.scale, R.started, R.took, R.batches, warnings(R)),
                plan=R.plan, machine=R.machine, programs=list(R.programs))
    used = R.machine.cpus_used
    reader_cpus = len(set(used))
    for rounds in R.wall:
        n = rounds.input_bytes
        F.times[n] = _rounds_series(F, rounds, "wall", lambda c: f"wall {c} {n}", R.programs, {"input_bytes": n})
        F.ratios[n] = {p.name: _series(F, f"ratio {p.name} / {p.peer} {n}", "ratio", "ratio",
                                       round_ratios(rounds, p), rounds.batches, taken={"input_bytes": n})
                       for p in R.programs}
    F.sinks = {"null": F.times.get(R.plan.pipe_size, {})}
    for rounds in R.sinks:
        taken = {"input_bytes": rounds.input_bytes}
        if SINK[rounds.sink].reader:
            taken["reader_cpus"] = reader_cpus
        F.sinks[str(rounds.sink)] = _rounds_series(F, rounds, "sink", lambda c: f"{rounds.sink} {c}", R.programs,
                                                   taken)
        for name, s in F.sinks[str(rounds.sink)].items():
            _probe_states_of(s, rounds.probes.get(name), seed)
    F.file_system = R.file_system
    F.cpu_times = cpu_times([r for r in R.wall if r.input_bytes == R.plan.pipe_size] + R.sinks, F.sinks, seed)
    F.startup = _rounds_series(F, R.startup, "start-up", lambda c: f"start-up {c}", R.programs, {})
    F.cat_calls = {int(n): tuple(c) for n, c in R.cat_calls.items()}
    F.reader_calls = {s: {p: tuple(c) for p, c in got.items()} for s, got in R.reader_calls.items()}
    F.references = {r.name: _series(F, f"reference {r.name}", "reference", "ns", r.tries, r.batches)
                    for r in R.reference_calls}
    F.calls = [_call_figures(F, c) for c in R.call_costs]
    F.pair = (used[0], *sorted(set(used[1:]) - {used[0]})) if reader_cpus > 1 else ()
    F.pair_matrix = pair_matrix(R)
    F.pair_batches = pair_batches(R)
    F.close_below = matrix_edge(R)
    F.sweep = [_sweep_point(F, s, reader_cpus) for s in R.sweep_runs]
    F.sweep_best = {sink.name: least for sink in SINKS if (least := _least(F, sink.name)) is not None}
    F.largest = max(F.times)
    F.marks = _marks(R, F)
    limits, F.limits_basis = instruction_targets(R)
    F.targets = _targets(R, F, limits)
    F.sweep_measured = sum(p.net is not None for p in F.sweep)
    F.verdicts = verdict_counts(F.targets, (stats.HOLDS, stats.FAILS, stats.UNDECIDED, stats.UNSTABLE))
    F.explained = {n: time_goes(R, F, n) for n in sorted(F.times)}
    F.time_goes = F.explained.get(R.plan.pipe_size, [])  # at the lesson's size
    F.floor, F.floor_best = floor_points(F, R.sweep_runs)
    F.shortfall = shortfall(F.targets)
    F.lesson = lesson(F, user_work(R, F))
    return F
