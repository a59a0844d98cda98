"""How often the intervals of stats.median_interval cover the true median,
by simulation, on the plans' own batches and rounds a batch (every scale
of plans.plan), and on machines that shift between batches or have slow
spells.  The whole table, the probe's two states too: `python3 -m
tests.test_coverage` in bench/ (a few minutes)."""

import sys
import time
import unittest

import numpy as np

from ferrybench import plans
from ferrybench.derive import stats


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


def two_states(rng, shape):
    """The pipe's two states: close (1) and far (3.4 times slower), the
    machine switching between them over seconds, that is, every 20 rounds
    or so (a round lasts a fraction of a second), 40% of the time far.
    Returns the samples and which were far, as the probe would see it."""
    runs, batches, rounds = shape
    flips = rng.random((runs, batches * rounds))
    far = np.empty(flips.shape, dtype=bool)
    state = rng.random(runs) < 0.4
    for i in range(flips.shape[1]):
        state = np.where(state, flips[:, i] >= 0.06, flips[:, i] < 0.04)
        far[:, i] = state
    x = np.where(far, 3.4, 1.0) * np.exp(0.03 * rng.standard_normal(far.shape))
    return x.reshape(shape), far.reshape(shape)


# Each model draws samples of shape (runs, batches, rounds) around 1.
MODELS = {
    "round noise": lambda rng, shape: np.exp(0.03 * rng.standard_normal(shape)),
    "long tail": lambda rng, shape: 1 + rng.exponential(0.05, shape),
    "shifts": lambda rng, shape: (np.exp(0.05 * rng.standard_normal(shape[:-1] + (1,)))
                                  * np.exp(0.02 * rng.standard_normal(shape))),
    "slow spells": spells,
    "spells in batches": spells_in_batches,
}

CI_MODELS = ("round noise", "shifts", "slow spells", "spells in batches")
# Runs a cell: at 2,000 a cell that covers 95% is four standard errors
# above 93%, so that a pass does not hang on the draw.
CI_RUNS = 2000
ALL_BATCHES, ALL_ROUNDS, ALL_RUNS = (3, 5, 6, 8, 10, 20, 40), (1, 2, 3, 4, 6, 8, 12), 2000


def plan_cells():
    """(batches, rounds a batch) of every series of every scale's plan."""
    cells = set()
    for scale in plans.SCALES:
        p = plans.plan(scale)
        cells |= {(p.batches, r) for r in p.rounds.values()}
    return sorted(cells)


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
    ends = np.array([(e.low, e.high) for e in (stats.median_interval(row, b) for row in x)])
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


TWO_STATES = "two states"
# A state's true median: the noise about it is log-normal.
STATE_TRUTH = (1.0, 3.4)


def state_coverage(batches, rounds, runs, seed=3):
    """{what: coverage} of each state's median given the probe's state of
    each try ("close", "far"; over the runs that saw both) and of the
    mixture's median ("mixture")."""
    rng = np.random.default_rng(seed)
    x, far = two_states(rng, (runs, batches, rounds))
    b = np.repeat(np.arange(batches), rounds)
    mix, _ = two_states(np.random.default_rng(1), (1, 4000, 100))
    true = float(np.median(mix))
    out = {"mixture": np.mean([(lambda e: e.low <= true <= e.high)(stats.median_interval(xi.ravel(), b))
                               for xi in x])}
    both = [stats.groups(xi.ravel(), b, fi.ravel()) for xi, fi in zip(x, far) if 0 < fi.sum() < fi.size]
    for i, name in enumerate(("close", "far")):
        out[name] = np.mean([g[i].value.low <= STATE_TRUTH[i] <= g[i].value.high for g in both])
    return out


def header(batches):
    return ("| model | rounds a batch | " + " | ".join(f"{n} batches" for n in batches) + " |\n"
            + "|---|---|" + "---|" * len(batches))


class Coverage(unittest.TestCase):
    def test_intervals_cover_nominally_on_every_plans_batches_and_rounds(self):
        cells = plan_cells()
        self.assertIn((stats.MIN_BATCHES, 2), cells)
        got = {(m, n, r): coverage(m, n, r, CI_RUNS)[0] for m in CI_MODELS for n, r in cells}
        shown = "| model | batches | rounds | coverage |\n" + "\n".join(
            f"| {m} | {n} | {r} | {c:.1%} |" for (m, n, r), c in got.items())
        for (model, n, r), c in got.items():
            with self.subTest(model=model, batches=n, rounds=r):
                self.assertTrue(0.93 <= c <= 0.975, f"coverage {c:.1%} outside 93% to 97.5%\n{shown}")

    def test_a_mixture_of_two_states_covers_nothing_like_95_percent(self):
        # Two states that last longer than a batch: the mixture's median
        # moves with the share of far tries that the run happened to see,
        # so no verdict may come from it (ProbeStates in test_derive: each
        # state is given on its own).
        c = state_coverage(stats.MIN_BATCHES, 4, 400)["mixture"]
        self.assertLess(c, 0.8, f"the mixture covers {c:.1%}")

    def test_too_few_batches_cannot_cover(self):
        # Three batches: no bootstrap of batches reaches past the extreme
        # ones, which miss the median a quarter of the time.  From 5 to 8
        # batches coverage still strays past 93% to 97% (one round a
        # batch: the median of a few single samples is discrete, and errs
        # wide; several: a spell the batches happen not to catch): that
        # is why no plan gives a series fewer than MIN_BATCHES.
        c = coverage("shifts", 3, 6, 400)[0]
        self.assertLess(c, 0.85, f"coverage {c:.1%} at 3 batches")
        c = coverage("round noise", 8, 1, 1000)[0]
        self.assertGreater(c, 0.97, f"coverage {c:.1%} at 8 batches of one round")
        self.assertGreater(stats.MIN_BATCHES, 8)


def main(models):
    """The whole tables, of the models named (all by default)."""
    t0 = time.monotonic()
    print(f"Coverage of 95% intervals, {ALL_RUNS} simulated runs a cell\n")
    print(header(ALL_BATCHES))
    table(ALL_BATCHES, ALL_ROUNDS, ALL_RUNS, out=sys.stdout, models=[m for m in models if m in MODELS] or list(MODELS))
    if not models or TWO_STATES in models:
        print(f"\nTwo states, each state's median given the probe, {ALL_RUNS // 4} runs a cell\n")
        print("| batches | rounds | close | far | mixture |\n|---:|---:|---:|---:|---:|")
        for n, r in plan_cells():
            c = state_coverage(n, r, ALL_RUNS // 4)
            print(f"| {n} | {r} | {c['close']:.1%} | {c['far']:.1%} | {c['mixture']:.1%} |", flush=True)
    print(f"\n({time.monotonic() - t0:.0f} s)")


if __name__ == "__main__":
    main(sys.argv[1:])
