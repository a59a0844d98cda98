"""Each command's time: to /dev/null at every size, over its dd peer's, into every sink, its start-up, and wait4's
user and system times."""

from dataclasses import dataclass

from . import stats
from ..common import SINK
from .series import round_ratios, rounds_series, series
from .states import with_states


@dataclass(frozen=True)
class Times:
    walls: dict  # size -> command -> Series (seconds), to /dev/null
    ratios: dict  # size -> program -> Series (time / peer's)
    sinks: dict  # sink -> command -> Series (seconds) on plan.pipe_size bytes
    startup: dict  # command -> Series (seconds)
    cpu_times: dict  # (sink, command, state) -> (user, system) Estimates, s, wait4's
    file_system: str  # the type of the file sink's file system

    @property
    def largest(self):
        """The largest input size timed."""
        return max(self.walls)

    @property
    def series(self):
        each_size = [group for n in self.walls for group in (self.walls[n], self.ratios[n])]
        return [s for group in (*each_size, *self.sinks.values(), self.startup) for s in group.values()]


def timed(R, seed):
    """The Times of the run R."""
    reader_cpus = len(set(R.machine.cpus_used))
    times, ratios = {}, {}
    for rounds in R.wall:
        n = rounds.input_bytes
        times[n] = rounds_series(rounds, "wall", lambda c: f"wall {c} {n}", R.programs, {"input_bytes": n}, seed)
        ratios[n] = {p.name: series(f"ratio {p.name} / {p.peer} {n}", "ratio", "ratio", round_ratios(rounds, p),
                                    rounds.batches, seed, taken={"input_bytes": n}) for p in R.programs}
    sinks = {"null": times.get(R.plan.pipe_size, {})}
    for rounds in R.sinks:
        taken = {"input_bytes": rounds.input_bytes}
        if SINK[rounds.sink].reader:
            taken["reader_cpus"] = reader_cpus
        got = rounds_series(rounds, "sink", lambda c: f"{rounds.sink} {c}", R.programs, taken, seed)
        sinks[str(rounds.sink)] = {name: with_states(s, rounds.probes.get(name), seed) for name, s in got.items()}
    startup = rounds_series(R.startup, "start-up", lambda c: f"start-up {c}", R.programs, {}, seed)
    wall = [r for r in R.wall if r.input_bytes == R.plan.pipe_size]
    return Times(times, ratios, sinks, startup, cpu_times(wall + R.sinks, sinks, seed), R.file_system)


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
