"""calls x cost, once: a copy's time predicted from its calls at their measured costs."""

from dataclasses import dataclass

from . import stats
from .stats import Estimate
from .calls import cost_at
from .fit import MODEL_WITHIN


def model_verdict(measured, predicted, within=MODEL_WITHIN):
    """(verdict, miss at the low end, at the high end): holds only where the whole interval is within."""
    low, high = measured.low / predicted - 1, measured.high / predicted - 1
    where = stats.band(low, high, -within, within)
    return {"inside": stats.HOLDS, "above": stats.FAILS, "below": stats.FAILS}.get(where, stats.UNDECIDED), low, high


@dataclass
class TimePart:
    """One part of a command's time: its calls of one kind at their measured cost, or its start-up."""

    what: str  # "reads", "writes" or "start-up"
    calls: int  # 0 for the start-up
    call_size: float  # bytes a call carries, where its cost is taken; 0 for the start-up
    cost: float  # s: one call, or the start-up
    seconds: float  # calls x cost, or the start-up
    interval: tuple = ()  # s: the cost's (low, high), where it has one


@dataclass
class TimeBar:
    """A command's measured time beside what its calls and start-up add up to."""

    command: str
    size: int  # input bytes
    parts: list  # [TimePart]: reads, writes, start-up
    predicted: float  # s, the parts' sum
    measured: Estimate  # s
    ratio: Estimate  # measured over predicted


@dataclass(frozen=True)
class Prediction:
    """calls x cost: each kind of call at its measured cost, and the start-up."""

    parts: list  # [TimePart]: reads, writes, start-up
    seconds: float

    def part(self, what):
        return next(x for x in self.parts if x.what == what)


def predict(costs, calls, sizes, write_kind="write null", startup=None, state=""):
    """The one model of a copy's time (its writes in the probe's state, where given); None where a cost was not
    measured.  startup: an Estimate (s), or none."""
    parts = []
    for what, kind, count, size in (("reads", "read", calls[0], sizes[0]), ("writes", write_kind, calls[1], sizes[1])):
        ns = cost_at(costs, kind, size, state if kind == write_kind else "")
        if ns is None:
            return None
        parts.append(TimePart(what, count, size, ns.value * 1e-9, count * ns.value * 1e-9,
                              (ns.low * 1e-9, ns.high * 1e-9)))
    s = (startup.value, (startup.low, startup.high)) if startup is not None else (0.0, ())
    parts.append(TimePart("start-up", 0, 0, s[0], s[0], s[1]))
    return Prediction(parts, sum(x.seconds for x in parts))


def beyond_startup(programs, command, n, calls):
    """((reads, writes), (their sizes)) beyond the start-up's: what a program makes on the empty file, cat's
    loader reads."""
    reads, writes = calls
    p = next((p for p in programs if p.name == command), None)
    if p is not None:
        empty = p.calls(0)
        return (reads - empty[0], writes - empty[1]), (min(p.read_size, n), min(p.write_size, n))
    chunk = n / max(1, writes)
    return (writes, writes), (chunk, chunk)


def copy_prediction(costs, times, programs, command, n, calls, sink="null", state=""):
    """predict's time of command on n bytes to sink (its writes in the probe's state, where given), its start-up in
    times included."""
    more, sizes = beyond_startup(programs, command, n, calls)
    return predict(costs, more, sizes, f"write {sink}", times.startup[command].est, state)


def calls_at(R, command, n):
    """[reads, writes] of command on n bytes: strace's count where the run traced it, else the table's."""
    if n == R.traced_size and command in R.traced:
        return list(R.traced[command])
    if command == "cat":
        return list(R.cat_calls[str(n)]) if str(n) in R.cat_calls else None
    p = next(p for p in R.programs if p.name == command)
    return list(p.calls(n))


def time_bar(costs, times, programs, command, n, calls):
    """command's time on n bytes in parts (copy_prediction's); None where a count or cost is missing."""
    if calls is None or n not in times.walls or command not in times.walls[n] or command not in times.startup:
        return None
    got = copy_prediction(costs, times, programs, command, n, calls)
    if got is None:
        return None
    measured = times.walls[n][command].est
    return TimeBar(command, n, got.parts, got.seconds, measured, measured.scaled(1 / got.seconds))


def time_goes(R, costs, times, n=None):
    """The TimeBars of each program and cat on n bytes (the traced size's by default)."""
    n = R.traced_size if n is None else n
    commands = [p.name for p in R.programs] + ["cat"]
    return [b for b in (time_bar(costs, times, R.programs, c, n, calls_at(R, c, n)) for c in commands) if b]


def explained(R, costs, times):
    """size -> the TimeBars of each program and cat, at every timed size."""
    return {n: time_goes(R, costs, times, n) for n in sorted(times.walls)}
