"""The words of the probe's states, of the cheapest Ks and of an interval's digits, each from derive's
values."""

import json
import unittest
from types import SimpleNamespace


from ferrybench import derive
from ferrybench.render import figures_json
from ferrybench.render import report
from ferrybench.render import text as words
from ferrybench.results import BatchState, CpuPair
from ferrybench.derive.stats import Estimate

from . import sample
from .test_render import FIRST_SCREEN  # the lesson's first screen: at most this many lines


class ProbeWords(unittest.TestCase):
    """What the probe brings, worded from derive's values: each state of a
    1-byte pipe write in the lesson, the pipes' pair and the matrix."""

    @classmethod
    def setUpClass(cls):
        R = sample.make()
        far = [i % 10 in (2, 5, 7, 8) for i in range(10)]
        c = next(c for c in R.call_costs if c.kind == "write pipe")
        c.probes = [[500.0 if f else 100.0 for f in far] for _ in c.sizes]
        c.tries = [[3 * t if f else t for t, f in zip(tries, far)] for tries in c.tries]
        R.states = [BatchState(b, 2, 3, [CpuPair(2, 3, 100.0 + 400 * (b % 2))], [3]) for b in range(1, 11)]
        cls.F = derive.derive(R)
        cls.lines = report.markdown(cls.F).splitlines()

    def test_the_lesson_gives_each_state_of_a_pipe_write(self):
        prices = [p for p in self.F.lesson.prices if p.kind == "write pipe"]
        s = self.F.series["call write pipe 1"]
        self.assertEqual([p.state for p in prices], ["close", "far"], "each state on its own row, none pooled")
        screen = self.lines[:FIRST_SCREEN]
        for p, st in zip(prices, s.states):
            with self.subTest(state=p.state):
                # The ns and the multiple are the same state's.
                self.assertEqual((p.ns, p.times, p.share), (st.value, st.multiple, st.share))
                want = (f"| write 1 B to a pipe into `cat`, CPUs {p.state}, {words.est(st.share, 100)}% of tries | "
                        f"{words.est(st.multiple)} | {words.est(st.value)} |")
                self.assertIn(want, screen)
        self.assertFalse(any(line.startswith("| write 1 B to a pipe into `cat` |") for line in screen), "a pooled row")
        self.assertTrue(all(len(line) <= 100 for line in self.lines[:FIRST_SCREEN] if line[:1] != "|"))

    def test_the_two_states_shares_are_printed_to_sum_to_100(self):
        # 52.5% and 47.5% would each round half up, to 53 and 48.
        close = SimpleNamespace(kind="write pipe", state="close", share=Estimate(0.525, 0.3712, 0.6688, "b", 10, 10))
        far = SimpleNamespace(kind="write pipe", state="far", share=Estimate(0.475, 0.3312, 0.6288, "b", 10, 10))
        (c, f) = report.shares([close, far])
        self.assertEqual((c, f), ("53 [37, 67]", "47 [33, 63]"))

    def test_a_run_that_saw_one_state_names_it_by_the_pair_matrix(self):
        # (the pair matrix of each batch, the probe's round trip, the words
        # that must appear): close or far by the side of the matrix's own
        # split, so 480 ns is close where the far pairs sit near 900; a
        # matrix of one group, or none, names no side.
        two = [(2, 3, 100.0), (2, 4, 450.0), (3, 4, 455.0)]
        slow = [(2, 3, 300.0), (2, 4, 900.0), (3, 4, 910.0)]
        one = [(2, 3, 100.0), (2, 4, 102.0), (3, 4, 101.0)]
        said = ("This run saw the two CPUs of a pipe into `cat` in one state only, {} (the probe's round trip {} "
                "ns, {} the {} ns that parts the run's CPU pairs); it did not see them {}.")
        unnamed = ("This run saw the two CPUs of a pipe into `cat` in one state only (the probe's round trip {} "
                   "ns); its CPU pairs' round trips formed one group, so nothing tells whether that state is close or "
                   "far.")
        cases = (("close", two, 110.0, said.format("close", 110, "below", 212, "far")),
                 ("far", two, 480.0, said.format("far", 480, "above", 212, "close")),
                 ("close, the matrix's own edge", slow, 480.0, said.format("close", 480, "below", 520, "far")),
                 ("one group", one, 480.0, unnamed.format(480)),
                 ("no matrix", [], 110.0, unnamed.format(110)))
        for what, matrix, trip, want in cases:
            with self.subTest(what):
                R = sample.make()
                R.states = [BatchState(b, 2, 3, [CpuPair(*p) for p in matrix], [3]) for b in range(1, 11)]
                c = next(c for c in R.call_costs if c.kind == "write pipe")
                c.probes = [[trip] * len(t) for t in c.tries]
                F = derive.derive(R)
                self.assertIn(want, " ".join(report.markdown(F).split()))
                seen = json.loads(figures_json.render(F)["figures.json"])["lesson"]["calls"]
                state = [p["only_state_seen"]["state"] for p in seen if p["only_state_seen"]]
                self.assertEqual(state, [what.split(",")[0] if matrix != one and matrix else None])

    def test_a_run_without_probes_claims_no_state(self):
        text = report.markdown(derive.derive(sample.make()))
        self.assertNotIn("in one state only", text)
        self.assertNotIn("CPUs close", text)


class Cheapest(unittest.TestCase):
    """The cheapest Ks and where a larger buffer stops paying, judged on
    the intervals: each case is (K, low, high) of the points to /dev/null."""

    def points(self, rows):
        return [SimpleNamespace(block_size=k, net=SimpleNamespace(est=Estimate((lo + hi) / 2, lo, hi, "b", 10, 10)))
                for k, lo, hi in rows]

    def test_every_k_that_no_k_is_clearly_cheaper_than(self):
        cases = [
            # The medians fall at every step, but from 256 on the intervals overlap:
            # judged on the points, 1024 alone would be the cheapest and 1024 where it stops paying.
            ([(64, 5.0, 6.0), (256, 1.0, 1.6), (512, 0.9, 1.5), (1024, 0.8, 1.4)], [256, 512, 1024]),
            # One clear least.
            ([(64, 5.0, 6.0), (256, 1.0, 1.2), (512, 2.0, 2.5)], [256]),
            # A K that overlaps the least but has a larger K clearly cheaper than it is not one of the cheapest.
            ([(64, 3.0, 9.0), (256, 1.0, 2.0), (512, 4.0, 5.0)], [256]),
            ([(1, 9.0, 10.0)], [1]),
        ]
        for rows, want in cases:
            with self.subTest(rows=rows):
                got = [p.block_size for p in derive.cheapest(self.points(rows))]
                self.assertEqual(got, want)
                self.assertEqual(derive.stops_paying(self.points(rows)).block_size, want[0])

    def test_stops_paying_and_the_cheapest_agree(self):
        F = derive.derive(sample.make())
        L = F.lesson
        self.assertEqual(L.enough.block_size, L.cheapest[0])
        # Each K below the first of the cheapest has a larger K clearly cheaper; none is clearly cheaper than it.
        pts = sorted((p for p in F.sweep.points if p.sink == "null" and p.net is not None), key=lambda p: p.block_size)
        for p in pts:
            with self.subTest(K=p.block_size):
                clearer = any(q.net.est.high < p.net.est.low for q in pts if q.block_size > p.block_size)
                self.assertEqual(clearer, p.block_size < L.enough.block_size)
        for s in L.steps:
            with self.subTest(K=s.point.block_size):
                self.assertEqual(s.cheapest, s.point.block_size in L.cheapest)
                # A multiple of the cheapest comes with its interval, or is the cheapest itself.
                self.assertTrue(s.times is None and s.point is F.sweep.best["null"].best
                                or s.times.low < s.times.high)


class IntervalDigits(unittest.TestCase):
    def test_rounding_outward_moves_an_end_by_less_than_a_unit_of_its_last_digit(self):
        # (value, low, high), as printed, and the unit of the last printed digit.
        cases = [((1.2, 1.093, 1.350), ("1.2", "1.0", "1.4"), 0.1),
                 ((0.9546, 0.93651, 0.96999), ("0.95", "0.93", "0.97"), 0.01),
                 ((507.0, 480.2, 600.1), ("510", "480", "610"), 10),
                 ((0.048, 0.041, 0.084), ("0.048", "0.041", "0.084"), 0.001),
                 ((100.0, 99.0, 101.0), ("100", "99", "101"), 1)]
        for (v, lo, hi), want, unit in cases:
            with self.subTest(interval=(v, lo, hi)):
                got = words.span(v, lo, hi)
                self.assertEqual(got, want)
                for printed, end, side in ((got[1], lo, -1), (got[2], hi, 1)):
                    x = float(printed.replace(",", ""))
                    self.assertGreaterEqual((x - end) * side, 0, "rounded inward")
                    self.assertLess((x - end) * side, unit, "moved by a unit or more")


if __name__ == "__main__":
    unittest.main()
