"""How often the intervals of stats.median_interval cover the true median,
by simulation: few and many batches, one and several rounds a batch,
and machines that shift between batches or have slow spells.  The whole
table: `python3 -m tests.test_coverage` in bench/ (a few minutes)."""

import sys
import time
import unittest

import numpy as np

from ferrybench import stages, stats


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

# The settings the plans use: a series stops from stats.MIN_BATCHES
# batches on, and runs to at most 40 (80 with --rigorous); sweep points
# take 2 rounds a batch, wall times 2 or 3, call costs, references and
# pipe times 4, start-up 8.
CI_BATCHES, CI_ROUNDS, CI_RUNS = (stats.MIN_BATCHES, 20), (1, 2, 6), 1500
CI_MODELS = ("round noise", "shifts", "slow spells", "spells in batches")
CI_STOPPED_RUNS = 400
ALL_BATCHES, ALL_ROUNDS, ALL_RUNS = (3, 5, 6, 8, 10, 20, 40), (1, 2, 3, 6, 12), 2000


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


# The goals that series stop on: the plan's 5%, and the wall-time
# ratios' 1%; at most 40 batches, as the default plan.
GOALS, MAX_BATCHES = (0.05, 0.01), 40
TWO_STATES = "two states"
# A state's true median: the noise about it is log-normal.
STATE_TRUTH = (1.0, 3.4)


def stopped(model, rounds, runs, goal, seed=3, max_batches=MAX_BATCHES):
    """Runs under the run's own stopping rule: a batch at a time, from
    stats.MIN_BATCHES on until stages.standing (what every unit of a run
    asks) says the interval is narrow enough, or max_batches.  Each run's
    (samples, batches, far tries or None)."""
    rng = np.random.default_rng(seed)
    shape = (runs, max_batches, rounds)
    x, far = two_states(rng, shape) if model == TWO_STATES else (MODELS[model](rng, shape), None)
    b = np.repeat(np.arange(max_batches), rounds)
    out = []
    for i in range(runs):
        xi, fi = x[i].ravel(), None if far is None else far[i].ravel()
        for n in range(stats.MIN_BATCHES, max_batches + 1):
            m = n * rounds
            if stages.standing(xi[:m], b[:m], goal, far=None if fi is None else fi[:m]).met:
                break
        out.append((xi[:m], b[:m], None if fi is None else fi[:m]))
    return out


def stopped_coverage(model, rounds, runs, goal):
    """{what: (coverage, mean batches)} under the stopping rule: of the
    median ("median"), or for two states, of each state's median given
    the state of each try ("close", "far"; over the runs that saw it) and
    of the mixture's ("mixture")."""
    got = stopped(model, rounds, runs, goal)
    used = np.mean([len(set(b.tolist())) for _, b, _ in got])
    if model != TWO_STATES:
        true = truth(model, rounds)
        e = [stats.median_interval(x, b) for x, b, _ in got]
        return {"median": (np.mean([i.low <= true <= i.high for i in e]), used)}
    rng = np.random.default_rng(1)
    mix, _ = two_states(rng, (1, 4000, 100))
    out = {"mixture": (np.mean([(lambda e: e.low <= float(np.median(mix)) <= e.high)(stats.median_interval(x, b))
                                for x, b, _ in got]), used)}
    both = [stats.groups(x, b, f) for x, b, f in got if 0 < f.sum() < f.size]
    for i, name in enumerate(("close", "far")):
        out[name] = (np.mean([g[i].value.low <= STATE_TRUTH[i] <= g[i].value.high for g in both]), used)
    return out


def stopped_table(rounds, runs, models, out=None):
    """{(model, what, rounds, goal): coverage}, each row printed to out."""
    got = {}
    for model in models:
        for r in rounds:
            for goal in GOALS:
                for what, (c, used) in stopped_coverage(model, r, runs, goal).items():
                    got[model, what, r, goal] = c
                    if out:
                        print(f"| {model} | {what} | {r} | {goal:.0%} | {used:.1f} | {c:.1%} |", file=out, flush=True)
    return got


def header(batches):
    return ("| model | rounds a batch | " + " | ".join(f"{n} batches" for n in batches) + " |\n"
            + "|---|---|" + "---|" * len(batches))


class Coverage(unittest.TestCase):
    def test_intervals_cover_nominally_where_the_stopping_rule_stops(self):
        # The run's own rule (stages.standing).  At the plan's 5% most
        # series stop at 10 batches; at the wall-time ratios' 1% anywhere
        # up to the 40th, where a rule that stops as soon as the interval
        # is narrow covered 92.2% (round noise, 2 rounds a batch).  Two states: each state's median, given the probe's
        # state of each try, is what a verdict comes from.
        cells = [(m, r, 0.05) for m in CI_MODELS for r in (1, 6)] + [
            ("round noise", 2, 0.01), ("shifts", 6, 0.01), ("slow spells", 3, 0.01), (TWO_STATES, 1, 0.05)]
        got = {}
        for model, r, goal in cells:
            for what, (c, used) in stopped_coverage(model, r, CI_STOPPED_RUNS, goal).items():
                got[model, what, r, goal] = (c, used)
        shown = "| model | median of | rounds | goal | batches | coverage |\n" + "\n".join(
            f"| {m} | {w} | {r} | {g:.0%} | {u:.1f} | {c:.1%} |" for (m, w, r, g), (c, u) in got.items())
        for (model, what, r, goal), (c, _) in got.items():
            if what == "mixture":
                continue
            with self.subTest(model=model, median_of=what, rounds=r, goal=goal):
                # One round a batch errs wide by a little: the median of
                # single samples is discrete.
                low, high = 0.93, 0.975 if r == 1 else 0.97
                self.assertTrue(low <= c <= high, f"coverage {c:.1%} outside {low:.1%} to {high:.1%}\n{shown}")
        # The mixture of two states that last longer than a batch covers
        # nothing like 95%: no verdict may come from it (ProbeStates in
        # test_derive: the goal is judged on each state).
        self.assertLess(got[TWO_STATES, "mixture", 1, 0.05][0], 0.8, shown)

    def test_the_wall_time_targets_take_rounds_that_cover(self):
        # At the targets' 1% goal, slow spells cover 94.4% with 3 rounds a
        # batch and 92.0% with 6 (the whole table): no plan may take more
        # than 3 for a wall time, whose ratios the verdicts come from.
        for scale in ("quick", "default", "rigorous"):
            p = stages.plan(scale)
            with self.subTest(scale=scale):
                self.assertLessEqual(max(p.rounds[str(n)] for n in p.sizes), 3, p.rounds)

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
    """The whole tables, of the models named (all by default)."""
    t0 = time.monotonic()
    print(f"Coverage of 95% intervals under the stopping rule, {ALL_RUNS} simulated runs a cell\n")
    print("| model | median of | rounds a batch | goal | mean batches | coverage |\n|---|---|---:|---:|---:|---:|")
    stopped_table(ALL_ROUNDS, ALL_RUNS, models or [*MODELS, TWO_STATES], out=sys.stdout)
    print()
    print(f"Coverage of 95% intervals, {ALL_RUNS} simulated runs a cell\n")
    print(header(ALL_BATCHES))
    table(ALL_BATCHES, ALL_ROUNDS, ALL_RUNS, out=sys.stdout, models=[m for m in models if m in MODELS] or list(MODELS))
    print(f"\n({time.monotonic() - t0:.0f} s)")


if __name__ == "__main__":
    main(sys.argv[1:])
