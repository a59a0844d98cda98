"""What one call costs at each size: the medians, the fitted line and its break-even."""

from dataclasses import dataclass, field
from typing import Optional

import numpy as np

from . import fit as fits
from .fit import fit_line
from .stats import Estimate
from ..results import Reference
from .reasons import OneCpu
from .series import Series, series, value_range
from .states import with_states


@dataclass
class CallFigures:
    kind: str
    sizes: list[int]
    medians: list[Series]
    fit: Optional[fits.Fit]
    unavailable: Optional["OneCpu"]  # why it was not measured; None where it was
    break_even: Optional["BreakEven"] = None
    round_trips: list = field(default_factory=list)  # by size: the probe's round trip (value_range), None unprobed
    # By size: a Series of each try over the memory copy of its bytes beside it, where bytes set the cost; else None.
    over_copy: list = field(default_factory=list)


@dataclass(frozen=True)
class BreakEven:
    """Where a call's fixed part equals its part per byte, or why there is no such size."""

    size: Optional[float]
    why: str  # "" where size is one, "flat": no clear cost per byte, "outside": beyond the fitted range
    line: float  # where the line's two parts are equal, inside its range or not


@dataclass(frozen=True)
class Costs:
    """What one call costs: each kind's figures, and the empty call's tries."""

    kinds: tuple  # (CallFigures, ...), one a kind of call
    references: dict  # name -> Series ns

    def call(self, kind):
        return next((c for c in self.kinds if c.kind == kind), None)

    @property
    def series(self):
        return [*self.references.values(), *(s for c in self.kinds for s in [*c.medians, *c.over_copy] if s)]


def call_costs(R, seed):
    """Every kind of call's figures, and the references', from the run R."""
    return Costs(tuple(call_figures(c, seed) for c in R.call_costs),
                 {r.name: series(f"reference {r.name}", "reference", "ns", r.tries, r.batches, seed)
                  for r in R.reference_calls})


def call_figures(c, seed):
    if c.unavailable:
        return CallFigures(c.kind, c.sizes, [], None, OneCpu(""))  # the row names the kind
    probes = c.probes
    medians = [with_states(series(f"call {c.kind} {k}", "call", "ns", t, b, seed, str(Reference.EMPTY_CALL),
                                  c.refs[i], {"call_size": k}), probes[i] if probes else None, seed)
               for i, (k, t, b) in enumerate(zip(c.sizes, c.tries, c.batches))]
    fit = fit_line(c.sizes, c.tries)
    trips = [value_range(p) if p else None for p in probes] if probes else []
    return CallFigures(c.kind, c.sizes, medians, fit, None, None if fit is None else break_even(fit), trips,
                       [_over_copy(c, i, seed) for i in range(len(c.sizes))])


def _over_copy(c, i, seed):
    """The tries at c.sizes[i] over their memory copies, round by round, compared across runs; None without them."""
    if i >= len(c.floors) or not c.floors[i]:
        return None
    times = list(np.asarray(c.tries[i], dtype=float) / np.asarray(c.floors[i], dtype=float))
    return series(f"call {c.kind} {c.sizes[i]} / {Reference.MEMORY_COPY}", "floor", "ratio", times, c.batches[i],
                  seed, taken={"call_size": c.sizes[i]})


def break_even(fit):
    k = fit.break_even()
    if k is not None:
        return BreakEven(k, "", fit.line_break_even)
    if fit.per_byte.low <= 0:
        return BreakEven(None, "flat", fit.line_break_even)
    return BreakEven(None, "outside", fit.line_break_even)


def cost_at(costs, kind, size, state=""):
    """ns of one call of kind at size bytes, an Estimate (in the probe's state where it shows two): measured, else
    the fit (its two parts' ends), else the line between the neighbours (and between their ends); where a neighbour
    is parted, the line between the state's own, never the pooled fit."""
    c = costs.call(kind)
    if c is None or c.unavailable:
        return None
    if size in c.sizes:
        return in_state(c.medians[c.sizes.index(size)], state)
    near = neighbours(c, size)
    if c.fit is not None and c.fit.covers(size) and not any(m.parted for _, m in near):
        f = c.fit
        return Estimate.around(f(size), f.fixed.low + f.per_byte.low * size, f.fixed.high + f.per_byte.high * size,
                               "fit", f.fixed.n, 1)
    if not near:
        return None
    (k0, m0), (k1, m1) = near
    t = (size - k0) / (k1 - k0)
    a, b = in_state(m0, state), in_state(m1, state)
    return Estimate(*(x + (y - x) * t for x, y in ((a.value, b.value), (a.low, b.low), (a.high, b.high))),
                    "batches", a.n + b.n, min(a.batches, b.batches))


def in_state(s, state):
    """A measured size's cost, in the probe's state where it parts the tries."""
    return next((st.value for st in s.states if st.name == state), s.est) if s.parted else s.est


def neighbours(c, size):
    """[(size, Series) of the nearest measured size below, and above], or [] outside the measured sizes."""
    below = [(k, m) for k, m in zip(c.sizes, c.medians) if k < size]
    above = [(k, m) for k, m in zip(c.sizes, c.medians) if k > size]
    return [max(below, key=lambda x: x[0]), min(above, key=lambda x: x[0])] if below and above else []


def parted_at(costs, kind, size):
    """Whether kind's cost at size differs by the probe's state: measured there and parted, or taken between
    neighbours of which one is."""
    c = costs.call(kind)
    if c is None or c.unavailable:
        return False
    if size in c.sizes:
        return c.medians[c.sizes.index(size)].parted
    return any(m.parted for _, m in neighbours(c, size))
