import dataclasses
import fnmatch
import itertools
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from unittest import mock

from ferrybench import common, derive, plans, results
from ferrybench.measure import instruments, machine, series, sinks
from ferrybench.render import compare_report, figures_json, report
from ferrybench.common import ROOT, BenchError
from ferrybench.results import CallKind, Run, SeriesKey, Sink

from . import sample


# Where a unit runs in a test that fakes its measuring: one CPU.
ONE_CPU = instruments.Placement([0])


class SaveAndLoad(unittest.TestCase):
    def test_results_hold_what_was_measured_and_derive_again_alike(self):
        R = sample.make()
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "results.json"
            results.save(R, path)
            back = results.load(path)
            data = json.loads(path.read_text())
        self.assertEqual(back, R)
        self.assertEqual(report.markdown(derive.derive(back)),
                         report.markdown(derive.derive(R)))
        for derived in ("targets", "sweep", "figures"):
            self.assertNotIn(derived, data)
        for key in ("cpus_allowed", "cpus_used", "smt_active", "siblings", "aslr", "steal", "kernel_cmdline", "dirty"):
            self.assertIn(key, data["machine"])
        self.assertIn("batches", data["plan"])

    @staticmethod
    def comparison_text():
        F = derive.derive(sample.make())
        C = derive.comparison([("A", "a/results.json", F), ("B", "b/results.json", F)], seed=F.run.seed)
        return compare_report.render(C)["comparison.json"].decode()

    def test_a_file_that_is_not_such_results_gives_one_line_naming_it(self):
        good = results.dumps(sample.make())
        data = json.loads(good)
        del data["plan"]["batches"]
        no_batches = json.dumps(data)
        data = json.loads(good)
        data["batches"] = "four"
        cases = [
            # Cut wherever: in a number, a name, a string or between fields.
            *((f"truncated at {k}/7", good[:len(good) * k // 7], "truncated") for k in range(1, 7)),
            ("truncated by a byte", good[:-2], "truncated"),
            ("not JSON", "results: none\n", "not JSON"),
            # Brackets inside a string are no brackets.
            ("truncated in a string of brackets", '{"commit": "}]}]', "truncated"),
            ("not JSON, with brackets in a string", '{"commit": "{[", "took": none}', "not JSON"),
            ("another format", good.replace(f'"format": {results.FORMAT}', '"format": 4', 1),
             f"results of format 4, and this bench/run derives format {results.FORMAT} only: measure again with "
             "bench/run --quick"),
            ("no format", '{"started": "then"}', "has no format field"),
            ("a list", "[1, 2]", "this holds a list"),
            ("null", "null", "not a results.json of bench/run, which holds a run's fields between { and }: this "
             "holds only null"),
            ("the format alone", '{"format": %d}' % results.FORMAT, "not a whole results.json of bench/run: it lacks "
             "23 of a run's fields (started, took, seed, ...)"),
            ("a field missing", no_batches, "the field plan.batches is missing"),
            ("a field of the wrong type", json.dumps(data), 'the field batches holds "four", not a whole number'),
            ("figures.json", figures_json.render(derive.derive(sample.make()))["figures.json"].decode(),
             "is figures.json, the figures derived from a run, not a run's measurements: give the run's results.json"),
            ("comparison.json", self.comparison_text(), "is comparison.json, what --compare derived from runs, not a "
             "run's measurements: give the runs it compares: a/results.json b/results.json"),
        ]
        with tempfile.TemporaryDirectory() as d:
            for what, text, says in cases:
                with self.subTest(what):
                    path = Path(d) / "results.json"
                    path.write_text(text)
                    with self.assertRaises(BenchError) as caught:
                        results.load(path)
                    message = str(caught.exception)
                    self.assertTrue(message.startswith(f"{path}: "), message)
                    self.assertIn(says, message)
                    self.assertNotIn("\n", message)
            with self.subTest("no file"):
                with self.assertRaises(BenchError) as caught:
                    results.load(Path(d) / "none.json")
                self.assertIn("none.json: cannot be read", str(caught.exception))

    def test_an_older_run_is_refused_in_one_line_by_from_and_compare(self):
        # A run of format 5, as the committed run was measured before numbers only.
        data = json.loads(results.dumps(sample.make()))
        data["format"] = 5
        with tempfile.TemporaryDirectory() as d:
            old, new = Path(d) / "old.json", Path(d) / "new.json"
            old.write_text(json.dumps(data))
            new.write_text(results.dumps(sample.make()))
            want = (f"bench: {old}: results of format 5, and this bench/run derives format {results.FORMAT} only: "
                    "measure again with bench/run --quick (or bench/run, bench/run --rigorous)\n")
            for how in (["--from", str(old)], ["--compare", str(new), str(old)]):
                with self.subTest(how[0]):
                    r = subprocess.run([sys.executable, str(ROOT / "bench" / "run"), *how, "--out", str(Path(d) / "o")],
                                       capture_output=True, text=True, stdin=subprocess.DEVNULL)
                    self.assertEqual((r.returncode, r.stderr), (2, want))
                    self.assertFalse((Path(d) / "o").exists(), "a refused run makes no folder")

    def test_bench_run_from_a_bad_file_prints_one_line_and_no_traceback(self):
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "results.json"
            path.write_text(results.dumps(sample.make())[:1000])
            r = subprocess.run([sys.executable, str(ROOT / "bench" / "run"), "--from", str(path), "--out", d],
                               capture_output=True, text=True, stdin=subprocess.DEVNULL)
        self.assertEqual((r.returncode, r.stderr), (2, f"bench: {path}: truncated: the JSON stops at byte 1000 "
                                                       "before its end\n"))


class Saving(unittest.TestCase):
    def test_a_write_stopped_midway_leaves_the_old_file_whole(self):
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "results.json"
            path.write_text("the first interrupt's file")
            for step in ("fsync", "replace"):
                with self.subTest(interrupted_at=step), mock.patch.object(common.os, step,
                                                                          side_effect=KeyboardInterrupt):
                    with self.assertRaises(KeyboardInterrupt):
                        results.write_atomic(path, "half of a new one")
                    self.assertEqual(path.read_text(), "the first interrupt's file")
                    self.assertEqual(os.listdir(d), ["results.json"])

    def test_an_interrupt_during_a_write_waits_for_the_rename(self):
        real = os.fsync

        def fsync_interrupted(fd):
            os.kill(os.getpid(), signal.SIGINT)
            real(fd)

        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "results.json"
            path.write_text("old")
            with mock.patch.object(common.os, "fsync", fsync_interrupted):
                with self.assertRaises(KeyboardInterrupt):
                    results.write_atomic(path, "new and whole")
                self.assertEqual(path.read_text(), "new and whole")
                # The marking of a cut run drops a second interrupt.
                results.write_atomic(path, "marked", interrupt="drop")
            self.assertEqual((path.read_text(), os.listdir(d)), ("marked", ["results.json"]))

    class Unit:
        """Checks, as each batch begins, that the one before it is on disk;
        stop_in makes it cut that batch short."""

        def __init__(self, path, key, seen, stop_in=None, fault=None):
            self.path, self.key, self.seen, self.stop_in, self.fault = path, key, seen, stop_in, fault

        def run(self, batch):
            self.seen.append((batch, results.load(self.path).batches if self.path.exists() else None))
            if batch == self.stop_in:
                raise self.fault or KeyboardInterrupt

    def run_until_cut(self, d, fault=None):
        path = Path(d) / "results.json"
        seen = []
        units = {"a": self.Unit(path, "a series", seen), "b": self.Unit(path, "sweep pipe 4096", seen, 3, fault)}
        plan = dataclasses.replace(plans.plan("quick"), batches=5)
        R = sample.make()

        def make(batches):
            return dataclasses.replace(R, batches=batches)

        with mock.patch.object(series, "progress"), self.assertRaises(series.CutShort) as caught:
            series.run_batches(units, plan, random.Random(1), keep=series.Keeper(path, make))
        return path, seen, caught.exception

    def test_results_are_on_disk_after_every_batch_and_marked_where_a_run_stopped(self):
        with tempfile.TemporaryDirectory() as d:
            path, seen, cut = self.run_until_cut(d)
            # Each batch began with the batch before it saved.
            self.assertEqual(sorted(set(seen)), [(1, None), (2, 1), (3, 2)])
            back = results.load(path)
            self.assertEqual(back.batches, 2)
            self.assertEqual(back.interrupted, results.Interruption("batch", 3, "sweep pipe 4096", "sigint"))
            saved = json.loads(figures_json.render(derive.derive(back))["figures.json"])
            self.assertIn("SIGINT (Ctrl-C) in batch 3", saved["interrupted"])
            # What bench/run tells: where it stopped, and the file that keeps the whole batches.
            self.assertEqual((cut.interrupted, cut.where, cut.kept, cut.saved),
                             (True, "in batch 3, timing sweep pipe 4096", path, 2))
            # What is left derives as a whole run does.
            self.assertTrue(derive.derive(back).verdicts.targets)

    def test_a_fault_while_measuring_keeps_the_whole_batches_too(self):
        with tempfile.TemporaryDirectory() as d:
            path, _, cut = self.run_until_cut(d, fault=BenchError("dd ended with status 1"))
            back = results.load(path)
            self.assertEqual((back.batches, back.interrupted.why, back.interrupted.fault),
                             (2, "fault", "dd ended with status 1"))
            said = figures_json.data(derive.derive(back))["interrupted"]
            self.assertIn("a fault: dd ended with status 1 in batch 3", said)
            self.assertEqual((cut.interrupted, cut.where, cut.saved), (False, "in batch 3, timing sweep pipe 4096", 2))
            self.assertEqual(str(cut.__cause__), "dd ended with status 1")

    def test_an_interrupt_before_any_whole_batch_saves_nothing(self):
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "results.json"
            unit = self.Unit(path, "a series", [], stop_in=1)
            with mock.patch.object(series, "progress"), self.assertRaises(series.CutShort) as caught:
                series.run_batches({"a": unit}, plans.plan("quick"), random.Random(1),
                                   keep=series.Keeper(path, lambda b: sample.make()))
            self.assertFalse(path.exists())
            self.assertEqual((caught.exception.kept, caught.exception.saved), (None, 0))
            self.assertEqual(caught.exception.where, "in batch 1, timing a series")


class Handler(unittest.TestCase):
    """A save holds Ctrl-C back while it writes; afterwards the handler it
    replaced must be the one in place again, or the next Ctrl-C would be
    swallowed (or, after the marking's "drop", ignored for good)."""

    def test_every_save_puts_back_the_handler_it_replaced(self):
        def mine(signum, frame):
            raise AssertionError("not called here")

        before = signal.signal(signal.SIGINT, mine)
        self.addCleanup(signal.signal, signal.SIGINT, before)
        R = sample.make()
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "results.json"
            keep = series.Keeper(path, lambda b: dataclasses.replace(R, batches=b))
            for what, save in (("results.save", lambda: results.save(R, path)),
                               ("Keeper.batch_done", lambda: keep.batch_done(1)),
                               ("Keeper.cut_short", lambda: keep.cut_short("sweep null 1", "sigint"))):
                save()
                self.assertIs(signal.getsignal(signal.SIGINT), mine,
                              f"after {what}, SIGINT's handler is {signal.getsignal(signal.SIGINT)!r}, not the one "
                              "it replaced")
            self.assertEqual(results.load(path).interrupted.series, "sweep null 1")


class Pooled(unittest.TestCase):
    def test_after_ctrl_c_no_job_that_waited_starts(self):
        started = []

        def count(argv):
            started.append(argv)
            if argv == "first":
                raise KeyboardInterrupt
            time.sleep(0.05)
            return 0

        # One worker: the next job may start while Ctrl-C reaches the pool, no other.
        jobs = {("job", str(i)): "first" if i == 0 else f"later {i}" for i in range(8)}
        with mock.patch.object(series, "progress"), self.assertRaises(KeyboardInterrupt):
            series._pooled(count, jobs, 1, "calls", lambda *key: "")
        self.assertEqual(started[0], "first")
        self.assertLessEqual(len(started), 2, started)


class Pairing(unittest.TestCase):
    """Each reference sample is taken in the same round as its sample, next
    to it: a fake instrument numbers every run it makes, so a round's
    samples are consecutive numbers."""

    def counting(self):
        clock = itertools.count(1)
        return lambda argv, sink, place: Run(float(next(clock)), 0.0, 0.0)

    def test_a_sweep_point_its_start_up_its_reference_and_its_floor_share_a_round(self):
        # Two points, run alternately as batches run them: each point's
        # floor must be its own copy's bytes, taken in its own round.
        units = [series.SweepUnit(sink=Sink.NULL, k=k, blocks=blocks, big="big", rounds=3, rng=random.Random(2),
                                  place=ONE_CPU, callcost="cc", ref_calls=5000, memcopy="mc")
                 for k, blocks in ((64, 100), (4096, 8))]
        clock = itertools.count(1)
        copied = {}

        def memory_copy(memcopy, size, blocks):
            n = float(next(clock))
            copied[n] = (size, blocks)
            return n

        with mock.patch.object(sinks, "run_once", lambda argv, sink, place: Run(float(next(clock)), 0.0, 0.0)), \
                mock.patch.object(instruments, "call_cost", lambda cc, args, place: (float(next(clock)), None)), \
                mock.patch.object(instruments, "memory_copy", memory_copy):
            for batch in (1, 2, 3):
                for u in units:
                    u.run(batch)
        for u in units:
            d = u.data
            self.assertEqual([len(d.refs), len(d.floor), len(d.batches)], [len(d.copy)] * 3)
            for i, (copy, start, ref, floor) in enumerate(zip(d.copy, d.startup, d.refs, d.floor)):
                got = sorted([copy.wall, start.wall, ref, floor])
                self.assertEqual(got[3] - got[0], 3, f"K = {d.block_size}, round {i}: copy, start-up, reference "
                                 f"and floor from runs {got}, not one round's four")
                self.assertEqual(copied[floor], (d.block_size, d.blocks),
                                 f"K = {d.block_size}, round {i}: the floor copied (size, blocks) {copied[floor]}")
            # The order within a round is drawn, not fixed.
            self.assertGreater(len({(c.wall < f) for c, f in zip(d.copy, d.floor)}), 1)

    def test_a_start_up_and_the_empty_program_share_a_round(self):
        cmds = {"ferry1": ["ferry1", "f"], "dd bs=1": ["dd"], "cat": ["cat"]}
        u = series.RoundsUnit(SeriesKey("start-up", sink=Sink.NULL), cmds=cmds, rounds=4, rng=random.Random(3),
                              place=ONE_CPU,
                              reference=("empty program", ["ferry_empty", "f"]))
        with mock.patch.object(sinks, "run_once", self.counting()):
            u.run(1)
            u.run(2)
        d = u.data
        warm = len(cmds) + 1
        for i, ref in enumerate(d.refs):
            first = warm + i * warm + 1
            runs = [d.runs[n][i].wall for n in cmds] + [ref.wall]
            self.assertEqual(sorted(runs), list(range(first, first + warm)), f"round {i}")
            self.assertEqual(sorted(d.orders[i]), sorted([*cmds, "empty program"]))

    def test_a_call_cost_keeps_the_empty_call_of_its_own_try(self):
        calls = itertools.count(1)
        firsts = []

        def call_cost(callcost, args, place, ref_calls=0, ref_first=False):
            n = next(calls)
            firsts.append(ref_first)
            return (float(n), float(n) + 0.5 if ref_calls else None)

        u = series.CallUnit(callcost="cc", args=["write", "null", 64], calls=1000, rounds=3, place=ONE_CPU,
                            key=SeriesKey("call", call=CallKind.WRITE_NULL, size=64),
                            rng=random.Random(4), ref_calls=5000, try_ns=1e7)
        with mock.patch.object(instruments, "call_cost", call_cost):
            for batch in (1, 2):
                u.run(batch)
        self.assertEqual(len(u.tries), 6)
        self.assertEqual([r - t for t, r in zip(u.tries, u.refs)], [0.5] * 6)
        self.assertEqual(set(firsts[1:]), {True, False})


class CpuShares(unittest.TestCase):
    def test_busy_and_stolen_shares_come_from_the_first_eight_fields(self):
        # /proc/stat's fields: user, nice, system, idle, iowait, irq, softirq,
        # steal, then guest and guest_nice, which user already holds.
        zero = [0] * 10
        cases = [
            ("one CPU", {0: zero}, {0: [10, 0, 10, 60, 10, 0, 0, 10, 500, 0]}, (0.3, 0.1)),
            ("summed over the CPUs in both", {0: zero, 1: zero, 2: zero},
             {0: [40, 0, 0, 60, 0, 0, 0, 0, 0, 0], 1: [0, 0, 0, 80, 0, 0, 0, 20, 0, 0]}, (0.3, 0.1)),
            ("no steal field", {0: [0] * 7}, {0: [20, 0, 20, 50, 10, 0, 0]}, (0.4, -1.0)),
            ("too few fields", {0: [0] * 4}, {0: [1, 1, 1, 1]}, (0.0, -1.0)),
            ("no tick passed", {0: zero}, {0: zero}, (0.0, -1.0)),
            ("no CPU read", {}, {}, (0.0, -1.0)),
        ]
        for what, before, after, want in cases:
            with self.subTest(what):
                got = instruments.cpu_shares(before, after)
                self.assertEqual(len(got), 2)
                for g, w in zip(got, want):
                    self.assertAlmostEqual(g, w)


class HelperOutput(unittest.TestCase):
    def test_a_helper_that_prints_other_than_its_numbers_is_refused_in_one_line(self):
        # echo stands in for a helper: it prints its own operands.
        echo, place = shutil.which("echo"), mock.Mock(cpus=[])  # a place that pins nothing
        cases = [("a word and a number", lambda: instruments.call_cost(echo, ["getppid", 10], place), None),
                 ("its one number", lambda: instruments.call_cost(echo, [7.5], place), (7.5, None)),
                 ("words before the number", lambda: instruments.call_cost(echo, [7.5], place, ref_calls=5), None),
                 ("two numbers for one", lambda: instruments.memory_copy(echo, 64, 2), None)]
        for what, call, want in cases:
            with self.subTest(printed=what):
                if want is not None:
                    self.assertEqual(call(), want)
                    continue
                with self.assertRaises(BenchError) as cm:
                    call()
                self.assertIn(echo, str(cm.exception))
                self.assertNotIn("\n", str(cm.exception))


# The fields whose texts the machine (a file of /proc or /sys, a tool, the clock, the build) gives, as it gave
# them; a dict's keys are given where its path is listed, its values where its path and ".*" are.
GIVEN = ("started", "machine.cpu_model", "machine.cpu_family", "machine.cpu_model_number", "machine.stepping",
         "machine.microcode", "machine.smt_active", "machine.kernel_cmdline", "machine.kernel", "machine.kernel_build",
         "machine.virtualisation.*", "machine.mitigations", "machine.mitigations.*", "machine.clocksource",
         "machine.governor", "machine.tools.*", "machine.build_flags.*", "machine.commit", "*.commands.*",
         "interrupted.fault", "file_system")
# Every other text is a token of one of these kinds.
TOOLS = {"coreutils", "valgrind", "strace", "gnuplot", "compiler", "libc", "python", "numpy", "scipy"}
SERIES_WORDS = {"wall", "pipe", "start-up", "call", "reference", "sweep", "read", "write", "null", "file", "tty",
                "getppid"}


def tokens(R):
    """The record's enumerated tokens: its commands by name, sinks, calls, scales, references, stops."""
    commands = {"cat", results.EMPTY_PROGRAM} | {x for p in R.programs for x in (p.name, p.peer, f"bare {p.name}")}
    return (commands | {f"{p.name} {step}" for p in R.programs for step in ("compile", "link")}
            | {str(s) for s in results.Sink} | {str(k) for k in results.CallKind} | set(plans.SCALES)
            | {str(r) for r in results.Reference} | {"", results.EMPTY_CALL, "batch", "sigint", "fault"}
            | {"vm", "container"}
            | TOOLS | {"pipe", "startup", "call", "sweep", "reference"})


# The record's own field names, which every object of results.json is keyed by, and its format's.
FIELDS = {"format"} | {f.name for module in (results, plans) for c in vars(module).values()
                       if dataclasses.is_dataclass(c) for f in dataclasses.fields(c)}


def words_in(value, known, path=""):
    """(path, text) of every text of value (results.json's data) that is no token, no number's text and not given."""
    def given(p):
        return any(fnmatch.fnmatchcase(p, g) for g in GIVEN)
    if isinstance(value, dict):
        for k, v in value.items():
            if not (given(path) or k in known or k in FIELDS or re.fullmatch(r"\d+|L\d[di]?", k)):
                yield f"{path} (a key)", k
            yield from words_in(v, known, f"{path}.{k}" if path else k)
    elif isinstance(value, list):
        for v in value:
            yield from words_in(v, known, path)
    elif isinstance(value, str) and not given(path) and value not in known and not (
            path == "interrupted.series" and all(w in SERIES_WORDS or w.isdigit() for w in value.split())):
        yield path, value


class NumbersOnly(unittest.TestCase):
    """results.json holds numbers, booleans, tokens and the machine's own texts: no words of ours."""

    def test_a_saved_run_holds_no_text_but_tokens_and_what_the_machine_gave(self):
        R = sample.make()
        R.interrupted = results.Interruption("batch", 3, "call write pipe 64", "fault", "dd ended: status 1")
        data = json.loads(results.dumps(R))
        self.assertEqual(list(words_in(data, tokens(R))), [])
        self.assertEqual(list(words_in({"started": "x", "machine": {"commit": "x"}}, set())), [], "given texts pass")
        # Each English value that an earlier format held, put back by hand, is found.
        for path, english in (("machine.smt", "off; the CPUs used share no core"),
                              ("machine.aslr", "2: on (stack, mappings and heap)"),
                              ("machine.virtualisation", "vm: kvm, container: docker"),
                              ("interrupted.why", "SIGINT (Ctrl-C)"), ("interrupted.series", "nothing yet"),
                              ("plan.scale", "not exposed"), ("sweep_runs[0].sink", "a pipe into cat")):
            with self.subTest(path):
                bad = json.loads(results.dumps(R))
                where, _, last = path.rpartition(".")
                at = bad
                for part in where.replace("[0]", ".0").split("."):
                    at = at[int(part)] if part.isdigit() else at[part]
                at[last] = english
                self.assertIn(english, [text for _, text in words_in(bad, tokens(R))])

    def test_this_machines_record_holds_no_words_of_ours(self):
        cpu = min(os.sched_getaffinity(0))
        m = machine.machine(programs=sample.PROGRAMS, load_before=[0.0, 0.0, 0.0], cpus_allowed={cpu},
                            cpus_used=[cpu], busy_before=0.0)
        R = sample.make()
        self.assertEqual(list(words_in({"machine": dataclasses.asdict(m)}, tokens(R))), [])


class MachineRecord(unittest.TestCase):
    @unittest.skipUnless(shutil.which("git"), "needs git")
    def test_the_tree_is_dirty_by_a_change_of_its_own_not_by_the_runs_output(self):
        # A run into a committed results folder moves its results.json away before the record is taken.
        with tempfile.TemporaryDirectory() as d:
            root = Path(d)
            git = ["git", "-C", d, "-c", "user.name=t", "-c", "user.email=t@t"]
            (root / "out").mkdir()
            for name in ("out/results.json", "code.py"):
                (root / name).write_text("0\n")
            for argv in (["init", "-q"], ["add", "."], ["commit", "-qm", "c"]):
                subprocess.run([*git, *argv], check=True, capture_output=True)
            (root / "out/results.json").rename(root / "out/results-kept.json")
            cases = [("the run's own folder", root / "out", False), ("no folder of the run's", None, True),
                     ("a folder outside the tree", Path("/tmp"), True)]
            for what, out, dirty in cases:
                with self.subTest(what):
                    self.assertEqual(machine._commit(out, root)[1], dirty)
            (root / "code.py").write_text("1\n")
            self.assertTrue(machine._commit(root / "out", root)[1], "a change of the tree's own code")

    def test_a_machine_without_git_is_recorded_not_a_traceback(self):
        real = subprocess.run

        def run(argv, *a, **kw):
            if argv[0] == "git":
                raise FileNotFoundError(2, "No such file or directory", "git")
            return real(argv, *a, **kw)
        cpu = min(os.sched_getaffinity(0))
        with mock.patch.object(machine.subprocess, "run", run):
            m = machine.machine(programs=sample.PROGRAMS, load_before=[0.0, 0.0, 0.0], cpus_allowed={cpu},
                                cpus_used=[cpu], busy_before=0.0)
        self.assertEqual((m.commit, m.dirty), (None, False))
        self.assertGreater(m.pipe_capacity, 0)


class Keys(unittest.TestCase):
    def test_every_timed_record_is_found_by_its_typed_key(self):
        plan = plans.plan("quick")
        place = instruments.Placement([0, 1])
        paths = {n: f"input-{n}" for n in [*plan.sizes, plan.pipe_size, 0]} | {"big": "big"}
        units = series.timed_units(programs=sample.PROGRAMS, bins={p.name: p.name for p in sample.PROGRAMS},
                                   paths=paths, plan=plan, rng=random.Random(1), place=place, callcost="cc",
                                   empty="ferry_empty", memcopy="mc")
        # One size this machine cannot measure: its kind keeps no tries at any size.
        units[SeriesKey("call", call=CallKind.WRITE_PIPE, size=plan.call_sizes[-1])].unavailable = True
        got = series.collect(units, plan)
        self.assertEqual([c.kind for c in got["call_costs"]],
                         ["read", "write null", "write file", "write pipe", "write tty"])
        self.assertEqual([(c.unavailable, len(c.tries), len(c.batches), len(c.refs)) for c in got["call_costs"]],
                         [(False, *[len(plan.call_sizes)] * 3)] * 3 + [(True, 0, 0, 0), (False, 6, 6, 6)])
        # Each kind's write goes to its own sink: the file into the output folder.
        self.assertEqual([units[SeriesKey("call", call=k, size=1)].args[:2] for k in CallKind],
                         [["read", "big"], ["write", "null"], ["write", sinks.FILE_FOLDER[0]],
                          ["write", "pipe"], ["write", "tty"]])
        # Into the terminal, whose calls and bytes cost most, no K above 256 KiB and at most 2,048 blocks.
        largest = {"null": 4 << 20, "file": 4 << 20, "pipe": 4 << 20, "tty": 256 << 10}
        self.assertEqual([(s.sink, s.block_size) for s in got["sweep_runs"]],
                         [(sink, k) for sink, top in largest.items() for k in plan.sweep_sizes if k <= top])
        self.assertEqual([s.blocks for s in got["sweep_runs"] if s.block_size == 1], [16384, 4096, 4096, 2048])
        self.assertEqual([r.sink for r in got["sinks"]], ["file", "pipe", "tty"])
        self.assertEqual(got["startup"].reference, results.EMPTY_PROGRAM)
        # Each series copies the input of the size it records.
        rounds = [*got["wall"], *got["sinks"], got["startup"]]
        self.assertEqual([r.input_bytes for r in rounds], [*plan.sizes, *[plan.pipe_size] * 3, 0])
        self.assertEqual([r.commands["cat"] for r in rounds], [["cat", paths[r.input_bytes]] for r in rounds])
        # The empty call is the one reference call timed: the lesson uses no other.
        self.assertEqual([r.name for r in got["reference_calls"]], [results.EMPTY_CALL])


def cmake_error(source):
    """The message of the error that configuring source stops at."""
    r = subprocess.run(["cmake", "-S", source, "-B", os.path.join(source, "build")], capture_output=True,
                       text=True, stdin=subprocess.DEVNULL)
    m = re.search(r"^CMake Error at CMakeLists.txt:\d+ \(message\):\n((?:  .*\n)+)", r.stderr, re.M)
    if r.returncode == 0 or not m:
        raise AssertionError(f"cmake did not refuse the table:\n{r.stderr}")
    # CMake wraps a long message at its spaces and indents each line.
    return " ".join(line.strip() for line in m.group(1).splitlines())
