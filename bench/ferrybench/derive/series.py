"""A run's timed series: each figure with its interval, stability and modes, and its multiple."""

from dataclasses import dataclass, field
from typing import Optional

import numpy as np

from . import stats
from ..common import progress
from ..results import Reference
from .stats import Estimate, Stability, stability


@dataclass
class Multiple:
    """A figure over a reference timed beside it in the same round; the ratios are kept for --compare."""

    reference: str  # what the figure is divided by: a results.Reference, or a command's name
    est: Estimate
    samples: list


@dataclass
class Series:
    """A timed figure, with the raw samples kept for --compare."""

    name: str
    kind: str  # one of KINDS
    unit: str  # "s", "ns", "ns/byte" or "ratio"
    est: Estimate
    stab: Stability
    samples: list
    batches: list
    multiple: Optional[Multiple] = None
    # What the figure was taken at, by token (input_bytes, call_size, block_size, blocks, reader_cpus): runs
    # compare it only there.
    taken: dict = field(default_factory=dict)
    states: Optional[list] = None  # [State close, State far] where the probe shows two
    far: Optional[list] = None  # by sample: whether the probe put its try in the far state
    same: bool = False  # the two states' figures within the noise of each other: the figure is given once

    @property
    def parted(self):
        """Whether the figure is given per state: the probe shows two, and they differ or may."""
        return bool(self.states) and not self.same

    @property
    def stable(self):
        return self.stab.stable

    @property
    def modes(self):
        """[stats.Mode, stats.Mode], low first, where two recur; else None."""
        return self.stab.modes


# The kinds of series, as figures.json names them.
KINDS = ("sweep", "call", "reference", "sink", "start-up", "wall", "ratio", "floor")


def walls(rounds, name):
    return [r.wall for r in rounds.runs[name]]


def round_ratios(rounds, program):
    return list(np.asarray(walls(rounds, program.name)) / np.asarray(walls(rounds, program.peer)))


def sweep_samples(s):
    """ns per byte of each round: the copy less that round's start-up."""
    return list((np.array([r.wall for r in s.copy]) - np.array([r.wall for r in s.startup]))
                * 1e9 / (s.block_size * s.blocks))


def series(name, kind, unit, samples, batches, seed, ref=None, ref_samples=None, taken=None):
    """A series, and its multiple of ref where ref_samples holds the reference's sample of each round."""
    progress.beat(name)
    x = list(np.asarray(samples, dtype=float))
    multiple = None
    if ref_samples is not None:
        e = stats.ratio_interval(x, ref_samples, batches, seed=seed)
        multiple = Multiple(ref, e, list(np.asarray(x) / np.asarray(ref_samples, dtype=float)))
    return Series(name, kind, unit, stats.median_interval(x, batches, seed=seed), stability(x, batches, seed=seed), x,
                  list(batches), multiple, dict(taken or {}))


def rounds_series(rounds, kind, name_of, programs, taken, seed):
    """command -> Series, each over the rounds' reference where they have one, else over its dd peer."""
    peer = {p.name: p.peer for p in programs}
    out = {}
    for name in rounds.runs:
        if rounds.refs:  # the start-up's, the one reference outside the runs: the empty program
            ref, ref_samples = str(Reference.EMPTY_PROGRAM), [r.wall for r in rounds.refs]
        else:
            ref = peer.get(name)
            ref_samples = walls(rounds, ref) if ref else None
        out[name] = series(name_of(name), kind, "s", walls(rounds, name), rounds.batches, seed, ref, ref_samples,
                           taken)
    return out


def value_range(samples):
    """The median and min-max of samples that barely vary (memory pages)."""
    x = np.asarray(samples, dtype=float)
    return Estimate(float(np.median(x)), float(x.min()), float(x.max()), "range", int(x.size), 1)


def difference(a, b, seed):
    """median(b) - median(a) of two series timed apart, with an interval."""
    r = stats.ratio_of_medians(a.samples, a.batches, b.samples, b.batches, seed=seed)
    m = a.est.value
    return Estimate(b.est.value - m, m * (r.low - 1), m * (r.high - 1), "batches", r.n, r.batches)
