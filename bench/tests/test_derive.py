"""The rules that turn numbers into words, each on hand-made cases at its
boundary and on both sides, through the functions the report and the
README take their rows from."""

import json
import unittest
from pathlib import Path
from types import SimpleNamespace

import numpy as np

from ferrybench import derive
from ferrybench.render import figures_json
from ferrybench.render import readme
from ferrybench.render import report
from ferrybench.derive import stats
from ferrybench.render import text as words
from ferrybench.common import Program
from ferrybench.results import Run
from ferrybench.derive.stats import Estimate, Stability

from . import sample

LIMIT = 1.02
P = Program("ferry1", 1, 1)


def series(value, low, high, *, batches=stats.MIN_BATCHES, reason="", modes=None, multiple=None, kind="sweep"):
    """A hand-made series whose interval is exactly value [low, high]."""
    e = Estimate(value, low, high, "batches", batches * 3, batches)
    return derive.Series(f"made {value} [{low}, {high}]", kind, "ns", e, Stability(0.01, modes, reason),
                         [value] * (batches * 3), [b for b in range(batches) for _ in range(3)], multiple)


def with_p(p, batches=stats.MIN_BATCHES, value=1.05):
    """A series whose one-sided p-value of "above LIMIT" is p."""
    # p_above reads the interval as a t interval: p = sf(tq (v - L) / (v - low)).
    tq = stats.stats.t.ppf(1 - stats.ALPHA, batches - 1)
    t = stats.stats.t.isf(p, batches - 1)
    low = value - tq * (value - LIMIT) / t
    s = series(value, low, value + (value - low), batches=batches)
    assert abs(stats.p_above(s.est, LIMIT) - p) < 1e-9
    return s


def verdicts(*sizes):
    rows = derive.wall_targets(P, list(range(len(sizes))), list(sizes), LIMIT)
    return [r.verdict for r in rows]


class WallVerdicts(unittest.TestCase):
    def test_a_size_holds_at_the_limit_and_not_past_it(self):
        cases = [
            ((0.95, 0.94, LIMIT), "holds"),
            ((0.95, 0.94, LIMIT + 1e-9), "undecided"),
            ((1.00, 0.98, 1.019), "holds"),
            ((1.01, 0.99, 1.03), "undecided"),
        ]
        for (v, lo, hi), want in cases:
            with self.subTest(interval=(v, lo, hi)):
                self.assertEqual(verdicts(series(v, lo, hi))[0], want)

    def test_fewer_batches_than_cover_95_percent_decide_nothing(self):
        few = stats.MIN_BATCHES - 1
        cases = [
            (series(0.95, 0.94, 0.96, batches=stats.MIN_BATCHES), "holds"),
            (series(0.95, 0.94, 0.96, batches=few), "undecided"),
            (with_p(0.001), "fails"),
            (with_p(0.001, batches=few), "undecided"),
        ]
        for s, want in cases:
            with self.subTest(batches=s.est.batches, interval=(s.est.low, s.est.high)):
                self.assertEqual(verdicts(s)[0], want)

    def test_a_size_fails_below_alpha_and_not_at_it(self):
        for p, want in ((0.0249, "fails"), (0.0251, "undecided"), (0.2, "undecided")):
            with self.subTest(p=p):
                self.assertEqual(verdicts(with_p(p))[0], want)

    def test_holm_steps_down_across_the_sizes(self):
        cases = [
            # Two sizes: the least p is held against alpha / 2, the next against alpha.
            ((0.0124, 0.0249), ["fails", "fails"]),  # Bonferroni would fail the first only
            ((0.0126, 0.0126), ["undecided", "undecided"]),  # uncorrected, both would fail
            ((0.0124, 0.0251), ["fails", "undecided"]),
            ((0.0249, 0.0001), ["fails", "fails"]),  # the order is by p, not by size
        ]
        for ps, want in cases:
            with self.subTest(p=ps):
                self.assertEqual(verdicts(*[with_p(p) for p in ps])[:2], want)

    def test_an_unstable_series_decides_nothing(self):
        for v, lo, hi in ((0.9, 0.89, 0.91), (1.5, 1.4, 1.6)):
            with self.subTest(value=v):
                s = series(v, lo, hi, reason="coefficient of variation 12.0% > 10%")
                self.assertEqual(verdicts(s)[0], "unstable")

    def test_two_modes_hold_only_where_the_slower_one_does(self):
        def mode(v, lo, hi):
            return stats.Mode(Estimate(v, lo, hi, "batches", 12, 8), Estimate(0.5, 0.4, 0.6, "batches", 24, 8), 12)
        cases = [((0.98, 0.97, LIMIT), "holds"), ((0.98, 0.97, LIMIT + 1e-9), "undecided")]
        for slow, want in cases:
            with self.subTest(slower_mode=slow):
                s = series(0.95, 0.94, 0.96, modes=[mode(0.90, 0.89, 0.91), mode(*slow)])
                self.assertEqual(verdicts(s)[0], want)

    def test_the_row_for_every_size(self):
        held, undecided, failing = series(0.9, 0.89, 0.91), series(1.01, 0.99, 1.03), with_p(0.001)
        unstable = series(0.9, 0.89, 0.91, reason="wide")
        cases = [
            ((held, held), "holds"),
            ((held, undecided), "undecided"),
            ((held, failing), "fails"),
            ((undecided, failing), "fails"),
            ((failing, unstable), "unstable"),
            ((held, unstable), "unstable"),
        ]
        for sizes, want in cases:
            with self.subTest(sizes=[s.name for s in sizes]):
                rows = derive.wall_targets(P, [1, 2], list(sizes), LIMIT)
                self.assertEqual(rows[-1].verdict, want, rows[-1].why)
                worst = max(rows[:-1], key=lambda r: r.figure)
                self.assertEqual((rows[-1].figure, rows[-1].low, rows[-1].high),
                                 (worst.figure, worst.low, worst.high))


class Reasons(unittest.TestCase):
    def test_each_reason_is_its_own_frozen_type(self):
        a = derive.Straddles(limit=1.02)
        self.assertEqual(a, derive.Straddles(1.02))
        self.assertEqual(hash(a), hash(derive.Straddles(1.02)))
        self.assertNotEqual(a, derive.SlowModeAbove(limit=1.02))
        self.assertNotEqual(derive.AtOrBelow(1, 2, True), (1, 2, True))
        with self.assertRaises(AttributeError):
            a.limit = 2

    def test_each_reason_has_its_sentence(self):
        cases = [
            (derive.AtOrBelow(figure=5, limit=4, holds=False), "5 > 4"),
            (derive.CallsDiffer(got=(3, 2), want=(2, 2)), "3 reads and 2 writes, not 2 and 2"),
            (derive.InstructionLimit(what="start-up", floor=18165, allowance=1000, figure=20000, limit=19165,
                                     holds=False), "the empty program's 18,165 plus 1,000 for an open and one read: "
                                                   "20,000 > 19,165"),
            (derive.InstructionLimit(what="per call", floor=12.5, allowance=4, figure=16, limit=16.5, holds=True),
             "the bare loop's 12.50 plus 4 for the checks of each call"),
            (derive.LimitsBasis(startup_allowance=1000, call_allowance=4), "start-up within 1,000 instructions"),
            (derive.MemoryRange(tries=5, limit=64), "min-max of 5 tries against 64"),
            (derive.Unsteady(cv=0.123, limit=0.1), "spread within batches 12.3% > 10%"),
            (derive.FewBatches(batches=3, needed=10), "3 batches, fewer than the 10"),
            (derive.WithinLimit(limit=1.02, slower_mode=True), "at or below 1.02, the slower mode's too"),
            (derive.SlowModeAbove(limit=1.02), "the slower of two recurring modes reaches above it"),
            (derive.AboveLimit(limit=1.02, sizes=3), "Holm-corrected over 3 sizes"),
            (derive.Straddles(limit=1.02), "interval straddles 1.02"),
            (derive.EverySize(verdict="fails", sizes=(1, 65536), of=3, worst=65536), "fails at 1 B, 64 KiB"),
            (derive.BusyCpus(when="after", share=0.5), "busy when the run ended: 50% non-idle"),
            (derive.OneCpu(kind="write pipe"), "write pipe is not measured: the run was allowed"),
            (derive.OneCpu(kind=""), "the run was allowed one CPU only (see bench/run --cpus)"),
        ]
        for why, want in cases:
            with self.subTest(why=why):
                self.assertIn(want, words.reason(why))
        with self.assertRaises(TypeError):
            words.reason((5, 4, False))


class Compare(unittest.TestCase):
    def test_the_noise_band_is_two_sided(self):
        band = 1 + derive.NOISE
        cases = [
            ((1 / band, band), "same"),
            ((1 / band - 1e-9, 1.0), "undecided"),
            ((1.0, band + 1e-9), "undecided"),
            ((0.9, 1.0), "undecided"),
            ((1.0, 1.1), "undecided"),
            ((band + 1e-9, 1.2), "slower"),
            ((band, 1.2), "undecided"),
            ((0.8, 1 / band - 1e-9), "faster"),
            ((0.8, 1 / band), "undecided"),
        ]
        for (low, high), want in cases:
            with self.subTest(low=low, high=high):
                self.assertEqual(derive.same_or_not(low, high), want)

    def test_runs_compared_through_their_figures(self):
        def figs(factor):
            s = series(1.0 * factor, 1.0 * factor, 1.0 * factor)
            s.name, s.samples = "a figure", [factor] * len(s.samples)
            return SimpleNamespace(series={s.name: s})  # all that compare reads of a run's figures
        cases = [(1.0, "same"), (1.05, "same"), (1.06, "slower"), (1 / 1.05, "same"), (0.94, "faster")]
        for factor, want in cases:
            with self.subTest(factor=factor):
                (row,) = derive.compare([("A", figs(1.0)), ("B", figs(factor))])
                self.assertAlmostEqual(row.ratio, factor)
                self.assertEqual(row.verdict, want, row)

    def test_an_undecided_verdict_says_which_edge_its_interval_crosses(self):
        band = 1 + derive.NOISE
        cases = [((0.9, 1.2), "spans"), ((1.0, 1.2), "upper"), ((1 / band, 1.2), "upper"), ((0.9, 1.0), "lower"),
                 ((0.8, band), "lower")]
        for (low, high), want in cases:
            with self.subTest(low=low, high=high):
                self.assertEqual(derive.same_or_not(low, high), "undecided")
                self.assertEqual(derive.undecided_why(low, high), want)

    @staticmethod
    def one_figure(taken=None, multiple=None):
        s = series(1.0, 1.0, 1.0, multiple=multiple)
        s.name, s.unit, s.taken = "a figure", "s", dict(taken or {})
        return SimpleNamespace(series={s.name: s})

    def test_a_setting_that_one_run_alone_recorded_differs_too(self):
        # Whichever run recorded it: the settings to match are both runs'.
        for a, b in (({}, {"readers": "2,3"}), ({"readers": "2,3"}, {}), ({"readers": "2"}, {"readers": "3"})):
            with self.subTest(a=a, b=b):
                runs = [("A", self.one_figure(a)), ("B", self.one_figure(b))]
                self.assertEqual(derive.compare(runs), [])
                (apart,) = derive.not_compared(runs)
                self.assertEqual(apart.differ, (("readers", a.get("readers"), b.get("readers")),))

    def test_multiples_of_different_references_are_not_set_against_each_other(self):
        # The same times; B's multiple is of another reference, at three times A's.
        def of(reference, m):
            n = len(self.one_figure().series["a figure"].samples)
            return self.one_figure(multiple=derive.Multiple(reference, Estimate(m, m, m, "batches", n, 10), [m] * n))

        cases = [("empty program", ("", "s", 1.0, "same")), ("dd bs=1", ("dd bs=1", "s", 3.0, "slower"))]
        for reference, want in cases:
            with self.subTest(reference_of_b=reference):
                (row,) = derive.compare([("A", of("dd bs=1", 1.0)), ("B", of(reference, 3.0))])
                self.assertEqual((row.reference, row.unit, round(row.ratio, 6), row.verdict), want, row)


class Multiples(unittest.TestCase):
    def test_a_multiple_divides_by_the_reference_of_the_same_round(self):
        # The machine's speed doubles and halves from try to try; each try
        # and the empty call beside it move together, at 3 times its cost.
        R = sample.make()
        c = next(c for c in R.call_costs if c.kind == "read")
        speed = [1.0 if i % 2 else 2.0 for i in range(len(c.tries[0]))]
        c.tries[0] = [300.0 * v for v in speed]
        c.refs[0] = [100.0 * v for v in speed]
        s = derive.derive(R).series["call read 1"]
        self.assertEqual(s.multiple.reference, "empty call")
        self.assertEqual((s.multiple.est.value, s.multiple.est.low, s.multiple.est.high), (3.0, 3.0, 3.0))
        self.assertGreater(s.est.high / s.est.low, 1.5, "the absolute figure takes in the machine's changes")

    def test_every_multiple_pairs_each_figure_with_the_reference_of_its_round(self):
        # The machine runs at 1, 3 or 5 times its speed from round to round
        # (a made-up order, not sorted), each figure and the reference
        # beside it alike: each multiple is that of the samples as they
        # were timed, so its interval is as narrow as without the changes,
        # and any re-ordering of a reference spreads it.
        R = sample.make()

        def slow(values, key=lambda v: v, scale=lambda v, f: v * f):
            return [scale(v, (1, 5, 3, 5, 1, 3, 3, 1, 5, 1)[i % 10]) for i, v in enumerate(values)]

        run = lambda r, f: Run(r.wall * f, r.user, r.system)  # noqa: E731
        for rounds in (R.startup, sample.pipe(R), R.wall[0]):
            rounds.runs = {name: slow(runs, scale=run) for name, runs in rounds.runs.items()}
            rounds.refs = slow(rounds.refs, scale=run)
        for c in R.call_costs:
            c.tries, c.refs = [slow(t) for t in c.tries], [slow(t) for t in c.refs]
        for w in R.sweep_runs:
            w.copy, w.startup, w.refs = slow(w.copy, scale=run), slow(w.startup, scale=run), slow(w.refs)
        F = derive.derive(R)
        names = ["start-up ferry1", "pipe ferry1", "wall ferry1 16384", "call read 1", "call write null 512",
                 "sweep null 64", "sweep pipe 8"]
        plain = derive.derive(sample.make()).series

        def width(e):  # the longer side over the value
            return max(e.high - e.value, e.value - e.low) / e.value
        for name in names:
            with self.subTest(name):
                got, want = F.series[name].multiple, plain[name].multiple
                self.assertIsNotNone(got)
                self.assertLess(width(got.est), 2 * width(want.est) + 0.01, (got.est, want.est))
        self.assertLess(width(F.times.ratios[16384]["ferry1"].est), 0.02, F.times.ratios[16384]["ferry1"].est)

    def test_no_interval_hangs_on_the_seed(self):
        # 12 batches of 3: too many to enumerate, an even total, and the
        # slower group's batches of unequal sizes: each computed, no draw.
        R = sample.make()
        ref = R.reference_calls[0]
        ref.tries = [490.0 + (i * 7919) % 31 for i in range(36)]
        ref.batches = [i // 3 for i in range(36)]
        got = {seed: derive.derive(R, seed=seed).costs.references["getppid"].est for seed in (1, 2)}
        for seed, e in got.items():
            with self.subTest(seed=seed):
                self.assertEqual(e, stats.median_interval(ref.tries, ref.batches, seed=seed))
                saved = figures_json.render(derive.derive(R, seed=seed))["figures.json"]
                self.assertEqual(json.loads(saved)["seed"], seed)
        self.assertEqual(got[1], got[2])
        self.assertLess(got[1].low, got[1].value)


def with_probe(far_rounds, *, close=290e-9, far=1000e-9, lying=()):
    """The sample run, its pipe's ferry1 timed at close or far seconds a
    round as the probe's round trip (110 or 510 ns) says, but for the
    rounds in lying, which take the other state's time: the probe, not the
    timing, must say which state a try was in."""
    R = sample.make()
    n = len(sample.pipe(R).batches)
    sample.pipe(R).probes = {"ferry1": [510.0 + i % 7 if i in far_rounds else 110.0 + i % 5 for i in range(n)]}
    for i, run in enumerate(sample.pipe(R).runs["ferry1"]):
        slow = (i in far_rounds) != (i in lying)
        run.wall = (far if slow else close) * (1 + 0.001 * (i % 11))
    return R


class ProbeStates(unittest.TestCase):
    def test_each_state_has_its_figure_and_share_from_the_probe(self):
        # 48% of the tries, 2 or 3 of each batch's 5.
        far = {i for i in range(50) if i % 5 in (1, 3) or (i % 5 == 4 and i // 5 % 3 == 0)}
        lying = {1, 2}  # a far try timed fast, a close one timed slow
        R = with_probe(far, lying=lying)
        s = derive.derive(R).times.sinks["pipe"]["ferry1"]
        self.assertIsNotNone(s.states, "the probe shows two states")
        close, slow = s.states
        self.assertEqual((close.name, slow.name), ("close", "far"))
        x = [r.wall for r in sample.pipe(R).runs["ferry1"]]
        want_close = np.median([v for i, v in enumerate(x) if i not in far])
        want_far = np.median([v for i, v in enumerate(x) if i in far])
        self.assertEqual((close.value.value, slow.value.value), (want_close, want_far))
        self.assertEqual((close.share.value, slow.share.value), (0.52, 0.48))
        self.assertAlmostEqual(close.share.low + slow.share.high, 1)
        self.assertTrue(close.share.low < 0.52 < close.share.high, close.share)
        self.assertTrue(close.round_trip.high < 200 < slow.round_trip.low, (close.round_trip, slow.round_trip))
        # The mixture stays as it was.
        self.assertEqual(s.est, derive.derive(with_probe(far, lying=lying)).times.sinks["pipe"]["ferry1"].est)
        self.assertEqual(s.est.value, float(np.median(x)))

    def test_the_copy_table_gives_each_state_of_a_pipe_copy_its_own_row_and_costs(self):
        # ferry1's pipe copy takes 50 ms close and 150 ms far (every other round), and its 1-byte writes
        # cost 1,200.2 ns close and three times that far: calls x cost is 16,384 x (800.05 + write) ns + its
        # start-up.
        far = {i for i in range(50) if i % 2}
        R = with_probe(far, close=0.05, far=0.15)
        c = next(c for c in R.call_costs if c.kind == "write pipe")
        c.probes = [[500.0 if i % 2 else 100.0 for i in range(len(t))] for t in c.tries]
        fixed, per_byte = sample.COSTS["write pipe"]
        c.tries = [[(3 if i % 2 else 1) * (fixed + per_byte * k) for i in range(len(t))]
                   for k, t in zip(c.sizes, c.tries)]
        read = next(c for c in R.call_costs if c.kind == "read")
        read.tries = [[800 + 0.05 * k] * len(t) for k, t in zip(read.sizes, read.tries)]
        for i, run in enumerate(sample.pipe(R).runs["ferry1"]):
            run.user = 0.004 if i in far else 0.001  # wait4's user time, by state
        F = derive.derive(R)
        rows = {c.state: c for c in F.lesson.copies if c.name == "ferry1" and c.sink == "pipe"}
        self.assertEqual(sorted(rows), ["close", "far"], "a row each, none pooled")
        start = F.times.startup["ferry1"].est.value
        for state, ms, write in (("close", 50, 1200.2), ("far", 150, 3600.6)):
            with self.subTest(state=state):
                got = rows[state]
                self.assertAlmostEqual(got.time.value, ms * 1e-3, delta=ms * 2e-5)
                self.assertAlmostEqual(got.prediction.part("writes").cost * 1e9, write, delta=1e-6)
                self.assertAlmostEqual(got.predicted, start + 16384 * (800.05 + write) * 1e-9, delta=1e-9)
                self.assertEqual(got.user.value, 0.004 if state == "far" else 0.001, "the state's own user time")
        # blocks's pipe copy, whose tries the probe did not part, is faster than ferry1's in either state.
        self.assertEqual([(c.name, rival.name, rival.state) for c, rival in F.lesson.fastest if c.sink == "pipe"],
                         [("blocks", "ferry1", "close")])
        text = report.markdown(F)
        self.assertIn("| ferry1 | pipe, CPUs close |", text)
        self.assertIn("| ferry1 | pipe, CPUs far |", text)
        saved = json.loads(figures_json.render(F)["figures.json"])["lesson"]["copies"]
        self.assertEqual([c["state"] for c in saved if c["name"] == "ferry1" and c["sink"] == "pipe"], ["close", "far"])

    def test_a_copy_is_given_once_where_the_states_move_neither_its_time_nor_its_writes_cost(self):
        # ferry1's pipe copy far over close, its 1-byte writes' cost far over close, and the rows it gets:
        # two states within the model's 10% are one, and a copy is parted where either of the two is.
        cases = [("neither moves", 1.0, 1.05, [""], [""]),
                 ("the writes' cost moves", 1.0, 3.0, ["close", "far"], ["close", "far"]),
                 ("the time moves", 3.0, 1.0, ["close", "far"], [""]),
                 ("the time moves by a little more than 10%", 1.12, 1.0, ["close", "far"], [""])]
        far = {i for i in range(50) if i % 2}
        for what, time_far, cost_far, rows, prices in cases:
            with self.subTest(what):
                R = with_probe(far, close=0.05, far=0.05 * time_far)
                c = next(c for c in R.call_costs if c.kind == "write pipe")
                c.probes = [[500.0 if i % 2 else 100.0 for i in range(len(t))] for t in c.tries]
                c.tries = [[x * (cost_far if i % 2 else 1) for i, x in enumerate(t)] for t in c.tries]
                L = derive.derive(R).lesson
                self.assertEqual([c.state for c in L.copies if c.name == "ferry1" and c.sink == "pipe"], rows)
                got = [p for p in L.prices if p.kind == "write pipe"]
                self.assertEqual([p.state for p in got], prices)
                self.assertEqual([p.same for p in got], [True] if prices == [""] else [False, False])

    def test_a_write_size_between_parted_sizes_is_priced_in_each_state_never_pooled(self):
        # The pipe's writes cost three times as much far, at every size but 4,096 B, which is not timed; blocks's
        # 4 KiB writes lie between 512 B and 64 KiB. Its copy's time, the same in both states, is given per state,
        # each priced on the line between that state's neighbours: the cost itself at 4,096 B, as it is a line.
        R = with_probe({i for i in range(50) if i % 2}, close=0.05, far=0.05)
        pipe = sample.pipe(R)
        pipe.probes["blocks"] = pipe.probes["ferry1"]
        c = next(c for c in R.call_costs if c.kind == "write pipe")
        i = c.sizes.index(4096)
        for field in ("sizes", "calls", "tries", "batches", "refs"):
            getattr(c, field).pop(i)
        c.probes = [[500.0 if j % 2 else 100.0 for j in range(len(t))] for t in c.tries]
        c.tries = [[x * (3 if j % 2 else 1) for j, x in enumerate(t)] for t in c.tries]
        F = derive.derive(R)
        rows = {c.state: c for c in F.lesson.copies if c.name == "blocks" and c.sink == "pipe"}
        self.assertEqual(sorted(rows), ["close", "far"], "a row each, none priced at a pooled cost")
        at = {k: t for k, t in zip(c.sizes, c.tries)}
        for state, far in (("close", 0), ("far", 1)):
            with self.subTest(state=state):
                low, high = (float(np.median(at[k][far::2])) for k in (512, 65536))
                write = rows[state].prediction.part("writes")
                self.assertEqual(write.call_size, 4096)
                self.assertAlmostEqual(write.cost * 1e9, low + (high - low) * (4096 - 512) / (65536 - 512), delta=1e-6)

    def test_call_costs_and_sweep_points_through_a_pipe_take_their_probes(self):
        R = sample.make()
        far = [i % 10 in (2, 5, 7, 8) for i in range(10)]
        c = next(c for c in R.call_costs if c.kind == "write pipe")
        c.probes = [[500.0 if f else 100.0 for f in far]] + [[] for _ in c.sizes[1:]]
        c.tries[0] = [3 * t if f else t for t, f in zip(c.tries[0], far)]
        w = next(w for w in R.sweep_runs if w.sink == "pipe" and w.block_size == 64)
        w.probes = [500.0 if f else 100.0 for f in far]
        F = derive.derive(R)
        got = F.costs.call("write pipe").medians
        self.assertEqual([st.share.value for st in got[0].states], [0.6, 0.4])
        self.assertGreater(got[0].states[1].value.value / got[0].states[0].value.value, 2.5)
        self.assertTrue(all(m.states is None for m in got[1:]))
        point = next(p for p in F.sweep.points if p.sink == "pipe" and p.block_size == 64)
        self.assertEqual([st.name for st in point.net.states], ["close", "far"])

    def test_one_state_changes_nothing(self):
        plain = derive.derive(sample.make()).times.sinks["pipe"]["ferry1"]
        R = sample.make()
        sample.pipe(R).probes = {"ferry1": [110.0 + i % 5 for i in range(len(sample.pipe(R).batches))]}
        s = derive.derive(R).times.sinks["pipe"]["ferry1"]
        self.assertIsNone(s.states)
        self.assertEqual((s.est, s.multiple.est, s.stab), (plain.est, plain.multiple.est, plain.stab))


class Model(unittest.TestCase):
    def test_the_model_is_judged_on_the_interval_of_its_miss(self):
        # Predicted 290 ns; the limit is 10% either way.
        cases = [("inside", (280, 290, 300), stats.HOLDS),
                 ("the point inside, the interval past it", (270, 290, 760), stats.UNDECIDED),
                 ("straddles the lower limit", (250, 270, 300), stats.UNDECIDED),
                 ("wholly above", (330, 340, 350), stats.FAILS),
                 ("wholly below", (200, 210, 250), stats.FAILS),
                 ("just inside both limits", (262, 290, 318), stats.HOLDS)]
        for what, (low, value, high), want in cases:
            with self.subTest(what):
                v, miss_low, miss_high = derive.model_verdict(Estimate(value, low, high, "batches", 40, 10), 290)
                self.assertEqual(v, want, f"miss {miss_low:+.1%} to {miss_high:+.1%}")
        F = derive.derive(sample.make())
        copies = [c for c in F.lesson.copies if c.prediction is not None]
        self.assertEqual({c.sink for c in copies}, {"null", "file", "pipe", "tty"})
        for c in copies:
            with self.subTest(c.name, sink=c.sink):
                self.assertEqual((c.verdict, c.miss), (derive.model_verdict(c.time, c.predicted)[0],
                                                       c.time.value / c.predicted - 1))

    def test_a_sweep_point_says_whether_the_model_holds_there(self):
        R = sample.make()
        predicted = {(p.sink, p.block_size): p.predicted for p in derive.derive(R).sweep.points}
        # Each point's net ns per byte set to predicted x (1 + miss), exactly.
        misses = {1: 0.0999, 8: 0.1001, 64: -0.0999, 512: -0.1001}
        for s in R.sweep_runs:
            miss = misses.get(s.block_size)
            if miss is None or s.sink != "null":
                continue
            net = predicted[(s.sink, s.block_size)] * (1 + miss) * s.block_size * s.blocks / 1e9
            s.startup = [Run(0.001, 0, 0) for _ in s.batches]
            s.copy = [Run(0.001 + net, 0, 0) for _ in s.batches]
        F = derive.derive(R)
        got = {p.block_size: p.holds for p in F.sweep.points if p.sink == "null" and p.block_size in misses}
        self.assertEqual(got, {1: True, 8: False, 64: True, 512: False})

    def test_a_pipes_sweep_point_is_judged_in_each_state_never_pooled(self):
        # The pipe's point at K = 64 B: its copy as calls x cost predicts it in the rounds the probe calls close,
        # and three times that in the far ones. Pooled, it would be judged once, on a mixture of the two.
        R = sample.make()
        predicted = {(p.sink, p.block_size): p.predicted for p in derive.derive(R).sweep.points}
        s = next(s for s in R.sweep_runs if s.sink == "pipe" and s.block_size == 64)
        net = predicted["pipe", 64] * s.block_size * s.blocks / 1e9
        far = [i % 2 == 1 for i in range(len(s.batches))]
        s.probes = [500.0 if f else 100.0 for f in far]
        s.startup = [Run(0.001, 0, 0) for _ in s.batches]
        s.copy = [Run(0.001 + net * (3 if f else 1), 0, 0) for f in far]
        point = next(p for p in derive.derive(R).sweep.points if p.sink == "pipe" and p.block_size == 64)
        self.assertEqual([(m.state, m.holds) for m in point.models], [("close", True), ("far", False)])
        self.assertEqual((point.predicted, point.holds), (None, None), "no pooled model of the point")


class Limits(unittest.TestCase):
    def test_an_instruction_limit_holds_at_its_allowance_and_fails_past_it(self):
        for extra, want in ((derive.STARTUP_ALLOWANCE, "holds"), (derive.STARTUP_ALLOWANCE + 1, "fails")):
            with self.subTest(extra=extra):
                R = sample.make()
                counts = R.baseline_counts["instructions"]
                counts["ferry1"][0] = counts["empty program"][0] + extra
                t = {t.name: t for t in derive.derive(R).verdicts.targets}["ferry1 start-up instructions"]
                self.assertEqual(t.verdict, want, t.why)
                self.assertEqual(derive.exact_failures(derive.derive(R).verdicts.targets),
                                 [] if want == "holds" else ["ferry1 start-up instructions"])

    def test_per_call_against_the_bare_loop(self):
        # ferry1 on 16384 bytes: 32768 calls beyond the empty file's.
        for extra, want in ((4.0, "holds"), (4.001, "fails")):
            with self.subTest(extra=extra):
                R = sample.make()
                counts = R.baseline_counts["instructions"]
                bare = (counts["bare ferry1"][1] - counts["bare ferry1"][0]) / 32768
                counts["ferry1"][1] = counts["ferry1"][0] + round((bare + extra) * 32768)
                t = {t.name: t for t in derive.derive(R).verdicts.targets}["ferry1 instructions per call"]
                self.assertEqual(t.verdict, want, t.why)


def exact_run():
    """A made-up run whose every wall time is exact: each program 0.9 of
    its peer's, the peers 1 us a byte, so every figure is known."""
    R = sample.make()
    for rounds in R.wall + [sample.pipe(R)]:
        n = rounds.input_bytes
        for p in R.programs:
            rounds.runs[p.peer] = [Run(1e-6 * n, 0.001, 0.002) for _ in rounds.batches]
            rounds.runs[p.name] = [Run(0.9e-6 * n, 0.001, 0.002) for _ in rounds.batches]
    return R


class Tables(unittest.TestCase):
    def test_the_readme_section_is_the_lesson_with_its_links(self):
        F = derive.derive(exact_run())
        text = readme.summary(F, Path("bench/results"))
        self.assertIn("[bench/results/report.md](bench/results/report.md)", text)
        self.assertIn("\n".join(report.lesson_lines(F, brief=True)[:3]), text)
        # The lesson of four sinks: their copy rows and their cheapest Ks.
        self.assertLessEqual(len(text.splitlines()), 70)

    def test_the_readmes_grid_of_copies_holds_each_copys_figures_in_its_sinks_column(self):
        # Each copy of a pipe's two states (every other round far, three times as slow), and on the other
        # sinks one: the grid's cell of a command and a sink is the full table's ms and = ms of that row.
        R = with_probe({i for i in range(50) if i % 2}, close=0.05, far=0.15)
        F = derive.derive(R)
        full = [line.strip("| ").split(" | ") for line in report.lesson_lines(F) if line.startswith("| ")]
        want = {}
        for name, where, ms, *_, total in (r for r in full if len(r) == 10 and r[0] != "command"):
            want.setdefault((name, where.split(",")[0]), []).append(f"{ms} ({total})")
        lines = readme.summary(F, Path("r")).splitlines()
        grid = [line for line in lines[next(i for i, x in enumerate(lines) if x.startswith("| command")):]
                if line.startswith("| ")]
        head = grid[0].strip("| ").split(" | ")
        self.assertEqual(head, ["command", "null", "file", "pipe, CPUs close; far", "tty"])
        for row in grid[1:]:
            cells = row.strip("| ").split(" | ")
            with self.subTest(cells[0]):
                for sink, cell in zip(("null", "file", "pipe", "tty"), cells[1:]):
                    self.assertEqual(cell, "; ".join(want[cells[0], sink]))
        self.assertEqual(len(want["ferry1", "pipe"]), 2)

    def test_each_program_and_size_against_its_peer(self):
        # 65536 x 0.9 us = 58.9824 ms beside the peer's 65.536 ms: ratio 0.9 at each size, and every size holds.
        F = derive.derive(exact_run())
        lines = report.markdown(F).splitlines()
        head = next(line for line in lines if line.startswith("| program | 16 KiB |"))
        row = [line for line in lines[lines.index(head):] if line.startswith("| blocks |")][:1]
        self.assertEqual((head, row), ("| program | 16 KiB | 64 KiB | every size |",
                                       ["| blocks | 0.900000 holds | 0.900000 holds | holds |"]))

    def test_the_digits_of_an_interval_round_outward(self):
        # 0.95460 [0.93651, 0.96999]: to the hundredths that its half-width
        # supports, the low end down and the high end up.
        R = exact_run()
        F = derive.derive(R)
        t = next(t for t in F.verdicts.targets if t.name == "ferry1 wall time / dd bs=1 at 65536 bytes")
        t.figure, t.low, t.high = 0.9546, 0.93651, 0.96999
        self.assertEqual(words.target_figure(t), ("0.95", "0.93 to 0.97"))
