"""The lesson against numbers worked by hand: each copy's calls priced at
their own sizes and shown in their own columns, each K's multiple of the
cheapest, and where a larger buffer stops paying, on /dev/null alone."""

import unittest
from unittest import mock

from ferrybench import derive
from ferrybench.render import report
from ferrybench.common import Program
from ferrybench.results import Run, Sink

from . import sample

# Reads of 1 B and writes of 1 KiB, and reads of 4 KiB and writes of 1 B:
# the programs whose reads and writes differ in size.
PROGRAMS = [Program("ferry3", 1, 1024), Program("ferry4", 4096, 1)]
# Each call try at exactly fixed + per_byte x its bytes, in ns; every start-up 0.5 ms.
COSTS = {"read": (800, 0.05), "write null": (500, 0.25), "write file": (1000, 0.3), "write pipe": (1200, 0.2),
         "write tty": (3000, 5.0)}
STARTUP = 0.0005
# dd bs=K's net ns per byte, its median, at each K of the sweep: to /dev/null
# 4 KiB is the one cheapest; into the pipe 64 B is cheaper than any K to /dev/null.
NET = {Sink.NULL: {1: 40.0, 8: 5.0, 64: 1.0, 512: 0.5, 4096: 0.4, 65536: 0.5},
       Sink.FILE: {1: 50.0, 8: 6.0, 64: 1.2, 512: 0.6, 4096: 0.5, 65536: 0.6},
       Sink.PIPE: {1: 60.0, 8: 8.0, 64: 0.3, 512: 0.35, 4096: 0.6, 65536: 0.7},
       Sink.TTY: {1: 90.0, 8: 12.0, 64: 2.0, 512: 1.0, 4096: 0.9, 65536: 1.0}}
# The rounds of a sweep point about its median, by batch: the median is 1.
SPREAD = [0.98, 1.0, 0.99, 1.0, 1.01, 1.0, 1.0, 1.02, 1.0, 1.0]


def made_up():
    """sample.make's run of PROGRAMS at COSTS, its sweep at NET."""
    with mock.patch.object(sample, "PROGRAMS", PROGRAMS):
        R = sample.make()
    # sample.make's baselines are its own programs': these are PROGRAMS', a
    # few instructions a call above a bare loop (the lesson reads none of them).
    R.baseline_counts = {"input_bytes": R.instr_size, "instructions": {"empty program": [17700, 17700], **{
        name: [base, base + per * sum(p.calls(R.instr_size))] for p in PROGRAMS
        for name, base, per in ((p.name, 18000, 16), (f"bare {p.name}", 17800, 12))}}}
    R.instructions = {name: [18000, 18000 + 16 * 16384] for name in R.startup.runs}
    R.traced = {**{x: list(p.calls(R.traced_size)) for p in PROGRAMS for x in (p.name, p.peer)}, "cat": [3, 1]}
    for c in R.call_costs:
        fixed, per_byte = COSTS[str(c.kind)]
        c.tries = [[fixed + per_byte * k] * len(t) for k, t in zip(c.sizes, c.tries)]
    for name, runs in R.startup.runs.items():
        R.startup.runs[name] = [Run(STARTUP, 0.0, 0.0) for _ in runs]
    for s in R.sweep_runs:
        net = NET[s.sink][s.block_size] * s.block_size * s.blocks * 1e-9
        s.copy = [Run(st.wall + net * f, 0.0, 0.0) for st, f in zip(s.startup, SPREAD)]
    return R


class Lesson(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.F = derive.derive(made_up())
        cls.L = cls.F.lesson

    def test_each_copy_is_priced_at_its_reads_size_and_its_writes_size(self):
        # 16 KiB to /dev/null: ferry3 makes 16,384 reads of 1 B beyond its read of 0, at
        # 800.05 ns, and 16 writes of 1 KiB at 500 + 256 = 756 ns; ferry4, 4
        # reads of 4 KiB at 800 + 204.8 = 1004.8 ns and 16,384 writes of 1 B at 500.25 ns.
        want = {"ferry3": ((16384, 1, 800.05), (16, 1024, 756.0)),
                "ferry4": ((4, 4096, 1004.8), (16384, 1, 500.25))}
        self.assertEqual(self.L.size, 16384)
        copies = {c.name: c for c in self.L.copies if c.sink == "null"}
        for name, parts in want.items():
            with self.subTest(program=name):
                got = [copies[name].prediction.part(what) for what in ("reads", "writes")]
                for part, (calls, size, ns) in zip(got, parts):
                    self.assertEqual((part.what, part.calls, part.call_size), (part.what, calls, size))
                    self.assertAlmostEqual(part.cost * 1e9, ns, delta=0.01)
                (r, _, rns), (w, _, wns) = parts
                self.assertAlmostEqual(copies[name].predicted, STARTUP + (r * rns + w * wns) * 1e-9, delta=1e-9)

    def test_the_copy_table_shows_reads_under_reads_and_writes_under_writes(self):
        # (reads, ns a read, writes, ns a write), as worked above.
        want = {"ferry3": (16384, 800.05, 16, 756.0), "ferry4": (4, 1004.8, 16384, 500.25)}
        lines = report.markdown(self.F).splitlines()
        at = next(i for i, line in enumerate(lines) if line.startswith("## Each program and cat"))
        head = [x.strip() for x in lines[at + 1].strip("|").split(" | ")]
        self.assertEqual(head[4:8], ["reads", "× ns", "writes", "× ns"])
        for name, (reads, rns, writes, wns) in want.items():
            with self.subTest(program=name):
                row = next(line for line in lines[at:] if line.startswith(f"| {name} | null | "))
                cells = [x.strip() for x in row.strip("|").split(" | ")]
                self.assertEqual([cells[4], cells[6]], [f"{reads:,}", f"{writes:,}"], row)
                for cell, ns in ((cells[5], rns), (cells[7], wns)):
                    unit = 10.0 ** -len(cell.partition(".")[2])
                    self.assertLessEqual(abs(float(cell.replace(",", "")) - ns), unit / 2 + 1e-9, row)

    def test_each_k_is_a_multiple_of_the_cheapest_above_1(self):
        # To /dev/null the cheapest is 4 KiB at 0.4 ns a byte: 1 B's 40 ns is 100 times that.
        steps = {s.point.block_size: s for s in self.L.steps}
        self.assertEqual(sorted(steps), [1, 4096])
        self.assertIsNone(steps[4096].times)
        self.assertAlmostEqual(steps[1].times.value, 100.0, delta=1e-6)
        self.assertGreater(steps[1].times.low, 1)
        row = next(line for line in report.markdown(self.F).splitlines() if line.startswith("| 1 B | "))
        cell = row.split(" | ")[2].split(" ")[0]  # K, ns per byte, × the cheapest
        self.assertLessEqual(abs(float(cell) - 100), 10.0 ** -len(cell.partition(".")[2]), row)

    def test_past_the_first_cheapest_k_to_dev_null_a_larger_buffer_stops_paying(self):
        # The pipe's 64 B is cheaper than every K to /dev/null, but the lesson's K is /dev/null's.
        self.assertEqual(self.L.cheapest, [4096])
        self.assertEqual((self.L.enough.block_size, self.L.enough.sink), (4096, "null"))
        text = " ".join(report.markdown(self.F).split())
        self.assertIn("The cheapest K: 4 KiB (no K is clearly cheaper). Past K = 4 KiB a larger buffer stops paying",
                      text)
        self.assertEqual(next(b.cheapest for b in self.L.buying if b.sink == "pipe"), [64])


if __name__ == "__main__":
    unittest.main()
