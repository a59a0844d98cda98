"""The machine's hidden state, measured beside the timed series.  On a
virtual machine the host moves the distance between two CPUs, and a
pipe's cost follows it, while the guest sees one cache for all its CPUs.
So the round trip of a cache line between the writer's CPU and the
reader's (bench/pingpong.cpp) is timed just before every try into a pipe
read on another CPU (attach), every pair of the allowed CPUs is timed
before each batch, and the load of the CPUs outside the run's own is read
over each batch (Watch).  This file only measures: it fills the records
of results.py."""

import shlex
import signal
import subprocess
import time

from . import measure
from .common import BenchError
from .results import BatchState, CallKind, CpuPair, Sink

UNAVAILABLE = 3  # bench/pingpong.cpp's status when it cannot move to a CPU given

# The call-cost kinds whose reader runs on the other CPU.
PAIRED_CALLS = (CallKind.WRITE_PIPE_TWO_CPUS,)


def round_trips(pingpong, cpus):
    """Every pair of cpus (lowest first) as [CpuPair]; [] with fewer than
    two, or where the helper may not run on one of them."""
    cpus = sorted(set(cpus))
    if len(cpus) < 2:
        return []
    argv = [pingpong, *map(str, cpus)]
    r = subprocess.run(argv, text=True, capture_output=True)
    if r.returncode < 0 and -r.returncode == signal.SIGINT:
        raise KeyboardInterrupt
    if r.returncode == UNAVAILABLE:
        return []
    if r.returncode != 0:
        raise BenchError(f"{shlex.join(argv)} failed: {r.stderr.strip()}")
    try:
        pairs = [CpuPair(int(a), int(b), float(ns)) for a, b, ns in (line.split() for line in r.stdout.splitlines())]
    except ValueError:
        pairs = []
    if len(pairs) != len(cpus) * (len(cpus) - 1) // 2:
        raise BenchError(f"{shlex.join(argv)} printed {r.stdout.strip()!r}, not a line for each pair")
    return pairs


class Prober:
    """One probe a call: ns per round trip between the placement's writer
    and reader, which must be two CPUs."""

    def __init__(self, pingpong, place):
        self.pingpong, self.place = pingpong, place

    def __call__(self):
        # The reader of this round (Placement.turn), not the first one.
        cpus = [self.place.writer, self.place.reader]
        got = round_trips(self.pingpong, cpus)
        if not got:
            raise BenchError(f"{self.pingpong} cannot run on CPUs {cpus}")
        return got[0].ns


def attach(units, prober):
    """Gives every unit that writes into a pipe read on another CPU the
    prober, so that it probes just before each try: the pipe rounds, the
    pipe's sweep points and the call costs of kinds PAIRED_CALLS.  prober
    None (one CPU) attaches nothing."""
    if prober is None:
        return
    for key, u in units.items():
        if key.kind in ("pipe", "sweep") and key.sink == Sink.PIPE or key.kind == "call" and key.call in PAIRED_CALLS:
            u.probe = prober


def _busy(before, after):
    """The non-idle share of one CPU between two /proc/stat readings."""
    d = [a - b for a, b in zip(after, before)][:8]
    total = sum(d)
    return 1 - (d[3] + d[4]) / total if len(d) >= 5 and total > 0 else 0.0


def every_cpu():
    """The CPUs that /proc/stat lists."""
    return sorted(measure.cpu_times(range(1 << 16)))


class Watch:
    """The machine around each batch: batch_start(b) times every pair of
    the allowed CPUs, gives the placement the readers of the batch
    (Placement.choose) and reads /proc/stat; batch_end(b) reads it again and
    adds the batch's BatchState to states.  A batch cut short has no
    batch_end and so no state."""

    def __init__(self, pingpong, place, allowed, *, cpus=None, clock=time.monotonic):
        self.pingpong, self.place, self.clock = pingpong, place, clock
        self.allowed = sorted(allowed)
        self.others = sorted(set(every_cpu() if cpus is None else cpus) - set(self.allowed))
        self.states = []
        self.t0 = self.begun = None
        self.pairs, self.before = [], {}

    def prober(self):
        """A Prober of the placement's pair; None when it is one CPU."""
        return Prober(self.pingpong, self.place) if self.place.writer != self.place.reader else None

    def matrix(self):
        return round_trips(self.pingpong, self.allowed)

    def batch_start(self, batch):
        self.pairs = self.matrix()
        self.place.choose(self.pairs, measure.readers(self.allowed)[1])
        self.begun = self.clock()
        if self.t0 is None:
            self.t0 = self.begun
        self.before = measure.cpu_times({*self.others, *self.allowed})

    def batch_end(self, batch):
        after = measure.cpu_times({*self.others, *self.allowed})
        end = self.clock()
        seen = [c for c in self.others if c in self.before and c in after]
        each = [_busy(self.before[c], after[c]) for c in seen]

        def summed(reading):
            return [sum(ticks) for ticks in zip(*(reading[c] for c in seen))]

        whole = _busy(summed(self.before), summed(after)) if seen else -1.0
        mine = {c: t for c, t in self.before.items() if c in self.allowed}
        self.states.append(BatchState(
            batch=batch, at=self.begun - self.t0, took=end - self.begun, writer=self.place.writer,
            reader=self.place.choice[0], readers=list(self.place.choice), pairs=self.pairs, others=seen,
            others_busy=whole, others_each=each,
            steal=measure.steal_share(mine, {c: after[c] for c in mine if c in after}),
            loadavg=measure.load_average()))
