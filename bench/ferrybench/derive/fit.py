"""The cost of one call fitted as a fixed part and a part per byte."""

from dataclasses import dataclass

import numpy as np
from scipy import optimize, stats

from .stats import CONFIDENCE, Estimate

# A size whose median the fit misses by more is outside the model.
HOLDS_WITHIN = 0.10
# A model (the calls at their fitted costs) that misses a measured figure by more than this does not hold there.
MODEL_WITHIN = 0.10
# A fit over fewer sizes than this says nothing about a line.
MIN_POINTS = 4


@dataclass
class Fit:
    """ns per call = fixed + per_byte x size, by least squares on relative
    errors: over two decades, plain errors let the largest sizes decide."""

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
        """Where the two parts are equal, if inside and the cost per byte > 0."""
        if self.per_byte.low <= 0:
            return None
        k = self.line_break_even
        return k if self.covers(k) else None

    @property
    def line_break_even(self):
        """Where the line's two parts are equal, inside its range or not."""
        return self.fixed.value / self.per_byte.value if self.per_byte.value else float("inf")


def fit_line(sizes, tries):
    """The fit over the widest (then lowest) run of sizes where it holds."""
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
