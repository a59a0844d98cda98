import unittest

import numpy as np

from ferrybench import stats


def run_with_spells(rng, batches=5, rounds=6, between=0.10, within=0.01):
    """Samples of one run: each batch at its own level (a slow or fast spell
    of the machine), rounds around it."""
    level = rng.normal(1.0, between, batches)
    x = np.concatenate([lv * rng.normal(1.0, within, rounds) for lv in level])
    return list(x), [b for b in range(batches) for _ in range(rounds)]


class Intervals(unittest.TestCase):
    def test_the_median_sits_inside_its_interval_and_repeats(self):
        x = list(np.random.default_rng(3).normal(10.0, 1.0, 40))
        b = [i // 8 for i in range(40)]
        e = stats.median_interval(x, b)
        self.assertEqual(e.value, float(np.median(x)))
        self.assertTrue(e.low < e.value < e.high, e)
        self.assertEqual((e.how, e.n, e.batches), ("batches", 40, 5))
        self.assertEqual(stats.median_interval(x, b), e, "the same samples must give the same interval")

    def test_intervals_cover_a_second_run_when_batches_differ(self):
        # Two runs of one machine whose level moves from batch to batch:
        # an interval from the rounds alone would often miss the other run;
        # the batch bootstrap's must not.  12 batches, so that the widening
        # for few batches is small and cannot stand in for it.
        rng = np.random.default_rng(7)
        pairs = 20
        disjoint = 0
        for _ in range(pairs):
            a = stats.median_interval(*run_with_spells(rng, batches=12))
            b = stats.median_interval(*run_with_spells(rng, batches=12))
            disjoint += a.high < b.low or b.high < a.low
        self.assertLessEqual(disjoint, 2, f"{disjoint} of {pairs} pairs of runs have disjoint intervals")

    def test_few_batches_still_cover_the_true_median(self):
        # MIN_BATCHES batches of 3 samples each: a plain percentile
        # interval covers the true median too seldom; the expanded one
        # must hold near 95%.
        rng = np.random.default_rng(8)
        runs = 200
        covered = 0
        for _ in range(runs):
            x, b = run_with_spells(rng, batches=stats.MIN_BATCHES, rounds=3, between=0.05)
            e = stats.median_interval(x, b)
            covered += e.low <= 1.0 <= e.high
        self.assertGreaterEqual(covered / runs, 0.92)

    def test_one_batch_is_resampled_by_rounds(self):
        x = list(np.random.default_rng(4).normal(10.0, 1.0, 30))
        e = stats.median_interval(x, [1] * 30)
        self.assertEqual(e.how, "rounds")
        self.assertTrue(e.low < 10.0 < e.high, e)

    def test_a_ratio_of_two_runs_has_an_interval_around_it(self):
        rng = np.random.default_rng(5)
        a, ab = run_with_spells(rng, between=0.01)
        b = list(np.asarray(a) * 1.5)
        e = stats.ratio_of_medians(a, ab, b, ab)
        self.assertAlmostEqual(e.value, 1.5)
        self.assertTrue(1.4 < e.low <= 1.5 <= e.high < 1.6, e)


class Stability(unittest.TestCase):
    def test_two_modes_forty_percent_apart_are_flagged(self):
        rng = np.random.default_rng(11)
        fast = rng.normal(1.0, 0.02, 14)
        slow = rng.normal(1.4, 0.03, 10)
        x = rng.permutation(np.concatenate([fast, slow]))
        s = stats.stability(x, [i // 4 for i in range(24)])
        self.assertTrue(s.stable, s.reason)
        self.assertIsNotNone(s.modes)
        (lo, nlo), (hi, nhi) = s.modes
        self.assertEqual((nlo, nhi), (14, 10))
        self.assertAlmostEqual(hi / lo, 1.4, delta=0.05)

    def test_noise_around_one_value_is_stable(self):
        rng = np.random.default_rng(12)
        cases = [("normal, 3%", rng.normal(1.0, 0.03, 40)),
                 ("uniform, 5%", rng.uniform(0.95, 1.05, 12)),
                 ("one slow outlier in 30", np.append(rng.normal(1.0, 0.02, 29), 3.0)),
                 ("a long tail", 1.0 + rng.exponential(0.03, 40))]
        for what, x in cases:
            with self.subTest(what):
                s = stats.stability(x)
                self.assertTrue(s.stable, s.reason)

    def test_a_wide_series_is_unstable_by_its_spread(self):
        s = stats.stability(np.random.default_rng(13).normal(1.0, 0.25, 40))
        self.assertFalse(s.stable)
        self.assertIn("coefficient of variation", s.reason)


class Verdicts(unittest.TestCase):
    def test_a_verdict_follows_the_whole_interval(self):
        cases = [
            (0.90, 0.99, 1.0, stats.HOLDS),
            (0.90, 1.00, 1.0, stats.HOLDS),
            (1.01, 1.20, 1.0, stats.FAILS),
            (0.90, 1.10, 1.0, stats.UNDECIDED),
            (1.00, 1.10, 1.0, stats.UNDECIDED),
        ]
        for low, high, limit, want in cases:
            with self.subTest(low=low, high=high, limit=limit):
                self.assertEqual(stats.verdict(low, high, limit), want)

    def test_holm_steps_down_from_the_smallest_p(self):
        cases = [
            # p-values, rejected at a family-wise 2.5%
            ([0.001, 0.02, 0.5], [True, False, False]),
            ([0.02, 0.001, 0.01], [True, True, True]),
            ([0.01, 0.01, 0.01, 0.01, 0.01], [False] * 5),  # each alone would fail
            ([0.004, 0.2, 0.3, 0.4, 0.5], [True, False, False, False, False]),
            ([0.02], [True]),
        ]
        for p, want in cases:
            with self.subTest(p=p):
                self.assertEqual(stats.holm(p), want)

    def test_p_above_a_limit_agrees_with_the_interval(self):
        rng = np.random.default_rng(9)
        for batches in (3, 8, 30):
            x, b = run_with_spells(rng, batches=batches, rounds=4, between=0.03)
            e = stats.median_interval(x, b)
            with self.subTest(batches=batches):
                # Just below the lower end: significant; just above: not.
                self.assertLess(stats.p_above(e, e.low * 0.999), stats.ALPHA)
                self.assertGreater(stats.p_above(e, e.low * 1.001), stats.ALPHA)
                self.assertGreater(stats.p_above(e, e.value), 0.4)


def tries_for(sizes, cost, spread=0.02, n=6, seed=5):
    rng = np.random.default_rng(seed)
    return [[float(cost(k) * rng.uniform(1 - spread, 1 + spread)) for _ in range(n)] for k in sizes]


SIZES = [1 << i for i in range(17)]


class Fits(unittest.TestCase):
    def test_a_line_is_found_again_with_intervals_around_it(self):
        fit = stats.fit_line(SIZES, tries_for(SIZES, lambda k: 800 + 0.05 * k))
        self.assertEqual((fit.low_size, fit.high_size), (1, 65536))
        self.assertTrue(fit.fixed.low < 800 < fit.fixed.high, fit.fixed)
        self.assertTrue(fit.per_byte.low < 0.05 < fit.per_byte.high, fit.per_byte)
        self.assertAlmostEqual(fit.break_even(), 800 / 0.05, delta=800 / 0.05 * 0.05)

    def test_the_fit_keeps_to_the_sizes_where_the_line_holds(self):
        # Like a pipe: linear up to 2 KiB, then three times dearer.
        def cost(k):
            return 700 + 0.15 * k if k <= 2048 else 3 * (700 + 0.15 * k)

        fit = stats.fit_line(SIZES, tries_for(SIZES, cost))
        self.assertEqual((fit.low_size, fit.high_size), (1, 2048))
        self.assertLessEqual(fit.worst, stats.HOLDS_WITHIN)
        # 700 / 0.15 is about 4.7 KiB, outside the fitted range: no break-even.
        self.assertIsNone(fit.break_even())

    def test_no_cost_per_byte_gives_no_break_even(self):
        fit = stats.fit_line(SIZES, tries_for(SIZES, lambda k: 500.0))
        self.assertLessEqual(fit.per_byte.low, 0)
        self.assertIsNone(fit.break_even())

    def test_no_line_gives_no_fit(self):
        zigzag = [[100.0 * (1 + 3 * (i % 2))] * 3 for i in range(len(SIZES))]
        self.assertIsNone(stats.fit_line(SIZES, zigzag))


if __name__ == "__main__":
    unittest.main()
