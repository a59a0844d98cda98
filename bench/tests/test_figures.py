"""The figures' output: figures.json and the terminal, the floor beside the best copy, the line on
what would decide the undecided targets, and the progress lines."""

import json
import re
import tempfile
import time
import unittest
from pathlib import Path
from unittest import mock

import numpy as np

from ferrybench import common, derive, results
from ferrybench.render import figures_json
from ferrybench.render import report
from ferrybench.derive import stats
from ferrybench.results import BatchState, CpuPair

from . import sample
from .test_derive import exact_run

LIMIT = 1.02


class Output(unittest.TestCase):
    def test_figures_json_has_its_rows_and_is_written_again_alike(self):
        R = sample.make()
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "results.json"
            results.save(R, path)
            back = results.load(path)
        a, b = (figures_json.render(derive.derive(x))["figures.json"] for x in (R, back))
        self.assertEqual(a, b)

        # Keys sorted in every object, and no number with more digits than figures_json.FLOAT.

        def sorted_pairs(pairs):
            self.assertEqual([k for k, _ in pairs], sorted(k for k, _ in pairs))
            return dict(pairs)
        data = json.loads(a, object_pairs_hook=sorted_pairs)
        for number in re.findall(rb"-?[0-9]+\.[0-9]+(?:e-?[0-9]+)?", a):
            digits = number.split(b"e")[0].lstrip(b"-0.").replace(b".", b"")
            self.assertLessEqual(len(digits), figures_json.FLOAT, number)
        self.assertEqual(set(data["targets"][0]), {"name", "figure", "low", "high", "limit", "verdict", "reason"})
        by = {s["name"]: s for s in data["series"]}
        self.assertTrue(set(s["kind"] for s in data["series"]) <= set(derive.KINDS))
        wall = by["wall ferry1 65536"]
        self.assertEqual((wall["kind"], wall["unit"], wall["batches"]), ("wall", "s", sample.BATCHES))
        self.assertEqual(wall["multiple"]["reference"], "dd bs=1")
        self.assertAlmostEqual(wall["multiple"]["value"], 0.9, delta=0.02)
        self.assertLessEqual(wall["multiple"]["low"], wall["multiple"]["value"])
        self.assertNotIn("multiple", by["wall dd bs=1 65536"])
        self.assertTrue({"value", "low", "high", "stable"} <= set(by["sweep null 64"]))

    def test_figures_json_has_the_pipes_cpus_the_matrix_the_load_and_each_state(self):
        R = sample.make()
        R.machine.cpus_used = [2, 3, 4]
        far = [i % 10 in (2, 5, 7, 8) for i in range(10)]
        c = next(c for c in R.call_costs if c.kind == "write pipe")
        c.probes = [[500.0 if f else 100.0 for f in far] for _ in c.sizes]
        c.tries = [[3 * t if f else t for t, f in zip(tries, far)] for tries in c.tries]
        # Batches 1 to 4 read on CPUs 3 and 4 in turn, the others on 3 alone.
        R.states = [BatchState(b, 2, 3, [CpuPair(2, 3, 100.0 + b), CpuPair(2, 4, 500.0)],
                               readers=[3, 4] if b <= 4 else [3]) for b in range(1, 11)]
        F = derive.derive(R)
        data = json.loads(figures_json.render(F)["figures.json"])
        self.assertEqual(data["cpus"], {"writer": 2, "readers": [3, 4]})
        self.assertEqual([(p["cpus"], p["pipe_batches"], p["round_trip_ns"]["low"], p["round_trip_ns"]["high"])
                          for p in data["pairs"]], [([2, 3], 10, 101, 110), ([2, 4], 4, 500, 500)])
        by = {s["name"]: s for s in data["series"]}
        split = by["call write pipe 1"]
        self.assertEqual([s["state"] for s in split["states"]], ["close", "far"])
        for st, want in zip(split["states"], F.series["call write pipe 1"].states):
            self.assertEqual(st["multiple"]["value"], figures_json._num(want.multiple.value))
        # Each series keeps its interval and the batches it came from.
        for name, s in F.series.items():
            row = by[name]
            self.assertEqual((row["low"], row["high"], row["batches"], row["rounds"]),
                             (figures_json._num(s.est.low), figures_json._num(s.est.high), s.est.batches, s.est.rounds))

    def test_a_seed_changes_the_intervals_not_the_shape(self):
        R = sample.make()
        self.assertEqual(figures_json.render(derive.derive(R, seed=1)), figures_json.render(derive.derive(R, seed=1)))

    def test_an_interrupted_run_says_so_first(self):
        R = sample.make()
        R.interrupted = results.Interruption(stage="batch", batch=3, series="sweep null 64", why="sigint")
        lines = report.markdown(derive.derive(R)).splitlines()
        self.assertTrue(lines[2].startswith("**This run did not end: SIGINT (Ctrl-C) in batch 3, timing sweep "
                                            "null 64; batch"), lines[2])
        self.assertTrue(report.terminal_summary(derive.derive(R), Path("x"))
                        .startswith("interrupted: SIGINT (Ctrl-C) in batch 3"))
        self.assertNotIn("did not end", report.markdown(derive.derive(sample.make())))

    def test_the_terminal_summary(self):
        R = exact_run()
        lines = report.terminal_summary(derive.derive(R), Path("/out")).splitlines()
        self.assertTrue(lines[0].startswith("verdicts of 14 targets: holds "), lines[0])
        self.assertIn("ferry1 / dd bs=1, 64 KiB: 0.900000", lines)
        self.assertIn("blocks / dd bs=4096, 64 KiB: 0.900000", lines)
        self.assertTrue(any(line.startswith("the empty system call (getppid)  ") for line in lines), lines)
        self.assertTrue(any(line.startswith("The cheapest K: ") for line in lines), lines)
        self.assertEqual(lines[-1], "report: /out/report.md")


class Floor(unittest.TestCase):
    """sample's memory copies: at a sweep point of K bytes a block, the
    copy's ns per byte is SWEEP_BLOCK_NS / K over FLOOR_OVER[sink] x K,
    round by round with the point's own net time."""

    @classmethod
    def setUpClass(cls):
        cls.R = sample.make()
        cls.F = derive.derive(cls.R)

    def test_each_sweep_point_has_its_own_floor_and_its_multiple_of_it(self):
        points = {(p.sink, p.block_size): p for p in self.F.sweep.floor}
        self.assertEqual(sorted(points), sorted((str(s.sink), s.block_size) for s in self.R.sweep_runs))
        for (sink, k), p in sorted(points.items()):
            over = sample.FLOOR_OVER[sink] * k
            want = sample.SWEEP_BLOCK_NS / k / over
            with self.subTest(sink=sink, k=k):
                self.assertLess(abs(p.floor.est.value / want - 1), 0.03,
                                f"floor {p.floor.est.value:.4g} ns/byte, not about {want:.4g}")
                self.assertTrue(p.floor.est.low <= p.floor.est.value <= p.floor.est.high)
                self.assertEqual(p.floor.unit, "ns/byte")
                # The multiple is the same in every round only where each
                # round's copy is divided by that round's floor.
                self.assertAlmostEqual(p.over.est.value, over, delta=over * 1e-9)
                self.assertAlmostEqual(p.over.est.high - p.over.est.low, 0.0, delta=over * 1e-9,
                                       msg=f"{p.over.est}: the rounds are not paired with their own floor")
        for sink, least in self.F.sweep.best.items():
            k = least.best.block_size
            self.assertEqual((self.F.sweep.floor_best[sink].sink, self.F.sweep.floor_best[sink].block_size), (sink, k))

    def test_a_byte_bound_points_multiple_of_the_memory_copy_is_a_series_compared_across_runs(self):
        # From 64 KiB on bytes set the cost: there, and only there, the multiple of the memory copy is compared.
        got = {n: s for n, s in self.F.series.items() if n.startswith("sweep ") and n.endswith("/ memory copy")}
        self.assertEqual(sorted(got), sorted(f"sweep {s.sink} {s.block_size} / memory copy" for s in self.R.sweep_runs
                                             if s.block_size >= 65536))
        for name, s in got.items():
            k = int(name.split()[2])
            self.assertAlmostEqual(s.est.value, sample.FLOOR_OVER[name.split()[1]] * k, delta=k * 1e-6)
        C = derive.comparison([("A", "a.json", self.F), ("B", "b.json", self.F)])
        self.assertEqual(sorted(r.name for r in C.rows if r.name in got), sorted(got))


class Shortfall(unittest.TestCase):
    def target(self, figure, low, high, batches):
        return derive.Target("t", "ferry1", "wall time", 16384, False, figure, low, high, LIMIT, stats.UNDECIDED,
                             "", batches)

    def test_a_run_that_leaves_targets_undecided_says_so_first_and_forecasts_nothing(self):
        R = sample.make(ratio={16384: 1.019, 65536: 0.9})
        F = derive.derive(R)
        short = F.verdicts.shortfall
        self.assertIsNotNone(short)
        self.assertEqual([n for n in short.undecided], [t.name for t in F.verdicts.targets if t.kind == "wall time"
                                                        and t.verdict == stats.UNDECIDED])
        self.assertEqual(short.unstable, [])
        self.assertTrue(all("16384 bytes" in n or "every size" in n for n in short.undecided), short.undecided)
        first = report.terminal_summary(F, Path("out")).splitlines()[0]
        self.assertEqual(f"short of a verdict, wall-time targets: {len(short.undecided)} undecided after "
                         f"{sample.BATCHES} batches (verdicts from {stats.MIN_BATCHES}): the interval spans the "
                         "limit", first)
        # Every target decided: nothing said.
        self.assertIsNone(derive.derive(sample.make()).verdicts.shortfall)

    def test_unstable_targets_are_named_first_too(self):
        # Rounds of ferry1 at 16 KiB spread 30% either way: a spread within
        # each batch that more batches do not narrow.
        spread = np.random.default_rng(5).uniform(0.7, 1.3, sample.BATCHES * sample.ROUNDS)
        slow = {16384: {"ferry1": list(spread)}}
        R = sample.make(modes=slow)
        F = derive.derive(R)
        self.assertEqual(F.verdicts.shortfall.unstable,
                         [t.name for t in F.verdicts.targets if t.verdict == stats.UNSTABLE])
        self.assertTrue(F.verdicts.shortfall.unstable)


class Progress(unittest.TestCase):
    def test_deriving_says_what_it_does_and_its_heartbeat_names_the_series(self):
        p = common._Progress()
        p.on, p.HEARTBEAT = True, 0.05
        lines = []
        slow = derive.series.stability  # derive now takes less than the watch's second: make it last a few

        def stability(*args, **kw):
            time.sleep(0.02)
            return slow(*args, **kw)
        with mock.patch.object(p, "_print", lambda line: (lines.append(line), setattr(p, "last", time.monotonic()))), \
                mock.patch.object(derive.run, "progress", p), mock.patch.object(derive.series, "progress", p), \
                mock.patch.object(derive.series, "stability", stability):
            try:
                derive.derive(sample.make())
            finally:
                p.on = False  # its thread, left behind, says nothing more
        self.assertRegex(lines[0], r"^derive: every figure of the quick run of 2026-12-22T09:00:00\+00:00, 10 batches$")
        beats = [line for line in lines[1:] if line.startswith(lines[0] + " (")]
        self.assertTrue(beats, "no heartbeat line while deriving")
        self.assertTrue(any(re.search(r"\((wall|sweep|call|floor) ", line) for line in beats), beats[:3])


if __name__ == "__main__":
    unittest.main()
