"""The CPUs' distance: a series' tries parted by the probe into a close and a far state, and the pair matrix."""

import dataclasses
import math
from dataclasses import dataclass
from typing import Optional

import numpy as np

from . import stats
from .stats import Estimate
from .fit import MODEL_WITHIN
from .series import value_range


@dataclass
class State:
    """One of the probe's two states in a series; the tries are parted by the probe, never by the timings."""

    name: str  # "close" or "far"
    round_trip: Estimate  # ns, the probe's
    value: Estimate  # the series' figure in this state
    share: Estimate  # of the tries
    multiple: Optional[Estimate] = None  # of the series' reference, in this state


def with_states(s, probes, seed):
    """s with [State close, State far] by the probe's round trip before each try, where it shows two."""
    far = stats.states(probes, s.batches) if probes else None
    if far is None:
        return s
    rt = stats.groups(probes, s.batches, far, seed)
    value = stats.groups(s.samples, s.batches, far, seed)
    multiple = stats.groups(s.multiple.samples, s.batches, far, seed) if s.multiple else [None, None]
    s = dataclasses.replace(s, far=[bool(f) for f in far],
                            states=[State(name, t.value, v.value, v.share, m.value if m else None)
                                    for name, t, v, m in zip(("close", "far"), rt, value, multiple)])
    return dataclasses.replace(s, same=same_in_both(s, seed))


def same_in_both(s, seed):
    """Whether the far state's median over the close one's lies within the model's tolerance, its whole interval:
    then the states move the figure by less than calls x cost may miss, and no verdict hangs on which is given."""
    x, b = np.asarray(s.samples), np.asarray(s.batches)
    far = np.asarray(s.far)
    e = stats.ratio_of_medians(x[~far], b[~far], x[far], b[far], seed=seed)
    return stats.band(e.low, e.high, 1 - MODEL_WITHIN, 1 + MODEL_WITHIN) == "inside"


def pair_matrix(R):
    """(a, b) -> the median round trip between CPUs a and b over the run's matrices, with their range."""
    got = {}
    for state in R.states:
        for p in state.pairs:
            got.setdefault((p.a, p.b), []).append(p.ns)
    return {k: value_range(v) for k, v in sorted(got.items())}


def matrix_edge(R):
    """The round trip that parts the pair matrices as the probe's states part: the gap's log middle."""
    trips = [p.ns for state in R.states for p in state.pairs]
    batches = [state.batch for state in R.states for _ in state.pairs]
    far = stats.states(trips, batches) if trips else None
    if far is None:
        return None
    x = np.asarray(trips, dtype=float)
    return math.sqrt(x[~far].max() * x[far].min())


def pair_batches(R):
    """(writer, reader), lowest first -> how many batches ran their pipes on that pair."""
    got = {}
    for state in R.states:
        for r in state.readers:
            key = tuple(sorted((state.writer, r)))
            got[key] = got.get(key, 0) + 1
    return dict(sorted(got.items()))


@dataclass(frozen=True)
class Pairs:
    """Where the pipes' readers ran, and how far apart the run's CPUs are."""

    pair: tuple  # (writer's CPU, each reader's CPU); () with one CPU
    matrix: dict  # (CPU, CPU) -> Estimate ns of the round trip over the batches
    batches: dict  # (CPU, CPU) -> the batches whose pipes ran on that pair
    close_below: Optional[float]  # ns: where the pair matrix parts close from far; None: one group


def cpu_pairs(R):
    used = R.machine.cpus_used
    pair = (used[0], *sorted(set(used[1:]) - {used[0]})) if len(set(used)) > 1 else ()
    return Pairs(pair, pair_matrix(R), pair_batches(R), matrix_edge(R))
