"""The sweep of dd bs=K: ns per byte against the model, the cheapest Ks, the floor, and each program's mark."""

from dataclasses import dataclass
from typing import Optional

import numpy as np

from . import stats
from ..common import SINK
from ..plans import BYTE_BOUND
from ..results import Reference
from .stats import Estimate
from .model import model_verdict, predict
from .series import Multiple, Series, _series, sweep_samples
from .states import _probe_states_of


@dataclass
class SweepPoint:
    block_size: int
    sink: str
    net: Optional[Series]  # ns per byte, start-up taken off; None when not clearly above 0
    predicted: Optional[float]  # ns per byte from the calls' measured costs
    holds: Optional[bool]  # whether the model holds here; None where undecided or there is no prediction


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


def floor_points(F, sweep_runs):
    """A FloorPoint per sweep point with a floor, and sink -> the one at the sink's cheapest K."""
    points = []
    for s, p in zip(sweep_runs, F.sweep):
        n = s.block_size * s.blocks
        per_byte = list(np.asarray(s.floor, dtype=float) / n)
        floor = _series(F, f"floor {s.sink} {s.block_size}", "floor", "ns/byte", per_byte, s.batches,
                        taken={"block_size": s.block_size, "blocks": s.blocks})
        over = None
        if p.net is not None:
            times = list(np.asarray(sweep_samples(s)) / np.asarray(per_byte))
            if s.block_size >= BYTE_BOUND:
                # Compared across runs as a figure of its own, beside the multiple of the empty call.
                est = _probe_states_of(_series(F, f"sweep {s.sink} {s.block_size} / memory copy", "floor", "ratio",
                                               times, s.batches, taken=p.net.taken), s.probes, F.seed).est
            else:
                est = stats.median_interval(times, s.batches, seed=F.seed)
            over = Multiple(str(Reference.MEMORY_COPY), est, times)
        points.append(FloorPoint(s.block_size, str(s.sink), floor, over))
    best = {}
    for sink, least in F.sweep_best.items():
        k = least.best.block_size
        at = next((p for p in points if p.sink == sink and p.block_size == k and p.over is not None), None)
        if at is not None:
            best[sink] = at
    return points, best


def _sweep_point(F, s, reader_cpus):
    taken = {"block_size": s.block_size, "blocks": s.blocks}
    if SINK[s.sink].reader:
        taken["reader_cpus"] = reader_cpus
    net = _probe_states_of(_series(F, f"sweep {s.sink} {s.block_size}", "sweep", "ns/byte", sweep_samples(s),
                                   s.batches, str(Reference.EMPTY_CALL), s.refs, taken),
                           s.probes, F.seed)
    one = predict(F, (1, 1), (s.block_size, s.block_size), f"write {s.sink}")
    predicted = None if one is None else one.seconds * 1e9 / s.block_size
    if net.est.low <= 0:
        return SweepPoint(s.block_size, s.sink, None, predicted, None)
    v = model_verdict(net.est, predicted)[0] if predicted else None
    return SweepPoint(s.block_size, s.sink, net, predicted, {stats.HOLDS: True, stats.FAILS: False}.get(v))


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
    """The K at which dd bs=K makes as many calls per byte as p: 2/K = 1/read size + 1/write size."""
    return 2 / p.calls_per_byte


def _marks(R, F):
    """sink -> each program's own ns per byte: its time less its start-up, and less cat's where cat reads it
    (to /dev/null at the largest size)."""
    cat0 = F.startup["cat"].est.value
    times = {**{s: (R.plan.pipe_size, got) for s, got in F.sinks.items()}, "null": (F.largest, F.times[F.largest])}
    return {sink: {p.name: Mark(same_calls_size(p), got[p.name].est.less(
        F.startup[p.name].est.value + (cat0 if SINK[sink].reader == "cat" else 0)).scaled(1e9 / n))
        for p in R.programs} for sink, (n, got) in times.items()}


def cheapest(points):
    """The points that none is clearly cheaper than: judged on the intervals, never on the medians."""
    pts = sorted(points, key=lambda p: p.block_size)
    return [p for p in pts if not any(q.net.est.high < p.net.est.low for q in pts)]


def stops_paying(points):
    """The K past which a larger buffer stops paying: the first of the cheapest."""
    return cheapest(points)[0]
