"""Which CPUs a run times on: a --cpus list checked against the CPUs
allowed and refused in one line before anything is made, the quietest
CPU for timed commands, the next on other cores for a pipe's reader, and
the line that says so."""

import os
import shutil
import unittest
from unittest import mock

from ferrybench.measure import cpus, instruments, probe
from ferrybench.common import BenchError
from ferrybench.results import CpuPair

from .test_cli import Fixture, bench

# A stand-in for the measuring step that leaves a mark where it is reached.
MARK = """
from pathlib import Path
from ferrybench import measure
def fake(**kw):
    Path("measured").write_text(repr(sorted(kw["cpus"])))
    raise SystemExit(0)
measure.measure_all = fake
"""


def pairs_of(cores):
    """siblings() of a machine whose cores are the tuples of cores."""
    return lambda c: next((set(core) for core in cores if c in core), {c})


class Lists(unittest.TestCase):
    def test_a_list_is_written_as_taskset_writes_it(self):
        cases = (({5}, "5"), ({4, 5}, "4,5"), ({0, 1, 2, 3, 5}, "0-3,5"), ({0, 2, 3, 4, 9, 10}, "0,2-4,9,10"))
        for given, want in cases:
            with self.subTest(given=given):
                self.assertEqual(cpus.listed(given), want)

    def test_a_list_is_read_and_each_of_its_cpus_must_be_allowed(self):
        allowed = {0, 1, 2, 3}
        for text, want in (("3", {3}), ("1,2", {1, 2}), ("0-3", allowed), ("0-1,3", {0, 1, 3}), ("2, 3", {2, 3})):
            with self.subTest(text=text):
                self.assertEqual(cpus.parse(text, allowed), want)
        for text, words in (("3,4,5", "--cpus 3,4,5: bench/run is allowed CPUs 0-3 only, not 4,5"),
                            ("9", "--cpus 9: bench/run is allowed CPUs 0-3 only, not 9"),
                            ("x", "--cpus x: not a list of CPUs such as 3,4,5 or 0-3"),
                            ("", "--cpus '': not a list"), ("3-", "not a list"), ("3-1", "not a list"),
                            ("1,,2", "not a list"), ("-1", "not a list")):
            with self.subTest(text=text):
                with self.assertRaises(BenchError) as got:
                    cpus.parse(text, allowed)
                self.assertIn(words, str(got.exception))
                self.assertNotIn("\n", str(got.exception))


class Choice(unittest.TestCase):
    def test_the_quietest_times_the_commands_and_the_next_on_other_cores_read(self):
        # (shares by CPU, cores, writer, readers, on the writer's own core)
        cases = [
            ({0: 0.05, 1: 0.0, 2: 0.3, 3: 0.01}, [], 1, [3, 0], False),
            # 4 shares 0's core: passed over, though quieter than 1 and 2.
            ({0: 0.0, 4: 0.0, 1: 0.1, 5: 0.2, 2: 0.05, 6: 0.5}, [(0, 4), (1, 5), (2, 6)], 0, [2, 1], False),
            ({0: 0.2, 4: 0.1}, [(0, 4)], 4, [0], True),
            ({7: 0.0, 3: 0.0, 5: 0.0, 4: 0.0}, [], 3, [4, 5], False),  # ties: the lower CPU
            ({6: 0.4}, [], 6, [], False),
        ]
        for shares, cores, writer, readers, same in cases:
            with self.subTest(shares=shares):
                got = cpus.choose(shares, siblings=pairs_of(cores))
                self.assertEqual((got.writer, got.readers, got.same_core), (writer, readers, same))
                self.assertEqual(got.cpus, [writer, *readers])

    def test_the_run_says_which_cpus_and_why(self):
        many = {c: 0.5 for c in range(15)}
        many.update({3: 0.0, 4: 0.01, 5: 0.02})
        cases = [
            (many, False, "bench: CPU 3 for timed commands, CPUs 4,5 for a pipe's reader: the quietest of the 15 "
                          "CPUs allowed, and the next two on other cores (non-idle over a second: 0%, 1%, 2%)"),
            ({0: 0.03, 1: 0.0}, False, "bench: CPU 1 for timed commands, CPU 0 for a pipe's reader: the quietest "
                                       "of the 2 CPUs allowed, and the next on another core"),
            ({2: 0.0, 3: 0.0, 4: 0.0, 5: 0.0}, True, "the quietest of the 4 CPUs given by --cpus"),
            ({3: 0.0}, False, "bench: CPU 3 for timed commands and a pipe's reader alike: the one CPU allowed, so "
                              "a pipe between two CPUs is not measured"),
        ]
        for shares, given, words in cases:
            with self.subTest(words=words):
                line = cpus.choose(shares, given=given, siblings=pairs_of([])).said()
                self.assertIn(words, line)
                self.assertNotIn("\n", line)
        same = cpus.choose({0: 0.0, 4: 0.0}, siblings=pairs_of([(0, 4)])).said()
        self.assertIn("and the next on its own core, the only one", same)

    def test_each_batch_takes_its_readers_among_the_chosen_cpus_but_the_writer(self):
        # The writer is not the lowest of the CPUs chosen: 3 and 4 read, 5 times.
        matrix = [CpuPair(3, 5, 300.0), CpuPair(4, 5, 90.0), CpuPair(3, 4, 100.0)]
        place = instruments.Placement([5, 3])
        watch = probe.Watch("pp", place, [5, 3, 4])
        with mock.patch.object(probe, "round_trips", lambda pp, c: matrix):
            watch.batch_start(1)
        self.assertEqual(place.choice, [4, 3])  # the nearest, then the farthest
        self.assertEqual(place.writer, 5)


class Refused(Fixture):
    def test_a_cpu_list_the_machine_cannot_give_is_one_line_and_status_2_before_anything_is_made(self):
        allowed = sorted(os.sched_getaffinity(0))
        beyond = max(allowed) + 1
        cases = [
            (["--quick", "--cpus", str(beyond)],
             f"--cpus {beyond}: bench/run is allowed CPUs {cpus.listed(allowed)} only, not {beyond}"),
            (["--cpus", f"{allowed[0]},{beyond}-{beyond + 1}"], f"only, not {beyond},{beyond + 1}"),
            (["--rigorous", "--cpus", "3-"], "--cpus 3-: not a list of CPUs such as 3,4,5 or 0-3"),
            (["--from", str(self.a), "--cpus", str(allowed[0])], "--from measures nothing: --cpus does not go with"),
            (["--compare", str(self.a), str(self.b), "--cpus", str(allowed[0])], "--cpus does not go with --compare"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                for made in ("new", "measured"):
                    shutil.rmtree(self.tmp / made, ignore_errors=True)
                r = bench([*args, "--out", "new"], cwd=self.tmp, fake=MARK)
                self.assertIn(words, self.one_line(r, 2))
                self.assertEqual(r.stdout, "")
                self.assertFalse((self.tmp / "new").exists())
                self.assertFalse((self.tmp / "measured").exists())

    def test_an_allowed_list_reaches_the_measuring_step(self):
        cpu = min(os.sched_getaffinity(0))
        r = bench(["--quick", "--cpus", str(cpu), "--out", "new"], cwd=self.tmp, fake=MARK)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual((self.tmp / "measured").read_text(), repr([cpu]))
        shutil.rmtree(self.tmp / "new", ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
