"""derive(): every figure of one run's raw results, in one Figures of the topics' records, the one input of every
renderer.  Each topic computes from the record and from the records it names, in its own module."""

from dataclasses import dataclass

from . import stats
from ..common import progress
from .calls import Costs, call_costs
from .lesson import Lesson, lesson
from .model import explained
from .reasons import BusyCpus, OneCpu
from .states import Pairs, cpu_pairs
from .sweep import Sweep, sweep
from .targets import Verdicts, verdicts
from .times import Times, timed


# Other work that kept the allowed CPUs non-idle for more than this share of a second's look before or after the run
# makes the run busy.  (The load average is the whole machine's, and says nothing of these CPUs.)
BUSY_SHARE = 0.25


@dataclass(frozen=True)
class RunInfo:
    """What run the figures are of, as the renderers name it."""

    scale: str  # "quick", "default" or "rigorous"
    started: str  # ISO 8601, UTC
    took: float  # seconds
    batches: int
    warnings: tuple  # (BusyCpus or OneCpu, ...)
    seed: int  # of the bootstrap
    interrupted: object  # results.Interruption where the run stopped before its end, else None
    plan: object  # results.Plan, as measured
    machine: object  # results.Machine
    programs: tuple  # (common.Program, ...), the table as it was


@dataclass(frozen=True)
class Figures:
    """The one input of every renderer: each topic's record."""

    run: RunInfo
    times: Times  # each command's time
    costs: Costs  # what one call costs
    pairs: Pairs  # where the pipes' readers ran
    sweep: Sweep  # what buffering buys, and the floor
    verdicts: Verdicts  # the targets
    lesson: Lesson
    explained: dict  # size -> [TimeBar] of each program and cat: where its time goes, at every timed size
    series: dict  # name -> Series, every timed figure of the topics

    @property
    def time_goes(self):
        """The TimeBars at the lesson's size."""
        return self.explained.get(self.run.plan.pipe_size, [])


def warnings(R):
    """The allowed CPUs busy before or after the run, and each call kind this machine could not measure."""
    out = [BusyCpus(when, share) for when, share in (("before", R.machine.busy_before),
                                                     ("after", R.machine.busy_after)) if share > BUSY_SHARE]
    return tuple(out + [OneCpu(str(c.kind)) for c in R.call_costs if c.unavailable])


def derive(R, seed=stats.SEED):
    """Every figure of the run R (a results.Results), its intervals drawn with seed."""
    progress.status(f"derive: every figure of the {R.plan.scale} run of {R.started}, {R.batches} batches")
    run = RunInfo(R.plan.scale, R.started, R.took, R.batches, warnings(R), seed, R.interrupted, R.plan, R.machine,
                  tuple(R.programs))
    times = timed(R, seed)
    costs = call_costs(R, seed)
    pairs = cpu_pairs(R)
    swept = sweep(R, costs, times, seed)
    made = [*times.series, *costs.series, *swept.series]
    return Figures(run, times, costs, pairs, swept, verdicts(R, times.ratios),
                   lesson(R, times, costs, pairs, swept, seed), explained(R, costs, times), {s.name: s for s in made})
