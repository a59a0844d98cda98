"""Medians with 95% bootstrap intervals, verdicts in three, and the fit of
the cost of one call.  numpy and scipy do the statistics."""

import math
from dataclasses import dataclass

import numpy as np
from scipy import optimize, stats

CONFIDENCE = 0.95
# With fewer samples than this, an interval means little: give the range.
MIN_FOR_BOOTSTRAP = 6
# The resampling is seeded, so the same samples give the same interval,
# in the run and again from its saved results.
SEED = 12
RESAMPLES = 4000

HOLDS, FAILS, UNDECIDED = "holds", "fails", "undecided"


@dataclass
class Estimate:
    """A figure with its interval: value is the median (or the count), low
    and high the 95% bootstrap interval, or the min-max where the samples
    are too few or all equal (how says which)."""

    value: float
    low: float
    high: float
    how: str
    n: int

    def scaled(self, factor):
        return Estimate(self.value * factor, self.low * factor, self.high * factor, self.how, self.n)

    def less(self, offset):
        return Estimate(self.value - offset, self.low - offset, self.high - offset, self.how, self.n)


def exact(value):
    """A count that does not vary from run to run (callgrind's, strace's)."""
    return Estimate(float(value), float(value), float(value), "exact", 1)


def median_interval(samples):
    x = np.asarray(samples, dtype=float)
    if x.size == 0:
        raise ValueError("no samples")
    med = float(np.median(x))
    if x.size < MIN_FOR_BOOTSTRAP or np.all(x == x[0]):
        return Estimate(med, float(x.min()), float(x.max()), "range", int(x.size))
    res = stats.bootstrap((x,), np.median, confidence_level=CONFIDENCE, method="percentile",
                          n_resamples=RESAMPLES, random_state=np.random.default_rng(SEED))
    ci = res.confidence_interval
    return Estimate(med, float(ci.low), float(ci.high), "bootstrap", int(x.size))


def paired_ratio(a, b):
    """The median of the per-round ratios a[i] / b[i], with its interval."""
    a, b = np.asarray(a, dtype=float), np.asarray(b, dtype=float)
    if a.shape != b.shape:
        raise ValueError("paired samples differ in number")
    return median_interval(a / b)


def range_of(samples):
    """The min-max of samples that barely vary (memory pages)."""
    x = np.asarray(samples, dtype=float)
    return Estimate(float(np.median(x)), float(x.min()), float(x.max()), "range", int(x.size))


def verdict(low, high, limit):
    """For a figure that must be at most limit: holds when the whole
    interval is at or below it, fails when the whole interval is above it,
    and undecided when the interval straddles it."""
    if high <= limit:
        return HOLDS
    if low > limit:
        return FAILS
    return UNDECIDED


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
        k = self.fixed.value / self.per_byte.value
        return k if self.covers(k) else None


def fit_line(sizes, tries):
    """sizes: [K]; tries: [[ns per call of each try at K]] in the same order.
    The fit over the widest run of consecutive sizes where the line holds
    (the lowest such run when two are as wide), or None where no run of
    MIN_POINTS sizes does."""
    medians = [float(np.median(t)) for t in tries]
    best = None
    for width in range(len(sizes), MIN_POINTS - 1, -1):
        for start in range(0, len(sizes) - width + 1):
            fit = _fit_range(sizes[start:start + width], tries[start:start + width],
                             medians[start:start + width])
            if fit is not None and fit.worst <= HOLDS_WITHIN:
                best = fit
                break
        if best is not None:
            break
    return best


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
    fixed = Estimate(float(params[0]), float(params[0] - half[0]), float(params[0] + half[0]), "fit", x.size)
    per_byte = Estimate(float(params[1]), float(params[1] - half[1]), float(params[1] + half[1]), "fit", x.size)
    fitted = params[0] + params[1] * np.asarray(sizes, dtype=float)
    worst = float(np.max(np.abs(fitted / np.asarray(medians) - 1)))
    return Fit(fixed, per_byte, int(sizes[0]), int(sizes[-1]), worst)


def relative_miss(fit, size, median):
    return fit(size) / median - 1


def finite(x):
    return x is not None and math.isfinite(x)
