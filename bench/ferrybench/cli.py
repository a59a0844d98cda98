"""What bench/run checks and keeps around the three steps: its flags and
the folders and files they name, checked before anything is made; the
earlier run that a new one would write over, kept as results.json.old;
and the one line that an interrupted step prints."""

import argparse
import errno
import os
import shlex
import sys
import tempfile

from .common import ROOT

BUILD = ROOT / "build"
RUN_OUT = BUILD / "bench"
COMPARE_OUT = BUILD / "bench-compare"
OLD = "results.json.old"
INTERRUPTED = 130  # the shell's status for a command ended by SIGINT


class Usage(Exception):
    """A bad flag, path or input file: bench/run prints the message as one
    line and exits 2, before it has made or measured anything."""


class Parser(argparse.ArgumentParser):
    """argparse's checks, worded as one line of bench/run's (argparse's
    own form is two lines and the program's bare name)."""

    def error(self, message):
        raise Usage(f"{message} (bench/run --help gives the usage)")


def _fs_type(path):
    """The type of the filesystem that holds path, from mountinfo; "" if
    it cannot be told."""
    try:
        dev = os.stat(path).st_dev
        with open("/proc/self/mountinfo") as f:
            for line in f:
                fields = line.split()
                if fields[2] == f"{os.major(dev)}:{os.minor(dev)}" and "-" in fields:
                    return fields[fields.index("-") + 1]
    except (OSError, IndexError):
        pass
    return ""


# The kernel's own filesystems: no report goes there, whoever runs it.
KERNEL_FS = ("proc", "sysfs", "devtmpfs", "cgroup", "cgroup2", "debugfs", "securityfs", "tracefs")


def _probe(folder, make):
    """Makes an entry in folder and removes it again: the one check of
    writing that holds for root and for /proc alike (root passes every
    access check, and /proc's folders say they are writable)."""
    try:
        if make == "folder":
            os.rmdir(tempfile.mkdtemp(prefix=".bench-probe-", dir=folder))
        else:
            fd, name = tempfile.mkstemp(prefix=".bench-probe-", dir=folder)
            os.close(fd)
            os.unlink(name)
    except OSError as e:
        return e
    return None


def makes_parents(out):
    """Whether bench/run makes the missing parents of out: only within the
    tree's build folder, where its default folders are; elsewhere a
    missing parent is a mistyped path."""
    return out == BUILD or BUILD in out.parents


def check_out(out, shown, parents):
    """Raises Usage where the report's folder out (given as shown) cannot
    be written: a file, a missing parent (unless parents: they are made),
    a folder this user may not write, or a kernel filesystem."""
    if out.exists():
        if not out.is_dir():
            raise Usage(f"--out {shown}: is a file, not a folder")
        where = out
    else:
        parent = out.parent
        if parents:
            while not parent.exists():
                parent = parent.parent
        elif not parent.exists():
            raise Usage(f"--out {shown}: its parent folder {parent} does not exist")
        if not parent.is_dir():
            raise Usage(f"--out {shown}: its parent {parent} is a file, not a folder")
        where = parent
    kind = _fs_type(where)
    if kind in KERNEL_FS:
        # Said before the checks of writing: their answers (ENOENT from
        # /proc for root, EACCES for others) do not say why.
        raise Usage(f"--out {shown}: {where} is on the kernel's {kind} filesystem, which takes no files")
    if not os.access(where, os.W_OK | os.X_OK):
        raise Usage(f"--out {shown}: this user may not write in {where}")
    e = _probe(where, "file" if where == out else "folder")
    if e is not None:
        raise Usage(f"--out {shown}: nothing can be made in {where}: {e.strerror or e}")


def check_readme(path, begin, end):
    """Raises Usage where the README cannot have its benchmark section
    rewritten: missing, not a file, unreadable, unwritable, or without
    the markers."""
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
    """The report's folder, made only once the inputs are checked, and
    undone where a run ends before it wrote anything: a folder it made is
    removed while empty, and an earlier run's results.json that it moved
    to results.json.old goes back while no new one took its place."""

    def __init__(self, out, shown):
        self.out, self.shown = out, shown
        self.made = False
        self.moved = False

    def make(self):
        self.made = not self.out.exists()
        self.out.mkdir(parents=True, exist_ok=True)

    def keep_old(self, reads=None):
        """Moves an earlier run's results.json to results.json.old, and says
        so, unless reads (the --from file) is that very file."""
        now = self.out / "results.json"
        if not now.exists() or (reads is not None and reads.resolve() == now.resolve()):
            return
        os.replace(now, self.out / OLD)
        self.moved = True
        print(f"bench: {self.shown} held an earlier run: its results.json is kept as {self.shown}/{OLD}",
              file=sys.stderr)

    def undo(self):
        """After a run that failed or was interrupted: what it put back, as
        words to add to the run's last line ("" where nothing)."""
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
    """A path as a line shows it: relative to the working folder where it
    lies inside it, else whole."""
    rel = os.path.relpath(path)
    return rel if not rel.startswith("..") else str(path)


def go_on(argv0, saved, *, out=None, seed=None, readme=None, strict=False):
    """The command that derives saved (a results.json) into out (None: the
    default folder) with the flags the run was given."""
    cmd = [argv0, "--from", str(saved)]
    if seed is not None:
        cmd += ["--seed", str(seed)]
    if out is not None:
        cmd += ["--out", str(out)]
    if readme is not None:
        cmd += ["--readme", str(readme)]
    if strict:
        cmd.append("--strict")
    return shlex.join(cmd)


def interrupted_line(step, kept, command):
    """The one form of every interrupted step's line: what was kept and
    the command that goes on from it."""
    return f"bench: interrupted (Ctrl-C) while {step}: {kept}; go on with: {command}"
