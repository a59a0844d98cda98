"""The sweep of dd bs=K: ns per byte against the model, the cheapest Ks, the floor, and each program's mark."""

from dataclasses import dataclass
from typing import Optional

import numpy as np

from . import stats
from ..common import SINK
from ..plans import BYTE_BOUND
from ..results import Reference
from .stats import Estimate
from .calls import parted_at
from .model import model_verdict, predict
from .series import Multiple, Series, series, sweep_samples
from .states import with_states


@dataclass(frozen=True)
class ModelAt:
    """The model at a sweep point, in one of the probe's states ("" where the point is given once)."""

    state: str
    predicted: Optional[float]  # ns per byte from the calls' measured costs
    holds: Optional[bool]  # whether the model holds here; None where undecided or there is no prediction


@dataclass
class SweepPoint:
    block_size: int
    sink: str
    net: Optional[Series]  # ns per byte, start-up taken off; None when not clearly above 0
    models: list  # [ModelAt]: one, or each state's where the point or its call's cost is parted

    @property
    def predicted(self):
        """The model's ns per byte where the point has one model, else None."""
        return self.models[0].predicted if len(self.models) == 1 else None

    @property
    def holds(self):
        """Whether the model holds where the point has one model; None where undecided, missing or per state."""
        return self.models[0].holds if len(self.models) == 1 else None


@dataclass
class Mark:
    """A program's own ns per byte, at the K that makes as many calls per byte."""

    block_size: float
    est: Estimate


@dataclass
class FloorPoint:
    """What copying a sweep point's bytes in memory alone costs, and the point's net over it round by round."""

    block_size: int
    sink: str
    floor: Series  # ns per byte
    over: Optional[Multiple]


@dataclass(frozen=True)
class Least:
    """Where a copy's median costs least, and the first larger K clearly dearer; the cheapest is cheapest's."""

    best: "SweepPoint"
    rise: Optional[int]


@dataclass(frozen=True)
class Sweep:
    """dd bs=K into every sink, the floor beside each point, and each program's mark."""

    points: list  # [SweepPoint]
    best: dict  # sink -> Least
    floor: list  # [FloorPoint], in points' order
    floor_best: dict  # sink -> FloorPoint at the sink's cheapest K
    marks: dict  # sink -> program -> Mark
    series: list  # every Series it made

    @property
    def measured(self):
        """The points clearly above 0."""
        return sum(p.net is not None for p in self.points)


def sweep(R, costs, times, seed):
    """The Sweep of the run R, the model from costs, the marks from times."""
    made = []
    points = [sweep_point(s, costs, len(set(R.machine.cpus_used)), seed, made) for s in R.sweep_runs]
    best = {sink: least for sink in dict.fromkeys(p.sink for p in points) if (least := _least(points, sink))}
    floor, floor_best = floor_points(R.sweep_runs, points, best, seed, made)
    return Sweep(points, best, floor, floor_best, marks(R, times), made)


def floor_points(sweep_runs, points, best, seed, made):
    """A FloorPoint per sweep point, and sink -> the one at the sink's cheapest K; each Series into made."""
    out = []
    for s, p in zip(sweep_runs, points):
        n = s.block_size * s.blocks
        per_byte = list(np.asarray(s.floor, dtype=float) / n)
        floor = series(f"floor {s.sink} {s.block_size}", "floor", "ns/byte", per_byte, s.batches, seed,
                       taken={"block_size": s.block_size, "blocks": s.blocks})
        made.append(floor)
        over = None
        if p.net is not None:
            ratios = list(np.asarray(sweep_samples(s)) / np.asarray(per_byte))
            if s.block_size >= BYTE_BOUND:
                # Compared across runs as a figure of its own, beside the multiple of the empty call.
                made.append(with_states(series(f"sweep {s.sink} {s.block_size} / memory copy", "floor", "ratio",
                                               ratios, s.batches, seed, taken=p.net.taken), s.probes, seed))
                est = made[-1].est
            else:
                est = stats.median_interval(ratios, s.batches, seed=seed)
            over = Multiple(str(Reference.MEMORY_COPY), est, ratios)
        out.append(FloorPoint(s.block_size, str(s.sink), floor, over))
    at_best = {}
    for sink, least in best.items():
        k = least.best.block_size
        at = next((p for p in out if p.sink == sink and p.block_size == k and p.over is not None), None)
        if at is not None:
            at_best[sink] = at
    return out, at_best


def sweep_point(s, costs, reader_cpus, seed, made):
    taken = {"block_size": s.block_size, "blocks": s.blocks}
    if SINK[s.sink].reader:
        taken["reader_cpus"] = reader_cpus
    net = with_states(series(f"sweep {s.sink} {s.block_size}", "sweep", "ns/byte", sweep_samples(s), s.batches,
                             seed, str(Reference.EMPTY_CALL), s.refs, taken), s.probes, seed)
    made.append(net)
    kind = f"write {s.sink}"
    # Each state judged on its own where the point or the call's cost differs by state: a pooled model is none.
    each = net.states if net.states and (net.parted or parted_at(costs, kind, s.block_size)) else [None]
    models = []
    for st in each:
        one = predict(costs, (1, 1), (s.block_size, s.block_size), kind, state=st.name if st else "")
        predicted = None if one is None else one.seconds * 1e9 / s.block_size
        measured = st.value if st else net.est
        v = model_verdict(measured, predicted)[0] if predicted and net.est.low > 0 else None
        models.append(ModelAt(st.name if st else "", predicted, {stats.HOLDS: True, stats.FAILS: False}.get(v)))
    return SweepPoint(s.block_size, s.sink, net if net.est.low > 0 else None, models)


def _least(points, sink):
    """The sink's Least, or None where no point is clearly above 0."""
    pts = sorted((p for p in points if p.sink == sink and p.net is not None), key=lambda p: p.block_size)
    if not pts:
        return None
    best = min(pts, key=lambda p: p.net.est.value)
    rise = next((p.block_size for p in pts if p.block_size > best.block_size and p.net.est.low > best.net.est.high),
                None)
    return Least(best, rise)


def same_calls_size(p):
    """The K at which dd bs=K makes as many calls per byte as p: 2/K = 1/read size + 1/write size."""
    return 2 / p.calls_per_byte


def marks(R, times):
    """sink -> each program's own ns per byte: its time less its start-up, and less cat's where cat reads it
    (to /dev/null at the largest size)."""
    cat0 = times.startup["cat"].est.value
    big = times.largest
    at = {**{s: (R.plan.pipe_size, got) for s, got in times.sinks.items()}, "null": (big, times.walls[big])}
    return {sink: {p.name: Mark(same_calls_size(p), got[p.name].est.less(
        times.startup[p.name].est.value + (cat0 if SINK[sink].reader == "cat" else 0)).scaled(1e9 / n))
        for p in R.programs} for sink, (n, got) in at.items()}


def cheapest(points):
    """The points that none is clearly cheaper than: judged on the intervals, never on the medians."""
    pts = sorted(points, key=lambda p: p.block_size)
    return [p for p in pts if not any(q.net.est.high < p.net.est.low for q in pts)]


def stops_paying(points):
    """The K past which a larger buffer stops paying: the first of the cheapest."""
    return cheapest(points)[0]
