"""The host moves the distance between two CPUs and a pipe's cost follows
it: so a cache line's round trip is timed before each try into a pipe
(attach), and between every pair of CPUs before each batch (Watch)."""

import shlex

from . import instruments
from ..common import SINK, BenchError
from ..results import BatchState, CpuPair


def round_trips(pingpong, cpus):
    """Every pair of cpus as [CpuPair] by bench/pingpong.cpp; [] where it cannot run."""
    cpus = sorted(set(cpus))
    if len(cpus) < 2:
        return []
    argv = [pingpong, *map(str, cpus)]
    out = instruments.helper(argv)
    if out is None:
        return []
    try:
        pairs = [CpuPair(int(a), int(b), float(ns)) for a, b, ns in (line.split() for line in out.splitlines())]
    except ValueError:
        pairs = []
    if len(pairs) != len(cpus) * (len(cpus) - 1) // 2:
        raise BenchError(f"{shlex.join(argv)} printed {out.strip()!r}, not a line for each pair")
    return pairs


def attach(units, prober):
    """Gives the prober (None: none) to every unit that writes into a sink read on another CPU."""
    for key, u in units.items():
        sink = key.call.partition(" ")[2] if key.call else key.sink
        if sink and SINK[sink].reader:
            u.probe = prober


class Watch:
    """Before each batch, times every pair of CPUs and chooses the readers;
    after it, adds the batch's BatchState (none for a batch cut short)."""

    def __init__(self, pingpong, place, allowed):
        self.pingpong, self.place = pingpong, place
        self.allowed = sorted(allowed)
        self.states, self.pairs = [], []

    def probe(self):
        """ns of a round trip between the placement's writer and this round's
        reader (Placement.turn), not the first one."""
        cpus = [self.place.writer, self.place.reader]
        got = round_trips(self.pingpong, cpus)
        if not got:
            raise BenchError(f"{self.pingpong} cannot run on CPUs {cpus}")
        return got[0].ns

    def prober(self):
        """probe, one a call; None when the placement is one CPU."""
        return self.probe if self.place.writer != self.place.reader else None

    def matrix(self):
        return round_trips(self.pingpong, self.allowed)

    def batch_start(self, batch):
        self.pairs = self.matrix()
        self.place.choose(self.pairs, [c for c in self.allowed if c != self.place.writer])

    def batch_end(self, batch):
        self.states.append(BatchState(batch=batch, writer=self.place.writer, reader=self.place.choice[0],
                                      readers=list(self.place.choice), pairs=self.pairs))
