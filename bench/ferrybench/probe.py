"""The machine's hidden state, measured beside the timed series.  On a
virtual machine the host moves the distance between two CPUs, and a
pipe's cost follows it, while the guest sees one cache for all its CPUs.
So the round trip of a cache line between the writer's CPU and the
reader's (bench/pingpong.cpp) is timed just before every try into a pipe
read on another CPU (attach), every pair of the allowed CPUs is timed
before each batch, and the load of the CPUs outside the run's own is read
over each batch (Watch).  The wake-up is timed in pairs (WakeUnit): a
write into a reader that sleeps and one into a reader that never sleeps,
one right after the other.  This file only measures: it fills the
records of results.py."""

import shlex
import signal
import subprocess
import time

from . import measure, stages, stats
from .common import BenchError
from .stages import Standing, first_calls, standing
from .results import BatchState, CallKind, CpuPair, SeriesKey, Sink, WakePairs

UNAVAILABLE = 3  # bench/pingpong.cpp's status when it cannot move to a CPU given

# The call-cost kinds whose reader runs on the other CPU.
PAIRED_CALLS = (CallKind.WRITE_PIPE_TWO_CPUS, CallKind.WRITE_PIPE_SPIN)
SLEEPS, SPINS = CallKind.WRITE_PIPE_TWO_CPUS, CallKind.WRITE_PIPE_SPIN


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
    pipe's sweep points, the call costs of kinds PAIRED_CALLS and the
    wake-up pairs.  prober None (one CPU) attaches nothing."""
    if prober is None:
        return
    for key, u in units.items():
        if (key.kind in ("pipe", "sweep") and key.sink in (Sink.PIPE, Sink.PIPE_SPIN)
                or key.kind == "call" and key.call in PAIRED_CALLS or key.kind == "wake"):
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


class WakeUnit:
    """The wake-up at one write size: in each round the probe, then a try
    of writes into a pipe whose reader sleeps in read and a try into one
    whose reader never sleeps (bench/callcost.cpp write pipe-two-cpus and
    pipe-spin, run back to back in a random order, with no reference try
    between them), both readers on the placement's reader.  The first
    batch begins with a try that sets the writes a try makes, so that a
    try lasts about try_ns."""

    probe = None  # set by attach

    def __init__(self, *, callcost, size, calls, rounds, place, goal, rng, try_ns):
        self.key = SeriesKey("wake", size=size)
        self.callcost, self.size, self.calls, self.rounds, self.place = callcost, size, calls, rounds, place
        self.goal, self.rng, self.try_ns = goal, rng, try_ns
        self.sleeps, self.spins, self.batches, self.probes, self.sleep_first = [], [], [], [], []
        self.unavailable = self.calibrated = False

    def _once(self, kind, calls):
        got = measure.call_cost(self.callcost, [kind.verb, kind.target, self.size, calls], self.place)
        return None if got is None else got[0]

    def run(self, batch):
        if not self.calibrated:
            got = self._once(SLEEPS, self.calls)
            if got is None:
                self.unavailable = True
                return
            self.calls = max(1, min(self.calls * 4, round(self.try_ns / max(got, 1e-3))))
            self.calibrated = True
        for i in range(self.rounds):
            self.place.turn(i)
            first = self.rng.random() < 0.5
            probe = self.probe() if self.probe else None
            got = {}
            for kind in (SLEEPS, SPINS) if first else (SPINS, SLEEPS):
                got[kind] = self._once(kind, self.calls)
                if got[kind] is None:
                    self.unavailable = True
                    return
            # A pair is kept whole or not at all.
            self.sleeps.append(got[SLEEPS])
            self.spins.append(got[SPINS])
            self.batches.append(batch)
            self.sleep_first.append(first)
            if probe is not None:
                self.probes.append(probe)

    def standing(self, seed=stats.SEED):
        if self.unavailable:
            return Standing(0, True)
        far = stages.far_tries(self.probes, self.batches)
        return stages.both(standing(x, self.batches, self.goal, seed=seed, far=far) for x in (self.sleeps, self.spins))

    def precise(self, seed=stats.SEED):
        return self.standing(seed).met


def wake_units(*, plan, place, callcost, rng):
    """A WakeUnit for each call size of the plan, by key; none with one
    CPU, where no reader is on another CPU."""
    if place.writer == place.reader:
        return {}
    units = {}
    for k in plan.call_sizes:
        u = WakeUnit(callcost=callcost, size=k, calls=first_calls(plan, k), rounds=plan.rounds["call"], place=place,
                     goal=plan.goal, rng=rng, try_ns=plan.try_ns)
        units[u.key] = u
    return units


def collect_wake(units):
    """The WakePairs of the wake units among units; None where there are
    none."""
    us = sorted((u for u in units.values() if isinstance(u, WakeUnit)), key=lambda u: u.size)
    if not us:
        return None
    gone = any(u.unavailable for u in us)
    return WakePairs(sizes=[u.size for u in us], calls=[u.calls for u in us],
                     sleeps=[] if gone else [list(u.sleeps) for u in us],
                     spins=[] if gone else [list(u.spins) for u in us],
                     batches=[] if gone else [list(u.batches) for u in us],
                     probes=[] if gone or not us[0].probe else [list(u.probes) for u in us],
                     sleep_first=[] if gone else [list(u.sleep_first) for u in us],
                     unavailable="this machine lets the benchmark use one CPU only" if gone else "")
