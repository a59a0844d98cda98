"""The CPUs' distance: a series' tries parted by the probe's round trip
into a close and a far state, and the run's matrix of round trips
between every pair of allowed CPUs."""

import math
from dataclasses import dataclass
from typing import Optional

import numpy as np

from .. import stats
from ..stats import Estimate
from .series import _range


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


def _probe_states_of(s, probes):
    """s with its states, where probes (the probe taken just before each
    try; none for a run without the probe or with one CPU) has any."""
    if probes:
        s.states = probe_states(s, probes)
    return s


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
