import dataclasses
import json
import random
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from ferrybench import derive, report, results, stages
from ferrybench.common import BenchError, Program, load_programs
from ferrybench.results import Run

from . import sample


class SaveAndLoad(unittest.TestCase):
    def test_results_hold_what_was_measured_and_derive_again_alike(self):
        R = sample.make()
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "results.json"
            results.save(R, path)
            back = results.load(path)
            data = json.loads(path.read_text())
        self.assertEqual(back, R)
        self.assertEqual(report.render(results=back, figures=derive.derive(back)),
                         report.render(results=R, figures=derive.derive(R)))
        for derived in ("targets", "sweep", "figures"):
            self.assertNotIn(derived, data)
        for key in ("cpus_allowed", "cpus_used", "smt", "aslr", "steal", "kernel_cmdline"):
            self.assertIn(key, data["machine"])
        self.assertIn("budget", data["plan"])

    def test_results_of_another_format_are_refused(self):
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "old.json"
            path.write_text('{"started": "then"}')
            with self.assertRaises(BenchError):
                results.load(path)


def targets(R):
    return {t.name: t for t in derive.derive(R).targets}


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
                                 (small, large, overall), t[every].reason)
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
                self.assertIsNotNone(F.ratios[65536]["ferry1"].modes)
                t = {t.name: t for t in F.targets}
                row = t["ferry1 wall time / dd bs=1 at 65536 bytes"]
                self.assertEqual(row.verdict, want, row.reason)
                self.assertEqual(t["ferry1 wall time / dd bs=1, every size"].verdict, want)

    def test_exact_counts_judge_calls_and_are_what_ci_fails_on(self):
        R = sample.make()
        t = targets(R)
        for name in ("ferry1 calls for 16384 bytes", "ferry1 start-up instructions", "ferry1 instructions per call"):
            self.assertEqual(t[name].verdict, "holds", t[name].reason)
        self.assertEqual(derive.exact_failures(derive.derive(R).targets), [])
        # One write too many, and ten instructions per call more than the
        # bare loop (8 calls at 16 KiB for ferry4).
        R.traced["ferry1"] = [16385, 16385]
        R.baseline_counts.instructions["ferry4"][1] += 10 * 8
        rows = derive.derive(R).targets
        self.assertEqual(derive.exact_failures(rows), ["ferry1 calls for 16384 bytes",
                                                       "ferry4 instructions per call"])
        self.assertIn("16385 writes", next(r for r in rows if r.name == "ferry1 calls for 16384 bytes").reason)
        for row in rows:
            self.assertIn(row.verdict, ("holds", "fails", "undecided", "unstable"))

    def test_without_baselines_instruction_targets_have_no_limit(self):
        R = sample.make()
        R.baseline_counts = None
        t = targets(R)
        self.assertEqual((t["ferry1 start-up instructions"].verdict, t["ferry1 start-up instructions"].limit),
                         ("undecided", None))

    def test_a_point_not_clearly_above_zero_is_named(self):
        R = sample.make()
        for s in R.sweep_runs:
            if s.block_size == 64 and s.sink == "null":
                s.copy = [Run(0.001 + 1e-5 * (-1) ** i, 0, 0) for i in range(len(s.batches))]
                s.startup = [Run(0.001, 0, 0) for _ in s.batches]
        points = {(p.sink, p.block_size): p for p in derive.derive(R).sweep}
        self.assertIn("not clearly above 0", points[("null", 64)].note)
        self.assertIsNone(points[("null", 64)].net)
        self.assertIsNotNone(points[("null", 8)].net)


class Compare(unittest.TestCase):
    def test_runs_are_same_or_slower_with_intervals(self):
        fa = derive.derive(sample.make(seed=1))
        rows = derive.compare([("A", fa), ("B", derive.derive(sample.make(seed=2))),
                               ("C", derive.derive(sample.make(seed=3, scale=1.5)))])
        by = {(r.run, r.name): r for r in rows}
        for name in ("wall dd bs=1 65536", "wall cat 16384", "pipe cat", "pipe-spin cat"):
            with self.subTest(name=name):
                same, slower = by[("B", name)], by[("C", name)]
                self.assertEqual(same.verdict, "same", same)
                self.assertEqual(slower.verdict, "slower", slower)
                self.assertTrue(slower.low <= slower.ratio <= slower.high, slower)
                self.assertAlmostEqual(slower.ratio, 1.5, delta=0.05)
        # A machine slower as a whole leaves a multiple of a reference
        # timed beside it where it was: that is what is compared.
        cases = [("wall ferry1 65536", "dd bs=1"), ("pipe ferry4", "dd bs=4096"),
                 ("start-up ferry1", "the empty program"), ("start-up cat", "the empty program"),
                 ("call read 64", "the empty system call"), ("reference clock_gettime", "the empty system call"),
                 ("sweep pipe 4096", "dd bs=64 KiB")]
        for name, reference in cases:
            with self.subTest(name=name):
                row = by[("C", name)]
                self.assertEqual((row.what, row.verdict), (f"multiple of {reference}", "same"), row)

    def test_the_noise_threshold_decides(self):
        cases = [((0.97, 1.03), "same"), ((1.06, 1.2), "slower"), ((0.8, 0.9), "faster"), ((0.99, 1.08), "undecided"),
                 ((0.9, 1.1), "undecided")]
        for (low, high), want in cases:
            with self.subTest(low=low, high=high):
                self.assertEqual(derive.same_or_not(low, high), want)


class PrecisionStop(unittest.TestCase):
    class Unit:
        def __init__(self, precise_after):
            self.precise_after, self.ran, self.key = precise_after, [], "a series"

        def run(self, batch):
            self.ran.append(batch)

        def precise(self, seed=None):
            return len(self.ran) >= self.precise_after

    def batches(self, units, plan):
        with mock.patch.object(stages, "progress"):
            return stages.run_batches(units, plan, random.Random(1))

    def test_batches_stop_when_each_series_is_precise_or_at_the_cap(self):
        plan = stages.plan("quick")
        units = {"soon": self.Unit(1), "later": self.Unit(plan.min_batches + 2), "never": self.Unit(10 ** 6)}
        self.assertEqual(self.batches(units, plan), plan.max_batches)
        self.assertEqual(units["soon"].ran, list(range(1, plan.min_batches + 1)))
        self.assertEqual(units["later"].ran, list(range(1, plan.min_batches + 3)))
        self.assertEqual(units["never"].ran, list(range(1, plan.max_batches + 1)))

    def test_nothing_runs_past_the_batch_where_every_series_is_precise(self):
        plan = stages.plan("quick")
        units = {"a": self.Unit(1), "b": self.Unit(plan.min_batches + 1)}
        self.assertEqual(self.batches(units, plan), plan.min_batches + 1)

    def test_a_spent_budget_stops_after_the_least_batches(self):
        plan = dataclasses.replace(stages.plan("quick"), budget=0.0)
        units = {"never": self.Unit(10 ** 6)}
        self.assertEqual(self.batches(units, plan), plan.min_batches)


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

    def test_the_table_follows_cmakes_rules_and_messages(self):
        cases = [
            ("ferry1\t1\n", "programs.tsv: a row holds a name, a read size and a write size, not 'ferry1\t1'"),
            ("ferry1\t0\t1\n", "programs.tsv: 'ferry1\t0\t1' is not a name ferryN and two sizes of at least 1"),
            ("ferry1\t1\t01\n", "programs.tsv: 'ferry1\t1\t01' is not a name ferryN and two sizes of at least 1"),
            ("copier\t1\t1\n", "programs.tsv: 'copier\t1\t1' is not a name ferryN and two sizes of at least 1"),
            ("ferry1\t1\t1\nferry1\t2\t2\n", "programs.tsv: ferry1 has two rows"),
        ]
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "programs.tsv"
            path.write_text("# name\tread\twrite\nferry1\t1\t1\n\nferry4\t4096\t1\n")
            self.assertEqual(load_programs(path), [Program("ferry1", 1, 1), Program("ferry4", 4096, 1)])
            for text, message in cases:
                with self.subTest(text=text):
                    path.write_text(text)
                    with self.assertRaises(BenchError) as caught:
                        load_programs(path)
                    self.assertEqual(str(caught.exception), message)

    def test_the_tree_table_loads(self):
        self.assertGreaterEqual(len(load_programs()), 1)


if __name__ == "__main__":
    unittest.main()
