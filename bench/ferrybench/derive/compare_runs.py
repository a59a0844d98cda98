"""Runs beside the first: B / A of each figure taken at the same settings, against the noise."""

from dataclasses import dataclass

import numpy as np

from . import stats
from ..common import progress
from .targets import verdict_counts


# Two runs' figures are the same when B / A is within this of 1.
NOISE = 0.05


@dataclass
class Compared:
    name: str
    run: str  # the other run's label (A is the one compared against)
    reference: str  # what both runs' multiples are of (Multiple.reference); "" where the figures are compared
    unit: str  # the absolute figures' unit
    a: float
    b: float
    ratio: float
    low: float
    high: float
    verdict: str  # same, faster, slower or undecided
    why: str = ""  # an undecided one's interval: "spans" the noise band, or crosses its "upper" or "lower" edge


@dataclass(frozen=True)
class NotCompared:
    """A figure both runs report but took at different settings, with what differs."""

    name: str
    run: str
    differ: tuple


@dataclass(frozen=True)
class RunEntry:
    label: str
    source: str  # the results.json it was derived from
    run: object  # run.RunInfo
    machine: object  # results.Machine


@dataclass
class Comparison:
    runs: list  # [RunEntry]
    rows: list  # [Compared]
    not_compared: list  # [NotCompared]
    only: dict  # other run's label -> (figures only A reports, figures only it reports)
    counts: dict  # other run's label -> verdict -> rows
    clashes: dict  # other run's label -> [(target, verdict in A, verdict in it)]
    noise: float
    confidence: float


def differences(sa, sb):
    keys = list(dict.fromkeys([*sa.taken, *sb.taken]))
    return tuple((k, sa.taken.get(k), sb.taken.get(k)) for k in keys if sa.taken.get(k) != sb.taken.get(k))


def _pairs(runs):
    """(label, name, sa, sb) of each figure both runs report; a ratio is compared through its wall series."""
    (_, fa), rest = runs[0], runs[1:]
    for label, fb in rest:
        for name, sa in fa.series.items():
            progress.beat(name)
            sb = fb.series.get(name)
            if sb is not None and sa.kind != "ratio":
                yield label, name, sa, sb


def _sides(s, multiple):
    """(name's suffix, samples, batches) of s: one a state where the probe shows two, never the pooled ones."""
    x = s.multiple.samples if multiple else s.samples
    if not s.far:
        return [("", list(x), list(s.batches))]
    return [(f", CPUs {name}", [v for v, f in zip(x, s.far) if f == far],
             [b for b, f in zip(s.batches, s.far) if f == far]) for name, far in (("close", False), ("far", True))]


def compare(runs, seed=stats.SEED):
    """B / A of each figure both runs took alike, by its multiple where both have one: that carries across machines;
    where the probe shows two states, state by state, and not where one run saw one state only."""
    out = []
    for label, name, sa, sb in _pairs(runs):
        if differences(sa, sb) or bool(sa.far) != bool(sb.far):
            continue
        multiple = bool(sa.multiple and sb.multiple and sa.multiple.reference == sb.multiple.reference)
        reference = sa.multiple.reference if multiple else ""
        for (suffix, xa, ba), (_, xb, bb) in zip(_sides(sa, multiple), _sides(sb, multiple)):
            e = stats.ratio_of_medians(xa, ba, xb, bb, seed=seed)
            verdict = same_or_not(e.low, e.high)
            out.append(Compared(name + suffix, label, reference, sa.unit, float(np.median(xa)), float(np.median(xb)),
                                e.value, e.low, e.high, verdict,
                                undecided_why(e.low, e.high) if verdict == "undecided" else ""))
    return out


def not_compared(runs):
    """The figures taken at other settings, or whose probe showed two states in one run and one in the other."""
    def states(sa, sb):
        return (("states the probe showed", 2 if sa.far else 1, 2 if sb.far else 1),) if bool(sa.far) != bool(sb.far) \
            else ()
    return [NotCompared(name, label, d) for label, name, sa, sb in _pairs(runs)
            if (d := differences(sa, sb) or states(sa, sb))]


def comparison(runs, seed=stats.SEED):
    """runs: [(label, source, Figures)], the first the reference."""
    figs = [(label, f) for label, _, f in runs]
    rows, apart = [], []
    for label, f in figs[1:]:
        progress.status(f"compare: run {label} against run {figs[0][0]}, {len(figs[0][1].series)} series")
        rows += compare([figs[0], (label, f)], seed)
        apart += not_compared([figs[0], (label, f)])
    counts = {label: verdict_counts([r for r in rows if r.run == label], ("same", "faster", "slower", "undecided"))
              for label, _ in figs[1:]}
    clashes = {label: agreement(figs[0][1].verdicts.targets, f.verdicts.targets) for label, f in figs[1:]}
    a = figs[0][1].series
    only = {label: (sum(n not in f.series for n in a), sum(n not in a for n in f.series)) for label, f in figs[1:]}
    return Comparison([RunEntry(label, str(src), f.run, f.run.machine) for label, src, f in runs], rows,
                      apart, only, counts, clashes, NOISE, stats.CONFIDENCE)


def same_or_not(low, high, noise=NOISE):
    """same when the whole interval lies within the noise band, slower or faster wholly beyond it."""
    where = stats.band(low, high, 1 / (1 + noise), 1 + noise)
    return {"inside": "same", "above": "slower", "below": "faster"}.get(where, "undecided")


def undecided_why(low, high, noise=NOISE):
    """Whether an undecided interval "spans" the noise band or crosses its "upper" or "lower" edge."""
    return stats.band(low, high, 1 / (1 + noise), 1 + noise)


def agreement(targets_a, targets_b):
    """(name, verdict in a, verdict in b) of each target that holds in one run and fails in the other."""
    vb = {t.name: t.verdict for t in targets_b}
    return [(t.name, t.verdict, vb[t.name]) for t in targets_a
            if {t.verdict, vb.get(t.name)} == {stats.HOLDS, stats.FAILS}]
