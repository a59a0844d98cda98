"""bench/run's checks of its paths before anything is made, and its undoing."""

import argparse
import errno
import os
import shlex
import sys
import tempfile

from .common import ROOT
from .common import fs_type as _fs_type

BUILD = ROOT / "build"
RUN_OUT = BUILD / "bench"
COMPARE_OUT = BUILD / "bench-compare"
OLD = "results.json.old"
INTERRUPTED = 130  # the shell's status for a command ended by SIGINT


class Usage(Exception):
    """A bad flag, path or input file: one line and status 2."""


class Parser(argparse.ArgumentParser):
    """argparse's checks as one line of bench/run's."""

    def error(self, message):
        raise Usage(f"{message} (bench/run --help gives the usage)")


# The kernel's own filesystems: no report goes there, whoever runs it.
KERNEL_FS = ("proc", "sysfs", "devtmpfs", "cgroup", "cgroup2", "debugfs", "securityfs", "tracefs")


def check_out(out, shown):
    """Raises Usage where out (given as shown) cannot be written."""
    if out.exists():
        if not out.is_dir():
            raise Usage(f"--out {shown}: is a file, not a folder")
        where = out
    else:
        parent = out.parent
        # Missing parents are made in the build folder only: elsewhere they are a mistyped path.
        if out == BUILD or BUILD in out.parents:
            while not parent.exists():
                parent = parent.parent
        elif not parent.exists():
            raise Usage(f"--out {shown}: its parent folder {parent} does not exist")
        if not parent.is_dir():
            raise Usage(f"--out {shown}: its parent {parent} is a file, not a folder")
        where = parent
    kind = _fs_type(where)
    if kind in KERNEL_FS:
        # Before the checks of writing, whose errors (ENOENT, EACCES) do not say why.
        raise Usage(f"--out {shown}: {where} is on the kernel's {kind} filesystem, which takes no files")
    if not os.access(where, os.W_OK | os.X_OK):
        raise Usage(f"--out {shown}: this user may not write in {where}")
    # Making an entry is the check that holds for root and /proc alike.
    try:
        os.rmdir(tempfile.mkdtemp(prefix=".bench-probe-", dir=where))
    except OSError as e:
        raise Usage(f"--out {shown}: nothing can be made in {where}: {e.strerror or e}") from None


def check_readme(path, begin, end):
    """Raises Usage where the README's benchmark section cannot be rewritten."""
    if not path.exists():
        raise Usage(f"--readme {path}: no such file")
    if not path.is_file():
        raise Usage(f"--readme {path}: is not a file")
    if not os.access(path, os.R_OK | os.W_OK):
        raise Usage(f"--readme {path}: this user may not read and write it")
    try:
        text = path.read_text()
    except (OSError, UnicodeDecodeError) as e:
        raise Usage(f"--readme {path}: cannot be read: {getattr(e, 'strerror', None) or e}") from None
    if begin not in text or end not in text:
        raise Usage(f"--readme {path}: has no benchmark markers ({begin} ... {end})")


def refuse_a_runs_folder(out, shown):
    """--compare writes its own report.md: never over a run's."""
    if (out / "results.json").exists():
        raise Usage(f"--out {shown}: holds a run's results.json, whose report --compare would write over; "
                    "name a folder of its own")


class OutFolder:
    """The report's folder; undo() removes it while empty, and puts back a
    results.json moved to OLD while no new one is there."""

    def __init__(self, out, shown):
        self.out, self.shown = out, shown
        self.made = self.moved = False

    def make(self):
        self.made = not self.out.exists()
        self.out.mkdir(parents=True, exist_ok=True)

    def keep_old(self, reads=None):
        """Moves an earlier run's results.json to OLD, unless it is reads."""
        now = self.out / "results.json"
        if not now.exists() or (reads is not None and reads.resolve() == now.resolve()):
            return
        os.replace(now, self.out / OLD)
        self.moved = True
        print(f"bench: {self.shown} held an earlier run: its results.json is kept as {self.shown}/{OLD}",
              file=sys.stderr)

    def undo(self):
        """Undoes a failed run's folder: the words of what it put back, or ""."""
        now, old = self.out / "results.json", self.out / OLD
        said = ""
        try:
            if self.moved and not now.exists() and old.exists():
                os.replace(old, now)
                self.moved = False
                said = f"the earlier run's {self.shown}/results.json is back as it was"
            if self.made:
                self.out.rmdir()
        except OSError as e:
            if e.errno not in (errno.ENOTEMPTY, errno.EEXIST, errno.ENOENT):
                raise
        return said


def shown(path):
    """path relative to the working folder where inside it."""
    rel = os.path.relpath(path)
    return rel if not rel.startswith("..") else str(path)


def go_on(argv0, saved, args):
    """The command that derives saved with the run's flags (args, bench/run's)."""
    cmd = [argv0, "--from", str(saved)]
    for flag, value in (("--seed", args.seed), ("--out", args.out), ("--readme", args.readme)):
        if value is not None:
            cmd += [flag, str(value)]
    if args.strict:
        cmd.append("--strict")
    return shlex.join(cmd)


def interrupted(step, kept, command):
    """Ends bench/run after Ctrl-C: one line and status 130."""
    print(f"bench: interrupted (Ctrl-C) while {step}: {kept}; go on with: {command}", file=sys.stderr)
    sys.exit(INTERRUPTED)
