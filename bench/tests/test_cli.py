"""bench/run's own paths, run as a child on small saved runs (it never
measures here): every bad use is one line and status 2 with nothing
made; an earlier run is kept as results.json.old; --compare writes into
a folder of its own; Ctrl-C in each step is one line of one form and
status 130, and the command it gives goes on."""

import hashlib
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from ferrybench import results
from ferrybench.render import readme
from ferrybench.common import ROOT

from . import sample

RUN = ROOT / "bench" / "run"
STARTED_B = "2026-12-20T08:00:00+00:00"  # B is older than A (sample.make's start)


def bench(args, *, cwd, fake="", run=RUN):
    """bench/run with args, in cwd; fake: Python that the child runs first,
    to stand in for a step (it may import ferrybench and tests)."""
    if not fake:
        argv = [sys.executable, str(run), *args]
    else:
        code = (f"import runpy, sys\nsys.path.insert(0, {str(run.parent)!r})\nsys.argv = [{str(run)!r}, *{args!r}]\n"
                f"{fake}\nrunpy.run_path(sys.argv[0], run_name='__main__')\n")
        argv = [sys.executable, "-c", code]
    return subprocess.run(argv, capture_output=True, text=True, stdin=subprocess.DEVNULL, cwd=cwd)


def digests(folder):
    return {p.name: hashlib.sha256(p.read_bytes()).hexdigest() for p in sorted(Path(folder).iterdir())}


class Fixture(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="bench-cli-"))
        self.addCleanup(shutil.rmtree, self.tmp)
        self.a, self.b = self.tmp / "a.json", self.tmp / "b.json"
        self.a.write_text(results.dumps(sample.make(seed=1)))
        older = sample.make(seed=2)
        older.started = STARTED_B
        self.b.write_text(results.dumps(older))

    def one_line(self, r, status):
        self.assertEqual(r.returncode, status, r.stderr)
        self.assertNotIn("Traceback", r.stderr)
        lines = r.stderr.splitlines()
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertTrue(lines[0].startswith("bench: "), lines[0])
        return lines[0]


class BadUse(Fixture):
    def test_each_bad_use_is_one_line_and_status_2_and_makes_nothing(self):
        t = self.tmp
        (t / "afile").write_text("not a folder")
        (t / "plain.md").write_text("a README without the markers\n")
        (t / "cut.json").write_text(self.a.read_text()[:1000])
        (t / "ro").mkdir(mode=0o555)
        locked = t / "locked.md"
        locked.write_text(f"{readme.BEGIN}\n{readme.END}\n")
        locked.chmod(0o444)
        self.addCleanup(os.chmod, t / "ro", 0o755)
        new = t / "new"
        fine = ["--from", str(self.a)]
        # (what, arguments, words the line holds, the folder it must not make)
        cases = [
            ("--out a file", [*fine, "--out", "afile"], ["--out afile: is a file, not a folder"], None),
            ("--out in /proc", [*fine, "--out", "/proc/ferry-out"],
             ["--out /proc/ferry-out: /proc is on the kernel's proc filesystem"], None),
            ("--out under a missing folder", [*fine, "--out", "no/such"],
             ["--out no/such: its parent folder", "does not exist"], t / "no"),
            ("--out under a file", [*fine, "--out", "afile/x"], ["--out afile/x: its parent", "is a file"], None),
            ("--out in a folder the user may not write", [*fine, "--out", "ro/x"],
             ["--out ro/x: this user may not write in"], t / "ro" / "x"),
            ("--readme missing", [*fine, "--out", "new", "--readme", "no/README.md"],
             ["--readme no/README.md: no such file"], new),
            ("--readme without the markers", [*fine, "--out", "new", "--readme", "plain.md"],
             ["--readme plain.md: has no benchmark markers"], new),
            ("--readme that the user may not write", [*fine, "--out", "new", "--readme", "locked.md"],
             ["--readme locked.md: this user may not read and write it"], new),
            ("--from a missing file", ["--from", "none.json", "--out", "new"], ["none.json: cannot be read"], new),
            ("--from a truncated file", ["--from", "cut.json", "--out", "new"], ["cut.json: truncated"], new),
            ("--compare of one run", ["--compare", str(self.a), "--out", "new"],
             ["--compare takes two saved runs or more"], new),
            ("--compare with --from", ["--compare", str(self.a), str(self.b), "--from", str(self.a), "--out", "new"],
             ["--from does not go with --compare"], new),
            ("--from with --quick", [*fine, "--quick", "--out", "new"], ["--quick does not go with it"], new),
            ("--quick with --rigorous", ["--quick", "--rigorous", "--out", "new"], ["not allowed with"], new),
            ("--seed not a number", ["--seed", "x", "--out", "new"], ["--seed: invalid int value"], new),
            ("a flag that is not one", ["--fast", "--out", "new"], ["unrecognized arguments: --fast"], new),
        ]
        for what, args, words, made in cases:
            with self.subTest(what):
                if "may not write" in what and os.geteuid() == 0:
                    self.skipTest("root may write in a 0555 folder and a 0444 file; run the suite as an ordinary "
                                  "user for this case")
                r = bench(args, cwd=t)
                line = self.one_line(r, 2)
                for word in words:
                    self.assertIn(word, line)
                self.assertEqual(r.stdout, "")
                if made is not None:
                    self.assertFalse(made.exists(), f"{what} left {made} behind")

    def test_compare_never_writes_into_a_runs_folder(self):
        # A tree of its own, so that --compare's default folder is not the
        # project's build/bench-compare.
        tree = self.tmp / "tree"
        shutil.copytree(ROOT / "bench" / "ferrybench", tree / "bench" / "ferrybench",
                        ignore=shutil.ignore_patterns("__pycache__"))
        shutil.copy2(RUN, tree / "bench" / "run")
        shutil.copy2(ROOT / "programs.tsv", tree / "programs.tsv")
        run = tree / "bench" / "run"
        beside = tree / "build" / "bench"  # its parent missing: made, as the tree's build folder
        r = bench(["--from", str(self.a), "--out", str(beside)], cwd=self.tmp, run=run)
        self.assertEqual(r.returncode, 0, r.stderr)
        before = digests(beside)
        r = bench(["--compare", str(beside / "results.json"), str(self.b)], cwd=self.tmp, run=run)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(digests(beside), before)
        self.assertTrue((tree / "build" / "bench-compare" / "report.md").exists())
        # Each step's progress once.
        lines = [line for line in r.stderr.splitlines() if line.startswith("compare:")]
        self.assertEqual(len(lines), 3, r.stderr)
        self.assertEqual(len(set(lines)), len(lines), r.stderr)
        for out in ([], ["--out", str(beside)]):
            with self.subTest(out=out):
                if not out:
                    # The default folder itself, once it holds a run.
                    shutil.copy2(self.a, tree / "build" / "bench-compare" / "results.json")
                held = digests(tree / "build" / ("bench" if out else "bench-compare"))
                r = bench(["--compare", str(self.a), str(self.b), *out], cwd=self.tmp, run=run)
                self.assertIn("holds a run's results.json", self.one_line(r, 2))
                self.assertEqual(digests(tree / "build" / ("bench" if out else "bench-compare")), held)


class Keeping(Fixture):
    def test_a_run_into_a_folder_that_holds_one_keeps_it_as_old(self):
        out = self.tmp / "out"
        self.assertEqual(bench(["--from", str(self.b), "--out", "out"], cwd=self.tmp).returncode, 0)
        earlier = (out / "results.json").read_bytes()
        r = bench(["--from", str(self.a), "--out", "out"], cwd=self.tmp)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("bench: out held an earlier run: its results.json is kept as out/results.json.old\n", r.stderr)
        self.assertEqual((out / "results.json.old").read_bytes(), earlier)
        self.assertEqual(results.load(out / "results.json").seed, 1)
        # --from of that very file keeps no copy of it over the old one.
        r = bench(["--from", "out/results.json", "--out", "out"], cwd=self.tmp)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("earlier run", r.stderr)
        self.assertEqual((out / "results.json.old").read_bytes(), earlier)

    def test_from_copies_the_saved_run_whole_with_what_it_no_longer_reads(self):
        # An older run's field that nothing derives from any more (GNU time's %M).
        text = self.a.read_text().replace('"anon": [', '"gnu_time": [540, 541], "anon": [', 1)
        self.assertIn("gnu_time", text)
        self.a.write_text(text)
        r = bench(["--from", str(self.a), "--out", "out"], cwd=self.tmp)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual((self.tmp / "out" / "results.json").read_text(), text)


# Stand-ins for the steps, each stopped by Ctrl-C (KeyboardInterrupt is
# what Python's SIGINT handler raises).
BUILD = """
from ferrybench import common
from ferrybench import measure
def fake(**kw):
    common.progress.status("build 1/1: release tree under build/release")
    raise KeyboardInterrupt
measure.measure_all = fake
"""
BATCHES = """
import dataclasses, random
from ferrybench import measure
from ferrybench import plans
from ferrybench.measure import series
from tests import sample
class Unit:
    def __init__(self, key, stop_in=None):
        self.key, self.stop_in = key, stop_in
    def run(self, batch):
        if batch == self.stop_in:
            raise KeyboardInterrupt
def fake(*, scale, work, path, seed, cpus):
    R = sample.make()
    plan = dataclasses.replace(plans.plan("quick"), batches=5)
    units = {"a": Unit("a series"), "b": Unit("sweep pipe 4096", 3)}
    keep = series.Keeper(path, lambda b: dataclasses.replace(R, batches=b))
    series.run_batches(units, plan, random.Random(1), keep=keep)
measure.measure_all = fake
"""
STOP = """
import ferrybench.{module} as stopped
def stop(*a, **kw):
    raise KeyboardInterrupt
stopped.{name} = stop
"""


class CtrlC(Fixture):
    def test_every_step_says_what_it_kept_and_how_to_go_on_with_status_130(self):
        kept = "out/results.json"
        go_on = f"go on with: {shlex.join([str(RUN), '--from', kept, '--out', 'out'])}"
        # (step, its stand-in, arguments, the line's tail after the step)
        cases = [
            ("building (build 1/1: release tree under build/release)", BUILD, ["--quick", "--out", "out"],
             "nothing was measured whole, so nothing is kept; go on with: "
             + shlex.join([str(RUN), "--quick", "--out", "out"])),
            ("measuring, in batch 3, timing sweep pipe 4096", BATCHES, ["--quick", "--out", "out"],
             f"{kept} keeps the 2 whole batches before it; {go_on}"),
            ("deriving", STOP.format(module="derive", name="derive"), ["--from", str(self.a), "--out", "out"],
             f"{kept} is kept, whole; {go_on}"),
            ("rendering", STOP.format(module="render.plots", name="ratio_plot"),
             ["--from", str(self.a), "--out", "out"],
             f"{kept} is kept, whole; {go_on}"),
            ("comparing", STOP.format(module="derive", name="comparison"),
             ["--compare", str(self.a), str(self.b), "--out", "out"],
             "the runs compared are untouched, and nothing is written; go on with: "
             + shlex.join([str(RUN), "--compare", str(self.a), str(self.b), "--out", "out"])),
        ]
        for step, fake, args, tail in cases:
            with self.subTest(step):
                shutil.rmtree(self.tmp / "out", ignore_errors=True)
                r = bench(args, cwd=self.tmp, fake=fake)
                self.assertEqual(r.returncode, 130, r.stderr)
                self.assertNotIn("Traceback", r.stderr)
                self.assertEqual(r.stderr.splitlines()[-1], f"bench: interrupted (Ctrl-C) while {step}: {tail}")
                if kept in tail:
                    # The command given goes on from what was kept.
                    again = bench(shlex.split(tail.split("go on with: ")[1])[1:], cwd=self.tmp)
                    self.assertEqual(again.returncode, 0, again.stderr)
                    self.assertTrue((self.tmp / "out" / "report.md").exists())
                else:
                    self.assertFalse((self.tmp / "out").exists(), f"{step} left an empty folder behind")

    def test_ctrl_c_before_a_new_run_saved_anything_puts_the_earlier_one_back(self):
        out = self.tmp / "out"
        out.mkdir()
        shutil.copy2(self.b, out / "results.json")
        r = bench(["--quick", "--out", "out"], cwd=self.tmp, fake=BUILD)
        self.assertEqual(r.returncode, 130, r.stderr)
        self.assertIn("and the earlier run's out/results.json is back as it was; go on with", r.stderr.splitlines()[-1])
        self.assertEqual(sorted(os.listdir(out)), ["results.json"])
        self.assertEqual((out / "results.json").read_bytes(), self.b.read_bytes())


if __name__ == "__main__":
    unittest.main()
