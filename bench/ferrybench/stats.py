"""The statistics, with numpy and scipy:

- medians with 95% intervals from a two-stage bootstrap: batches drawn
  with replacement, then rounds with replacement within each drawn batch,
  so that an interval includes the spread between batches (a machine's
  slow or fast spell lasts longer than one round), the percentile
  interval widened for the few batches as a t interval would be;
- a stability check of a series: its robust coefficient of variation and
  a test for two modes;
- verdicts, one-sided p-values and Holm's correction across sizes;
- the fit of the cost of one call."""

from dataclasses import dataclass
from typing import Optional

import numpy as np
from scipy import optimize, stats

CONFIDENCE = 0.95
ALPHA = (1 - CONFIDENCE) / 2  # each side of a 95% interval
# The resampling is seeded, so the same samples give the same interval,
# in the run and again from its saved results.
SEED = 12
RESAMPLES = 4000

HOLDS, FAILS, UNDECIDED, UNSTABLE = "holds", "fails", "undecided", "unstable"


@dataclass
class Estimate:
    """A figure with its interval: value is the median (or the count), low
    and high its 95% interval (how says of what kind), n the samples and
    batches the batches they came in."""

    value: float
    low: float
    high: float
    how: str  # "batches", "rounds" (one batch only), "exact" or "fit"
    n: int
    batches: int

    def scaled(self, factor):
        return Estimate(self.value * factor, self.low * factor, self.high * factor, self.how, self.n, self.batches)

    def less(self, offset):
        return Estimate(self.value - offset, self.low - offset, self.high - offset, self.how, self.n, self.batches)

    @property
    def rounds(self):
        """Rounds (or tries) a batch."""
        return self.n // max(1, self.batches)

    @property
    def half_width(self):
        """Half the interval, over the value."""
        return (self.high - self.low) / 2 / abs(self.value) if self.value else float("inf")


def exact(value):
    """A count that does not vary from run to run (callgrind's, strace's)."""
    return Estimate(float(value), float(value), float(value), "exact", 1, 1)


def draws(samples, batches, resamples=RESAMPLES, seed=SEED):
    """RESAMPLES bootstrap medians: each draws len(batches) batches
    with replacement and, within each drawn batch, its rounds with
    replacement.  With one batch only, rounds are drawn as one batch."""
    x = np.asarray(samples, dtype=float)
    b = np.asarray(batches)
    if x.size == 0 or x.shape != b.shape:
        raise ValueError("samples and their batches differ in number, or there are none")
    rng = np.random.default_rng(seed)
    groups = [x[b == k] for k in np.unique(b)]
    width = max(len(g) for g in groups)
    # Each group resampled within itself, padded with NaN to one width.
    inner = np.full((len(groups), resamples, width), np.nan)
    for i, g in enumerate(groups):
        inner[i, :, :len(g)] = g[rng.integers(0, len(g), size=(resamples, len(g)))]
    pick = rng.integers(0, len(groups), size=(resamples, len(groups)))
    drawn = inner[pick, np.arange(resamples)[:, None], :].reshape(resamples, -1)
    if all(len(g) == width for g in groups):
        return np.median(drawn, axis=1)
    return np.nanmedian(drawn, axis=1)


def expansion(n, alpha=ALPHA):
    """How much wider than the percentile interval an interval from n
    independent units (batches) must be.  A percentile interval from few
    units is too narrow: it leaves out the factor n/(n-1) of the variance,
    and takes the normal quantile where Student's t applies.  Widened by
    sqrt(n/(n-1)) t(1-alpha, n-1) / z(1-alpha) about the median, it is the
    t interval's width (as in Hesterberg's expanded percentile interval)."""
    if n < 2:
        return 1.0
    return float(np.sqrt(n / (n - 1)) * stats.t.ppf(1 - alpha, n - 1) / stats.norm.ppf(1 - alpha))


def interval(values, n, centre):
    """The percentile interval of bootstrap values drawn from n units,
    widened about centre by expansion(n)."""
    low, high = np.percentile(values, [100 * ALPHA, 100 * (1 - ALPHA)])
    k = expansion(n)
    return float(centre - k * (centre - low)), float(centre + k * (high - centre))


def units(e):
    """The independent units behind an estimate: its batches, or its rounds
    where there is one batch."""
    return e.batches if e.batches > 1 else e.n


def median_interval(samples, batches):
    """The median of samples with its batch-bootstrap interval."""
    x = np.asarray(samples, dtype=float)
    med = float(np.median(x))
    nb = len(set(batches))
    if np.all(x == x[0]):
        return Estimate(med, med, med, "batches" if nb > 1 else "rounds", int(x.size), nb)
    low, high = interval(draws(x, batches), nb if nb > 1 else x.size, med)
    return Estimate(med, low, high, "batches" if nb > 1 else "rounds", int(x.size), nb)


def ratio_of_medians(a, a_batches, b, b_batches):
    """median(b) / median(a) of two independent sets of samples (two runs),
    with an interval from both runs' bootstraps, drawn independently."""
    ratio = float(np.median(b)) / float(np.median(a))
    da = draws(a, a_batches, seed=SEED)
    db = draws(b, b_batches, seed=SEED + 1)
    low, high = interval(db / da, min(len(set(a_batches)), len(set(b_batches))), ratio)
    return Estimate(ratio, low, high, "batches", len(a) + len(b), len(set(a_batches)) + len(set(b_batches)))


# --- stability --------------------------------------------------------------

# A series is unstable when its robust coefficient of variation (1.4826
# times the median absolute deviation, over the median: the standard
# deviation for normal samples, unmoved by a few outliers) is above
# CV_LIMIT, or when it has two modes.
CV_LIMIT = 0.10
# Two modes: some split of the sorted samples into a low and a high group,
# each of at least MODE_MIN samples and MODE_SHARE of them, whose medians
# are at least MODES_APART apart, with a gap between the groups at least
# GAP_OVER_SPREAD times the wider group's interquartile range (all in
# logarithms).  Noise around one value leaves no such gap; a machine that
# runs in a fast and a slow mode does.
MODE_MIN = 3
MODE_SHARE = 0.10
MODES_APART = 0.10
GAP_OVER_SPREAD = 2.0


@dataclass
class Stability:
    cv: float  # robust coefficient of variation
    modes: Optional[list]  # [[median, count] of the low mode, of the high mode], or None
    reason: str  # empty when stable

    @property
    def stable(self):
        return not self.reason


def stability(samples):
    x = np.sort(np.asarray(samples, dtype=float))
    med = float(np.median(x))
    cv = float(1.4826 * np.median(np.abs(x - med)) / med) if med > 0 else 0.0
    modes = two_modes(x)
    reasons = []
    if cv > CV_LIMIT:
        reasons.append(f"coefficient of variation {cv:.0%} > {CV_LIMIT:.0%}")
    if modes:
        (lo, nlo), (hi, nhi) = modes
        reasons.append(f"two modes {hi / lo - 1:.0%} apart ({nlo} samples near {lo:.3g}, {nhi} near {hi:.3g})")
    return Stability(cv, modes, "; ".join(reasons))


def two_modes(samples):
    """[[low median, count], [high median, count]] where the samples fall
    into two modes, else None."""
    x = np.sort(np.asarray(samples, dtype=float))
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
    if best is None:
        return None
    cut = best[1]
    return [[float(np.median(x[:cut])), cut], [float(np.median(x[cut:])), int(x.size - cut)]]


# --- verdicts ---------------------------------------------------------------

def verdict(low, high, limit):
    """For a figure that must be at most limit: holds when the whole
    interval is at or below it, fails when the whole interval is above it,
    and undecided when the interval straddles it."""
    if high <= limit:
        return HOLDS
    if low > limit:
        return FAILS
    return UNDECIDED


def p_above(e, limit):
    """One-sided p-value of "the figure is above limit", read from the
    estimate's interval as a t interval over units(e): p is alpha exactly
    when the limit sits at the interval's lower end, smaller below it."""
    n = units(e)
    if e.value <= e.low or n < 2:
        return 0.0 if limit < e.low else 1.0
    return float(stats.t.sf(stats.t.ppf(1 - ALPHA, n - 1) * (e.value - limit) / (e.value - e.low), n - 1))


def holm(pvalues, alpha=ALPHA):
    """Holm's step-down correction: for each p-value, whether it is
    rejected with the family-wise error rate kept at alpha."""
    order = sorted(range(len(pvalues)), key=lambda i: pvalues[i])
    rejected = [False] * len(pvalues)
    for rank, i in enumerate(order):
        if pvalues[i] > alpha / (len(pvalues) - rank):
            break
        rejected[i] = True
    return rejected


# --- the cost of one call ---------------------------------------------------

# A size where the fit misses the median by more than this is outside the
# model.
HOLDS_WITHIN = 0.10
# A fit over fewer sizes than this says nothing about a line.
MIN_POINTS = 4


@dataclass
class Fit:
    """time per call = fixed + per_byte x size, in ns, over the sizes from
    low_size to high_size, where every size's median is within HOLDS_WITHIN
    of the line.  Fitted by least squares on relative errors, over every
    try: the times run from under a microsecond to tens, and plain squared
    errors would let the largest sizes decide alone."""

    fixed: Estimate
    per_byte: Estimate
    low_size: int
    high_size: int
    worst: float  # the largest relative miss of a size's median inside the range

    def __call__(self, size):
        return self.fixed.value + self.per_byte.value * size

    def covers(self, size):
        return self.low_size <= size <= self.high_size

    def break_even(self):
        """The size at which the fixed part and the part per byte are
        equal, or None where the cost per byte is not clearly above 0 or
        the size falls outside the fitted range."""
        if self.per_byte.low <= 0:
            return None
        k = self.line_break_even
        return k if self.covers(k) else None

    @property
    def line_break_even(self):
        """Where the line's two parts are equal, inside its range or not."""
        return self.fixed.value / self.per_byte.value if self.per_byte.value else float("inf")


def fit_line(sizes, tries):
    """sizes: [K]; tries: [[ns per call of each try at K]] in the same order.
    The fit over the widest run of consecutive sizes where the line holds
    (the lowest such run when two are as wide), or None where no run of
    MIN_POINTS sizes does."""
    medians = [float(np.median(t)) for t in tries]
    for width in range(len(sizes), MIN_POINTS - 1, -1):
        for start in range(0, len(sizes) - width + 1):
            fit = _fit_range(sizes[start:start + width], tries[start:start + width],
                             medians[start:start + width])
            if fit is not None and fit.worst <= HOLDS_WITHIN:
                return fit
    return None


def _fit_range(sizes, tries, medians):
    x = np.concatenate([np.full(len(t), k, dtype=float) for k, t in zip(sizes, tries)])
    y = np.concatenate([np.asarray(t, dtype=float) for t in tries])
    if x.size <= 2:
        return None
    sigma = np.concatenate([np.full(len(t), m) for t, m in zip(tries, medians)])
    params, cov = optimize.curve_fit(lambda k, a, b: a + b * k, x, y, p0=(y.min(), 0.0), sigma=sigma,
                                     absolute_sigma=False)
    half = stats.t.ppf(0.5 + CONFIDENCE / 2, x.size - 2) * np.sqrt(np.diag(cov))
    if not np.all(np.isfinite(half)):
        half = np.zeros(2)
    fixed = Estimate(float(params[0]), float(params[0] - half[0]), float(params[0] + half[0]), "fit", x.size, 1)
    per_byte = Estimate(float(params[1]), float(params[1] - half[1]), float(params[1] + half[1]), "fit", x.size, 1)
    fitted = params[0] + params[1] * np.asarray(sizes, dtype=float)
    worst = float(np.max(np.abs(fitted / np.asarray(medians) - 1)))
    return Fit(fixed, per_byte, int(sizes[0]), int(sizes[-1]), worst)
