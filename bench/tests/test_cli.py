"""bench/run's own paths, run as a child on small saved runs (it never
measures here): every bad use is one line and status 2 with nothing
made; every earlier run is kept as results-START.json, and a run cut
short never takes a whole one's place; a full disk is one line; --compare
writes into a folder of its own; Ctrl-C in each step is one line of one
form and status 130, and the command it gives goes on."""

import json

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
from ferrybench.derive import stats
from ferrybench.render import readme
from ferrybench.common import ROOT

from . import sample

RUN = ROOT / "bench" / "run"
STARTED_B = "2026-12-20T08:00:00+00:00"  # B is older than A (sample.make's start)


def own_tree(where):
    """bench/run, its package and programs.tsv copied into where/tree, which
    every user may read: bench/run in that tree."""
    tree = where / "tree"
    shutil.copytree(ROOT / "bench" / "ferrybench", tree / "bench" / "ferrybench",
                    ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy2(RUN, tree / "bench" / "run")
    shutil.copy2(ROOT / "programs.tsv", tree / "programs.tsv")
    for path in (tree, *tree.rglob("*")):
        path.chmod(0o755 if path.is_dir() or path.name == "run" else 0o644)
    return tree / "bench" / "run"


def bench(args, *, cwd, fake="", run=RUN, **kw):
    """bench/run with args, in cwd; fake: Python that the child runs first,
    to stand in for a step (it may import ferrybench and tests); kw, to
    subprocess.run (user=, to run it as another user)."""
    if not fake:
        argv = [sys.executable, str(run), *args]
    else:
        code = (f"import runpy, sys\nsys.path.insert(0, {str(run.parent)!r})\nsys.argv = [{str(run)!r}, *{args!r}]\n"
                f"{fake}\nrunpy.run_path(sys.argv[0], run_name='__main__')\n")
        argv = [sys.executable, "-c", code]
    return subprocess.run(argv, capture_output=True, text=True, stdin=subprocess.DEVNULL, cwd=cwd, **kw)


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
            ("an empty --out", [*fine, "--out", ""], ["argument --out: an empty path names no file or folder"], None),
            ("an empty --readme", [*fine, "--out", "new", "--readme", ""], ["argument --readme: an empty path"], new),
            ("--readme missing", [*fine, "--out", "new", "--readme", "no/README.md"],
             ["--readme no/README.md: no such file"], new),
            ("--readme without the markers", [*fine, "--out", "new", "--readme", "plain.md"],
             ["--readme plain.md: has no benchmark markers"], new),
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
                r = bench(args, cwd=t)
                line = self.one_line(r, 2)
                for word in words:
                    self.assertIn(word, line)
                self.assertEqual(r.stdout, "")
                if made is not None:
                    self.assertFalse(made.exists(), f"{what} left {made} behind")

    def test_the_sh_front_hands_every_argument_over_as_it_was(self):
        # bench/run as typed: sh checks python3 and its modules, then runs the file with it.
        r = subprocess.run([str(RUN), "--from", "no such.json", "--out", "a b"], capture_output=True, text=True,
                           stdin=subprocess.DEVNULL, cwd=self.tmp)
        self.assertEqual(self.one_line(r, 2), "bench: no such.json: cannot be read: No such file or directory")
        self.assertFalse((self.tmp / "a b").exists())

    def test_compare_never_writes_into_a_runs_folder(self):
        # A tree of its own, so that --compare's default folder is not the
        # project's build/bench-compare.
        run = own_tree(self.tmp)
        tree = run.parents[1]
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


class AsAnOrdinaryUser(Fixture):
    """Paths that an ordinary user may not enter or write in; run as
    nobody where the suite runs as root, whom no mode stops."""

    def setUp(self):
        super().setUp()
        self.user = dict(user=65534, group=65534, extra_groups=[]) if os.geteuid() == 0 else {}
        for path in (self.tmp, self.a):
            path.chmod(0o777 if path.is_dir() else 0o644)
        self.run = RUN
        if self.user:
            def reaches(path):
                return subprocess.run([sys.executable, "-c", "import sys; open(sys.argv[1]).close()", str(path)],
                                      capture_output=True, **self.user).returncode == 0
            if not reaches(self.a):
                self.skipTest(f"nobody may not reach {self.tmp} (TMPDIR), to run bench/run there")
            if not reaches(RUN):
                # A clone in a folder closed to others (root's home, say): a copy beside the inputs.
                self.run = own_tree(self.tmp)

    def test_a_folder_the_user_may_not_enter_or_write_in_is_one_line(self):
        t = self.tmp
        for name, mode in (("barred", 0o000), ("ro", 0o555)):
            (t / name).mkdir()
            (t / name).chmod(mode)
            self.addCleanup(os.chmod, t / name, 0o755)
        (t / "locked.md").write_text(f"{readme.BEGIN}\n{readme.END}\n")
        (t / "locked.md").chmod(0o444)
        fine = ["--from", str(self.a)]
        cases = [
            ("--out in a folder it may not enter", ["--out", "barred/x"], f"--out barred/x: this user may not enter "
             f"{t}/barred"),
            ("--out deeper in it", ["--out", "barred/deeper/x"], f"--out barred/deeper/x: this user may not enter "
             f"{t}/barred"),
            ("--readme in it", ["--out", "new", "--readme", "barred/README.md"],
             f"--readme barred/README.md: this user may not enter {t}/barred"),
            ("--out in a folder it may not write", ["--out", "ro/x"], f"--out ro/x: this user may not write in {t}/ro"),
            ("--readme it may not write", ["--out", "new", "--readme", "locked.md"],
             "--readme locked.md: this user may not read and write it"),
        ]
        for what, args, says in cases:
            with self.subTest(what):
                r = bench([*fine, *args], cwd=t, run=self.run, **self.user)
                self.assertEqual(self.one_line(r, 2), f"bench: {says}")
                self.assertFalse((t / "new").exists())
                self.assertFalse((t / "ro" / "x").exists())


# The disk fills as the file named NAME is written: every write to it, and
# from its AFTER-th on (a run's results.json is written after each batch).
FULL = """
import builtins, errno
from ferrybench import common
count = [0]
def full_open(path, mode="r", *a, **kw):
    if "w" in mode and str(path).rsplit("/", 1)[-1].startswith(".{name}."):
        count[0] += 1
        if count[0] >= {after}:
            f = builtins.open(path, mode, *a, **kw)
            def write(*_):
                raise OSError(errno.ENOSPC, "No space left on device")
            f.write = write
            return f
    return builtins.open(path, mode, *a, **kw)
common.open = full_open
"""


class FullDisk(Fixture):
    def test_a_disk_that_fills_is_one_line_status_2_and_leaves_each_file_whole(self):
        kept = "out/results.json"
        go_on = f"go on with: {shlex.join([str(RUN), '--from', kept, '--out', 'out'])}"
        # (what, the file that fills it, from which write, arguments, the line, the batches kept)
        cases = [
            ("rendering", "ratio.svg", 1, ["--from", str(self.a), "--out", "out"],
             f"cannot write out/ratio.svg: No space left on device, while rendering: {kept} is kept, whole; {go_on}",
             10),
            ("copying the run in", "results.json", 1, ["--from", str(self.a), "--out", "out"],
             f"cannot write {kept}: No space left on device, while copying {self.a} in: nothing was made; go on "
             f"with: {shlex.join([str(RUN), '--from', str(self.a), '--out', 'out'])}", None),
            ("saving batch 2", "results.json", 2, ["--quick", "--out", "out"],
             f"cannot write {kept}: No space left on device, while measuring, saving batch 2: {kept} keeps the "
             f"whole batch before it; {go_on}", 1),
            ("saving batch 1", "results.json", 1, ["--quick", "--out", "out"],
             f"cannot write {kept}: No space left on device, while measuring, saving batch 1: no batch was saved, "
             f"so nothing is kept; go on with: {shlex.join([str(RUN), '--quick', '--out', 'out'])}", None),
        ]
        for what, name, after, args, says, batches in cases:
            with self.subTest(what):
                shutil.rmtree(self.tmp / "out", ignore_errors=True)
                fake = FULL.replace("{name}", name).replace("{after}", str(after))
                fake += BATCHES if "--quick" in args else ""
                r = bench(args, cwd=self.tmp, fake=fake)
                self.assertEqual(r.stderr.splitlines()[-1], f"bench: {says}")
                self.assertEqual(r.returncode, 2)
                self.assertNotIn("Traceback", r.stderr)
                left = sorted(os.listdir(self.tmp / "out")) if (self.tmp / "out").exists() else []
                self.assertEqual([n for n in left if n.startswith(".")], [], "a temporary file left behind")
                if batches:
                    self.assertEqual(results.load(self.tmp / kept).batches, batches)
                else:
                    self.assertEqual(left, [], "a folder made for nothing")


class Keeping(Fixture):
    def test_every_earlier_run_is_kept_by_its_start_and_a_cut_one_never_takes_a_whole_ones_place(self):
        out = self.tmp / "out"
        a_name, b_name = "results-20261222T090000Z.json", "results-20261223T100000Z.json"  # BATCHES' start
        # A, whole.
        r = bench(["--from", str(self.a), "--out", "out"], cwd=self.tmp)
        self.assertEqual(r.returncode, 0, r.stderr)
        a = self.a.read_bytes()
        # B, cut short after 2 batches: it is kept beside A, which stays.
        r = bench(["--quick", "--out", "out"], cwd=self.tmp, fake=BATCHES)
        self.assertEqual(r.returncode, 130, r.stderr)
        self.assertIn(f"bench: out held an earlier run: its results.json is kept as out/{a_name}\n", r.stderr)
        go_on = shlex.join([str(RUN), "--from", f"out/{b_name}", "--out", "out"])
        self.assertTrue(r.stderr.endswith(f"out/{b_name} keeps the 2 whole batches before it, and the earlier whole "
                                          f"run is back in out/results.json, as it was; go on with: {go_on}\n"),
                        r.stderr)
        self.assertEqual((out / "results.json").read_bytes(), a)
        self.assertEqual(results.load(out / b_name).batches, 2)
        b = (out / b_name).read_bytes()
        # C, stopped before its first batch: A is back, B still kept.
        r = bench(["--quick", "--out", "out"], cwd=self.tmp, fake=BUILD)
        self.assertEqual(r.returncode, 130, r.stderr)
        self.assertIn("and the earlier run's out/results.json is back as it was; go on with", r.stderr)
        self.assertEqual(((out / "results.json").read_bytes(), (out / b_name).read_bytes()), (a, b))
        # B's go-on: B takes A's place, and A is kept by its start.
        r = bench(["--from", f"out/{b_name}", "--out", "out"], cwd=self.tmp)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(f"bench: out held an earlier run: its results.json is kept as out/{a_name}\n", r.stderr)
        self.assertEqual([(out / n).read_bytes() for n in ("results.json", a_name, b_name)], [b, a, b])
        # A cut-short run in results.json is said to be one when kept; another run of the same start
        # never goes over it.
        r = bench(["--from", str(self.b), "--out", "out"], cwd=self.tmp)
        self.assertIn(f"bench: out held an earlier run, cut short: its results.json is kept as out/{b_name}\n",
                      r.stderr)
        twin = json.loads(self.b.read_text())
        twin["took"] = 1.0
        (self.tmp / "twin.json").write_text(json.dumps(twin))
        r = bench(["--from", "twin.json", "--out", "out"], cwd=self.tmp)
        self.assertEqual(r.returncode, 0, r.stderr)
        b_start = "results-20261220T080000Z"
        self.assertIn(f"is kept as out/{b_start}.json\n", r.stderr)
        r = bench(["--from", str(self.a), "--out", "out"], cwd=self.tmp)
        self.assertIn(f"is kept as out/{b_start}-2.json\n", r.stderr)
        self.assertEqual({(out / n).read_bytes() for n in os.listdir(out) if n.startswith("results")},
                         {a, b, self.b.read_bytes(), (self.tmp / "twin.json").read_bytes()})
        # --from of that very file keeps no copy of it.
        before = sorted(os.listdir(out))
        r = bench(["--from", "out/results.json", "--out", "out"], cwd=self.tmp)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("earlier run", r.stderr)
        self.assertEqual(sorted(os.listdir(out)), before)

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
    R.started, R.seed = "2026-12-23T10:00:00+00:00", 0 if seed is None else seed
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


MEASURED = """
from ferrybench import measure, results
from tests import sample
def fake(*, scale, work, path, seed, cpus):
    R = sample.make()
    R.seed = 5 if seed is None else seed  # a seed drawn afresh
    results.save(R, path)
    return R
measure.measure_all = fake
"""


class Seeds(Fixture):
    def test_the_runs_seed_is_the_bootstraps_unless_from_is_given_another(self):
        # (arguments, the seed figures.json must name), none the default's
        cases = [(["--quick", "--seed", "7"], 7), (["--quick"], 5), (["--from", str(self.a)], 1),
                 (["--from", str(self.a), "--seed", "9"], 9)]
        self.assertEqual(results.load(self.a).seed, 1)
        for args, seed in cases:
            with self.subTest(args=args):
                self.assertNotEqual(seed, stats.SEED)
                shutil.rmtree(self.tmp / "out", ignore_errors=True)
                r = bench([*args, "--out", "out"], cwd=self.tmp, fake=MEASURED if "--quick" in args else "")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(json.loads((self.tmp / "out" / "figures.json").read_text())["seed"], seed)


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
            ("measuring, in batch 3, timing sweep pipe 4096", BATCHES, ["--quick", "--seed", "7", "--out", "out"],
             f"{kept} keeps the 2 whole batches before it; go on with: "
             + shlex.join([str(RUN), "--from", kept, "--seed", "7", "--out", "out"])),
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
