"""The renderers: the lesson first and from the run's own figures, each
note said once, every judgement taken from derive as it stands, and
--compare only of figures taken at the same settings."""

import copy
import dataclasses
import json
import unittest
from pathlib import Path
from types import SimpleNamespace

import numpy as np

from ferrybench import derive, results
from ferrybench.common import SINK, SINKS
from ferrybench.render import compare_report
from ferrybench.render import report
from ferrybench.derive import stats
from ferrybench.render import text as words
from ferrybench.results import Interruption, Run
from ferrybench.derive.stats import Estimate

from . import sample

# The lesson's first screen: at most this many lines.
FIRST_SCREEN = 55


def exact_costs(R):
    """Every call try at exactly its made-up cost (sample.make's), and every
    start-up at 0.5 ms: calls x cost is then known to the ns."""
    for c in R.call_costs:
        fixed, per_byte = sample.COSTS[c.kind]
        c.tries = [[fixed + per_byte * k] * len(t) for k, t in zip(c.sizes, c.tries)]
    for name, runs in R.startup.runs.items():
        R.startup.runs[name] = [Run(0.0005, 0.0, 0.0) for _ in runs]
    return R


def unit_of(text):
    """The unit of a printed number's last digit: 0.01 for 1.23, 10 for 520."""
    if "." in text:
        return 10.0 ** -len(text.partition(".")[2])
    digits = text.replace(",", "")
    return 10.0 ** (len(digits) - len(digits.rstrip("0")))


class Lesson(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        R = exact_costs(sample.make())
        for s in R.sweep_runs:  # a memory copy varies round by round, unlike the sample's
            s.floor = [f * (1 + 0.01 * (i % 5 - 2)) for i, f in enumerate(s.floor)]
        R.interrupted = Interruption(stage="batch", batch=3, series="sweep null 64", why="sigint")
        cls.F = derive.derive(R)

    def test_calls_times_their_cost_predict_each_copy_on_each_sink(self):
        # 16 KiB: ferry1 makes 16,384 reads beyond the start-up's and 16,384
        # writes of 1 B; blocks 4 reads and 4 writes of 4 KiB; cat, one read
        # and one write of 16 KiB; each write at its sink's cost (sample.COSTS).
        reads = {"ferry1": (16384, 1), "blocks": (4, 4096), "cat": (1, 16384)}
        text = report.markdown(self.F)
        self.assertEqual([(c.sink, c.name) for c in self.F.lesson.copies],
                         [(s.name, n) for s in SINKS for n in reads])
        for c in self.F.lesson.copies:
            (calls, k), (fixed, per_byte) = reads[c.name], sample.COSTS[f"write {c.sink}"]
            with self.subTest(command=c.name, sink=c.sink):
                rd, wr = 800 + 0.05 * k, fixed + per_byte * k
                self.assertAlmostEqual(c.predicted, 0.0005 + calls * (rd + wr) * 1e-9, delta=1e-9)
                head = f"| {c.name} | {SINK[c.sink].column} |"
                row = next(line for line in text.splitlines() if line.startswith(head))
                cells = [x.strip() for x in row.strip("|").split(" | ")]
                self.assertEqual([cells[4], cells[6]], [f"{calls:,}", f"{calls:,}"], row)
                # By hand, from the printed cells: within a unit of the last printed digit.
                r, cr, w, cw, s0, got = (float(x.replace(",", "")) for x in cells[4:10])
                self.assertAlmostEqual(cr, rd, delta=0.01 * rd)
                self.assertAlmostEqual(cw, wr, delta=0.01 * wr)
                self.assertLessEqual(abs((r * cr + w * cw) * 1e-6 + s0 - got), unit_of(cells[9]), row)

    def test_the_fastest_on_each_sink_is_named_with_the_calls_that_decide_it(self):
        # blocks is faster to /dev/null, ferry1 to the terminal: a sentence
        # that took one sink's ranking for all would name one program twice.
        R = exact_costs(sample.make())
        tty = next(r for r in R.sinks if r.sink == "tty")
        tty.runs["ferry1"] = [Run(r.wall / 4, 0, 0) for r in tty.runs["ferry1"]]
        for r in R.wall:
            r.runs["blocks"] = [Run(x.wall / 2, 0, 0) for x in r.runs["blocks"]]
        L = derive.derive(R).lesson
        ranked = [(c.sink, c.name, rival.name) for c, rival in L.fastest]
        self.assertEqual([ranked[0], ranked[-1]], [("null", "blocks", "ferry1"), ("tty", "ferry1", "blocks")])
        self.assertEqual([r[0] for r in ranked], [s.name for s in SINKS])
        text = " ".join(report.fastest_text(L).split())
        self.assertIn("on null, blocks (", text)
        self.assertIn("its 4 reads of 4 KiB at 1,004.80 ns take 0.00402 ms, ferry1's 16,384 reads of 1 B at 800.050 "
                      "ns 13.1 ms", text)
        # ferry1 is made fast on the terminal, but its calls cost more there than blocks's, reads and writes
        # alike: no call explains it, and the sentence says so instead of naming one.
        self.assertRegex(text, r"on tty, ferry1 \([0-9.\[\], ]+ ms\), which calls × cost does not explain")

    def test_the_printed_costs_add_up_to_the_printed_prediction_by_hand(self):
        # (reads, read ns, writes, write ns, start-up s): the committed run's
        # ferry1, a few calls, and a copy whose costs carry many digits.
        cases = [(4194304, 507.1873, 4194304, 235.3211, 0.000663),
                 (16, 1005.3, 16, 500.04, 0.0005),
                 (1024, 722.0611, 4194304, 235.3249, 0.0006631),
                 (65536, 800.0537, 65536, 499.9981, 0.00049992),
                 # The committed run's cat: 333.42 [328, 339] ns prints as 333, a start-up of 0.53557 [0.52, 0.55] ms
                 # as 0.54.
                 (8, (333.42, 328, 339), 8, (157.2, 150, 160), (0.00053557, 0.00052, 0.00055))]
        for reads, rd, writes, wr, start in cases:
            with self.subTest(reads=reads, writes=writes):
                given = (x if isinstance(x, tuple) else (x,) for x in (rd, wr, start))
                (rd, *r_ends), (wr, *w_ends), (start, *s_ends) = given
                parts = [derive.TimePart("reads", reads, 1, rd * 1e-9, reads * rd * 1e-9,
                                         tuple(x * 1e-9 for x in r_ends)),
                         derive.TimePart("writes", writes, 1, wr * 1e-9, writes * wr * 1e-9,
                                         tuple(x * 1e-9 for x in w_ends)),
                         derive.TimePart("start-up", 0, 0, start, start, tuple(s_ends))]
                pred = derive.Prediction(parts, sum(x.seconds for x in parts))
                est = Estimate(pred.seconds, pred.seconds * 0.9, pred.seconds * 1.1, "batches", 10, 10)
                c = derive.CopyCost("x", "null", reads + 1, writes, est, est, pred)
                cells = report.copy_rows(SimpleNamespace(copies=[c]))[0]
                r, cr, w, cw, s0, got = (float(x.replace(",", "")) for x in cells[4:10])
                self.assertLessEqual(abs((r * cr + w * cw) * 1e-6 + s0 - got), unit_of(cells[9]), cells)
                if r_ends:
                    self.assertEqual((cells[5], cells[7], cells[8]), ("333", "157", "0.54"))

    def test_a_copy_the_model_misses_is_said_with_what_the_model_leaves_out(self):
        c = self.F.lesson.copies[0]
        cases = [("holds", 0.05, None), ("fails", 0.38, "misses by more than the model's 10%: x on null +38%"),
                 ("undecided", 0.12, "misses by more than the model's 10%: x on null +12% (or may: undecided)")]
        for verdict, miss, want in cases:
            with self.subTest(verdict=verdict):
                got = " ".join(report.miss_lines(SimpleNamespace(copies=[
                    derive.CopyCost("x", "null", 2, 1, c.time, c.per_byte, c.prediction, verdict, miss)])))
                if want is None:
                    self.assertEqual(got, "")
                else:
                    self.assertIn(want, got)
                    self.assertIn("leaves out", got)
        # Into a sink with a reader, the reader's reads that strace counted are named as left out.
        got = " ".join(" ".join(report.miss_lines(SimpleNamespace(copies=[
            derive.CopyCost("x", "pipe", 2, 1, c.time, c.per_byte, c.prediction, "fails", 0.38, reader=(16389, 4))]))
        ).split())
        self.assertIn("x on pipe +38%", got)
        self.assertIn("the reads of the sink's reader on its CPU (strace): x on pipe 16,389.", got)
        # No cost at a copy's size: said, and no prediction printed.
        F = copy.deepcopy(self.F)
        F.lesson.copies[-1] = derive.CopyCost("cat", "tty", 34, 32, c.time, c.per_byte, None, sizes=(131072, 131072))
        text = report.markdown(F)
        self.assertIn("| no cost at 128 KiB |", text)
        self.assertIn("cat: no call was timed at 128 KiB, so calls × cost has nothing to charge.", text)

    def test_a_write_is_charged_at_the_writes_size_and_a_read_at_the_reads(self):
        # ferry3-like: reads of 1 B, writes of 1 KiB, each at its own size's cost.
        F = copy.deepcopy(self.F)
        got = derive.predict(F.costs, (10, 3), (1, 4096))
        self.assertEqual([(x.what, x.calls, x.call_size) for x in got.parts],
                         [("reads", 10, 1), ("writes", 3, 4096), ("start-up", 0, 0)])
        read = next(c for c in F.costs.kinds if c.kind == "read")
        write = next(c for c in F.costs.kinds if c.kind == "write null")
        i1, i1k = read.sizes.index(1), write.sizes.index(4096)
        self.assertEqual(got.part("reads").cost, read.medians[i1].est.value * 1e-9)
        self.assertEqual(got.part("writes").cost, write.medians[i1k].est.value * 1e-9)
        # The lesson's copies on 16 KiB: reads and writes beyond the empty file's (cat's one write, its
        # loader's reads aside), each at its size's median on its sink, plus the start-up's median.
        calls = {"ferry1": (16384, 1, 16384, 1), "blocks": (4, 4096, 4, 4096), "cat": (1, 16384, 1, 16384)}
        for c in self.F.lesson.copies:
            with self.subTest(command=c.name):
                # Each cost as sample.COSTS makes it: fixed + per byte x its size, in ns.
                reads, rsize, writes, wsize = calls[c.name]
                (rf, rb), (wf, wb) = sample.COSTS["read"], sample.COSTS[f"write {c.sink}"]
                want = ((reads * (rf + rb * rsize) + writes * (wf + wb * wsize)) * 1e-9
                        + self.F.times.startup[c.name].est.value)
                self.assertAlmostEqual(c.predicted / want, 1, places=9)

    def test_the_gap_between_the_slowest_and_the_fastest_is_said_from_its_parts(self):
        F = copy.deepcopy(self.F)
        slow, fast = F.lesson.copies[0], F.lesson.copies[1]
        g = derive.Gap(slow, fast, Estimate(0.004, 0.003, 0.005, "batches", 10, 10))
        text = " ".join(report.gap_text(g).split())
        self.assertIn(f"Why {slow.name} is slower than {fast.name}: it takes 4.0 [3.0, 5.0] ms longer", text)
        # Exact costs (no interval) to six digits.
        self.assertIn(f"{slow.name}'s 16,384 reads of 1 B at 800.050 ns take", text)
        self.assertIn(f"{fast.name}'s 4 reads of 4 KiB at", text)
        self.assertIn("their start-ups are the same", text)
        # calls x cost puts this gap at 16,384 x (800.05 + 500) - 4 x (1,004.8 + 500) ns = 21.29 ms: inside the
        # measured interval, or named as outside it.
        cases = [((-0.001, 0.030), "Whether ferry1 is slower than blocks is undecided: it takes 10 [-10, 30] ms "
                  "longer. calls × cost puts the gap at 21.29 ms, inside the measured interval:"),
                 ((0.020, 0.030), "Why ferry1 is slower than blocks: it takes 25 [20, 30] ms longer. calls × cost puts "
                  "the gap at 21.29 ms, inside the measured interval:"),
                 ((0.015, 0.0212), "21.29 ms, above the measured interval, whose upper end is 21.20 ms:"),
                 ((0.0214, 0.03), "21.29 ms, below the measured interval, whose lower end is 21.40 ms:")]
        for (low, high), want in cases:
            with self.subTest(low=low, high=high):
                g = derive.Gap(slow, fast, Estimate((low + high) / 2, low, high, "batches", 10, 10))
                self.assertIn(want, " ".join(report.gap_text(g).split()))
        later = dataclasses.replace(fast, startup=Estimate(0.0006, 0.00059, 0.00061, "batches", 10, 10),
                                    prediction=dataclasses.replace(fast.prediction, parts=[
                                        *fast.prediction.parts[:2], derive.TimePart("start-up", 0, 0, 0.0006, 0.0006)]))
        text = " ".join(report.gap_text(derive.Gap(slow, later, g.measured)).split())
        self.assertIn("their start-ups take 0.500000 and 0.600 [0.590, 0.610] ms.", text)

    def test_each_program_against_its_dd_by_the_instructions_between_the_calls(self):
        R = sample.make()
        R.instructions["dd bs=1"][1] = 12_463_185
        text = " ".join(report.markdown(derive.derive(R)).split())
        self.assertIn("Why each program beats the dd that makes the same calls: ", text)
        ratio = words.est(derive.derive(R).times.ratios[65536]["ferry1"].est)
        self.assertIn(f"counted by callgrind on 16 KiB: ferry1 takes {ratio} of dd bs=1's time, and runs "
                      "0.28 million instructions to its 12.46 million; blocks takes", text)

    def test_the_cheapest_k_is_said_to_follow_the_grid(self):
        self.assertIn("Both follow the sweep's grid (1 B to 4 MiB, each K 4 times the last): no K between is timed.",
                      " ".join(report.markdown(self.F).split()))
        self.assertEqual(report.grid_text([1, 2, 4, 8]), "1 B to 8 B, each K 2 times the last")
        self.assertEqual(report.grid_text([1, 4, 8]), "1 B to 8 B")

    def test_the_first_screen_is_the_lesson(self):
        # Costs as a machine's, each with its interval, and a memory copy a little under each sweep point's.
        R = sample.make()
        for s in R.sweep_runs:
            s.floor = [f * sample.FLOOR_OVER[s.sink] * s.block_size / (1.25 + 0.01 * (i % 5)) for i, f in
                       enumerate(s.floor)]
        R.interrupted = Interruption(stage="batch", batch=3, series="sweep null 64", why="sigint")
        lines = report.markdown(derive.derive(R)).splitlines()
        screen = lines[:FIRST_SCREEN]
        long = [line for line in screen if len(line) > 100]
        self.assertEqual(long, [], "lines of the first screen over 100 columns")
        for heading in ("## What one call costs", "## Each program and cat on the same 16 KiB file",
                        "## What buffering buys"):
            self.assertTrue(any(line.startswith(heading) for line in screen), f"{heading} not on the first screen")
        self.assertTrue(any(line.startswith("The floor") for line in screen))
        self.assertTrue(screen[2].startswith("**This run did not end: SIGINT (Ctrl-C) in batch 3"), screen[2])
        order = [next(i for i, line in enumerate(lines) if line.startswith(h))
                 for h in ("## What one call costs", "## The plots", "## Each program against",
                           "## The call fit", "## The sweep", "## Exact-count", "## The machine")]
        self.assertEqual(order, sorted(order), "the report's parts out of order")
        self.assertLessEqual(len(lines), 200)
        prices = [line.split(" | ")[0] for line in screen if line.startswith(("| read", "| write"))]
        self.assertEqual(prices, ["| read 1 B from the page cache", "| read 64 KiB from the page cache"]
                         + [f"| write 1 B to {s.noun}" for s in SINKS])
        self.assertTrue(any("[a, b] its 95% interval over this run's batches" in line for line in screen))

    def test_the_floor_beside_the_best_copy(self):
        # Stubbed in the shape the floor's deriving step gives it.
        R = sample.make()
        F = derive.derive(R)
        best = F.sweep.best["null"].best
        floor = Estimate(0.005, 0.0049, 0.0051, "batches", 10, 10)
        over = Estimate(3.97, 3.9, 4.1, "batches", 10, 10)
        swept = dataclasses.replace(F.sweep, floor_best={"null": SimpleNamespace(
            block_size=best.block_size, floor=SimpleNamespace(est=floor), over=SimpleNamespace(est=over))})
        F = dataclasses.replace(F, sweep=swept, lesson=derive.lesson(R, F.times, F.costs, F.pairs, swept, F.run.seed))
        over_said = ("round by round, the copy there costs 3.97 [3.90, 4.10] times the memory copy timed beside it "
                     "(the median of the rounds' ratios)")
        # The sentence gives the copy's multiple of the floor unless the buffering table's row of that K does.
        for shown in (False, True):
            with self.subTest(in_the_table=shown):
                F = sample.changed(F, "lesson.steps", [
                    dataclasses.replace(s, over_copy=over if shown and s.point is best else None)
                    for s in F.lesson.steps])
                lines = report.markdown(F).splitlines()
                at = next(i for i, line in enumerate(lines) if line.startswith("The floor"))
                line = " ".join(lines[at:lines.index("", at)])  # the sentence, wrapped to the page
                self.assertIn(f"costs 0.0050 [0.0049, 0.0051] ns per byte here, at K = "
                              f"{words.label_size(best.block_size)}", line)
                self.assertEqual(over_said in line, not shown, line)
                self.assertEqual(any("| 3.97 [3.90, 4.10] |" in x for x in lines), shown)


class TargetCount(unittest.TestCase):
    def test_the_count_of_targets_is_the_count_of_verdicts_in_the_tables(self):
        # sample: two programs at two sizes, so 2 x (2 sizes + every size) wall-time rows
        # and 2 x 4 exact counts (calls, start-up, per call, memory).
        text = report.markdown(derive.derive(sample.make()))
        self.assertIn("Verdicts of 14 targets: ", text)
        verdicts = {"holds", "**fails**", "*undecided*", "*unstable*"}
        # A wall-time cell ends in its verdict, after the ratio; an exact count's verdict has a column.
        for title, columns, rows in (("## Each program against", slice(1, None), 6),
                                     ("## Exact-count verdicts", slice(3, 4), 8)):
            with self.subTest(title):
                section = text.split(title, 1)[1].split("\n## ", 1)[0]
                cells = [line.strip("|").split("|") for line in section.splitlines() if line.startswith("| ")]
                got = sum(cell.split()[-1] in verdicts for c in cells for cell in c[columns] if cell.strip())
                self.assertEqual(got, rows, section)


class EachSinksCheapest(unittest.TestCase):
    def test_each_sink_has_its_own_cheapest_k_and_stops_paying(self):
        # Into the terminal a copy's cost per byte falls to 4 KiB and rises
        # past it; to the others it falls to the largest K: a line that took
        # another sink's points would name another K.
        R = sample.make()
        for s in R.sweep_runs:
            if s.sink == "tty":
                rise = 1 + max(0, s.block_size - 4096) / 64
                s.copy = [Run(st.wall + rise * (c.wall - st.wall), 0, 0) for c, st in zip(s.copy, s.startup)]
        F = derive.derive(R)
        got = {b.sink: (b.cheapest, b.enough.block_size) for b in F.lesson.buying}
        self.assertEqual(list(got), [s.name for s in SINKS])
        self.assertEqual(got["tty"], ([4096], 4096))
        self.assertEqual(got["file"], ([65536], 65536))
        for where, text in (("terminal", report.terminal_summary(F, Path("x"))), ("report", report.markdown(F))):
            with self.subTest(where=where):
                said = " ".join(text.split())
                self.assertIn("tty 4 KiB, stops paying past 4 KiB", said)


class RenderersFollowDerive(unittest.TestCase):
    """Each case sets a decision against what its numbers would suggest:
    a renderer that decided on its own would print the other word."""

    @classmethod
    def setUpClass(cls):
        cls.F = derive.derive(sample.make())

    def test_every_judgement_is_derives(self):
        def verdict(F):
            t = next(t for t in F.verdicts.targets if t.name == "ferry1 wall time / dd bs=1 at 65536 bytes")
            t.verdict, t.why = "fails", derive.AboveLimit(t.limit, 2)  # its interval is below the limit
            return F, f"| {words.est(F.times.ratios[65536]['ferry1'].est)} **fails** |"

        def model(F):
            # A copy that calls x cost misses by far more: the words must give derive's miss, not their own.
            c = next(c for c in F.lesson.copies if c.sink == "file" and c.name == "ferry1" and abs(c.miss) > 0.1)
            F.lesson.copies[F.lesson.copies.index(c)] = dataclasses.replace(c, verdict=stats.FAILS, miss=0.01)
            return F, f"{c.name} on {c.sink} +1%"

        def enough(F):
            one = next(p for p in F.sweep.points if p.sink == "null" and p.block_size == 1)
            return sample.changed(F, "lesson.enough", one), "Past K = 1 B a larger buffer stops paying"

        def cheapest_ks(F):
            return sample.changed(F, "lesson.cheapest", [4096, 65536]), "The cheapest K: 4 KiB or 64 KiB"

        def cheapest(F):
            steps = [derive.Step(s.point, s.times, s.point.block_size == 4096) for s in F.lesson.steps]
            return sample.changed(F, "lesson.steps", steps), "| 4 KiB, the cheapest | "

        def break_even(F):
            c = F.costs.call("read")
            c.break_even = derive.BreakEven(None, "flat", 1.0)
            return F, "| none: no clear cost per byte |"

        for case in (verdict, model, enough, cheapest_ks, cheapest, break_even):
            with self.subTest(decision=case.__name__):
                F, want = case(copy.deepcopy(self.F))
                text = " ".join(report.markdown(F).split(" \n"))
                text = text.replace("\n", " ") if case in (cheapest_ks, model) else text
                self.assertTrue(want in text, f"report.md does not follow derive: no line holds {want!r}")

    def test_the_comparison_takes_derives_verdicts(self):
        a, b = derive.derive(sample.make(seed=1)), derive.derive(sample.make(seed=2))
        C = derive.comparison([("A", "a.json", a), ("B", "b.json", b)])
        row = next(r for r in C.rows if r.name == "wall cat 65536")
        self.assertEqual(row.verdict, "same")
        row.verdict = "faster"
        line = next(line for line in compare_report.markdown(C).splitlines() if line.startswith("| wall cat 65536 |"))
        self.assertTrue(line.endswith("| faster |"), line)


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
                f"{R.call_costs[-1].kind} is not measured: the run was allowed one CPU only (see bench/run --cpus)")
        self.assertIn(f"Warnings: {said}.", report.markdown(F).splitlines())
        self.assertIn(f"warnings: {said}", report.terminal_summary(F, Path("x")).splitlines())
        self.assertEqual(derive.derive(sample.make()).run.warnings, ())


class Compare(unittest.TestCase):
    def test_a_memory_copy_of_other_bytes_is_not_compared(self):
        # A's sweep copies four times as many blocks as B's (a default run beside a quick one): its memory
        # copies move four times the bytes, through other caches, so their ns per byte are not alike.
        ra, rb = sample.make(seed=1), sample.make(seed=2)
        for s in ra.sweep_runs:
            s.blocks *= 4
        C = derive.comparison([("A", "a.json", derive.derive(ra)), ("B", "b.json", derive.derive(rb))])
        floors = sorted(n for n in derive.derive(rb).series if n.startswith("floor "))
        self.assertTrue(floors)
        self.assertEqual([r.name for r in C.rows if r.name.startswith("floor ")], [])
        self.assertEqual(sorted(n.name for n in C.not_compared if n.name.startswith("floor ")), floors)

    def test_a_figure_taken_at_another_size_is_not_compared(self):
        # A's pipe input is 64 KiB, four times B's and four times as long:
        # the same cost per byte.  B / A of the times, 0.25, would say
        # "faster".
        ra, rb = sample.make(seed=1), sample.make(seed=2)
        sample.pipe(ra).input_bytes *= 4
        for runs in sample.pipe(ra).runs.values():
            for r in runs:
                r.wall *= 4
        C = derive.comparison([("A", "a.json", derive.derive(ra)), ("B", "b.json", derive.derive(rb))])
        pipes = [n for n in derive.derive(rb).series if n.startswith("pipe")]
        self.assertEqual(len(pipes), 5)
        self.assertEqual([r.name for r in C.rows if r.name.startswith("pipe")], [])
        self.assertEqual(sorted(n.name for n in C.not_compared), sorted(pipes))
        for n in C.not_compared:
            self.assertEqual(n.differ, (("input_bytes", 65536, 16384),), n)
        self.assertTrue(any(r.name == "wall ferry1 65536" for r in C.rows))
        text = compare_report.markdown(C)
        for want in ("| pipe dd bs=1 | input bytes: 64 KiB against 16 KiB |",
                     "5 not compared, taken at other settings"):
            self.assertTrue(want in " ".join(text.split()), f"the comparison does not say {want!r}")

    def test_two_states_are_compared_state_by_state_and_never_pooled(self):
        # A's pipe ferry1 is far in every other round and three times
        # dearer there; B's far rounds are rarer: its pooled median moves,
        # each state's does not.
        def run(far_every):
            R = sample.make()
            rounds = sample.pipe(R)
            far = [i % far_every == 0 for i in range(len(rounds.batches))]
            rounds.probes = {"ferry1": [500.0 if f else 100.0 for f in far]}
            rounds.runs["ferry1"] = [Run(r.wall * (3 if f else 1), 0, 0) for r, f in zip(rounds.runs["ferry1"], far)]
            return derive.derive(R)
        a, b, one = run(2), run(3), derive.derive(sample.make())
        C = derive.comparison([("A", "a.json", a), ("B", "b.json", b), ("C", "c.json", one)])
        got = {r.name: r.verdict for r in C.rows if r.name.startswith("pipe ferry1") and r.run == "B"}
        self.assertEqual(got, {"pipe ferry1, CPUs close": "same", "pipe ferry1, CPUs far": "same"})
        self.assertEqual([n.differ for n in C.not_compared if n.name == "pipe ferry1" and n.run == "C"],
                         [(("states the probe showed", 2, 1),)])

    def test_a_run_beside_itself_is_never_faster_or_slower_and_says_why(self):
        # cat's copies of 16 KiB spread by a fifth from round to round: too wide to call the same.
        R = sample.make()
        spread = np.random.default_rng(5).lognormal(0, 0.2, len(R.wall[0].runs["cat"]))
        R.wall[0].runs["cat"] = [Run(r.wall * f, r.user, r.system) for r, f in zip(R.wall[0].runs["cat"], spread)]
        F = derive.derive(R)
        C = derive.comparison([("A", "a.json", F), ("B", "a.json", F)])
        self.assertEqual((C.counts["B"]["faster"], C.counts["B"]["slower"]), (0, 0), C.counts)
        undecided = [r for r in C.rows if r.verdict == "undecided"]
        self.assertTrue(undecided)
        text = compare_report.markdown(C)
        for r in undecided:
            line = next(line for line in text.splitlines() if line.startswith(f"| {r.name} |"))
            self.assertRegex(line, r"\| undecided: the interval (spans the whole ±5% band|crosses) ", line)

    def test_the_runs_are_named_by_their_starts(self):
        ra, rb = sample.make(seed=1), sample.make(seed=2)
        rb.started = "2026-12-20T08:00:00+00:00"  # B is the older run
        text = compare_report.markdown(derive.comparison([("A", "a.json", derive.derive(ra)),
                                                          ("B", "b.json", derive.derive(rb))]))
        self.assertIn("## B (2026-12-20 08:00 UTC) against A (2026-12-22 09:00 UTC)", text)
        self.assertIn("- B (2026-12-20 08:00 UTC): `b.json`", text)
        self.assertNotIn("later", text)


class Advice(unittest.TestCase):
    def test_an_interrupted_run_is_told_to_run_at_its_own_scale_again(self):
        F = sample.changed(derive.derive(sample.make()), "verdicts.shortfall",
                           derive.Shortfall(3, 10, ["wall ferry1 65536"]))
        cut = Interruption(stage="batch", batch=3, series="sweep null 64", why="sigint")
        cases = [(None, "quick", "the interval spans the limit"),
                 (cut, "quick", "run bench/run --quick again, to its end"),
                 (cut, "default", "run bench/run again, to its end"),
                 (cut, "rigorous", "run bench/run --rigorous again, to its end")]
        for interrupted, scale, want in cases:
            with self.subTest(interrupted=bool(interrupted), scale=scale):
                F = sample.changed(F, "run", dataclasses.replace(F.run, interrupted=interrupted, scale=scale))
                first = report.terminal_summary(F, Path("out")).splitlines()[0]
                self.assertTrue(first.endswith(want), first)
