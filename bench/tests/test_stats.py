import itertools
import unittest
from unittest import mock

import numpy as np

from ferrybench.derive import fit as fits
from ferrybench.derive import stats
from ferrybench.render import text


def run_with_spells(rng, batches=5, rounds=6, between=0.10, within=0.01):
    """Samples of one run: each batch at its own level (a slow or fast spell
    of the machine), rounds around it."""
    level = rng.normal(1.0, between, batches)
    x = np.concatenate([lv * rng.normal(1.0, within, rounds) for lv in level])
    return list(x), [b for b in range(batches) for _ in range(rounds)]


def brute_force(x, unit, k):
    """The lower and the upper middle value's distributions over every
    ordered draw of k units that draws a sample: (distinct values, lower's
    probabilities, upper's)."""
    x, unit = np.asarray(x, dtype=float), np.asarray(unit)
    low, high = [], []
    for draw in itertools.product(range(k), repeat=k):
        y = np.sort(np.concatenate([x[unit == u] for u in draw]))
        if y.size:
            low.append(y[(y.size - 1) // 2])
            high.append(y[y.size // 2])
    v = np.unique(x)
    return v, *(np.searchsorted(v, m)[:, None] == np.arange(v.size) for m in (low, high))


class Intervals(unittest.TestCase):
    def test_the_median_sits_inside_its_interval_and_repeats(self):
        x = list(np.random.default_rng(3).normal(10.0, 1.0, 40))
        b = [i // 4 for i in range(40)]
        e = stats.median_interval(x, b)
        self.assertEqual(e.value, float(np.median(x)))
        self.assertTrue(e.low < e.value < e.high, e)
        self.assertEqual((e.how, e.n, e.batches, e.rounds), ("batches", 40, 10, 4))
        self.assertEqual(stats.median_interval(x, b), e, "the same samples must give the same interval")

    def test_the_bootstrap_distribution_is_that_of_every_draw(self):
        # Units of one size and of several (a group of a series, some
        # units empty), odd and even totals, one sample a unit, a tie.
        rng = np.random.default_rng(21)
        cases = [("one sample a unit, even", [1] * 6), ("one sample a unit, odd", [1] * 5),
                 ("batches of 3, odd total", [3] * 5), ("batches of 2, even total", [2] * 4),
                 ("unequal, odd total", [2, 1, 3, 1, 2]), ("unequal, even total", [1, 3, 0, 2, 2]),
                 ("unequal, one unit empty", [0, 1, 1, 2, 1, 1])]
        for what, sizes in cases:
            x = np.round(rng.lognormal(0, 0.1, sum(sizes)), 3)
            x[1] = x[0]
            unit = np.repeat(np.arange(len(sizes)), sizes)
            v, low, high = brute_force(x, unit, len(sizes))
            want = {"lower": low.mean(axis=0), "upper": high.mean(axis=0)}
            want["half and half"] = (want["lower"] + want["upper"]) / 2
            for cells in (stats.CHUNK_CELLS, 1):  # values in one chunk, and one value a chunk
                with mock.patch.object(stats, "CHUNK_CELLS", cells):
                    got_v, got_low, got_high = stats._middle_distributions(x, unit, len(sizes))
                    mix_v, mix = stats.median_distribution(x, unit, len(sizes))
                got = {"lower": got_low, "upper": got_high, "half and half": mix}
                for how in want:
                    with self.subTest(what, cells=cells, how=how):
                        np.testing.assert_array_equal(got_v, v)
                        np.testing.assert_array_equal(mix_v, v)
                        np.testing.assert_allclose(got[how], want[how], atol=1e-12)

    def test_past_the_grid_the_same_distribution_is_drawn(self):
        # Units of unequal sizes whose grid is past GRID_LIMIT: resamples,
        # within six standard errors (0.16% at 100,000) of every ordered draw.
        rng = np.random.default_rng(22)
        sizes = [5, 1, 4, 0, 3, 2]
        x = np.round(rng.lognormal(0, 0.1, sum(sizes)), 2)
        unit = np.repeat(np.arange(len(sizes)), sizes)
        v, low, high = brute_force(x, unit, len(sizes))
        want = np.cumsum((low.mean(axis=0) + high.mean(axis=0)) / 2)
        with mock.patch.object(stats, "GRID_LIMIT", 1):
            drawn = {seed: stats.median_distribution(x, unit, len(sizes), seed) for seed in (1, 2)}
        for seed, (got_v, got_p) in drawn.items():
            with self.subTest(seed=seed):
                at = np.searchsorted(v, got_v)
                np.testing.assert_allclose(np.cumsum(got_p), want[at], atol=0.01)
        self.assertFalse(np.array_equal(drawn[1][1], drawn[2][1]), "the seed draws the resamples")

    def test_rounds_inside_a_batch_are_not_resampled(self):
        # Every batch holds the same rounds: batches are alike, so the
        # median cannot move; resampling rounds as well would invent a
        # spread the run does not have.
        x = [1.0, 1.3, 0.9] * 10
        e = stats.median_interval(x, [i // 3 for i in range(30)])
        self.assertEqual((e.low, e.value, e.high), (1.0, 1.0, 1.0))

    def test_few_batches_take_hesterbergs_levels(self):
        # Phi(-sqrt(n/(n-1)) t(0.975, n-1)), from the tables of t.
        for n, low in [(3, 6.83e-8), (8, 0.00574), (20, 0.01588), (40, 0.02028)]:
            with self.subTest(batches=n):
                a, b = stats.levels(n)
                self.assertAlmostEqual(a / low, 1, delta=0.01)
                self.assertAlmostEqual(a + b, 1)
        # Three batches of one sample: the levels fall beyond every
        # resample but the extremes, so the interval runs from the least
        # to the largest.
        e = stats.median_interval([5.0, 1.0, 3.0], [1, 2, 3])
        self.assertEqual((round(e.low, 4), e.value, round(e.high, 4)), (1.0, 3.0, 5.0))

    def test_intervals_cover_a_second_run_when_batches_differ(self):
        # Two runs of one machine whose level moves from batch to batch:
        # an interval from the rounds alone would often miss the other run;
        # the batch bootstrap's must not.
        rng = np.random.default_rng(7)
        pairs = 20
        disjoint = 0
        for _ in range(pairs):
            a = stats.median_interval(*run_with_spells(rng, batches=12))
            b = stats.median_interval(*run_with_spells(rng, batches=12))
            disjoint += a.high < b.low or b.high < a.low
        self.assertLessEqual(disjoint, 2, f"{disjoint} of {pairs} pairs of runs have disjoint intervals")

    def test_one_batch_is_resampled_by_rounds(self):
        x = list(np.random.default_rng(4).normal(10.0, 1.0, 30))
        e = stats.median_interval(x, [1] * 30)
        self.assertEqual(e.how, "rounds")
        self.assertTrue(e.low < 10.0 < e.high, e)
        # So many that C(n, n/2) is past a float's range.
        x = np.random.default_rng(4).normal(10.0, 1.0, 2000)
        e = stats.median_interval(x, [1] * 2000)
        self.assertTrue(9.9 < e.low < 10.0 < e.high < 10.1, e)

    def test_another_seed_gives_the_same_interval(self):
        # Wherever the distribution is computed: few batches, one sample a
        # unit, an odd total, an even one of several rounds, batches of one
        # size past GRID_LIMIT, and units of unequal sizes (a group of a
        # series).
        rng = np.random.default_rng(17)
        cases = [("12 batches of 1", 12, 1, None), ("15 batches of 3", 15, 3, None),
                 ("one batch of 30", 1, 30, None), ("8 batches of 4", 8, 4, None),
                 ("20 batches of 2", 20, 2, None), ("40 batches of 6", 40, 6, None),
                 ("40 batches of 16", 40, 16, None), ("the slower half of 16 batches of 5", 16, 5, 0.5)]
        for what, n, r, part in cases:
            x, b = run_with_spells(rng, batches=n, rounds=r, between=0.05, within=0.03)
            x = 370 * np.asarray(x)
            if part:
                keep = x >= np.quantile(x, part)
                x, b = x[keep], np.asarray(b)[keep]
            with self.subTest(what):
                one, two = (stats.median_interval(x, b, seed=s) for s in (1, 2))
                self.assertEqual(one, two)
                self.assertTrue(one.low < one.value < one.high, one)
        a, ab = run_with_spells(rng, batches=14, rounds=4)
        self.assertEqual(stats.ratio_of_medians(a, ab, a[::-1], ab, seed=1),
                         stats.ratio_of_medians(a, ab, a[::-1], ab, seed=2))

    def test_where_resamples_are_drawn_the_seed_reaches_them(self):
        # Batches of unequal sizes (an interrupted round, a mode's group),
        # past the grid: each figure draws with the seed it is given.
        x, b = batches_of(lambda b, i: 1.4 if i < 1 + b % 3 else 1.0, batches=12)
        ways = {"median_interval": lambda seed: stats.median_interval(x[:-1], b[:-1], seed=seed),
                "ratio_of_medians": lambda seed: stats.ratio_of_medians(x, b, x[:-1], b[:-1], seed=seed),
                "stability's modes": lambda seed: stats.stability(x, b, seed=seed).modes,
                "modes": lambda seed: stats.modes(x, b, seed=seed)}
        for what, way in ways.items():
            with self.subTest(what), mock.patch.object(stats, "GRID_LIMIT", 1):
                self.assertEqual(way(1), way(1))
                self.assertNotEqual(way(1), way(2))

    def test_a_ratio_of_two_runs_has_an_interval_around_it(self):
        rng = np.random.default_rng(5)
        a, ab = run_with_spells(rng, between=0.01)
        b = list(np.asarray(a) * 1.5)
        e = stats.ratio_of_medians(a, ab, b, ab)
        self.assertAlmostEqual(e.value, 1.5)
        self.assertTrue(1.4 < e.low <= 1.5 <= e.high < 1.6, e)
        self.assertEqual(stats.ratio_of_medians(a, ab, b, ab, seed=99).value, e.value)


class Multiples(unittest.TestCase):
    def test_a_multiple_comes_from_the_ratios_of_each_round(self):
        # The machine's speed swings 30% from round to round and moves the
        # figure and its reference alike: the per-round ratio stays near 2.
        rng = np.random.default_rng(23)
        speed = rng.lognormal(0, 0.3, 60)
        refs = 100 * speed
        figures = 2 * refs * rng.lognormal(0, 0.01, 60)
        b = [i // 3 for i in range(60)]
        e = stats.ratio_interval(figures, refs, b)
        self.assertTrue(e.low <= 2.0 <= e.high, e)
        self.assertLess((e.high - e.low) / e.value, 0.02, e)
        self.assertEqual(e.value, float(np.median(figures / refs)))
        # A reference from another round carries the swing in.
        off = stats.ratio_interval(figures, np.roll(refs, 1), b)
        self.assertGreater(off.high - off.low, 5 * (e.high - e.low), (e, off))

    def test_figures_and_references_pair_one_to_one(self):
        with self.assertRaises(ValueError):
            stats.ratio_interval([1.0, 2.0], [1.0], [1, 1])


def batches_of(pattern, batches=10, rounds=6):
    """Samples by batch: pattern(b, i) is the level of round i of batch b."""
    rng = np.random.default_rng(31)
    x = [pattern(b, i) * rng.normal(1.0, 0.01) for b in range(batches) for i in range(rounds)]
    return x, [b for b in range(batches) for _ in range(rounds)]


class Stability(unittest.TestCase):
    def test_modes_count_only_when_each_recurs_in_several_batches(self):
        cases = [
            # what, level of round i of batch b, two modes
            ("one slow batch", lambda b, i: 1.4 if b == 3 else 1.0, False),
            ("two slow batches", lambda b, i: 1.4 if b in (3, 7) else 1.0, False),
            ("slow in three batches", lambda b, i: 1.4 if b in (1, 4, 8) else 1.0, True),
            ("two slow rounds in every batch", lambda b, i: 1.4 if i < 2 else 1.0, True),
            ("slow in every batch but two", lambda b, i: 1.0 if b in (2, 5) else 1.4, False),
        ]
        for what, pattern, two in cases:
            x, b = batches_of(pattern)
            with self.subTest(what):
                s = stats.stability(x, b)
                self.assertEqual(s.modes is not None, two, s.modes)
                self.assertTrue(s.stable, s.reason)

    def test_the_search_for_two_modes_tries_every_split(self):
        # n sorted samples, least = the fewest a mode may hold: the only
        # split with a gap is the first or the last one allowed, or none.
        n = 30
        least = max(stats.MODE_MIN, int(np.ceil(stats.MODE_SHARE * n)))
        for what, slow, cut in [("the first split", n - least, least), ("the last split", least, n - least),
                                ("one fewer than a mode needs", least - 1, None)]:
            x = np.sort(np.concatenate([np.linspace(1.0, 1.01, n - slow), np.linspace(1.5, 1.51, slow)]))
            with self.subTest(what):
                self.assertEqual(stats._split(x), cut)

    def test_each_mode_has_its_median_and_share_with_intervals(self):
        x, b = batches_of(lambda b, i: 1.4 if i < 2 else 1.0)
        low, high = stats.modes(x, b)
        self.assertEqual((low.count, high.count), (40, 20))
        for m, value, share in ((low, 1.0, 2 / 3), (high, 1.4, 1 / 3)):
            with self.subTest(value=value):
                self.assertTrue(m.value.low <= m.value.value <= m.value.high, m.value)
                self.assertAlmostEqual(m.value.value, value, delta=0.01)
                self.assertTrue(m.value.low < value * 1.02 and m.value.high > value * 0.98, m.value)
                self.assertAlmostEqual(m.share.value, share)
                self.assertTrue(m.share.low <= share <= m.share.high, m.share)
        self.assertAlmostEqual(low.share.value + high.share.value, 1)
        self.assertAlmostEqual(low.share.low + high.share.high, 1, msg="the shares' intervals mirror each other")
        # A mode's share that varies from batch to batch (1 to 3 of 6
        # rounds) has an interval of some width.
        x, b = batches_of(lambda b, i: 1.4 if i < 1 + b % 3 else 1.0, batches=12)
        high = stats.modes(x, b)[1]
        self.assertTrue(high.share.low < 1 / 3 < high.share.high and high.share.high - high.share.low > 0.05,
                        high.share)

    def test_noise_around_one_value_is_stable(self):
        rng = np.random.default_rng(12)
        cases = [("normal, 3%", rng.normal(1.0, 0.03, 40)),
                 ("uniform, 5%", rng.uniform(0.95, 1.05, 12)),
                 ("one slow outlier in 30", np.append(rng.normal(1.0, 0.02, 29), 3.0)),
                 ("a long tail", 1.0 + rng.exponential(0.03, 40))]
        for what, x in cases:
            with self.subTest(what):
                s = stats.stability(x, [i // 3 for i in range(len(x))])
                self.assertTrue(s.stable, s.reason)
                self.assertIsNone(s.modes)

    def test_the_spread_within_batches_decides_at_the_digit_printed(self):
        # Batches of two samples m (1 - d) and m (1 + d): each deviates by
        # d sqrt(2) once scaled, so the coefficient is 1.4826 d sqrt(2),
        # whatever the batches' levels.
        def series(cv):
            d = cv / 1.4826 / np.sqrt(2)
            levels = [1.0, 1.5, 0.7, 2.0, 1.2]
            return [m * (1 + s * d) for m in levels for s in (-1, 1)], [b for b in range(5) for _ in range(2)]

        cases = [(0.0990, True, ""), (0.1004, True, ""), (0.1006, False, "coefficient of variation 10.1% > 10%"),
                 (0.25, False, "coefficient of variation 25.0% > 10%")]
        for cv, stable, reason in cases:
            with self.subTest(cv=cv):
                s = stats.stability(*series(cv))
                self.assertAlmostEqual(s.cv, cv, places=6)
                self.assertEqual((s.stable, s.reason), (stable, reason))

    def test_one_round_a_batch_judges_the_samples_spread(self):
        rng = np.random.default_rng(13)
        wide = rng.normal(1.0, 0.25, 40)
        s = stats.stability(wide, list(range(40)))
        self.assertFalse(s.stable)
        self.assertIn("coefficient of variation", s.reason)
        # Batches at levels 30% apart, tight within: the bootstrap absorbs it.
        x, b = batches_of(lambda b, i: 1.0 + 0.3 * (b % 2), rounds=3)
        self.assertTrue(stats.stability(x, b).stable)


class Digits(unittest.TestCase):
    def test_ends_round_outward_and_the_value_to_nearest(self):
        cases = [
            # value, low, high, printed
            (731, 725, 800, ("730", "720", "800")),
            (370, 361.5, 380.2, ("370", "361", "381")),  # to nearest: [362, 380], narrower than computed
            (0.9365, 0.9312, 0.97, ("0.94", "0.93", "0.97")),
            (0.95, 0.93, 0.97, ("0.95", "0.93", "0.97")),  # ends on the digit stay
            (12345.6, 12001, 12702, ("12,300", "12,000", "12,800")),
            (-5.2, -6.15, -4.33, ("-5.2", "-6.2", "-4.3")),
            (0.00123, 0.00119, 0.00131, ("0.00123", "0.00119", "0.00131")),
            # A value prints equal to an end only when it is: one more digit.
            (723, 721, 800, ("723", "721", "800")),
            (798, 700, 799, ("798", "700", "799")),
            (730, 730, 800, ("730", "730", "800")),
            # A value near 0 inside a wider interval (a difference): the
            # half-width's place alone; from a value past it, two digits.
            (7.3, -11.2, 272.7, ("0", "-100", "300")),
            (-11, -91, 23, ("-10", "-100", "30")),
            (66, 5, 133, ("66", "5", "133")),
            # A count: in full.
            (1234567, 1234567, 1234567, ("1,234,567",) * 3),
        ]
        for value, low, high, want in cases:
            with self.subTest(value=value, low=low, high=high):
                self.assertEqual(text.span(value, low, high), want)

    def test_every_printed_interval_holds_the_computed_one(self):
        rng = np.random.default_rng(41)
        for _ in range(2000):
            value = float(rng.lognormal(0, 3))
            low, high = value * (1 - rng.uniform(0, 0.3)), value * (1 + rng.uniform(0, 0.3))
            if rng.random() < 0.2:
                low = value
            v, lo, hi = (float(t.replace(",", "")) for t in text.span(value, low, high))
            with self.subTest(value=value, low=low, high=high):
                self.assertTrue(lo <= low and hi >= high, (v, lo, hi))
                self.assertEqual(v == lo, value == low, (v, lo, hi))
                self.assertNotEqual(v, hi, (v, lo, hi))

    def test_the_report_and_the_readme_print_by_one_rule(self):
        e = stats.Estimate(0.00123, 0.001187, 0.001311, "batches", 60, 10)
        self.assertEqual(text.est(e, 1e3), "1.23 [1.18, 1.32]")
        self.assertEqual(text.ms(e), "1.23 [1.18, 1.32]")

        class Row:
            exact, figure, low, high = False, 0.9365, 0.9312, 0.97

        self.assertEqual(text.target_figure(Row), ("0.94", "0.93 to 0.97"))
        self.assertEqual(text.est(stats.Estimate(5.0, 5.0, 5.0, "exact", 1, 1)), "5")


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
        fit = fits.fit_line(SIZES, tries_for(SIZES, lambda k: 800 + 0.05 * k))
        self.assertEqual((fit.low_size, fit.high_size), (1, 65536))
        self.assertTrue(fit.fixed.low < 800 < fit.fixed.high, fit.fixed)
        self.assertTrue(fit.per_byte.low < 0.05 < fit.per_byte.high, fit.per_byte)
        self.assertAlmostEqual(fit.break_even(), 800 / 0.05, delta=800 / 0.05 * 0.05)

    def test_the_fit_keeps_to_the_sizes_where_the_line_holds(self):
        # Like a pipe: linear up to 2 KiB, then three times dearer.
        def cost(k):
            return 700 + 0.15 * k if k <= 2048 else 3 * (700 + 0.15 * k)

        fit = fits.fit_line(SIZES, tries_for(SIZES, cost))
        self.assertEqual((fit.low_size, fit.high_size), (1, 2048))
        self.assertLessEqual(fit.worst, fits.HOLDS_WITHIN)
        # 700 / 0.15 is about 4.7 KiB, outside the fitted range: no break-even.
        self.assertIsNone(fit.break_even())

    def test_no_cost_per_byte_gives_no_break_even(self):
        fit = fits.fit_line(SIZES, tries_for(SIZES, lambda k: 500.0))
        self.assertLessEqual(fit.per_byte.low, 0)
        self.assertIsNone(fit.break_even())

    def test_no_line_gives_no_fit(self):
        zigzag = [[100.0 * (1 + 3 * (i % 2))] * 3 for i in range(len(SIZES))]
        self.assertIsNone(fits.fit_line(SIZES, zigzag))


if __name__ == "__main__":
    unittest.main()
