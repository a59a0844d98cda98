"""How often the intervals of stats.median_interval cover the true median,
by simulation: few and many batches, one and several rounds a batch,
and machines that shift between batches or have slow spells.  The whole
table: `python3 -m tests.test_coverage` in bench/ (a few minutes)."""

import sys
import time
import unittest

import numpy as np

from ferrybench import stats


def spells(rng, shape):
    """A slow spell falls on 15% of batches, 30% slower, every round of it."""
    level = np.where(rng.random(shape[:-1] + (1,)) < 0.15, 1.3, 1.0)
    return level * np.exp(0.02 * rng.standard_normal(shape))


def spells_in_batches(rng, shape):
    """A spell 25% slower on a fifth of the batches, over the rounds from a
    random one on: shorter than a batch, so rounds of one batch differ."""
    *outer, r = shape
    hit = rng.random(tuple(outer) + (1,)) < 0.2
    start = rng.integers(0, r, tuple(outer) + (1,))
    slow = hit & (np.arange(r) >= start)
    return np.where(slow, 1.25, 1.0) * np.exp(0.02 * rng.standard_normal(shape))


# Each model draws samples of shape (runs, batches, rounds) around 1.
MODELS = {
    "round noise": lambda rng, shape: np.exp(0.03 * rng.standard_normal(shape)),
    "long tail": lambda rng, shape: 1 + rng.exponential(0.05, shape),
    "shifts": lambda rng, shape: (np.exp(0.05 * rng.standard_normal(shape[:-1] + (1,)))
                                  * np.exp(0.02 * rng.standard_normal(shape))),
    "slow spells": spells,
    "spells in batches": spells_in_batches,
}

# The settings the plans use: a series stops from stats.MIN_BATCHES
# batches on, and runs to at most 20 (--quick), 40 or 80 (--rigorous);
# sweep points and call costs take 1 round a batch, references 2 (4),
# wall times and start-up 2 to 6 (12).
CI_BATCHES, CI_ROUNDS, CI_RUNS = (stats.MIN_BATCHES, 20), (1, 2, 6), 1500
CI_MODELS = ("round noise", "shifts", "slow spells", "spells in batches")
ALL_BATCHES, ALL_ROUNDS, ALL_RUNS = (3, 5, 6, 8, 10, 20, 40), (1, 2, 3, 6, 12), 2000
# Inside the simulation only, fewer random resamples where the bootstrap
# takes them (10 batches or more, several rounds a batch, an even total):
# their Monte Carlo error, under 3% of the half-width, moves coverage by
# much less than the simulation's own (0.6% at 1500 runs).
SIM_RESAMPLES = 500


def truth(model, rounds):
    """The true median: that of 400,000 samples."""
    rng = np.random.default_rng(1)
    return float(np.median(MODELS[model](rng, (1, 400_000 // rounds, rounds))))


def coverage(model, batches, rounds, runs, seed=2):
    """(covered, missed below, missed above) as shares of runs."""
    rng = np.random.default_rng(seed)
    true = truth(model, rounds)
    x = MODELS[model](rng, (runs, batches, rounds)).reshape(runs, -1)
    b = np.repeat(np.arange(batches), rounds)
    saved = stats.RESAMPLES, stats.RESAMPLE_CELLS
    stats.RESAMPLES, stats.RESAMPLE_CELLS = SIM_RESAMPLES, 0
    try:
        ends = np.array([(e.low, e.high) for e in (stats.median_interval(row, b) for row in x)])
    finally:
        stats.RESAMPLES, stats.RESAMPLE_CELLS = saved
    below, above = np.mean(ends[:, 1] < true), np.mean(ends[:, 0] > true)
    return 1 - below - above, below, above


def table(batches, rounds, runs, out=None, models=MODELS):
    """{(model, batches, rounds): coverage}, each row printed to out."""
    got = {}
    for model in models:
        for r in rounds:
            cells = []
            for n in batches:
                got[model, n, r] = coverage(model, n, r, runs)[0]
                cells.append(f"{got[model, n, r]:6.1%}")
            if out:
                print(f"| {model} | {r} | " + " | ".join(cells) + " |", file=out, flush=True)
    return got


def header(batches):
    return ("| model | rounds a batch | " + " | ".join(f"{n} batches" for n in batches) + " |\n"
            + "|---|---|" + "---|" * len(batches))


class Coverage(unittest.TestCase):
    def test_intervals_cover_nominally_wherever_a_series_may_stop(self):
        got = table(CI_BATCHES, CI_ROUNDS, CI_RUNS, models=CI_MODELS)
        shown = header(CI_BATCHES) + "\n" + "\n".join(
            f"| {m} | {r} | " + " | ".join(f"{got[m, n, r]:.1%}" for n in CI_BATCHES) + " |"
            for m in CI_MODELS for r in CI_ROUNDS)
        for (model, n, r), c in got.items():
            with self.subTest(model=model, batches=n, rounds=r):
                # One round a batch at 10 batches errs wide by a little
                # (96% to 97.5% in the tables): the median of single
                # samples is discrete.
                low, high = 0.93, 0.975 if r == 1 and n < 20 else 0.97
                self.assertTrue(low <= c <= high, f"coverage {c:.1%} outside {low:.1%} to {high:.1%}\n{shown}")

    def test_too_few_batches_cannot_cover(self):
        # Three batches: no bootstrap of batches reaches past the extreme
        # ones, which miss the median a quarter of the time.  From 5 to 8
        # batches coverage still strays past 93% to 97% (one round a
        # batch: the median of a few single samples is discrete, and errs
        # wide; several: a spell the batches happen not to catch): that
        # is why a series does not stop before MIN_BATCHES.
        c = coverage("shifts", 3, 6, 400)[0]
        self.assertLess(c, 0.85, f"coverage {c:.1%} at 3 batches")
        c = coverage("round noise", 8, 1, 1000)[0]
        self.assertGreater(c, 0.97, f"coverage {c:.1%} at 8 batches of one round")
        self.assertGreater(stats.MIN_BATCHES, 8)


def main(models):
    """The whole table, of the models named (all by default)."""
    t0 = time.monotonic()
    print(f"Coverage of 95% intervals, {ALL_RUNS} simulated runs a cell\n")
    print(header(ALL_BATCHES))
    table(ALL_BATCHES, ALL_ROUNDS, ALL_RUNS, out=sys.stdout, models=models or list(MODELS))
    print(f"\n({time.monotonic() - t0:.0f} s)")


if __name__ == "__main__":
    main(sys.argv[1:])
