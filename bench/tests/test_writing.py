"""Rendering and writing apart: every renderer gives {file name: bytes}
and writes nothing; one writer puts each file through write_atomic, and a
fault while rendering or a disk that fills leaves no file half written."""

import contextlib
import dataclasses
import errno
import json
import os
import runpy
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from ferrybench import common, derive, results
from ferrybench.common import CannotWrite
from ferrybench.render import compare_report, figures_json, plots, readme, report

from . import sample
from .test_cli import RUN, STOP, bench

SVG_HEAD, SVG_TAIL = b"<?xml", b"</svg>\n\n"


@contextlib.contextmanager
def watched():
    """Runs the block in an empty working folder with an empty TMPDIR, and
    yields both, to see what the block left there."""
    with tempfile.TemporaryDirectory() as d:
        here, tmp = Path(d) / "here", Path(d) / "tmp"
        here.mkdir()
        tmp.mkdir()
        old = os.getcwd()
        os.chdir(here)
        try:
            with mock.patch.object(tempfile, "tempdir", str(tmp)):
                yield here, tmp
        finally:
            os.chdir(old)


class Renderers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.F = derive.derive(sample.make())
        older = sample.make(seed=2)
        older.started = "2026-12-20T08:00:00+00:00"
        cls.C = derive.comparison([("A", "a.json", cls.F), ("B", "b.json", derive.derive(older))], seed=cls.F.run.seed)

    def test_each_renderer_gives_its_files_bytes_and_writes_nothing(self):
        # No time bars at the lesson's size: the run timed no file it traced there.
        untimed = dataclasses.replace(self.F, explained={n: bars for n, bars in self.F.explained.items()
                                                         if n != self.F.run.plan.pipe_size})
        # (what, the renderer's call, its files, in order; how each file's bytes begin)
        cases = [
            ("figures.json", lambda: figures_json.render(self.F), ["figures.json"], {"figures.json": b"{"}),
            ("report.md", lambda: report.render(self.F), ["report.md"], {"report.md": b"# ferry benchmark: "}),
            ("plots", lambda: plots.render(self.F), ["ratio.svg", "sweep.svg", "time.svg"], {}),
            ("plots of a run that timed no traced file", lambda: plots.render(untimed), ["ratio.svg", "sweep.svg"], {}),
            ("the comparison", lambda: compare_report.render(self.C), ["comparison.json", "report.md"],
             {"comparison.json": b"{", "report.md": b"# ferry benchmark runs side by side"}),
            ("the comparison's plot", lambda: plots.compare_plot([("A", self.F), ("B", untimed)]),
             ["compare-sweep.svg"], {}),
        ]
        for what, call, names, heads in cases:
            if what.startswith(("plots", "the comparison's")) and not shutil.which("gnuplot"):
                continue
            with self.subTest(what), watched() as (here, tmp):
                got = call()
                self.assertEqual(list(got), names)
                for name, data in got.items():
                    self.assertIsInstance(data, bytes, name)
                    if name.endswith(".svg"):
                        self.assertTrue(data.startswith(SVG_HEAD) and data.endswith(SVG_TAIL), name)
                    else:
                        self.assertTrue(data.startswith(heads[name]), name)
                        data.decode("utf-8")
                    if name.endswith(".json"):
                        json.loads(data)
                self.assertEqual(os.listdir(here), [], "written into the working folder")
                self.assertEqual(os.listdir(tmp), [], "left in TMPDIR")

    def test_the_readme_is_rendered_from_the_text_given_keyed_by_its_path_as_given(self):
        head, tail = "# ferry\n\nAbove, × kept.\n", "\n\nBelow ≈ kept.\n"
        current = f"{head}{readme.BEGIN}\nthe old section\n{readme.END}{tail}"
        with watched() as (here, _):
            path = Path("docs") / "README.md"
            (here / "docs").mkdir()
            (here / path).write_text("on disk, not the text given", encoding="utf-8")
            got = readme.render(self.F, Path("../bench/results"), path, current)
            self.assertEqual(list(got), [path])
            self.assertEqual((here / path).read_text(encoding="utf-8"), "on disk, not the text given")
        new = got[path].decode("utf-8")
        self.assertTrue(new.startswith(f"{head}{readme.BEGIN}\n"), new[:200])
        self.assertTrue(new.endswith(f"\n{readme.END}{tail}"), new[-200:])
        self.assertNotIn("the old section", new)
        self.assertIn("[../bench/results/report.md](../bench/results/report.md)", new)
        self.assertEqual(new.count(readme.BEGIN), 1)


# bench/run's own functions, to call its writer alone.
RUN_NS = runpy.run_path(str(RUN))
write_all = RUN_NS["write_all"]
WRITE_ATOMIC = common.write_atomic


class Fail:
    """write_atomic, but the n-th file's write finds the disk full."""

    def __init__(self, n):
        self.n, self.calls = n, []

    def __call__(self, path, data, interrupt="after"):
        self.calls.append(path)
        if len(self.calls) == self.n:
            raise CannotWrite(path, OSError(errno.ENOSPC, "No space left on device"))
        WRITE_ATOMIC(path, data, interrupt)


class Writer(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="bench-writer-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.out = self.tmp / "out"
        self.out.mkdir()

    def writing(self, fake):
        return mock.patch.dict(write_all.__globals__, {"write_atomic": fake})

    def test_each_file_goes_whole_through_write_atomic(self):
        files = {self.out / name: bytes([65 + i]) * size
                 for i, (name, size) in enumerate((("figures.json", 3000), ("ratio.svg", 5), ("report.md", 70000)))}
        files[self.tmp / "README.md"] = b"# elsewhere\n"
        with self.writing(mock.Mock(wraps=WRITE_ATOMIC)) as ns:
            write_all(files)
            self.assertEqual([c.args[0] for c in ns["write_atomic"].call_args_list], list(files))
        for path, data in files.items():
            self.assertEqual(path.read_bytes(), data, path.name)

    def test_a_write_that_fails_stops_there_and_leaves_the_file_as_it_was(self):
        (self.out / "ratio.svg").write_bytes(b"the earlier run's")
        files = {self.out / "figures.json": b"f" * 3000, self.out / "ratio.svg": b"r" * 5000,
                 self.out / "report.md": b"m" * 70}
        fail = Fail(2)
        with self.writing(fail), self.assertRaises(CannotWrite) as caught:
            write_all(files)
        self.assertEqual(caught.exception.path, self.out / "ratio.svg")
        self.assertEqual(fail.calls, list(files)[:2], "a write after the one that failed")
        self.assertEqual(sorted(os.listdir(self.out)), ["figures.json", "ratio.svg"])
        self.assertEqual((self.out / "figures.json").read_bytes(), files[self.out / "figures.json"])
        self.assertEqual((self.out / "ratio.svg").read_bytes(), b"the earlier run's")

    def test_a_real_disk_that_fills_while_rendering_leaves_each_file_whole_or_not_there(self):
        if os.geteuid() != 0 or not shutil.which("mount"):
            self.skipTest("mounting a small tmpfs takes root")
        saved = self.tmp / "a.json"
        saved.write_text(results.dumps(sample.make()))
        whole = bench(["--from", str(saved), "--out", "whole"], cwd=self.tmp)
        self.assertEqual(whole.returncode, 0, whole.stderr)
        made = {p.name: p.read_bytes() for p in (self.tmp / "whole").iterdir()}
        pages = {name: -(-len(data) // PAGE) for name, data in made.items()}
        # Room for results.json and figures.json, and half of ratio.svg, which is written next.
        size = (pages["results.json"] + pages["figures.json"] + pages["ratio.svg"] // 2) * PAGE
        disk = self.tmp / "disk"
        disk.mkdir()
        mount = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(disk)],
                               capture_output=True, text=True)
        if mount.returncode:
            self.skipTest(f"cannot mount a tmpfs here: {mount.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", str(disk)], check=True)
        r = bench(["--from", str(saved), "--out", "disk/out"], cwd=self.tmp)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertNotIn("Traceback", r.stderr)
        self.assertRegex(r.stderr.splitlines()[-1], r"^bench: cannot write disk/out/[a-z.]+: No space left on device, "
                         r"while rendering: disk/out/results\.json is kept, whole; go on with: ")
        left = os.listdir(disk / "out")
        self.assertIn("results.json", left)
        for name in left:
            self.assertEqual((disk / "out" / name).read_bytes(), made.get(name), f"{name}: half or temporary")


PAGE = os.sysconf("SC_PAGE_SIZE")


class RenderedBeforeWritten(unittest.TestCase):
    def test_a_fault_in_the_last_plot_writes_no_file_of_the_run(self):
        tmp = Path(tempfile.mkdtemp(prefix="bench-rendering-"))
        self.addCleanup(shutil.rmtree, tmp)
        saved = tmp / "a.json"
        saved.write_text(results.dumps(sample.make()))
        text = f"# ferry\n{readme.BEGIN}\nold\n{readme.END}\n"
        (tmp / "README.md").write_text(text)
        # time.svg is drawn after figures.json, ratio.svg and sweep.svg: Ctrl-C there.
        r = bench(["--from", str(saved), "--out", "out", "--readme", "README.md"], cwd=tmp,
                  fake=STOP.format(module="render.plots", name="time_plot"))
        self.assertEqual(r.returncode, 130, r.stderr)
        self.assertIn("interrupted (Ctrl-C) while rendering", r.stderr)
        self.assertEqual(os.listdir(tmp / "out"), ["results.json"])
        self.assertEqual((tmp / "README.md").read_text(), text)


if __name__ == "__main__":
    unittest.main()
