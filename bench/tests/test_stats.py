import unittest

import numpy as np

from ferrybench import stats


class Intervals(unittest.TestCase):
    def test_the_median_sits_inside_its_interval_and_repeats(self):
        x = np.random.default_rng(3).normal(10.0, 1.0, 40)
        e = stats.median_interval(x)
        self.assertEqual(e.value, float(np.median(x)))
        self.assertLess(e.low, e.value)
        self.assertGreater(e.high, e.value)
        self.assertEqual(e.how, "bootstrap")
        self.assertEqual(stats.median_interval(x), e, "the same samples must give the same interval")

    def test_more_samples_give_a_narrower_interval(self):
        rng = np.random.default_rng(4)
        few = stats.median_interval(rng.normal(10.0, 1.0, 10))
        many = stats.median_interval(rng.normal(10.0, 1.0, 400))
        self.assertLess(many.high - many.low, (few.high - few.low) / 2)
        self.assertTrue(many.low < 10.0 < many.high, f"{many} misses the true median")

    def test_few_or_equal_samples_give_their_range(self):
        for samples, low, high in [([3.0, 1.0, 2.0], 1.0, 3.0), ([5.0] * 10, 5.0, 5.0), ([7.0], 7.0, 7.0)]:
            with self.subTest(samples=samples):
                e = stats.median_interval(samples)
                self.assertEqual((e.low, e.high, e.how), (low, high, "range"))

    def test_a_paired_ratio_is_the_median_of_the_rounds_ratios(self):
        # A slow spell covers rounds 4 to 7 of b and 5 to 7 of a: pooled
        # medians would give 1 / 10, the rounds' ratios are 0.5 but one.
        a = [1.0, 1.0, 1.0, 1.0, 5.0, 5.0, 5.0]
        b = [2.0, 2.0, 2.0, 10.0, 10.0, 10.0, 10.0]
        e = stats.paired_ratio(a, b)
        self.assertEqual(e.value, 0.5)
        self.assertTrue(e.low <= 0.5 <= e.high, e)
        with self.assertRaises(ValueError):
            stats.paired_ratio([1.0, 2.0], [1.0])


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
