"""The lesson's figures: a call's cost, each copy against calls x cost, buffering and the floor."""

from dataclasses import dataclass
from typing import Optional

from . import stats
from ..common import SINKS
from ..results import EMPTY_CALL
from .stats import Estimate
from .calls import parted_at
from .model import Prediction, beyond_startup, copy_prediction, model_verdict
from .series import difference
from .sweep import BYTE_BOUND, SweepPoint, cheapest, stops_paying


@dataclass(frozen=True)
class Price:
    """What one call costs here, with its multiple of the empty call and, where the probe parts the tries, its state."""

    kind: str
    size: int
    ns: Estimate
    times: Optional[Estimate]
    state: str = ""
    share: Optional[Estimate] = None
    seen: Optional[tuple] = None  # a one-state pipe write's (state by the pair matrix, round trip, close_below)
    same: bool = False  # the probe showed two states that cost the same here: given once
    over_copy: Optional[Estimate] = None  # where bytes set the cost: its multiple of a memory copy of them, not times


@dataclass(frozen=True)
class CopyCost:
    """A command's copy of the lesson's file to a sink against calls x cost (copy_prediction)."""

    name: str
    sink: str
    reads: int
    writes: int
    time: Estimate
    per_byte: Estimate
    prediction: Optional[Prediction]
    verdict: str = ""
    miss: float = 0.0
    sizes: tuple = ()  # the bytes of a read and of a write, as the prediction takes them
    startup: Optional[Estimate] = None  # s, on the empty file
    user: Optional[Estimate] = None  # s of user time, wait4's
    system: Optional[Estimate] = None  # s of system time
    reader: Optional[tuple] = None  # the sink's reader's (reads, writes) draining this copy, by strace: not charged
    state: str = ""  # where the probe parts the copy's tries: its state, "close" or "far", each a copy of its own

    @property
    def predicted(self):
        return None if self.prediction is None else self.prediction.seconds


@dataclass(frozen=True)
class Gap:
    """The slowest program against the fastest: the measured difference and each one's prediction."""

    slow: CopyCost
    fast: CopyCost
    measured: Estimate

    @property
    def predicted(self):
        return self.slow.predicted - self.fast.predicted

    @property
    def slower(self):
        """Whether the slowest is clearly slower: the measured difference's interval above 0; else undecided."""
        return self.measured.low > 0

    @property
    def where(self):
        """Where the predicted gap lies against the measured one's interval: stats.band's "inside", "above" or
        "below"."""
        return stats.band(self.predicted, self.predicted, self.measured.low, self.measured.high)


@dataclass(frozen=True)
class Work:
    """A program against the dd that makes the same calls: its time's multiple of dd's at the largest size, and
    the user-space instructions of each on the same input, counted by callgrind."""

    program: str
    peer: str
    ratio: Estimate
    size: int
    instructions: int
    peer_instructions: int


def user_work(R, times):
    """A Work for each program whose instructions and peer's were counted."""
    n = times.largest
    counts = R.instructions
    return [Work(p.name, p.peer, times.ratios[n][p.name].est, R.instr_size, counts[p.name][1], counts[p.peer][1])
            for p in R.programs if p.name in counts and p.peer in counts]


@dataclass(frozen=True)
class Step:
    """A sweep point as a multiple of the cheapest's (None for that one); cheapest: none is clearly cheaper."""

    point: SweepPoint
    times: Optional[Estimate]
    cheapest: bool
    over_copy: Optional[Estimate] = None  # a point from BYTE_BOUND on: its multiple of the memory copy


@dataclass(frozen=True)
class FloorLine:
    """The memory floor per byte at the best copy's K, and the copy as a multiple of it."""

    block_size: int
    ns: Estimate
    over: Estimate


@dataclass(frozen=True)
class Buying:
    """What buffering buys on one sink: every K that no K is clearly cheaper than, and the least of them."""

    sink: str
    cheapest: list  # [int]
    enough: SweepPoint  # past its K a larger buffer stops paying


@dataclass(frozen=True)
class Lesson:
    size: int  # the input bytes of the copies
    prices: list  # [Price]: the empty call, a 1-byte read and a byte-bound one, a 1-byte write to each sink
    copies: list  # [CopyCost]: each program, then cat, on each sink in turn
    fastest: list  # [(CopyCost, CopyCost or None)]: the fastest program on each sink, and the next
    gap: Optional[Gap]  # the slowest program against the fastest, to /dev/null
    steps: list  # [Step]: K = 1 B, 4 KiB and the least median's, to /dev/null, where measured
    cheapest: list  # [int]: every K to /dev/null that no K is clearly cheaper than
    enough: Optional[SweepPoint]  # the least of those: past its K a larger buffer stops paying
    buying: list  # [Buying] of each sink
    floor: Optional[FloorLine]
    work: tuple = ()  # (Work, ...): why each program beats its dd, or does not


LESSON_SIZES = (1, 4096, 1 << 20)  # the sweep's points that the lesson names, beside the cheapest


def _prices(costs, close_below):
    out = []
    empty = costs.references.get(EMPTY_CALL)
    if empty is not None:
        out.append(Price("empty", 0, empty.est, None))
    for kind in ("read", *(f"write {s.name}" for s in SINKS)):
        c = costs.call(kind)
        if c is None or c.unavailable or 1 not in c.sizes:
            continue
        i = c.sizes.index(1)
        s = c.medians[i]
        if s.parted:
            out += [Price(kind, 1, st.value, st.multiple, st.name, st.share) for st in s.states]
            continue
        seen = None
        if c.round_trips and c.round_trips[i] is not None and not s.same:
            rt = c.round_trips[i]
            edge = close_below
            seen = ("" if edge is None else "close" if rt.value < edge else "far", rt, edge)
        out.append(Price(kind, 1, s.est, s.multiple.est if s.multiple else None, seen=seen, same=s.same))
        out += _byte_bound_read(c) if kind == "read" else []
    return out


def _byte_bound_read(c):
    """[the Price of the largest read timed beside a memory copy of its bytes, by its multiple of that], or []."""
    i = max((i for i, over in enumerate(c.over_copy) if over is not None), key=c.sizes.__getitem__, default=None)
    return [] if i is None else [Price(c.kind, c.sizes[i], c.medians[i].est, None, over_copy=c.over_copy[i].est)]


def _steps(sweep, least, seed):
    at = {p.block_size: p for p in sweep.points if p.sink == "null" and p.net is not None}
    best = least.best.net
    low = {p.block_size for p in cheapest(at.values())}
    steps = []
    for k in sorted({*[k for k in LESSON_SIZES if k in at], least.best.block_size}):
        p = at[k]
        times = None if p is least.best else stats.ratio_of_medians(best.samples, best.batches, p.net.samples,
                                                                    p.net.batches, seed=seed)
        over = next((f.over.est for f in sweep.floor if f.sink == "null" and f.block_size == k and f.over), None)
        steps.append(Step(p, times, k in low, over if k >= BYTE_BOUND else None))
    return steps, sorted(low)


def lesson(R, times, costs, pairs, sweep, seed):
    """The lesson of the run R, from the topics' records."""
    n = R.plan.pipe_size
    copies = []
    cat_calls = {int(k): tuple(c) for k, c in R.cat_calls.items()}
    for sink, got in times.sinks.items():
        named = [(p.name, p.calls(n)) for p in R.programs if p.name in got]
        if n in cat_calls and "cat" in got:
            named.append(("cat", cat_calls[n]))
        # Where the probe parts the tries and the states differ in the copy's time or in its writes' cost, each
        # state is a copy of its own: a pooled time is no time.
        copies += [_copy_cost(R, times, costs, name, calls, sink, st) for name, calls in named
                   for st in (got[name].states if _parted(R, costs, name, calls, sink, got[name]) else [None])]
    gap = None
    null = [c for c in copies if c.sink == "null" and c.name != "cat" and c.prediction is not None]
    if len(null) > 1:
        slow, fast = max(null, key=lambda c: c.time.value), min(null, key=lambda c: c.time.value)
        if slow is not fast:
            gap = Gap(slow, fast, difference(times.sinks["null"][fast.name], times.sinks["null"][slow.name], seed))
    fastest = _fastest(copies)
    least = sweep.best.get("null")
    steps, low = _steps(sweep, least, seed) if least is not None else ([], [])
    buying = []
    for sink in sweep.best:
        pts = [p for p in sweep.points if p.sink == sink and p.net is not None]
        buying.append(Buying(sink, [p.block_size for p in cheapest(pts)], stops_paying(pts)))
    floor = None
    best_floor = sweep.floor_best.get("null")
    if best_floor is not None:
        floor = FloorLine(best_floor.block_size, best_floor.floor.est, best_floor.over.est)  # floor_best's have one
    enough = buying[0].enough if buying and buying[0].sink == "null" else None
    return Lesson(n, _prices(costs, pairs.close_below), copies, fastest, gap, steps, low, enough, buying, floor,
                  tuple(user_work(R, times)))


def _parted(R, costs, name, calls, sink, s):
    """Whether a copy is given per state: its time, or the cost of its writes at their size, differs by state."""
    if not s.states:
        return False
    size = beyond_startup(R.programs, name, R.plan.pipe_size, calls)[1][1]
    return s.parted or parted_at(costs, f"write {sink}", size)


def _fastest(copies):
    """[(the fastest program's copy, the next one's)] on each sink, in each of the probe's states where it parts
    some copies' tries: a copy whose tries it did not part runs in each, and is named once where it wins both."""
    out = []
    for sink in dict.fromkeys(c.sink for c in copies):
        mine = [c for c in copies if c.sink == sink and c.name != "cat"]
        said = []
        for state in list(dict.fromkeys(c.state for c in mine if c.state)) or [""]:
            ranked = sorted((c for c in mine if c.state in (state, "")), key=lambda c: c.time.value)
            if ranked and not any(ranked[0] is c for c in said):
                said.append(ranked[0])
                out.append((ranked[0], (ranked[1:] or [None])[0]))
    return out


def _copy_cost(R, times, costs, name, calls, sink, state=None):
    """A command's copy to sink, in one of the probe's states where given."""
    n = R.plan.pipe_size
    t = state.value if state else times.sinks[sink][name].est
    got = copy_prediction(costs, times, R.programs, name, n, calls, sink, state.name if state else "")
    v, miss = "", 0.0
    if got is not None:
        v, miss = model_verdict(t, got.seconds)[0], t.value / got.seconds - 1
    user, system = times.cpu_times.get((sink, name, state.name if state else ""), (None, None))
    return CopyCost(name, sink, calls[0], calls[1], t, t.scaled(1e9 / n), got, v, miss,
                    beyond_startup(R.programs, name, n, calls)[1], times.startup[name].est, user, system,
                    _reader(R, sink, name), state.name if state else "")


def _reader(R, sink, name):
    """The sink's reader's (reads, writes) draining name's copy, by strace; None where none was counted."""
    got = R.reader_calls.get(sink, {}).get(name)
    return None if got is None else tuple(got)
