"""Which CPUs a run times on: the list that --cpus gives, checked against
those this process is allowed, and the quietest of them by /proc/stat."""

import re
import shlex
import time
from dataclasses import dataclass

from ..common import BenchError
from . import instruments

# A pipe's readers beside the timing CPU: Placement takes the nearest and the farthest of them.
READERS = 2


def listed(cpus):
    """cpus as taskset writes a list: "0-3,5"."""
    out, run = [], []
    for c in sorted(set(cpus)):
        if run and c != run[-1] + 1:
            out.append(run)
            run = []
        run.append(c)
    out += [run] if run else []
    return ",".join(f"{r[0]}-{r[-1]}" if len(r) > 2 else ",".join(map(str, r)) for r in out)


def parse(text, allowed):
    """The CPUs of a list such as 3,4,5 or 0-3, every one of them allowed;
    BenchError in one line otherwise."""
    given = set()
    for part in text.split(","):
        m = re.fullmatch(r"\s*(\d+)\s*(?:-\s*(\d+)\s*)?", part)
        if not m or (m[2] is not None and int(m[2]) < int(m[1])):
            raise BenchError(f"--cpus {shlex.quote(text)}: not a list of CPUs such as 3,4,5 or 0-3")
        given.update(range(int(m[1]), int(m[2] or m[1]) + 1))
    refused = given - set(allowed)
    if refused:
        raise BenchError(f"--cpus {shlex.quote(text)}: bench/run is allowed CPUs {listed(allowed)} only, "
                         f"not {listed(refused)}")
    return given


def shares(cpus, seconds=1.0):
    """(the non-idle share of cpus over seconds, cpu -> its own share)."""
    before = instruments.cpu_times(cpus)
    time.sleep(seconds)
    after = instruments.cpu_times(cpus)
    each = {c: instruments.cpu_shares({c: before[c]}, {c: after[c]})[0] for c in before if c in after}
    return instruments.cpu_shares(before, after)[0], each


@dataclass(frozen=True)
class Choice:
    """The CPU of timed commands, a pipe's readers, and why."""

    writer: int
    readers: list
    pool: int  # how many CPUs the choice was made among
    given: bool  # the pool is --cpus's list, not every allowed CPU
    shares: dict  # cpu -> non-idle share, of the CPUs chosen
    same_core: bool  # the readers share the writer's core: no other was allowed

    @property
    def cpus(self):
        return [self.writer, *self.readers]

    def said(self):
        """The run's first line: which CPUs, and why."""
        where = "given by --cpus" if self.given else "allowed"
        if not self.readers:
            return (f"bench: CPU {self.writer} for timed commands and a pipe's reader alike: the one CPU {where}, "
                    "so a pipe between two CPUs is not measured (two CPUs or more, by --cpus or taskset, measure it)")
        one = len(self.readers) == 1
        cores = ("its own core, the only one" if self.same_core else "another core" if one else "other cores")
        idle = ", ".join(f"{self.shares[c]:.0%}" for c in self.cpus)
        readers = ",".join(map(str, self.readers))
        return (f"bench: CPU {self.writer} for timed commands, CPU{'' if one else 's'} {readers} for a pipe's "
                f"reader: the quietest of the {self.pool} CPUs {where}, and the next{'' if one else ' two'} on {cores} "
                f"(non-idle over a second: {idle})")


def choose(each, given=False, siblings=instruments._siblings):
    """The quietest CPU of each (cpu -> non-idle share) for timed commands,
    and the next quietest READERS for a pipe's reader, on other cores where
    any is allowed; ties go to the lower CPU."""
    order = sorted(each, key=lambda c: (each[c], c))
    writer, rest = order[0], order[1:]
    off = [c for c in rest if c not in siblings(writer)]
    readers = (off or rest)[:READERS]
    return Choice(writer, readers, len(each), given, {c: each[c] for c in [writer, *readers]},
                  bool(readers) and not off)
