"""What one call costs at each size: the medians, the fitted line and its break-even."""

from dataclasses import dataclass, field
from typing import Optional

from . import fit as fits
from .fit import fit_line
from ..results import Reference
from .reasons import OneCpu
from .series import Series, _range, _series
from .states import _probe_states_of


@dataclass
class CallFigures:
    kind: str
    sizes: list[int]
    medians: list[Series]
    fit: Optional[fits.Fit]
    unavailable: Optional["OneCpu"]  # why it was not measured; None where it was
    break_even: Optional["BreakEven"] = None
    round_trips: list = field(default_factory=list)  # by size: the probe's round trip (_range), None unprobed


@dataclass(frozen=True)
class BreakEven:
    """Where a call's fixed part equals its part per byte, or why there is no such size."""

    size: Optional[float]
    why: str
    line: float


def _call_figures(F, c):
    if c.unavailable:
        return CallFigures(c.kind, c.sizes, [], None, OneCpu(""))  # the row names the kind
    probes = c.probes
    medians = [_probe_states_of(_series(F, f"call {c.kind} {k}", "call", "ns", t, b, str(Reference.EMPTY_CALL),
                                        c.refs[i] if c.refs else None, {"call size": k}),
                                probes[i] if probes else None, F.seed)
               for i, (k, t, b) in enumerate(zip(c.sizes, c.tries, c.batches))]
    fit = fit_line(c.sizes, c.tries)
    trips = [_range(p) if p else None for p in probes] if probes else []
    return CallFigures(c.kind, c.sizes, medians, fit, None, None if fit is None else break_even(fit), trips)


def break_even(fit):
    k = fit.break_even()
    if k is not None:
        return BreakEven(k, "", fit.line_break_even)
    if fit.per_byte.low <= 0:
        return BreakEven(None, "no cost per byte", fit.line_break_even)
    return BreakEven(None, "outside the fit", fit.line_break_even)


def cost_at(F, kind, size, state=""):
    """ns of one call of kind at size bytes (in the probe's state where it shows two): measured, else the fit,
    else the line between the neighbours."""
    c = F.call(kind)
    if c is None or c.unavailable:
        return None
    if size in c.sizes:
        s = c.medians[c.sizes.index(size)]
        return next((st.value.value for st in s.states or [] if st.name == state), s.est.value)
    if c.fit is not None and c.fit.covers(size):
        return c.fit(size)
    below = [(k, m) for k, m in zip(c.sizes, c.medians) if k < size]
    above = [(k, m) for k, m in zip(c.sizes, c.medians) if k > size]
    if not below or not above:
        return None
    (k0, m0), (k1, m1) = max(below, key=lambda x: x[0]), min(above, key=lambda x: x[0])
    a, b = m0.est.value, m1.est.value
    return a + (b - a) * (size - k0) / (k1 - k0)
