import json
import tempfile
import unittest
from pathlib import Path

from ferrybench import results
from ferrybench.results import Run
from ferrybench.common import BenchError, Program, load_programs
from ferrybench.derive import agreement, derive

from . import sample


class SaveAndLoad(unittest.TestCase):
    def test_every_field_comes_back(self):
        R = sample.make()
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "results.json"
            results.save(R, path, derive(R))
            back = results.load(path)
            data = json.loads(path.read_text())
        self.assertEqual(back, R)
        self.assertEqual(derive(back).targets, derive(R).targets)
        self.assertEqual(data["machine"]["mitigations"], {"meltdown": "Not affected"})
        for t in data["targets"]:
            self.assertLessEqual({"name", "verdict", "low", "high"}, set(t))
            self.assertIn(t["verdict"], ("holds", "fails", "undecided"))
        self.assertEqual(len(data["sweep"]), 12)
        for p in data["sweep"]:
            self.assertLessEqual({"block_size", "sink", "ns_per_byte", "low", "high"}, set(p))

    def test_results_of_another_format_are_refused(self):
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "old.json"
            path.write_text('{"started": "then"}')
            with self.assertRaises(ValueError):
                results.load(path)


class Targets(unittest.TestCase):
    def verdict(self, R, name):
        return next(t for t in derive(R).targets if t.name == name).verdict

    def test_the_worst_size_decides_the_wall_time_target(self):
        name = "copier-a wall time / dd bs=1, worst size"
        self.assertEqual(self.verdict(sample.make(ratio={16384: 0.9, 65536: 0.9}), name), "holds")
        self.assertEqual(self.verdict(sample.make(ratio={16384: 0.9, 65536: 1.2}), name), "fails")
        self.assertEqual(self.verdict(sample.make(ratio={16384: 0.9, 65536: 1.0}), name), "undecided")

    def test_two_runs_that_disagree_are_told_apart(self):
        holds = derive(sample.make(ratio={16384: 0.9, 65536: 0.9}))
        fails = derive(sample.make(ratio={16384: 0.9, 65536: 1.2}))
        open_ = derive(sample.make(ratio={16384: 0.9, 65536: 1.0}))
        clash, one = agreement(holds, fails)
        self.assertEqual([row[0] for row in clash], ["copier-a wall time / dd bs=1, worst size",
                                                     "copier-b wall time / dd bs=4096, worst size"])
        self.assertEqual(one, [])
        clash, one = agreement(holds, open_)
        self.assertEqual((len(clash), len(one)), (0, 2))

    def test_a_point_too_short_to_measure_is_named(self):
        R = sample.make()
        for s in R.sweep_runs:
            if s.block_size == 64 and s.sink == "null":
                # Start-up spreads over about 0.7 ms; a 2 ms copy is too short.
                s.startup = [Run(0.0005 + 0.0001 * i, 0, 0) for i in range(10)]
                s.copy = [Run(0.002, 0, 0) for _ in range(10)]
        points = {(p.sink, p.block_size): p for p in derive(R).sweep}
        self.assertIn("start-up", points[("null", 64)].note)
        self.assertIsNone(points[("null", 64)].ns_per_byte)
        self.assertEqual(points[("null", 8)].note, "")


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

    def test_the_table_is_read_in_order_and_checked(self):
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "programs.tsv"
            path.write_text("# name\tread\twrite\ncopier-a\t1\t1\n\ncopier-b\t4096\t4096\n")
            self.assertEqual(load_programs(path), [Program("copier-a", 1, 1), Program("copier-b", 4096, 4096)])
            path.write_text("copier-a\t1\n")
            with self.assertRaises(BenchError):
                load_programs(path)

    def test_the_tree_table_loads(self):
        self.assertGreaterEqual(len(load_programs()), 1)


if __name__ == "__main__":
    unittest.main()
