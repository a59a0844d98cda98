"""A read from 16 KiB on is byte-bound: each try is timed beside a memory copy of
the same bytes, and the read's multiple of that copy is a figure of its own."""

import dataclasses
import itertools
import json
import random
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from ferrybench import derive, plans, results
from ferrybench.measure import instruments, series, sinks
from ferrybench.render import figures_json, report
from ferrybench.results import CallKind, Run

from . import sample


class Measured(unittest.TestCase):
    """A fake clock numbers every try and every copy: a try's copy is the number next to it."""

    @classmethod
    def setUpClass(cls):
        clock = itertools.count(1)
        cls.copied = {}  # the clock's number of a copy -> its (size, blocks)

        def call_cost(callcost, args, place, ref_calls=0, ref_first=False):
            return (float(next(clock)), 0.5 if ref_calls else None)

        def memory_copy(memcopy, size, blocks):
            n = next(clock)
            cls.copied[n] = (size, blocks)
            return float(n * blocks)  # n ns a copy

        # Just below the bound, at it, and a read far above it.
        plan = dataclasses.replace(plans.plan("quick"), call_sizes=[16383, 16384, 65536], sweep_sizes=[64])
        paths = {n: f"input-{n}" for n in [*plan.sizes, plan.pipe_size, 0]} | {"big": "big"}
        cls.units = series.timed_units(programs=sample.PROGRAMS, bins={p.name: p.name for p in sample.PROGRAMS},
                                       paths=paths, plan=plan, rng=random.Random(1), place=instruments.Placement([0]),
                                       callcost="cc", empty="ferry_empty", memcopy="mc")
        with mock.patch.object(instruments, "call_cost", call_cost), \
                mock.patch.object(instruments, "memory_copy", memory_copy), \
                mock.patch.object(sinks, "run_once", lambda argv, sink, place: Run(float(next(clock)), 0.0, 0.0)):
            for batch in (1, 2, 3):
                for u in cls.units.values():
                    u.run(batch)
        R = dataclasses.replace(sample.make(), **series.collect(cls.units, plan))
        with tempfile.TemporaryDirectory() as d:
            results.save(R, Path(d) / "results.json")
            cls.back = results.load(Path(d) / "results.json")

    def test_each_byte_bound_read_try_has_a_copy_of_its_bytes_beside_it(self):
        read = next(c for c in self.back.call_costs if c.kind == CallKind.READ)
        for k, calls, tries, floors in zip(read.sizes, read.calls, read.tries, read.floors):
            with self.subTest(size=k):
                if k < 16384:
                    self.assertEqual(floors, [], "a read below 16 KiB is priced by the call, not its bytes")
                    continue
                self.assertEqual(len(floors), len(tries))
                for i, (t, f) in enumerate(zip(tries, floors)):
                    self.assertEqual(abs(t - f), 1, f"try {i} at clock {t}, its copy at {f}: not beside it")
                    # The copy moves the try's bytes: its calls copies of its size, after the calls were set.
                    self.assertEqual(self.copied[int(f)], (k, calls), f"try {i}")
                self.assertEqual({t < f for t, f in zip(tries, floors)}, {True, False}, "the side is not drawn")

    def test_no_write_takes_a_copy(self):
        for c in self.back.call_costs:
            if c.kind != CallKind.READ:
                self.assertEqual(c.floors, [[]] * len(c.sizes), c.kind)
        self.assertEqual(len(self.copied), sum(len(u.data.floor) for u in self.units.values()
                                               if isinstance(u, series.SweepUnit))
                         + 2 * 3 * plans.plan("quick").rounds["call"])

    def test_a_run_saved_before_the_copies_were_taken_loads_without_them(self):
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "results.json"
            results.save(sample.make(), path)
            data = json.loads(path.read_text())
            for c in data["call_costs"]:
                del c["floors"]
            path.write_text(json.dumps(data))
            old = results.load(path)
        self.assertEqual([c.floors for c in old.call_costs], [[]] * len(old.call_costs))
        F = derive.derive(old)
        self.assertEqual([n for n in F.series if n.startswith("call ") and "memory copy" in n], [])
        self.assertFalse(any(p.over_copy for p in F.lesson.prices))
        self.assertNotIn("memory copy", report.markdown(F).split("## What buffering buys")[0])


def with_floors(floors):
    """sample.make's run, its 1-byte-to-64-KiB reads each try at exactly 800 + 0.05 ns a byte, with floors: size ->
    the ns a call of the memory copy beside each try."""
    R = sample.make()
    read = next(c for c in R.call_costs if c.kind == CallKind.READ)
    read.tries = [[800 + 0.05 * k] * len(t) for k, t in zip(read.sizes, read.tries)]
    read.floors = [list(floors.get(k, [])) for k in read.sizes]
    return R


# A copy of 3,200 ns a call in 8 batches of 10, and in two batches a slower and a faster one, which the median of
# the tries' ratios (4,076.8 / 3,200 = 1.274 in 8 of them) leaves out.
FLOORS = [3200.0] * 4 + [3100.0, 3300.0] + [3200.0] * 4


class Derived(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.F = derive.derive(with_floors({4096: [2000.0] * 10, 65536: FLOORS}))

    def test_a_reads_multiple_of_its_memory_copy_is_a_series_compared_across_runs(self):
        s = self.F.series["call read 65536 / memory copy"]
        self.assertAlmostEqual(s.est.value, 1.274, places=9)
        self.assertEqual((s.unit, s.taken), ("ratio", {"call_size": 65536}))
        self.assertIn(s.kind, derive.series.KINDS)
        # A size with copies is a series whatever its size; a size without, none.
        self.assertAlmostEqual(self.F.series["call read 4096 / memory copy"].est.value, (800 + 0.05 * 4096) / 2000)
        self.assertEqual(sorted(n for n in self.F.series if n.startswith("call ") and "memory copy" in n),
                         ["call read 4096 / memory copy", "call read 65536 / memory copy"])
        C = derive.comparison([("A", "a.json", self.F), ("B", "b.json", self.F)])
        self.assertIn("call read 65536 / memory copy", [r.name for r in C.rows])

    def test_the_reads_figures_hold_it_by_size(self):
        c = self.F.costs.call("read")
        got = {k: over.est.value for k, over in zip(c.sizes, c.over_copy) if over is not None}
        self.assertEqual(sorted(got), [4096, 65536])
        self.assertAlmostEqual(got[65536], 1.274, places=9)

    def test_the_copy_is_paired_with_its_own_try(self):
        # Every try 10% slower than its copy, whatever the round: paired, each ratio is 1.1; pooled, not.
        R = sample.make()
        read = next(c for c in R.call_costs if c.kind == CallKind.READ)
        read.floors = [[t / 1.1 for t in ts] if k == 65536 else [] for k, ts in zip(read.sizes, read.tries)]
        e = derive.derive(R).series["call read 65536 / memory copy"].est
        self.assertAlmostEqual(e.low, 1.1, places=9)
        self.assertAlmostEqual(e.high, 1.1, places=9)


class Lesson(unittest.TestCase):
    def lines(self, floors):
        F = derive.derive(with_floors(floors))
        md = report.markdown(F).splitlines()
        return F, md[:md.index("## What buffering buys: dd bs=K to /dev/null, ns per byte (start-up taken off)")]

    def test_the_largest_byte_bound_read_is_priced_by_its_memory_copy(self):
        cases = [  # floors by size, the row's size and multiple
            ({4096: [2000.0] * 10, 65536: FLOORS}, "64 KiB", 1.274, r"1\.27\d* \[1\.2\d*, 1\.3\d*\]"),
            # (800 + 204.8) / 2000: derive takes the copies that were measured
            ({4096: [2000.0] * 10}, "4 KiB", 0.5024, r"0\.50240*"),
        ]
        for floors, size, times, printed in cases:
            with self.subTest(size=size):
                F, lines = self.lines(floors)
                rows = [line for line in lines if line.startswith("| read ")]
                # After the 1-byte read, its multiple named as of the memory copy, its ns the read's own.
                self.assertEqual(len(rows), 2, rows)
                self.assertTrue(rows[0].startswith("| read 1 B from the page cache |"), rows)
                ns = {"64 KiB": 800 + 0.05 * 65536, "4 KiB": 800 + 0.05 * 4096}[size]
                self.assertRegex(rows[1], rf"^\| read {size} from the page cache \| {printed} × its memory copy \| "
                                          rf"{ns:,.1f}0* \|$")
                self.assertAlmostEqual(F.lesson.prices[2].over_copy.value, times, places=9)
                self.assertIn("## What one call costs: a multiple of the empty call or of a memory copy, then ns here",
                              lines)
                row = next(p for p in figures_json.data(F)["lesson"]["calls"] if p["times_memory_copy"])
                self.assertEqual((row["size"], row["times_empty_call"]), ({"64 KiB": 65536, "4 KiB": 4096}[size],
                                                                          None))
                self.assertAlmostEqual(row["times_memory_copy"]["value"], times)

    def test_without_copies_there_is_no_such_row(self):
        F, lines = self.lines({})
        self.assertEqual([line.split(" | ")[0] for line in lines if line.startswith("| read ")],
                         ["| read 1 B from the page cache"])
        self.assertIn("## What one call costs: a multiple of the empty call, then ns here", lines)
        self.assertEqual([p["times_memory_copy"] for p in figures_json.data(F)["lesson"]["calls"]],
                         [None] * len(F.lesson.prices))


if __name__ == "__main__":
    unittest.main()
