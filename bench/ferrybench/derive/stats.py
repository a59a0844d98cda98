"""Medians and multiples with 95% intervals from a bootstrap of whole
batches (a slow spell outlasts a round); stability, modes and verdicts."""

import math
from dataclasses import dataclass
from typing import Optional

import numpy as np
from scipy import stats

from ..plans import MIN_BATCHES  # noqa: F401

CONFIDENCE = 0.95
ALPHA = (1 - CONFIDENCE) / 2  # each side of a 95% interval
SEED = 12
# Random resamples only past GRID_LIMIT cells a value of a computed grid;
# the transforms take values by CHUNK_CELLS cells, which bounds the memory.
RESAMPLES = 100_000
GRID_LIMIT = 1 << 18
CHUNK_CELLS = 1 << 15

HOLDS, FAILS, UNDECIDED, UNSTABLE = "holds", "fails", "undecided", "unstable"


@dataclass
class Estimate:
    """A median (or a count) with its 95% interval, of n samples in batches."""

    value: float
    low: float
    high: float
    how: str  # "batches", "rounds" (one batch only), "exact", "range" or "fit"
    n: int
    batches: int

    @classmethod
    def around(cls, value, low, high, how, n, batches):
        """An estimate whose interval is widened, where need be, to hold it."""
        return cls(value, float(min(low, value)), float(max(high, value)), how, n, batches)

    def scaled(self, factor):
        return Estimate(self.value * factor, self.low * factor, self.high * factor, self.how, self.n, self.batches)

    def less(self, offset):
        return Estimate(self.value - offset, self.low - offset, self.high - offset, self.how, self.n, self.batches)

    @property
    def rounds(self):
        return self.n // max(1, self.batches)


# --- the batch bootstrap ----------------------------------------------------

def levels(n, alpha=ALPHA):
    """Hesterberg's expanded levels Phi(-sqrt(n/(n-1)) t(1-alpha, n-1)): the
    percentile interval of few units is too narrow."""
    if n < 2:
        return 0.0, 1.0
    a = float(stats.norm.cdf(-math.sqrt(n / (n - 1)) * stats.t.ppf(1 - alpha, n - 1)))
    return a, 1 - a


def _units(batches):
    """Each sample's unit and their number: batches, or samples of one batch."""
    _, unit = np.unique(np.asarray(batches), return_inverse=True)
    k = int(unit.max()) + 1 if unit.size else 0
    if k == 1:
        return np.arange(unit.size), unit.size
    return unit, k


def _middles(x, unit, counts, chunk=2000):
    """The lower and the upper middle value of each resample, NaN where it
    draws none of x."""
    order = np.argsort(x, kind="stable")
    xs, us = x[order], unit[order]
    lo, hi = np.empty(len(counts)), np.empty(len(counts))
    for start in range(0, len(counts), chunk):
        c = np.cumsum(counts[start:start + chunk][:, us], axis=1)
        total = c[:, -1]
        i = np.minimum((c < ((total + 1) // 2)[:, None]).sum(axis=1), x.size - 1)
        j = np.minimum((c < (total // 2 + 1)[:, None]).sum(axis=1), x.size - 1)
        lo[start:start + chunk] = np.where(total > 0, xs[i], np.nan)
        hi[start:start + chunk] = np.where(total > 0, xs[j], np.nan)
    return lo, hi


def _below(x, unit, k):
    """x's distinct values, and each unit's samples at or below each."""
    order = np.argsort(x, kind="stable")
    xs, us = x[order], unit[order]
    v, last = np.unique(xs[::-1], return_index=True)
    last = xs.size - 1 - last  # the last sorted index of each distinct value
    return v, np.cumsum(np.eye(k, dtype=np.int64)[us], axis=0)[last]


def _steps(cdf):
    """The steps of a distribution function that rounding left uneven."""
    cdf = np.maximum.accumulate(np.clip(cdf, 0, 1))
    cdf[-1] = 1.0
    return np.diff(cdf, prepend=0.0)


def _distribution(values, weights):
    """(distinct values, probabilities) of atoms whose weights sum to 1."""
    v, inverse = np.unique(values, return_inverse=True)
    return v, _steps(np.cumsum(np.bincount(inverse, weights=weights)))


def _draw_sums(a, t):
    """P[row, A, T] of (sum of a, sum of t) over k draws of the k units that
    hold a[row, u] and t[u]: the k-th convolution power of one draw's."""
    a = np.atleast_2d(a)
    rows, k = a.shape
    na, nt = int(a.max()) + 1, int(t.max()) + 1
    one = np.zeros((rows, na, nt))
    np.add.at(one, (np.repeat(np.arange(rows), k), a.ravel(), np.tile(t, rows)), 1 / k)
    shape = [1 << int(k * (m - 1)).bit_length() for m in (na, nt)]
    out = np.fft.irfft2(np.fft.rfft2(one, s=shape) ** k, s=shape)
    return np.clip(out[:, :k * (na - 1) + 1, :k * (nt - 1) + 1], 0, None)


def _middle_distributions(x, unit, k):
    """x's distinct values and the probabilities of the lower and the upper
    middle value being each, over the resamples that draw any of x: from
    the samples drawn at or below each value and the total drawn.  Of units
    of one size the total is fixed: only the former varies (a 1-D grid)."""
    v, below = _below(x, unit, k)
    sizes = np.bincount(unit, minlength=k)
    same = sizes.min() == sizes.max()
    t, fixed = (np.zeros_like(sizes), k * sizes[0]) if same else (sizes, 0)
    drawn_a = np.arange(k * below.max() + 1)[:, None]
    drawn_t = fixed + np.arange(k * t.max() + 1)[None, :]
    masks = [(drawn_a >= m) & (drawn_t > 0) for m in ((drawn_t + 1) // 2, drawn_t // 2 + 1)]
    chunk = max(1, CHUNK_CELLS // masks[0].size)
    cdfs = np.empty((2, v.size))
    for start in range(0, v.size, chunk):
        p = _draw_sums(below[start:start + chunk], t)  # [value, A, T - fixed]
        n_a, n_t = p.shape[1:]
        drawn = p[:, :, drawn_t[0, :n_t] > 0].sum(axis=(1, 2))
        for j, m in enumerate(masks):
            cdfs[j, start:start + chunk] = np.tensordot(p, m[:n_a, :n_t], axes=([1, 2], [0, 1])) / drawn
    return v, _steps(cdfs[0]), _steps(cdfs[1])


def median_distribution(x, unit, k, seed=SEED):
    """(values, probabilities) of the bootstrap median of x over its k
    units; of an even total, the two middle values' half and half (off
    their mean by less than a gap between samples near the median).
    Computed, but drawn with seed for units of unequal sizes past GRID_LIMIT."""
    sizes = np.bincount(unit, minlength=k)
    if sizes.min() != sizes.max() and (k * sizes.max()) ** 2 > GRID_LIMIT:
        # A value's grid of (samples drawn at or below it, total drawn) holds
        # (k x the largest unit)^2 cells, for as many values: past the limit
        # the transforms take seconds a series (cubic), the resamples less.
        counts = np.random.default_rng(seed).multinomial(k, np.full(k, 1 / k), size=RESAMPLES).astype(np.int32)
        lo, hi = _middles(x, unit, counts)
        kept = np.isfinite(lo)
        return _distribution(np.concatenate([lo[kept], hi[kept]]), np.full(2 * kept.sum(), 0.5 / kept.sum()))
    v, p_low, p_high = _middle_distributions(x, unit, k)
    return v, (p_low + p_high) / 2


def quantiles(values, probabilities, at):
    """Quantiles of a discrete distribution, interpolated between the middles
    of the steps so that an end moves smoothly."""
    v, inverse = np.unique(values, return_inverse=True)
    p = np.bincount(inverse, weights=probabilities)
    # Atoms of rounding alone (1e-16 from the transforms, 1e-11 from sums).
    v, p = v[p > 1e-9], p[p > 1e-9]
    mid = np.cumsum(p) - p / 2
    return np.interp(at, mid, v)


def median_interval(samples, batches, seed=SEED):
    """The median of samples with its 95% interval by the batch bootstrap."""
    x = np.asarray(samples, dtype=float)
    if x.size == 0 or x.shape != np.shape(batches):
        raise ValueError("samples and their batches differ in number, or there are none")
    unit, k = _units(batches)
    nb = len(set(np.asarray(batches).tolist()))
    how = "batches" if nb > 1 else "rounds"
    med = float(np.median(x))
    if k < 2 or np.all(x == x[0]):
        return Estimate(med, med, med, how, int(x.size), nb)
    low, high = quantiles(*median_distribution(x, unit, k, seed), levels(k))
    return Estimate.around(med, low, high, how, int(x.size), nb)


def ratio_interval(samples, refs, batches, seed=SEED):
    """The median of samples[i] / refs[i]: the ratio leaves out the machine's
    speed, which moves both alike."""
    s, r = np.asarray(samples, dtype=float), np.asarray(refs, dtype=float)
    if s.shape != r.shape:
        raise ValueError("figures and their references differ in number")
    return median_interval(s / r, batches, seed)


def ratio_of_medians(a, a_batches, b, b_batches, seed=SEED):
    """median(b) / median(a) of two runs, by both independent bootstraps at
    the levels of the fewer batches."""
    xa, xb = np.asarray(a, dtype=float), np.asarray(b, dtype=float)
    ratio = float(np.median(xb)) / float(np.median(xa))
    ua, ka = _units(a_batches)
    ub, kb = _units(b_batches)
    va, pa = median_distribution(xa, ua, ka, seed)
    vb, pb = median_distribution(xb, ub, kb, seed)
    # Atoms too small to move an end go: thousands of pairs, not millions.
    va, pa = va[pa > 1e-7], pa[pa > 1e-7]
    vb, pb = vb[pb > 1e-7], pb[pb > 1e-7]
    low, high = quantiles((vb[None, :] / va[:, None]).ravel(), (pa[:, None] * pb[None, :]).ravel(),
                          levels(min(ka, kb)))
    return Estimate.around(ratio, low, high, "batches", xa.size + xb.size, len(set(a_batches)) + len(set(b_batches)))


# --- stability --------------------------------------------------------------

# Unstable: a spread within batches above this, at the 0.1% it is printed
# to; differences between batches are the bootstrap's to absorb.
CV_LIMIT = 0.10
# Two modes: groups of MODE_MIN samples and MODE_SHARE, MODES_APART apart,
# a gap GAP_OVER_SPREAD times the wider interquartile range (of logarithms),
# each in MODE_BATCHES batches: one slow batch is a spell, not a mode.
MODE_MIN = 3
MODE_SHARE = 0.10
MODES_APART = 0.10
GAP_OVER_SPREAD = 2.0
MODE_BATCHES = 3


@dataclass
class Mode:
    """One of two modes: its median and share, with intervals, and count."""

    value: Estimate
    share: Estimate
    count: int


@dataclass
class Stability:
    cv: float  # robust coefficient of variation within batches (within each mode, where two)
    modes: Optional[list]  # [low Mode, high Mode] where two modes recur across batches, else None
    reason: str  # why the series is unstable; empty when stable

    @property
    def stable(self):
        return not self.reason


def stability(samples, batches, seed=SEED):
    """Unstable where the spread within batches (or modes) is above CV_LIMIT."""
    x = np.asarray(samples, dtype=float)
    b = np.asarray(batches)
    found = modes(x, b, seed)
    if found:
        cut = _edge(x, b)
        cv = max(spread_within(x[x < cut], b[x < cut]), spread_within(x[x >= cut], b[x >= cut]))
    else:
        cv = spread_within(x, b)
    unsteady = round(cv, 3) > CV_LIMIT
    return Stability(cv, found, f"coefficient of variation {cv:.1%} > {CV_LIMIT:.0%}" if unsteady else "")


def spread_within(samples, batches):
    """The robust relative spread (1.4826 MAD, r/(r-1) corrected) about each
    batch's median; of all samples where no batch has two."""
    x, b = np.asarray(samples, dtype=float), np.asarray(batches)
    dev = []
    for k in np.unique(b):
        g = x[b == k]
        m = np.median(g)
        if g.size > 1 and m > 0:
            dev.append(np.abs(g / m - 1) * math.sqrt(g.size / (g.size - 1)))
    if dev:
        return float(1.4826 * np.median(np.concatenate(dev)))
    med = float(np.median(x)) if x.size else 0.0
    return float(1.4826 * np.median(np.abs(x - med)) / med) if med > 0 else 0.0


def _split(x):
    """The index in sorted x where two modes part, or None."""
    if x.size < 2 * MODE_MIN or x[0] <= 0:
        return None
    y = np.log(x)
    least = max(MODE_MIN, int(np.ceil(MODE_SHARE * x.size)))
    best = None
    for cut in range(least, x.size - least + 1):
        low, high = y[:cut], y[cut:]
        apart = np.median(high) - np.median(low)
        spread = max(np.subtract(*np.percentile(low, [75, 25])), np.subtract(*np.percentile(high, [75, 25])))
        gap = high[0] - low[-1]
        if apart >= np.log1p(MODES_APART) and gap >= GAP_OVER_SPREAD * spread:
            if best is None or gap > best[0]:
                best = (gap, cut)
    return None if best is None else best[1]


def _edge(x, b):
    """The middle of the gap between two recurring modes, or None."""
    order = np.argsort(x, kind="stable")
    xs, bs = x[order], b[order]
    cut = _split(xs)
    if cut is None or min(len(set(bs[:cut].tolist())), len(set(bs[cut:].tolist()))) < MODE_BATCHES:
        return None
    return math.sqrt(xs[cut - 1] * xs[cut])


def modes(samples, batches, seed=SEED):
    """[low Mode, high Mode] of two recurring modes, or None."""
    x = np.asarray(samples, dtype=float)
    b = np.asarray(batches)
    edge = _edge(x, b)
    if edge is None:
        return None
    return groups(x, b, x >= edge, seed)


def groups(samples, batches, high, seed=SEED):
    """[low Mode, high Mode] of samples parted by the mask high."""
    x, b, high = np.asarray(samples, dtype=float), np.asarray(batches), np.asarray(high, dtype=bool)
    if not 0 < np.count_nonzero(high) < high.size:
        raise ValueError("a group holds no sample")
    unit, k = _units(b)
    sizes = np.bincount(unit, minlength=k)
    at = levels(k)
    out = []
    for side in (~high, high):
        value = float(np.median(x[side]))
        low_end, high_end = quantiles(*median_distribution(x[side], unit[side], k, seed), at)
        seen = len(set(b[side].tolist()))
        out.append(Mode(Estimate.around(value, low_end, high_end, "batches", int(side.sum()), seen), None,
                        int(side.sum())))
    # The two shares are one: the high group's is what the low one's leaves.
    s_low, s_high = quantiles(*share_distribution(np.bincount(unit[~high], minlength=k), sizes), at)
    low_share = Estimate.around(float((~high).mean()), s_low, s_high, "batches", int(x.size), k)
    out[0].share = low_share
    out[1].share = Estimate.around(float(high.mean()), 1 - low_share.high, 1 - low_share.low, "batches", int(x.size), k)
    return out


def share_distribution(inside, sizes):
    """The bootstrap distribution of sum(inside) / sum(sizes) over the units."""
    inside, sizes = np.asarray(inside), np.asarray(sizes)
    if sizes.min() == sizes.max():
        # The total drawn is fixed: only the count inside varies.
        p = _draw_sums(inside, np.zeros_like(sizes))[0, :, 0]
        return _distribution(np.arange(p.size) / sizes.sum(), p / p.sum())
    p = _draw_sums(inside, sizes)[0]
    a, t = np.nonzero(p[:, 1:] > 1e-12)
    w = p[a, t + 1]
    return _distribution(a / (t + 1), w / w.sum())


def states(round_trips, batches):
    """A mask of the tries in the far state (round trips of two modes), or None."""
    rt = np.asarray(round_trips, dtype=float)
    edge = _edge(rt, np.asarray(batches))
    return None if edge is None else rt >= edge


# --- verdicts ---------------------------------------------------------------

def band(low, high, bottom, top):
    """Where [low, high] lies against the band [bottom, top]: "inside", wholly "above" or "below" it, else
    the edges it crosses: "spans" both, "upper" or "lower"."""
    if low >= bottom and high <= top:
        return "inside"
    if low > top:
        return "above"
    if high < bottom:
        return "below"
    if low < bottom and high > top:
        return "spans"
    return "upper" if high > top else "lower"


def verdict(low, high, limit):
    """Of a figure that must be at most limit, by its whole interval."""
    return {"inside": HOLDS, "above": FAILS}.get(band(low, high, -math.inf, limit), UNDECIDED)


def p_above(e, limit):
    """One-sided p-value of "above limit", the interval read as a t interval
    over its units: alpha where the limit is its low end."""
    n = e.batches if e.batches > 1 else e.n
    if e.value <= e.low or n < 2:
        return 0.0 if limit < e.low else 1.0
    return float(stats.t.sf(stats.t.ppf(1 - ALPHA, n - 1) * (e.value - limit) / (e.value - e.low), n - 1))


def holm(pvalues, alpha=ALPHA):
    """Holm's step-down: whether each p-value is rejected at family-wise alpha."""
    order = sorted(range(len(pvalues)), key=lambda i: pvalues[i])
    rejected = [False] * len(pvalues)
    for rank, i in enumerate(order):
        if pvalues[i] > alpha / (len(pvalues) - rank):
            break
        rejected[i] = True
    return rejected
