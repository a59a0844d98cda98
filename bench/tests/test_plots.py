"""What the plots draw, as derive decides it: where the time goes (calls
at their measured cost plus the start-up), where the sweep plot puts the
programs' marks and its size lines, and that the plots draw from it."""

import copy
import dataclasses
import re
import shutil
import tempfile
import unittest
from pathlib import Path
from unittest import mock

import numpy as np

from ferrybench import derive, results
from ferrybench.common import ROOT, SINKS
from ferrybench.render import plots

from . import sample

# The made-up run's costs (sample.make): ns of one call at K bytes.
READ_NS = {"fixed": 800, "per_byte": 0.05}
WRITE_NULL_NS = 500
STARTUP_S = 0.0005
WITHIN = 0.02  # the sample's noise, 1% each way


class Fixture:
    R = None
    F = None

    @classmethod
    def derived(cls):
        if Fixture.F is None:
            Fixture.R = sample.make()
            Fixture.F = derive.derive(Fixture.R)
        return Fixture.R, Fixture.F


class WhereTheTimeGoes(unittest.TestCase):
    def setUp(self):
        self.R, self.F = Fixture.derived()

    def assertNear(self, got, want, what):
        if abs(got / want - 1) >= WITHIN:
            self.fail(f"{what}: {got:.6g} s, not about {want:.6g} s")

    def test_each_part_is_strace_count_times_the_measured_cost_of_one_such_call(self):
        n = self.R.traced_size
        bars = {b.command: b for b in self.F.time_goes}
        self.assertEqual(sorted(bars), sorted([p.name for p in self.R.programs] + ["cat"]))
        for command, (reads, writes) in self.R.traced.items():
            if command not in bars:
                continue
            with self.subTest(command=command):
                b = bars[command]
                part = {x.what: x for x in b.parts}
                self.assertEqual(b.size, n)
                # The calls beyond the start-up's: a program's last read returns
                # 0 there; cat's loader reads are there too, one read a write left.
                more = writes if command == "cat" else reads - 1
                self.assertEqual((part["reads"].calls, part["writes"].calls), (more, writes))
                size = n / writes if command == "cat" else next(p for p in self.R.programs
                                                                if p.name == command).read_size
                read_ns = READ_NS["fixed"] + READ_NS["per_byte"] * size
                self.assertNear(part["reads"].seconds, more * read_ns * 1e-9, "reads")
                self.assertNear(part["writes"].seconds, writes * WRITE_NULL_NS * 1e-9, "writes to /dev/null")
                self.assertNear(part["start-up"].seconds, STARTUP_S, "start-up")
                self.assertAlmostEqual(b.predicted, sum(x.seconds for x in b.parts), places=12)
                self.assertEqual(b.measured, self.F.times.walls[n][command].est)

    def test_the_parts_follow_the_runs_own_counts_and_start_up(self):
        # strace saw cat make 5 reads and 2 writes (of 8 KiB): 2 reads of 8 KiB
        # beyond its start-up's, which took 4 times as long.
        R = copy.deepcopy(self.R)
        R.traced["cat"] = [5, 2]
        cat = copy.deepcopy(self.F.times.startup["cat"])
        cat.est = cat.est.scaled(4)
        times = dataclasses.replace(self.F.times, startup=dict(self.F.times.startup, cat=cat))
        bars = derive.time_goes(R, self.F.costs, times)
        part = {x.what: x for x in next(b for b in bars if b.command == "cat").parts}
        self.assertEqual((part["reads"].calls, part["writes"].calls), (2, 2))
        self.assertNear(part["reads"].seconds, 2 * (READ_NS["fixed"] + READ_NS["per_byte"] * 8192) * 1e-9, "reads")
        self.assertNear(part["writes"].seconds, 2 * WRITE_NULL_NS * 1e-9, "writes")
        self.assertNear(part["start-up"].seconds, 4 * STARTUP_S, "start-up")

    def test_every_timed_size_is_explained_from_the_tables_calls_and_cats_own(self):
        for n, bars in self.F.explained.items():
            for b in bars:
                with self.subTest(size=n, command=b.command):
                    part = {x.what: x for x in b.parts}
                    if b.command == "cat":
                        want = [self.R.cat_calls[str(n)][1]] * 2
                    else:
                        reads, writes = next(p for p in self.R.programs if p.name == b.command).calls(n)
                        want = [reads - 1, writes]
                    self.assertEqual([part["reads"].calls, part["writes"].calls], want)
                    self.assertAlmostEqual(b.ratio.value, b.measured.value / b.predicted, places=9)


class SweepPlacement(unittest.TestCase):
    def setUp(self):
        self.R, self.F = Fixture.derived()

    def test_no_mark_covers_a_dd_point_or_another_mark(self):
        spots = plots.mark_spots(self.F)
        self.assertEqual(len(spots), len(self.R.programs) * 2)
        least = min(p.block_size for p in self.F.sweep.points)
        for m in spots:
            with self.subTest(mark=(m.program.name, m.sink)):
                # dd's points start at the least K; a marker spans a small factor of K on the plot.
                self.assertLess(m.x * 1.4, least, f"the mark at K = {m.x:.3g} sits on dd's points")
                self.assertLess(m.x, plots.strip_edge(self.F), "a mark right of the line that ends the strip")
        self.assertLess(plots.strip_edge(self.F), least)
        xs = sorted(m.x for m in spots)
        for a, b in zip(xs, xs[1:]):
            self.assertGreater(b / a, 1.4, f"two marks at K = {a:.3g} and {b:.3g} cover each other")

    def test_each_mark_is_its_programs_own_figure_and_names_the_K_it_compares_with(self):
        for m in plots.mark_spots(self.F):
            p = next(p for p in self.R.programs if p.name == m.program.name)
            with self.subTest(mark=(p.name, m.sink)):
                self.assertEqual(m.mark.est, self.F.sweep.marks[m.sink][p.name].est)
                # As many calls a byte: 2 / K = 1 / read size + 1 / write size.
                self.assertAlmostEqual(2 / m.mark.block_size, 1 / p.read_size + 1 / p.write_size)

    def test_the_size_lines_bear_on_the_curve_they_bend(self):
        machine = copy.deepcopy(self.F.run.machine)
        machine.caches = {"L1d": 32768, "L2": 1 << 21, "L3": 1 << 25}
        F = sample.changed(self.F, "run.machine", machine)
        for pipe in (1 << 16, 1 << 20):
            machine.pipe_capacity = pipe
            with self.subTest(pipe_capacity=pipe):
                got = [(x.kind, x.name, x.size, x.sink) for x in plots.size_lines(F)]
                # L3 lies past the sweep's largest K (4 MiB), so it is not drawn.
                want = [("cache", "L1d", 32768, "null"), ("cache", "L2", 1 << 21, "null"),
                        ("pipe capacity", "pipe", pipe, "pipe")]
                self.assertEqual(sorted(got, key=lambda x: x[2]), sorted(want, key=lambda x: x[2]))


@unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is not installed")
class Drawing(unittest.TestCase):
    """The plots draw from the figures alone, with and without a floor."""

    def test_a_two_state_sinks_points_are_drawn_a_line_a_state_never_pooled(self):
        # The committed run's pipe points: the probe parts them, so each state's median is drawn on its own line.
        F = derive.derive(results.load(ROOT / "bench" / "results" / "results.json"))
        pipe = [p for p in F.sweep.points if p.sink == "pipe" and p.net is not None]
        self.assertTrue(any(p.net.parted for p in pipe))
        with tempfile.TemporaryDirectory() as d:
            plots.sweep_plot(Path(d), F)
            self.assertFalse((Path(d) / "sweep-run-pipe.dat").exists(), "a pooled line of the pipe")
            for i, state in enumerate(("close", "far")):
                with self.subTest(state=state):
                    got = [float(line.split()[1]) for line in (Path(d) / f"sweep-run-pipe{state}.dat").read_text()
                           .splitlines()]
                    want = [p.net.states[i].value.value if p.net.parted else p.net.est.value for p in pipe]
                    self.assertEqual(len(got), len(want))
                    for g, w in zip(got, want):
                        self.assertAlmostEqual(g / w, 1, places=8)  # written to 9 significant digits

    def test_the_sweeps_key_is_whole_in_two_columns_of_a_page_tall_enough(self):
        # Each sink's dd points and its model (a line a state where the probe parts them), the floor, the marks
        # and the size lines: in the committed run, a key of maxrows 8 ran past the page's edges and lost entries.
        F = derive.derive(results.load(ROOT / "bench" / "results" / "results.json"))
        with tempfile.TemporaryDirectory() as d, mock.patch.object(plots, "draw", wraps=plots.draw) as draw:
            plots.sweep_plot(Path(d), F)
        script, height = draw.call_args.args[2], draw.call_args.kwargs["height"]
        entries = len(re.findall(r"""title ['"]""", script.split("\nplot ", 1)[1]))
        rows = int(re.search(r"maxrows (\d+)", script).group(1))
        self.assertGreaterEqual(2 * rows, entries, "the key in two columns at most")
        self.assertGreaterEqual(height, 560 + 18 * rows, "the page grows with the key")

    def test_the_sweep_draws_the_floor_of_each_point_to_dev_null(self):
        R, F = Fixture.derived()
        with tempfile.TemporaryDirectory() as d:
            work = Path(d)
            self.assertTrue(plots.sweep_plot(work, F).startswith(b"<?xml"))
            rows = [line.split() for line in (work / "floor.dat").read_text().splitlines()]
            # Each round's memory copy over the point's bytes, their median.
            want = sorted((s.block_size, round(float(np.median(s.floor)) / (s.block_size * s.blocks), 6))
                          for s in R.sweep_runs if s.sink == "null")
            self.assertEqual([(int(float(r[0])), round(float(r[1]), 6)) for r in rows], want)

    def test_where_the_time_goes_and_the_ratio_draw(self):
        _, F = Fixture.derived()
        with tempfile.TemporaryDirectory() as d:
            for name, plot in (("time", plots.time_plot), ("ratio", plots.ratio_plot)):
                self.assertTrue(plot(Path(d), F).startswith(b"<?xml"), f"{name}.svg")

    def test_the_runs_sweeps_share_one_set_of_axes_a_colour_a_run_named_by_its_start(self):
        _, F = Fixture.derived()
        older = sample.changed(F, "run.started", "2026-12-20T08:00:00+00:00")
        with mock.patch.object(plots, "draw", wraps=plots.draw) as draw:
            drawn = plots.compare_plot([("A", F), ("B", older)])
        self.assertEqual(list(drawn), ["compare-sweep.svg"])
        self.assertTrue(drawn["compare-sweep.svg"].startswith(b"<?xml"))
        script = draw.call_args.args[2]
        self.assertNotIn("multiplot", script)
        self.assertEqual(len(re.findall(r"^plot ", script, re.M)), 1, "one panel")
        colours = {}
        for label, when in (("A", "2026-12-22 09:00"), ("B", "2026-12-20 08:00")):
            found = re.findall(rf"lc rgb '(#[0-9a-f]+)'[^,]* title 'run {label}, quick, of {when} UTC: ", script)
            self.assertEqual(len(found), len(SINKS), f"run {label}'s sinks, each named by its start")
            colours[label] = set(found)
        self.assertEqual([len(c) for c in colours.values()], [1, 1], colours)
        self.assertNotEqual(colours["A"], colours["B"])


class CostBetweenSizes(unittest.TestCase):
    def test_a_size_between_two_measured_ones_costs_on_the_line_between_them(self):
        _, F = Fixture.derived()
        costs = dataclasses.replace(F.costs, kinds=tuple(copy.copy(c) for c in F.costs.kinds))
        read = costs.call("read")
        read.fit = None  # as where no line holds over the sizes
        median = dict(zip(read.sizes, (m.est.value for m in read.medians)))
        cases = [(4096, median[4096]), (65536, median[65536]),
                 (8192, median[4096] + (median[65536] - median[4096]) * 4096 / 61440),
                 (0.5, None), (1 << 17, None)]
        for size, want in cases:
            with self.subTest(size=size):
                got = derive.cost_at(costs, "read", size)
                if want is None:
                    self.assertIsNone(got, "a cost beyond the measured sizes")
                else:
                    self.assertAlmostEqual(got.value, want, places=6)
                    self.assertTrue(got.low <= got.value <= got.high, got)
