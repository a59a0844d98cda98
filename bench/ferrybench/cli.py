"""bench/run's checks of its paths before anything is made, and its undoing."""

import argparse
import datetime
import errno
import json
import os
import shlex
import sys
import tempfile

from pathlib import Path

from .common import ROOT, fs_type

BUILD = ROOT / "build"
RUN_OUT = BUILD / "bench"
COMPARE_OUT = BUILD / "bench-compare"
INTERRUPTED = 130  # the shell's status for a command ended by SIGINT


class Usage(Exception):
    """A bad flag, path or input file: one line and status 2."""


def path_arg(text):
    """argparse's type of a path flag: an empty one names no file or folder
    (Path("") would be the working folder)."""
    if not text:
        raise argparse.ArgumentTypeError("an empty path names no file or folder")
    return Path(text)


class Parser(argparse.ArgumentParser):
    """argparse's checks as one line of bench/run's."""

    def error(self, message):
        raise Usage(f"{message} (bench/run --help gives the usage)")


# The kernel's own filesystems: no report goes there, whoever runs it.
KERNEL_FS = ("proc", "sysfs", "devtmpfs", "cgroup", "cgroup2", "debugfs", "securityfs", "tracefs")


def _barred(path):
    """The first folder on the way to path that this user may not enter, or None."""
    for folder in reversed(path.parents):
        if not os.path.isdir(folder):
            return None  # missing, or a file: the checks after say which
        if not os.access(folder, os.X_OK):
            return folder
    return None


def check_out(out, shown):
    """Raises Usage where out (given as shown) cannot be written."""
    barred = _barred(out)
    if barred:
        raise Usage(f"--out {shown}: this user may not enter {barred}")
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
    kind = fs_type(where)
    if kind in KERNEL_FS:
        # Before the checks of writing, whose errors (ENOENT, EACCES) do not say why.
        raise Usage(f"--out {shown}: {where} is on the kernel's {kind} filesystem, which takes no files")
    if os.statvfs(where).f_flag & os.ST_RDONLY:
        raise Usage(f"--out {shown}: {where} is on a read-only file system")
    if not os.access(where, os.W_OK | os.X_OK):
        raise Usage(f"--out {shown}: this user may not write in {where}")
    # Making an entry is the check that holds for root and /proc alike.
    try:
        os.rmdir(tempfile.mkdtemp(prefix=".bench-probe-", dir=where))
    except OSError as e:
        raise Usage(f"--out {shown}: nothing can be made in {where}: {e.strerror or e}") from None


def check_readme(path, begin, end):
    """Raises Usage where the README's benchmark section cannot be rewritten."""
    barred = _barred(path.resolve())
    if barred:
        raise Usage(f"--readme {path}: this user may not enter {barred}")
    if not path.exists():
        raise Usage(f"--readme {path}: no such file")
    if not path.is_file():
        raise Usage(f"--readme {path}: is not a file")
    if not os.access(path, os.R_OK | os.W_OK):
        raise Usage(f"--readme {path}: this user may not read and write it")
    try:
        text = path.read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as e:
        raise Usage(f"--readme {path}: cannot be read: {getattr(e, 'strerror', None) or e}") from None
    if begin not in text or end not in text:
        raise Usage(f"--readme {path}: has no benchmark markers ({begin} ... {end})")


def refuse_a_runs_folder(out, shown):
    """--compare writes its own report.md: never over a run's."""
    if (out / "results.json").exists():
        raise Usage(f"--out {shown}: holds a run's results.json, whose report --compare would write over; "
                    "name a folder of its own")


def started_name(path):
    """results-START.json for the run saved in path, START its start (UTC,
    ISO 8601's basic form), else the file's modification time; and whether
    that run went to its end."""
    try:
        data = json.loads(path.read_text())
        when = datetime.datetime.fromisoformat(data["started"])
        whole = data.get("interrupted") is None
    except (OSError, ValueError, KeyError, TypeError, AttributeError):
        when = datetime.datetime.fromtimestamp(path.stat().st_mtime, datetime.timezone.utc)
        whole = False
    return f"results-{when.astimezone(datetime.timezone.utc):%Y%m%dT%H%M%SZ}.json", whole


class OutFolder:
    """The report's folder.  An earlier run's results.json is kept as
    results-START.json; undo() puts it back while no new one is there, and
    removes the folder while empty; a cut-short run never takes a whole
    one's place (set_aside)."""

    def __init__(self, out, shown):
        self.out, self.shown = out, shown
        self.made = False
        self.kept, self.whole = None, False  # where the earlier run is kept, and whether it went to its end

    def make(self):
        self.made = not self.out.exists()
        self.out.mkdir(parents=True, exist_ok=True)

    def _free(self, name, like):
        """out/name, or name-2, -3...: never over another file than one of like's bytes."""
        path, i = self.out / name, 1
        while path.exists() and path.read_bytes() != like.read_bytes():
            i += 1
            path = self.out / name.replace(".json", f"-{i}.json")
        return path

    def keep_earlier(self, reads=None):
        """Keeps an earlier run's results.json as results-START.json, unless it is reads."""
        now = self.out / "results.json"
        if not now.exists() or (reads is not None and reads.resolve() == now.resolve()):
            return
        name, self.whole = started_name(now)
        self.kept = self._free(name, now)
        os.replace(now, self.kept)
        print(f"bench: {self.shown} held an earlier run{'' if self.whole else ', cut short'}: its results.json "
              f"is kept as {self.shown}/{self.kept.name}", file=sys.stderr)

    def set_aside(self):
        """After a run cut short, whose whole batches are in results.json: where
        that took an earlier whole run's place, the batches move to
        results-START.json and the earlier run comes back.  (The file
        that holds the batches, the words of what came back or "".)"""
        now = self.out / "results.json"
        if self.kept is None or not self.whole:
            return now, ""
        part = self._free(started_name(now)[0], now)
        os.replace(now, part)
        os.replace(self.kept, now)
        self.kept = None
        return part, f"the earlier whole run is back in {self.shown}/results.json, as it was"

    def undo(self):
        """Undoes a failed run's folder: the words of what it put back, or ""."""
        now = self.out / "results.json"
        said = ""
        try:
            if self.kept is not None and not now.exists() and self.kept.exists():
                os.replace(self.kept, now)
                self.kept = None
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
