"""The targets against their limits, the verdicts of --compare, the fixed plan of each scale and the
programs' table."""

import itertools
import random
import re
import shutil
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from ferrybench import derive, plans
from ferrybench.derive import stats
from ferrybench.measure import series
from ferrybench.render import text as words
from ferrybench.common import ROOT, BenchError, Program, load_programs
from ferrybench.results import Run

from . import sample
from .test_results import cmake_error


def targets(R):
    return {t.name: t for t in derive.derive(R).verdicts.targets}


class Targets(unittest.TestCase):
    def test_each_size_is_judged_on_its_own_and_the_program_by_all(self):
        at = "ferry1 wall time / dd bs=1 at {} bytes"
        every = "ferry1 wall time / dd bs=1, every size"
        cases = [
            ({16384: 0.90, 65536: 0.90}, "holds", "holds", "holds"),
            ({16384: 0.90, 65536: 1.20}, "holds", "fails", "fails"),
            ({16384: 0.90, 65536: 1.02}, "holds", "undecided", "undecided"),
        ]
        for ratio, small, large, overall in cases:
            with self.subTest(ratio=ratio):
                t = targets(sample.make(ratio=ratio))
                self.assertEqual((t[at.format(16384)].verdict, t[at.format(65536)].verdict, t[every].verdict),
                                 (small, large, overall), t[every].why)
                # Figure and interval come from one size.
                big = t[at.format(65536)]
                self.assertLessEqual(big.low, big.figure)
                self.assertLessEqual(big.figure, big.high)

    def test_two_recurring_modes_hold_only_where_the_slower_mode_does(self):
        # The program alone is 40% slower in 2 rounds of each batch: its
        # per-round ratios have two modes, at ratio and 1.4 x ratio.
        b = sample.batches()
        slow = [1.4 if i % sample.ROUNDS < 2 else 1.0 for i in range(len(b))]
        for ratio, want in ((0.5, "holds"), (0.9, "undecided"), (2.0, "fails")):
            with self.subTest(ratio=ratio):
                R = sample.make(ratio={16384: 0.9, 65536: ratio}, modes={65536: {"ferry1": slow}})
                F = derive.derive(R)
                self.assertIsNotNone(F.times.ratios[65536]["ferry1"].modes)
                t = {t.name: t for t in F.verdicts.targets}
                row = t["ferry1 wall time / dd bs=1 at 65536 bytes"]
                self.assertEqual(row.verdict, want, row.why)
                self.assertEqual(t["ferry1 wall time / dd bs=1, every size"].verdict, want)

    def test_exact_counts_judge_calls_and_are_what_ci_fails_on(self):
        R = sample.make()
        t = targets(R)
        for name in ("ferry1 calls for 16384 bytes", "ferry1 start-up instructions", "ferry1 instructions per call"):
            self.assertEqual(t[name].verdict, "holds", t[name].why)
        self.assertEqual(derive.exact_failures(derive.derive(R).verdicts.targets), [])
        # One write too many, and ten instructions per call more than the
        # bare loop (8 calls at 16 KiB for blocks).
        R.traced["ferry1"] = [16385, 16385]
        R.baseline_counts["instructions"]["blocks"][1] += 10 * 8
        rows = derive.derive(R).verdicts.targets
        self.assertEqual(derive.exact_failures(rows), ["ferry1 calls for 16384 bytes",
                                                       "blocks instructions per call"])
        calls = next(r for r in rows if r.name == "ferry1 calls for 16384 bytes")
        self.assertIn("16385 writes", words.reason(calls.why))
        for row in rows:
            self.assertIn(row.verdict, ("holds", "fails", "undecided", "unstable"))

    def test_a_point_not_clearly_above_zero_is_named(self):
        R = sample.make()
        for s in R.sweep_runs:
            if s.block_size == 64 and s.sink == "null":
                s.copy = [Run(0.001 + 1e-5 * (-1) ** i, 0, 0) for i in range(len(s.batches))]
                s.startup = [Run(0.001, 0, 0) for _ in s.batches]
        F = derive.derive(R)
        points = {(p.sink, p.block_size): p for p in F.sweep.points}
        self.assertIsNone(points[("null", 64)].net)
        self.assertIsNotNone(points[("null", 8)].net)


class Compare(unittest.TestCase):
    def test_runs_are_same_or_slower_with_intervals(self):
        runs = [sample.make(seed=seed, scale=scale) for seed, scale in ((1, 1.0), (2, 1.0), (3, 1.5))]
        rows = derive.compare([(name, derive.derive(R)) for name, R in zip("ABC", runs)])
        by = {(r.run, r.name): r for r in rows}
        for name in ("wall dd bs=1 65536", "wall cat 16384", "pipe cat"):
            with self.subTest(name=name):
                same, slower = by[("B", name)], by[("C", name)]
                self.assertEqual(same.verdict, "same", same)
                self.assertEqual(slower.verdict, "slower", slower)
                self.assertTrue(slower.low <= slower.ratio <= slower.high, slower)
                self.assertAlmostEqual(slower.ratio, 1.5, delta=0.05)
        # A machine slower as a whole leaves a multiple of a reference
        # timed beside it where it was: that is what is compared.
        cases = [("wall ferry1 65536", "dd bs=1"), ("pipe blocks", "dd bs=4096"),
                 ("start-up ferry1", "empty program"), ("start-up cat", "empty program"),
                 ("call read 64", "empty call"), ("sweep pipe 4096", "empty call")]
        for name, reference in cases:
            with self.subTest(name=name):
                row = by[("C", name)]
                self.assertEqual((row.reference, row.verdict), (reference, "same"), row)

    def test_the_noise_threshold_decides(self):
        cases = [((0.97, 1.03), "same"), ((1.06, 1.2), "slower"), ((0.8, 0.9), "faster"), ((0.99, 1.08), "undecided"),
                 ((0.9, 1.1), "undecided")]
        for (low, high), want in cases:
            with self.subTest(low=low, high=high):
                self.assertEqual(derive.same_or_not(low, high), want)


class FixedPlan(unittest.TestCase):
    class Unit:
        def __init__(self, key="a series"):
            self.ran, self.key = [], key

        def run(self, batch):
            self.ran.append(batch)

    def test_every_series_runs_the_plans_batches_however_slow_the_machine(self):
        # A clock that runs 1,000 s a look: no budget may cut the plan short.
        ticks = itertools.count(0, 1000.0)
        for scale in ("quick", "default", "rigorous"):
            plan = plans.plan(scale)
            lines = []
            units = {k: self.Unit(k) for k in ("a", "b", "c")}
            with self.subTest(scale=scale), mock.patch.object(series.time, "monotonic", lambda: next(ticks)), \
                    mock.patch.object(series.progress, "status", lines.append):
                self.assertEqual(series.run_batches(units, plan, random.Random(1)), plan.batches)
                for u in units.values():
                    self.assertEqual(u.ran, list(range(1, plan.batches + 1)), u.key)
                self.assertEqual([line.partition(":")[0] for line in lines],
                                 [f"batch {b} of {plan.batches}" for b in range(1, plan.batches + 1)])
                # What is left to the last batch, at the pace so far: after
                # one batch, the rest of its length.
                spent, left = map(int, re.search(r"(\d+) s spent, about (\d+) s to go", lines[1]).groups())
                self.assertEqual(left, spent * (plan.batches - 1), lines[1])

    def test_every_scale_gives_each_series_the_batches_a_verdict_needs(self):
        batches = [plans.plan(scale).batches for scale in ("quick", "default", "rigorous")]
        self.assertGreaterEqual(min(batches), stats.MIN_BATCHES)
        self.assertEqual(batches, sorted(set(batches)), "each larger scale runs more batches")

    def test_cats_write_size_is_timed_as_a_call(self):
        # input bytes -> cat's [reads, writes], as strace counts them.
        cases = [({"1048576": [10, 8]}, {131072}),  # 128 KiB buffers
                 ({"65536": [3, 1]}, {65536}),  # one write of the whole file
                 ({"100000": [3, 1]}, {65536}),  # down to a power of two
                 ({"16384": [2, 0]}, set())]  # no write: nothing to time
        base = plans.plan("quick")
        for cat_calls, want in cases:
            with self.subTest(cat_calls=cat_calls):
                plan = series.with_cat_sizes(base, cat_calls)
                self.assertEqual(set(plan.call_sizes), set(base.call_sizes) | want)
                self.assertEqual(plan.call_sizes, sorted(plan.call_sizes))
        self.assertNotIn(131072, base.call_sizes, "the case above adds a size")


class Table(unittest.TestCase):
    def test_calls_and_peers_follow_the_two_sizes(self):
        cases = [
            # read, write, n, reads, writes, peer
            (1, 1, 0, 1, 0, "dd bs=1"),
            (1, 1, 5, 6, 5, "dd bs=1"),
            (1, 1024, 2 * 1024 + 5, 2054, 3, "dd ibs=1 obs=1024"),
            (1, 1024, 2048, 2049, 2, "dd ibs=1 obs=1024"),
            (4096, 1, 4097, 3, 4097, "dd ibs=4096 obs=1"),
            (4096, 4096, 8192, 3, 2, "dd bs=4096"),
            (4096, 4096, 8193, 4, 3, "dd bs=4096"),
        ]
        for r, w, n, reads, writes, peer in cases:
            with self.subTest(read=r, write=w, n=n):
                p = Program("ferryN", r, w)
                self.assertEqual(p.calls(n), (reads, writes))
                self.assertEqual(p.peer, peer)

    @unittest.skipUnless(shutil.which("cmake"), "needs cmake")
    def test_the_table_follows_cmakes_rules_and_messages(self):
        """The same bad tables given to CMake and to load_programs: each
        refuses them, with the same words."""
        cases = ["ferry1\t1\n", "ferry1\t0\t1\n", "ferry1\t1\t01\n", "copier\t1\t1\n", "ferry1\t1\t1\nferry1\t2\t2\n"]
        with tempfile.TemporaryDirectory() as d:
            shutil.copy(ROOT / "CMakeLists.txt", d)
            path = Path(d) / "programs.tsv"
            path.write_text("# name\tread\twrite\nferry1\t1\t1\n\nferry4\t4096\t1\n")
            self.assertEqual(load_programs(path), [Program("ferry1", 1, 1), Program("ferry4", 4096, 1)])
            for text in cases:
                with self.subTest(text=text):
                    path.write_text(text)
                    with self.assertRaises(BenchError) as caught:
                        load_programs(path)
                    self.assertEqual(str(caught.exception), cmake_error(d))

    def test_the_tree_table_loads(self):
        self.assertGreaterEqual(len(load_programs()), 1)


if __name__ == "__main__":
    unittest.main()
