"""The renderers: the lesson first and from the run's own figures, each
note said once, every judgement taken from derive as it stands, and
--compare only of figures taken at the same settings."""

import ast
import copy
import dataclasses
import json
import unittest
from pathlib import Path
from types import SimpleNamespace

import numpy as np

from ferrybench import comparison, derive, readme, report, results, stats
from ferrybench import text as words
from ferrybench.results import BatchState, CpuPair, Interruption, Run
from ferrybench.stats import Estimate

from . import sample

RENDERERS = ("report", "readme", "plot", "comparison", "figures", "text")
PACKAGE = Path(__file__).resolve().parents[1] / "ferrybench"


def exact_costs(R):
    """Every call try at exactly its made-up cost (sample.make's), and every
    start-up at 0.5 ms: calls x cost is then known to the ns."""
    cost = {"read": (800, 0.05), "write null": (500, 0.0), "write pipe-one-cpu": (1500, 0.3),
            "write pipe-two-cpus": (1200, 0.2)}
    for c in R.call_costs:
        fixed, per_byte = cost[str(c.kind)]
        c.tries = [[fixed + per_byte * k] * len(t) for k, t in zip(c.sizes, c.tries)]
    for name, runs in R.startup.runs.items():
        R.startup.runs[name] = [Run(0.0005, 0.0, 0.0) for _ in runs]
    return R


class Lesson(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        R = exact_costs(sample.make())
        R.interrupted = Interruption(stage="batch", batch=3, series="sweep null 64", why="SIGINT (Ctrl-C)")
        cls.F = derive.derive(R)

    def test_calls_times_their_cost_predict_each_copy(self):
        # 64 KiB: ferry1 makes 65,536 reads beyond the start-up's and 65,536
        # writes of 1 B; blocks 16 reads and 16 writes of 4 KiB; cat, one
        # read and one write of 64 KiB (3 reads, 1 write traced).
        ns = {"ferry1": 65536 * (800 + 0.05) + 65536 * 500,
              "blocks": 16 * (800 + 0.05 * 4096) + 16 * 500,
              "cat": (800 + 0.05 * 65536) + 500}
        copies = {c.name: c for c in self.F.lesson.copies}
        self.assertEqual(list(copies), ["ferry1", "blocks", "cat"])
        self.assertEqual((copies["ferry1"].reads, copies["ferry1"].writes), (65537, 65536))
        text = report.render(self.F)
        for name, want in ns.items():
            with self.subTest(command=name):
                self.assertAlmostEqual(copies[name].predicted, 0.0005 + want * 1e-9, delta=1e-9)
                row = next(line for line in text.splitlines() if line.startswith(f"| {name} | "))
                self.assertTrue(row.endswith(f" | {words.num((0.0005 + want * 1e-9) * 1e3)} |"), row)

    def test_the_first_screen_is_the_lesson(self):
        lines = report.render(self.F).splitlines()
        screen = lines[:report.FIRST_SCREEN]
        long = [line for line in screen if len(line) > 100]
        self.assertEqual(long, [], "lines of the first screen over 100 columns")
        for heading in ("## What one call costs here", "## Each program and cat on the same 64 KiB file",
                        "## What buffering buys"):
            self.assertTrue(any(line.startswith(heading) for line in screen), f"{heading} not on the first screen")
        self.assertTrue(any(line.startswith("The floor") for line in screen))
        self.assertTrue(screen[2].startswith("**This run did not end: SIGINT (Ctrl-C) in batch 3"), screen[2])
        order = [next(i for i, line in enumerate(lines) if line.startswith(h))
                 for h in ("## What one call costs", "## Figures", "## Method", "## Precision", "## The machine")]
        self.assertEqual(order, sorted(order), "the report's parts out of order")
        prices = [line.split(" | ")[0] for line in screen if line.startswith(("| read", "| write"))]
        self.assertEqual(prices, ["| read 1 B from the page cache", "| write 1 B to /dev/null",
                                  "| write 1 B into a pipe, reader on another CPU"])

    def test_the_floor_beside_the_best_copy(self):
        # Stubbed in the shape the floor's deriving step gives it.
        F = copy.deepcopy(self.F)
        best = F.sweep_best["null"].best
        floor = Estimate(0.005, 0.0049, 0.0051, "batches", 10, 10)
        over = Estimate(3.97, 3.9, 4.1, "batches", 10, 10)
        F.floor_best = {"null": SimpleNamespace(block_size=best.block_size, floor=SimpleNamespace(est=floor),
                                                over=SimpleNamespace(est=over))}
        F.lesson = derive.lesson(F)
        lines = report.render(F).splitlines()
        at = next(i for i, line in enumerate(lines) if line.startswith("The floor"))
        line = " ".join(lines[at:lines.index("", at)])  # the sentence, wrapped to the page
        self.assertIn(f"costs 0.0050 [0.0049, 0.0051] ns per byte here, at K = {words.label_size(best.block_size)}",
                      line)
        self.assertIn("the best copy costs 3.97 [3.90, 4.10] times that", line)


class PipeLeastCost(unittest.TestCase):
    def test_the_pipes_least_cost_is_the_pipes_own_point(self):
        # Into the pipe every copy is three times dearer than to /dev/null,
        # so a line that took the /dev/null point of the same K would show
        # a third of the pipe's cost.
        R = sample.make()
        for s in R.sweep_runs:
            if s.sink == "pipe":
                s.copy = [Run(st.wall + 3 * (c.wall - st.wall), 0, 0) for c, st in zip(s.copy, s.startup)]
        F = derive.derive(R)
        pipe = {p.block_size: p for p in F.sweep if p.sink == "pipe" and p.net is not None}
        null = {p.block_size: p for p in F.sweep if p.sink == "null" and p.net is not None}
        k = min(pipe, key=lambda k: pipe[k].net.est.value)
        self.assertGreater(pipe[k].net.est.low, null[k].net.est.high)
        want = f"a copy costs least at K = {words.label_size(k)}: {words.est(pipe[k].net.est)} ns per byte."
        for where, text in (("terminal", report.terminal_summary(F, Path("x"))), ("report", report.render(F))):
            with self.subTest(where=where):
                line = next(line for line in text.splitlines() if line.startswith("Into a pipe"))
                self.assertTrue(line.endswith(want), line)


class RenderersFollowDerive(unittest.TestCase):
    """Each case sets a decision against what its numbers would suggest:
    a renderer that decided on its own would print the other word."""

    @classmethod
    def setUpClass(cls):
        cls.F = derive.derive(sample.make())

    def test_every_judgement_is_derives(self):
        def verdict(F):
            t = next(t for t in F.targets if t.name == "ferry1 wall time / dd bs=1 at 65536 bytes")
            t.verdict, t.why = "fails", derive.AboveLimit(t.limit, 2)  # its interval is below the limit
            fig, interval = words.target_figure(t)
            return f"| {t.name} | {fig} | {interval} | 1.02 | **fails** | above 1.02, one-sided"

        def model(F):
            r = F.model[0]
            r.miss, r.miss_low, r.miss_high, r.holds, r.verdict = 0.01, 0.005, 0.015, False, stats.FAILS
            return f"| {r.program} | /dev/null | 64 KiB | {words.num(r.predicted)} | {words.est(r.measured)} | " \
                   "+1.0% (+0.5% to +1.5%) | **fails** |"

        def enough(F):
            F.lesson.enough = next(p for p in F.sweep if p.sink == "null" and p.block_size == 1)
            return "Past K = 1 B a larger buffer stops paying"

        def cheapest(F):
            F.lesson.steps = [derive.Step(s.point, s.times, s.point.block_size == 4096) for s in F.lesson.steps]
            return "| 4 KiB, the cheapest | "

        def memory(F):
            F.memory_side = "above"  # the made-up %M is 156 KiB below the own peak
            return "GNU time's %M is above the own peak"

        def inside(F):
            c = F.call("read")
            c.inside[0] = False  # 1 B is inside the read's fit
            return f"| 1 B | {words.est(c.medians[0].est)} ({words.est(c.medians[0].multiple.est)}×) † |"

        def break_even(F):
            c = F.call("read")
            c.break_even = derive.BreakEven(None, "no cost per byte", 1.0)
            return "| none: no clear cost per byte |"

        for case in (verdict, model, enough, cheapest, memory, inside, break_even):
            with self.subTest(decision=case.__name__):
                F = copy.deepcopy(self.F)
                want = case(F)
                text = report.render(F)
                self.assertTrue(want in text, f"report.md does not follow derive: no line holds {want!r}")

    def test_the_comparison_takes_derives_verdicts(self):
        a, b = derive.derive(sample.make(seed=1)), derive.derive(sample.make(seed=2))
        C = derive.comparison([("A", "a.json", a), ("B", "b.json", b)])
        row = next(r for r in C.rows if r.name == "wall cat 65536")
        self.assertEqual(row.verdict, "same")
        row.verdict = "faster"
        line = next(line for line in comparison.render(C).splitlines() if line.startswith("| wall cat 65536 |"))
        self.assertTrue(line.endswith("| faster |"), line)

    def test_the_renderers_import_neither_stats_nor_results(self):
        for name in RENDERERS:
            tree = ast.parse((PACKAGE / f"{name}.py").read_text())
            found = set()
            for node in ast.walk(tree):
                if isinstance(node, ast.ImportFrom):
                    found |= {node.module or ""} | {a.name for a in node.names}
                elif isinstance(node, ast.Import):
                    found |= {a.name for a in node.names}
            with self.subTest(renderer=name):
                self.assertFalse({"stats", "results"} & {f.rsplit(".", 1)[-1] for f in found}, found)


class SaidOnce(unittest.TestCase):
    def test_a_note_shared_by_many_series_is_said_once(self):
        # Every command's rounds at 16 KiB spread 30% either way: unstable.
        spread = list(np.random.default_rng(5).uniform(0.7, 1.3, sample.BATCHES * sample.ROUNDS))
        R = sample.make(modes={16384: {name: spread for name in sample.make().wall[0].runs}})
        F = derive.derive(R)
        unsteady = [s for s in F.series.values() if s.unsteady is not None]
        self.assertGreater(len(unsteady), 4)
        text = report.render(F)
        note = f"### Unstable: the spread within batches is over {stats.CV_LIMIT:.0%} ({len(unsteady)})"
        self.assertEqual(text.count("### Unstable"), 1, text)
        self.assertIn(note, text)
        for s in unsteady:
            self.assertTrue(f"| {s.name} |" in text, f"{s.name}, unstable, is not listed")
        self.assertNotIn("p = ", text)
        prose = [line for line in text.splitlines() if not line.startswith("|") and len(line) > 100]
        self.assertEqual(prose, [])
        self.assertNotIn("p = ", readme.summary(F, Path("x")))


class Warnings(unittest.TestCase):
    def test_measure_saves_the_numbers_and_derive_and_the_renderers_word_them(self):
        R = sample.make()
        R.machine.busy_before, R.machine.busy_after = 0.5, derive.BUSY_SHARE
        R.call_costs[-1].unavailable, R.call_costs[-1].tries = True, []
        saved = json.loads(results.dumps(R))
        self.assertNotIn("warnings", saved)
        self.assertIs(saved["call_costs"][-1]["unavailable"], True)
        F = derive.derive(R)
        # At the share itself the CPUs are not busy; past it they are.
        self.assertEqual(F.run.warnings, (derive.BusyCpus("before", 0.5), derive.OneCpu(str(R.call_costs[-1].kind))))
        said = ("the allowed CPUs were busy when the run started: 50% non-idle; "
                f"{R.call_costs[-1].kind} is not measured: this machine lets the benchmark use one CPU only")
        self.assertIn(f"Warnings: {said}.", report.render(F).splitlines())
        self.assertIn(f"warnings: {said}", report.terminal_summary(F, Path("x")).splitlines())
        self.assertEqual(derive.derive(sample.make()).run.warnings, ())


class Compare(unittest.TestCase):
    def test_a_figure_taken_at_another_size_is_not_compared(self):
        # A's pipe input is 256 KiB, four times B's and four times as long:
        # the same cost per byte.  B / A of the times, 0.25, would say
        # "faster".
        ra, rb = sample.make(seed=1), sample.make(seed=2)
        ra.pipe.input_bytes *= 4
        for runs in ra.pipe.runs.values():
            for r in runs:
                r.wall *= 4
        C = derive.comparison([("A", "a.json", derive.derive(ra)), ("B", "b.json", derive.derive(rb))])
        pipes = [n for n in derive.derive(rb).series if n.startswith("pipe")]
        self.assertEqual(len(pipes), 5)
        self.assertEqual([r.name for r in C.rows if r.name.startswith("pipe")], [])
        self.assertEqual(sorted(n.name for n in C.not_compared), sorted(pipes))
        for n in C.not_compared:
            self.assertEqual(n.differ, (("input bytes", 262144, 65536),), n)
        self.assertTrue(any(r.name == "wall ferry1 65536" for r in C.rows))
        text = comparison.render(C)
        for want in ("| pipe dd bs=1 | input bytes: 256 KiB against 64 KiB |",
                     "5 not compared, taken at other settings"):
            self.assertTrue(want in " ".join(text.split()), f"the comparison does not say {want!r}")

    def test_a_run_beside_itself_is_never_faster_or_slower_and_says_why(self):
        path = Path(__file__).resolve().parents[1] / "results" / "results.json"
        F = derive.derive(results.load(path))
        C = derive.comparison([("A", path, F), ("B", path, F)])
        self.assertEqual((C.counts["B"]["faster"], C.counts["B"]["slower"]), (0, 0), C.counts)
        undecided = [r for r in C.rows if r.verdict == "undecided"]
        self.assertTrue(undecided)
        text = comparison.render(C)
        for r in undecided:
            line = next(line for line in text.splitlines() if line.startswith(f"| {r.name} |"))
            self.assertRegex(line, r"\| undecided: the interval (spans the whole ±5% band|crosses) ", line)

    def test_the_runs_are_named_by_their_starts(self):
        ra, rb = sample.make(seed=1), sample.make(seed=2)
        rb.started = "2026-12-20T08:00:00+00:00"  # B is the older run
        text = comparison.render(derive.comparison([("A", "a.json", derive.derive(ra)),
                                                    ("B", "b.json", derive.derive(rb))]))
        self.assertIn("## B (2026-12-20 08:00 UTC) against A (2026-12-22 09:00 UTC)", text)
        self.assertIn("- B (2026-12-20 08:00 UTC): `b.json`", text)
        self.assertNotIn("later", text)


class Advice(unittest.TestCase):
    def test_an_interrupted_run_is_told_to_run_at_its_own_scale_again(self):
        F = derive.derive(sample.make())
        F.shortfall = derive.Shortfall(3, 10, ["wall ferry1 65536"])
        cut = Interruption(stage="batch", batch=3, series="sweep null 64", why="SIGINT (Ctrl-C)")
        cases = [(None, "quick", "the interval spans the limit"),
                 (cut, "quick", "run bench/run --quick again, to its end"),
                 (cut, "default", "run bench/run again, to its end"),
                 (cut, "rigorous", "run bench/run --rigorous again, to its end")]
        for interrupted, scale, want in cases:
            with self.subTest(interrupted=bool(interrupted), scale=scale):
                F.interrupted, F.run = interrupted, dataclasses.replace(F.run, scale=scale)
                first = report.terminal_summary(F, Path("out")).splitlines()[0]
                self.assertTrue(first.endswith(want), first)


class ProbeWords(unittest.TestCase):
    """What the probe brings, worded from derive's values: each state of a
    1-byte pipe write in the lesson, the pipes' pair and the matrix."""

    @classmethod
    def setUpClass(cls):
        R = sample.make()
        far = [i % 10 in (2, 5, 7, 8) for i in range(10)]
        c = next(c for c in R.call_costs if c.kind == "write pipe-two-cpus")
        c.probes = [[500.0 if f else 100.0 for f in far] for _ in c.sizes]
        c.tries = [[3 * t if f else t for t, f in zip(tries, far)] for tries in c.tries]
        R.states = [BatchState(b, 2.0 * b, 2.0, 2, 3, [CpuPair(2, 3, 100.0 + 400 * (b % 2))], [0, 1],
                               0.3 + 0.01 * b, [0.3, 0.3], -1.0, [1.0, 1.0, 1.0]) for b in range(1, 11)]
        cls.F = derive.derive(R)
        cls.lines = report.render(cls.F).splitlines()

    def test_the_lesson_gives_each_state_of_a_pipe_write(self):
        price = next(p for p in self.F.lesson.prices if p.kind == "write pipe-two-cpus")
        self.assertIsNotNone(price.states, "the probe shows two states")
        close, far = price.states
        screen = " ".join(self.lines[:report.FIRST_SCREEN])
        want = (f"a 1-byte write into a pipe costs {words.est(close.value)} ns when the two CPUs are close "
                f"({words.est(close.share, 100)}% of this run's tries) and {words.est(far.value)} ns when they are far")
        self.assertIn(want, screen)
        self.assertLessEqual(len(report.render(self.F).splitlines()[:report.FIRST_SCREEN]), report.FIRST_SCREEN)
        self.assertTrue(all(len(line) <= 100 for line in self.lines[:report.FIRST_SCREEN]))

    def test_the_report_names_the_pair_and_its_matrix(self):
        text = "\n".join(self.lines)
        self.assertIn("its writer on CPU 2 and its reader on CPU 3", text)
        e = self.F.pair_matrix[(2, 3)]
        self.assertIn(f"| 2–3, a pipe's pair in 10 batches | {words.num(e.value)} ({words.num(e.low)} to "
                      f"{words.num(e.high)}) |", text)
        self.assertEqual((e.low, e.high), (100.0, 500.0))

    def test_a_split_series_gives_the_half_width_of_each_state(self):
        s = self.F.series["call write pipe-two-cpus 1"]
        close, far = (report.half_width(st.judged) for st in s.states)
        rows = [line for line in self.lines if line.startswith("| call write pipe-two-cpus 1 |")]
        self.assertTrue(rows)
        for row in rows:
            self.assertEqual(row.split(" | ")[3], f"{close} close / {far} far", row)

    def test_readers_that_took_turns_are_named_with_the_batches_of_each_pair(self):
        R = sample.make()
        R.machine.cpus_used = [2, 3, 4]
        # Batches 1 to 6 took CPUs 3 and 4 in turn, 7 to 10 CPUs 4 and 3.
        R.states = [BatchState(b, 2.0 * b, 2.0, 2, 3 if b <= 6 else 4,
                               [CpuPair(2, 3, 100.0), CpuPair(2, 4, 500.0), CpuPair(3, 4, 300.0)], [0, 1], 0.3,
                               [0.3, 0.3], -1.0, [1.0, 1.0, 1.0], readers=[3, 4] if b <= 6 else [4, 3])
                    for b in range(1, 11)]
        R.states[9].readers = [4]
        text = " ".join(report.render(derive.derive(R)).split())
        self.assertIn("its writer on CPU 2 and its reader on the CPU nearest to the writer and the one farthest "
                      "from it, in turn, by the round trips timed before each batch (CPUs 3 and 4)", text)
        self.assertIn("| 2–3, a pipe's pair in 9 batches |", text)
        self.assertIn("| 2–4, a pipe's pair in 10 batches |", text)
        self.assertRegex(text, r"\| 3–4 \| [0-9]")

    def test_a_run_without_probes_does_not_claim_one_state(self):
        text = report.render(derive.derive(sample.make()))
        self.assertIn("This run took no probe of the distance between its CPUs", text)
        self.assertNotIn("The probe showed one state", text)


if __name__ == "__main__":
    unittest.main()
