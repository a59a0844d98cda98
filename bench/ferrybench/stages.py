"""The stages of a run.  The counts (strace, callgrind, memory) run once.
The timed series run in batches: each batch takes a few rounds of every
series still short of its goal, the series in a fresh random order, so
that the batches spread over the run and a slow spell of the machine
falls on one batch of several.  In every round each timed sample has its
reference sample beside it (results.Reference).  Every series gets
stats.MIN_BATCHES batches, the least from which a verdict is given; then
batches are added for the series short of their goal that the budget
left can still take to it (run_batches, within_reach); results.json is
written after every batch (Keeper)."""

import json
import math
import os
import random
import time
from concurrent.futures import ThreadPoolExecutor, as_completed
from dataclasses import dataclass
from typing import Optional

import numpy as np

from . import measure, results, stats
from .common import KIB, MIB, BenchError, progress
from .results import (EMPTY_CALL, EMPTY_PROGRAM, CallKind, CallTries, Interruption, Memory, Plan,
                      ReferenceCall, Rounds, SeriesKey, Sink, SweepRuns)

# One set of parameters; --quick and --rigorous scale it.  Per scale: the
# sizes, the inputs, the sweep, and how many batches and seconds.  Every
# scale runs stats.MIN_BATCHES batches of every series first, however long
# they take, since no verdict is given from fewer (on a slow or busy
# machine the run takes longer, and decides); the budget, counted from
# the first batch, only bounds the batches after them.  The default's
# first batches took about 860 s on a 6-CPU guest, so its budget leaves
# some 400 s for the series still within reach, and the run stays under
# 25 minutes.
SCALES = {
    "quick": dict(sizes=[16 * KIB, 64 * KIB], pipe_size=64 * KIB, instr_size=16 * KIB, memory_size=64 * KIB,
                  memory_tries=3, call_sizes=[1, 8, 64, 512, 4096, 65536], reference_calls=25_000, try_ns=5e6,
                  sweep_sizes=[4 ** i for i in range(12)], sweep_blocks=1 << 15, sweep_bytes=32 * MIB,
                  big_bytes=64 * MIB, min_batches=stats.MIN_BATCHES, max_batches=40, budget=210.0),
    "default": dict(sizes=[16 * KIB << 2 * i for i in range(5)], pipe_size=256 * KIB, instr_size=64 * KIB,
                    memory_size=256 * KIB, memory_tries=5, call_sizes=[1 << i for i in range(17)],
                    reference_calls=50_000, try_ns=1e7, sweep_sizes=[1 << i for i in range(23)],
                    sweep_blocks=1 << 17, sweep_bytes=128 * MIB, big_bytes=256 * MIB,
                    min_batches=stats.MIN_BATCHES, max_batches=40, budget=1260.0),
}
# More batches, not more rounds: where the machine has slow spells, a
# batch of 6 rounds or more covers less than 93% at the wall-time targets'
# 1% goal, and 12 at the 5% goal (tests/test_coverage.py).
SCALES["rigorous"] = dict(SCALES["default"], max_batches=80, budget=2400.0)


def plan(scale):
    p = dict(SCALES[scale])
    # Rounds a batch: short copies take more rounds, long ones fewer, and
    # a wall time never more than 3 (above).
    rounds = {str(n): max(2, min(3, round(MIB // 4 / n * 2))) for n in p["sizes"]}
    # Many small batches rather than a few large ones: the interval comes
    # from the spread between batches, and a slow spell spoils fewer.  A
    # pipe's two readers take the rounds of a batch in turn
    # (measure.Placement.turn), so whatever may go into a pipe takes an
    # even number: each state of the machine then has samples in most
    # batches, and each state's figure meets its goal as often as one
    # figure would.
    rounds.update(pipe=4, startup=8, call=4, sweep=2, reference=4)
    return Plan(scale=scale, rounds=rounds, goal=0.05, margin=0.02, **p)


def make_inputs(*, work, sizes, big_bytes):
    """Random input files by size (0 is the empty file), all in the page
    cache once written; "big" is the large input."""
    paths = {}
    for n in sorted(set(sizes) | {0}):
        paths[n] = os.path.join(work, f"input-{n}")
        with open(paths[n], "wb") as f:
            f.write(os.urandom(n))
    block = os.urandom(MIB)
    paths["big"] = os.path.join(work, "input-big")
    with open(paths["big"], "wb") as f:
        for _ in range(big_bytes // MIB):
            f.write(block)
    return paths


def commands(*, programs, bins, path):
    """Name -> argv: each program beside its dd peer, then cat."""
    cmds = {}
    for p in programs:
        cmds[p.name] = [bins[p.name], path]
        cmds[p.peer] = p.peer_argv(path)
    cmds["cat"] = ["cat", path]
    return cmds


# --- the stopping rule ------------------------------------------------------

@dataclass
class Standing:
    """Where a series stands against its goal: the batches it needs by the
    stopping rule (None before the first stats.MIN_BATCHES), and whether
    it may stop."""

    need: Optional[int]
    met: bool


def standing(samples, batches, goal, *, refs=None, seed=stats.SEED, far=None):
    """The stopping rule, in Stein's two stages: a series' first
    stats.MIN_BATCHES batches set how many it needs, MIN_BATCHES times
    (their interval's half-width over goal) squared, and it may stop once
    it has run that many and its interval is within goal.  Stopping as soon
    as the interval happens to be narrow picks the intervals that happen to
    miss: 92% coverage where the stop falls between 10 and 40 batches
    (tests/test_coverage.py).  On the median of samples, or on their
    multiple of refs (round by round) where there are refs; where far marks
    the tries of the probe's far state (stats.states), on each state's."""
    b = np.asarray(batches)
    labels = sorted(set(b.tolist()))
    if len(labels) < stats.MIN_BATCHES:
        return Standing(None, False)  # the rule says no before that, and the bootstrap costs time
    x = np.asarray(samples, dtype=float)
    r = None if refs is None else np.asarray(refs, dtype=float)
    first = np.isin(b, labels[:stats.MIN_BATCHES])

    def widest(keep):
        """The estimates that decide: each state's, else the one judged."""
        if far is not None and 0 < np.count_nonzero(np.asarray(far)[keep]) < np.count_nonzero(keep):
            y = x[keep] if r is None else x[keep] / r[keep]
            return [m.value for m in stats.groups(y, b[keep], np.asarray(far)[keep])]
        return [stats.judged(x[keep], b[keep], None if r is None else r[keep], seed=seed)]

    worst = max(e.half_width for e in widest(first))
    need = math.ceil(stats.MIN_BATCHES * (worst / goal) ** 2 - 1e-9) if math.isfinite(worst) else 1 << 30
    need = max(stats.MIN_BATCHES, need)
    met = len(labels) >= need and all(stats.meets_goal(e, goal) for e in widest(np.full(b.shape, True)))
    return Standing(need, met)


def both(standings):
    """The Standing of a unit of several series: the most batches any of
    them needs, and met when each is."""
    got = list(standings)
    needs = [g.need for g in got]
    return Standing(None if None in needs else max(needs, default=0), all(g.met for g in got))


def within_reach(pending, *, ran, need, cost, left, batches_left):
    """The pending units that the budget left can take to their goal: the
    cheapest to finish first (its batches still needed, at least one, times
    what a batch of it took), as many as fit in left seconds, each within
    batches_left batches.  ran, need and cost map each unit to its batches
    so far, its need (Standing.need) and its seconds a batch."""
    def rest(u):
        return max(1, need[u] - ran[u])

    fits = sorted((u for u in pending if rest(u) <= batches_left), key=lambda u: rest(u) * cost.get(u, 0.0))
    taken, spent = [], 0.0
    for u in fits:
        spent += rest(u) * cost.get(u, 0.0)
        if spent > left:
            break
        taken.append(u)
    return taken


def far_tries(probes, batches):
    """The probe's far state as a mask over the tries (stats.states), or
    None without a probe or where it shows one state."""
    return stats.states(probes, batches) if probes else None


def _walls(runs):
    return [r.wall for r in runs]


# --- the timed series -------------------------------------------------------

class RoundsUnit:
    """Commands timed in rounds: one warm-up run of each at the first
    batch, then in each batch `rounds` rounds, every command (and the
    reference, where there is one outside the commands) once a round in
    a fresh random order.  Each program's reference is its peer.  With a
    probe (probe.attach), each run is preceded by one."""

    probe = None

    def __init__(self, key, *, cmds, sink, input_bytes, rounds, rng, place, goal, programs, reference=None):
        self.key, self.cmds, self.sink, self.place, self.rng = key, cmds, sink, place, rng
        self.rounds, self.goal, self.programs, self.reference = rounds, goal, programs, reference
        self.data = Rounds(sink=sink, input_bytes=input_bytes, commands=cmds, runs={n: [] for n in cmds},
                           orders=[], batches=[], reference=reference[0] if reference else "", refs=[])

    def _all(self):
        return {**self.cmds, **({self.reference[0]: self.reference[1]} if self.reference else {})}

    def run(self, batch):
        cmds = self._all()
        if not self.data.orders:
            for argv in cmds.values():
                measure.run_once(argv, self.sink, self.place)
        for i in range(self.rounds):
            self.place.turn(i)
            order = self.rng.sample(list(cmds), len(cmds))
            got, probes = {}, {}
            for name in order:
                if self.probe:
                    probes[name] = self.probe()
                got[name] = measure.run_once(cmds[name], self.sink, self.place)
            # A round is kept whole or not at all.
            for name in self.cmds:
                self.data.runs[name].append(got[name])
                if name in probes:
                    self.data.probes.setdefault(name, []).append(probes[name])
            if self.reference:
                self.data.refs.append(got[self.reference[0]])
            self.data.orders.append(order)
            self.data.batches.append(batch)

    def standing(self, seed=stats.SEED):
        d = self.data
        pairs = [(p.name, p.peer) for p in self.programs]
        if self.reference:
            pairs += [(name, None) for name in self.cmds]
        return both(standing(_walls(d.runs[name]), d.batches, self.goal, seed=seed,
                             refs=_walls(d.runs[peer]) if peer else _walls(d.refs),
                             far=far_tries(d.probes.get(name), d.batches)) for name, peer in pairs)

    def precise(self, seed=stats.SEED):
        return self.standing(seed).met


class SweepUnit:
    """dd bs=K count=blocks from the large input, each round beside the
    same command with count=0 (its start-up), a try of the empty call
    (bench/callcost.cpp getppid) and a copy of the same K x blocks bytes
    in memory (bench/memcopy.cpp), the four in random order.  With a probe
    (probe.attach), the copy is preceded by one."""

    probe = None

    COPY, STARTUP, REFERENCE, FLOOR = range(4)

    def __init__(self, *, sink, k, blocks, big, rounds, rng, place, goal, callcost, ref_calls, memcopy=""):
        self.key = SeriesKey("sweep", sink=sink, size=k)
        self.sink, self.rng, self.place, self.rounds, self.goal = sink, rng, place, rounds, goal
        self.callcost, self.ref_calls, self.memcopy = callcost, ref_calls, memcopy
        self.argv = [["dd", f"if={big}", f"bs={k}", f"count={c}", "status=none"] for c in (blocks, 0)]
        self.data = SweepRuns(sink=sink, block_size=k, blocks=blocks, copy=[], startup=[], batches=[], refs=[],
                              ref_calls=ref_calls, floor=[])

    def _run(self, which):
        if which == self.REFERENCE:
            return measure.call_cost(self.callcost, [EMPTY_CALL, self.ref_calls], self.place)[0]
        if which == self.FLOOR:
            return measure.memory_copy(self.memcopy, self.data.block_size, self.data.blocks)
        return measure.run_once(self.argv[which], self.sink, self.place)

    def run(self, batch):
        if not self.data.batches:
            self._run(self.COPY)
        what = [self.COPY, self.STARTUP, self.REFERENCE] + ([self.FLOOR] if self.memcopy else [])
        for i in range(self.rounds):
            self.place.turn(i)
            got = {}
            for which in self.rng.sample(what, len(what)):
                if which == self.COPY and self.probe:
                    got["probe"] = self.probe()
                got[which] = self._run(which)
            if "probe" in got:
                self.data.probes.append(got["probe"])
            self.data.copy.append(got[self.COPY])
            self.data.startup.append(got[self.STARTUP])
            self.data.refs.append(got[self.REFERENCE])
            if self.memcopy:
                self.data.floor.append(got[self.FLOOR])
            self.data.batches.append(batch)

    def standing(self, seed=stats.SEED):
        d = self.data
        net = (np.array(_walls(d.copy)) - np.array(_walls(d.startup))) / (d.block_size * d.blocks)
        return standing(list(net), d.batches, self.goal, refs=d.refs, seed=seed, far=far_tries(d.probes, d.batches))

    def precise(self, seed=stats.SEED):
        return self.standing(seed).met


class CallUnit:
    """Tries of bench/callcost.cpp for one kind of call at one size, each
    beside a try of the empty call in the same process (before or after
    it, at random).  The first batch begins with a try that sets the
    calls a try makes, so that a try lasts about try_ns.  With a probe
    (probe.attach), each try is preceded by one."""

    probe = None

    def __init__(self, *, callcost, args, calls, rounds, place, goal, key, rng, ref_calls, try_ns):
        self.key, self.callcost, self.args, self.rounds, self.place, self.goal = key, callcost, args, rounds, \
            place, goal
        self.calls, self.rng, self.ref_calls, self.try_ns = calls, rng, ref_calls, try_ns
        self.tries, self.refs, self.batches, self.unavailable, self.calibrated = [], [], [], False, False
        self.probes = []

    def _once(self, calls, ref_calls):
        return measure.call_cost(self.callcost, [*self.args, calls], self.place, ref_calls=ref_calls,
                                 ref_first=self.rng.random() < 0.5)

    def run(self, batch):
        if not self.calibrated:
            got = self._once(self.calls, 0)
            if got is None:
                self.unavailable = True
                return
            self.calls = max(1, min(self.calls * 4, round(self.try_ns / max(got[0], 1e-3))))
            self.calibrated = True
        for i in range(self.rounds):
            self.place.turn(i)
            probe = self.probe() if self.probe else None
            got = self._once(self.calls, self.ref_calls)
            if got is None:
                self.unavailable = True
                return
            if probe is not None:
                self.probes.append(probe)
            self.tries.append(got[0])
            self.refs.append(got[1])
            self.batches.append(batch)

    def standing(self, seed=stats.SEED):
        if self.unavailable:
            return Standing(0, True)
        return standing(self.tries, self.batches, self.goal, refs=self.refs if self.ref_calls else None, seed=seed,
                        far=far_tries(self.probes, self.batches))

    def precise(self, seed=stats.SEED):
        return self.standing(seed).met


def timed_units(*, programs, bins, paths, plan, rng, place, callcost, empty, memcopy=""):
    """The timed series by key; empty is the empty program's binary, and
    memcopy bench/memcopy.cpp's (none: the sweep has no floor)."""
    units = {}
    goal, margin = plan.goal, plan.margin

    def cmds(n):
        return commands(programs=programs, bins=bins, path=paths[n])

    for n in plan.sizes:
        key = SeriesKey("wall", sink=Sink.NULL, size=n)
        units[key] = RoundsUnit(key, cmds=cmds(n), sink=Sink.NULL, input_bytes=n, rounds=plan.rounds[str(n)],
                                rng=rng, place=place, goal=margin / 2, programs=programs)
    pipes = [Sink.PIPE] + ([Sink.PIPE_SPIN] if len(set(place.cpus)) > 1 else [])
    for sink in pipes:
        key = SeriesKey("pipe", sink=sink, size=plan.pipe_size)
        units[key] = RoundsUnit(key, cmds=cmds(plan.pipe_size), sink=sink, input_bytes=plan.pipe_size,
                                rounds=plan.rounds["pipe"], rng=rng, place=place, goal=goal, programs=programs)
    key = SeriesKey("start-up", sink=Sink.NULL)
    units[key] = RoundsUnit(key, cmds=cmds(0), sink=Sink.NULL, input_bytes=0, rounds=plan.rounds["startup"], rng=rng,
                            place=place, goal=goal, programs=programs, reference=(EMPTY_PROGRAM, [empty, paths[0]]))
    common = dict(callcost=callcost, rounds=plan.rounds["call"], place=place, goal=goal, rng=rng,
                  ref_calls=plan.reference_calls, try_ns=plan.try_ns)
    for kind in CallKind:
        for k in plan.call_sizes:
            key = SeriesKey("call", call=kind, size=k)
            units[key] = CallUnit(args=[kind.verb, kind.target or paths["big"], k], calls=first_calls(plan, k),
                                  key=key, **common)
    key = SeriesKey("reference", name=EMPTY_CALL)
    units[key] = CallUnit(**dict(common, ref_calls=0, rounds=plan.rounds["reference"]), args=[EMPTY_CALL],
                          calls=plan.reference_calls, key=key)
    key = SeriesKey("reference", name="clock_gettime")
    units[key] = CallUnit(**dict(common, rounds=plan.rounds["reference"]), args=["clock_gettime"],
                          calls=plan.reference_calls * 4, key=key)
    for sink in (Sink.NULL, Sink.PIPE):
        for k in plan.sweep_sizes:
            blocks = max(1, min(plan.sweep_blocks, plan.sweep_bytes // k, plan.big_bytes // k))
            u = SweepUnit(sink=sink, k=k, blocks=blocks, big=paths["big"], rounds=plan.rounds["sweep"], rng=rng,
                          place=place, goal=goal, callcost=callcost, ref_calls=plan.reference_calls,
                          memcopy=memcopy)
            units[u.key] = u
    return units


def first_calls(plan, k):
    """Calls in the first try of callcost at size k, which sets the rest:
    a few ms on a fast machine."""
    return min(20_000, max(200, 16 * MIB // k))


class Keeper:
    """Writes results.json after every batch, atomically (make(batches)
    gives the Results of the batches so far); when a batch is cut short,
    writes the last whole batch's results again with where the run
    stopped."""

    def __init__(self, path, make):
        self.path, self.make, self.text, self.saved = path, make, None, 0

    def batch_done(self, batch):
        text = results.dumps(self.make(batch))
        results.write_atomic(self.path, text)
        self.text, self.saved = text, batch

    def cut_short(self, series, why):
        """Marks the saved results as cut short in the batch after the
        last one saved; False when no batch was saved.  A second interrupt
        while it writes is dropped: the file is whole either way."""
        if self.text is None:
            return False
        data = json.loads(self.text)
        data["interrupted"] = Interruption(stage="batch", batch=self.saved + 1, series=str(series), why=why).__dict__
        self.text = json.dumps(data, indent=1) + "\n"
        results.write_atomic(self.path, self.text, interrupt="drop")
        return True


class CutShort(BenchError):
    """The timed stages stopped before their end: interrupted, or by a
    fault (the fault itself is the exception's cause)."""

    interrupted = False
    where = ""  # "in batch B, timing SERIES"
    kept = None  # the results.json that holds the whole batches, or None where none was whole
    saved = 0  # the whole batches it holds


def batch_line(batch, plan, pending, of, spent):
    """The progress line as a batch begins: up to min_batches, the batches
    and the time left to them at the pace so far; past them, the series
    still short of their goal and the budget left."""
    if batch <= plan.min_batches:
        left = ""
        if batch > 1:
            left = f", about {spent / (batch - 1) * (plan.min_batches - batch + 1):.0f} s to go to the last of them"
        return f"batch {batch} of at least {plan.min_batches}: all {of} series, {spent:.0f} s spent{left}"
    return (f"batch {batch} (past the least {plan.min_batches}, at most {plan.max_batches}): {pending} of {of} "
            f"series short of their goal and within reach, {max(0.0, plan.budget - spent):.0f} s of the "
            f"{plan.budget:.0f} s budget left")


def run_batches(units, plan, rng, keep=None, seed=stats.SEED, times=None, watch=None, left_out=None,
                unit_seconds=None):
    """min_batches batches of every series, whatever they take; then
    batches of the series short of their goal that the budget left can
    still take to it (within_reach: the rest are left out, by batch, in
    left_out), until none is left or max_batches; keep.batch_done(b) after
    each, its seconds appended to times, each unit's to unit_seconds (by
    str(key)), and watch.batch_start(b) and
    watch.batch_end(b) around it (probe.Watch).  Returns the batches run.
    An interrupt or a fault marks what keep saved (keep.cut_short) and
    raises CutShort."""
    t0 = time.monotonic()
    batch = 0
    ran, cost = {}, {}
    while batch < plan.max_batches:
        spent = time.monotonic() - t0
        if batch < plan.min_batches:
            pending = list(units.values())
        else:
            stand = {u: u.standing(seed) for u in units.values()}
            short = [u for u in units.values() if not stand[u].met]
            pending = within_reach(short, ran=ran, need={u: stand[u].need for u in short}, cost=cost,
                                   left=plan.budget - spent, batches_left=plan.max_batches - batch)
            if left_out is not None and len(pending) < len(short):
                left_out[batch + 1] = sorted(str(u.key) for u in short if u not in pending)
        if not pending:
            break
        batch += 1
        progress.status(batch_line(batch, plan, len(pending), len(units), spent))
        u = None
        try:
            began = time.monotonic()
            if watch is not None:
                watch.batch_start(batch)
            for u in rng.sample(pending, len(pending)):
                progress.beat(str(u.key))
                t = time.monotonic()
                u.run(batch)
                cost[u] = time.monotonic() - t
                ran[u] = ran.get(u, 0) + 1
                if unit_seconds is not None:
                    unit_seconds.setdefault(str(u.key), []).append(cost[u])
            u = None
            if times is not None:
                times.append(time.monotonic() - began)
            if watch is not None:
                watch.batch_end(batch)
            if keep is not None:
                keep.batch_done(batch)
        except (KeyboardInterrupt, BenchError) as e:
            why = "SIGINT (Ctrl-C)" if isinstance(e, KeyboardInterrupt) else f"a fault: {e}"
            what = u.key if u else "nothing yet"
            kept = keep is not None and keep.cut_short(what, why)
            cut = CutShort(("interrupted by " + why if isinstance(e, KeyboardInterrupt) else "stopped by a fault")
                           + f" in batch {keep.saved + 1 if kept else batch}, timing {what}; "
                           + (f"{keep.path} holds the {keep.saved} whole batches before it: "
                              f"bench/run --from {keep.path} derives them" if kept
                              else "no batch was whole, so nothing is saved"))
            cut.interrupted = isinstance(e, KeyboardInterrupt)
            cut.where = f"in batch {keep.saved + 1 if kept else batch}, timing {what}"
            cut.kept, cut.saved = (keep.path, keep.saved) if kept else (None, 0)
            raise cut from e
    return batch


def collect(units, plan):
    """The raw records of the timed series: wall rounds by size, pipe (into
    cat and into ferry_spinread), start-up, call tries, reference calls
    and sweep runs."""
    wall = [units[SeriesKey("wall", sink=Sink.NULL, size=n)].data for n in plan.sizes]
    costs = []
    for kind in CallKind:
        us = [units[SeriesKey("call", call=kind, size=k)] for k in plan.call_sizes]
        gone = any(u.unavailable for u in us)
        costs.append(CallTries(kind=kind, sizes=list(plan.call_sizes), calls=[u.calls for u in us],
                               tries=[] if gone else [list(u.tries) for u in us],
                               batches=[] if gone else [list(u.batches) for u in us],
                               refs=[] if gone else [list(u.refs) for u in us], ref_calls=plan.reference_calls,
                               probes=[] if gone or not us[0].probe else [list(u.probes) for u in us],
                               unavailable="this machine lets the benchmark use one CPU only" if gone else ""))
    refs = []
    for name in (EMPTY_CALL, "clock_gettime"):
        u = units[SeriesKey("reference", name=name)]
        refs.append(ReferenceCall(name=name, calls=u.calls, tries=list(u.tries), batches=list(u.batches),
                                  refs=list(u.refs) if u.ref_calls else [], ref_calls=u.ref_calls))
    sweep = [units[SeriesKey("sweep", sink=sink, size=k)].data for sink in (Sink.NULL, Sink.PIPE)
             for k in plan.sweep_sizes]
    spin = units.get(SeriesKey("pipe", sink=Sink.PIPE_SPIN, size=plan.pipe_size))
    startup = units[SeriesKey("start-up", sink=Sink.NULL)].data
    return dict(wall=wall, pipe=units[SeriesKey("pipe", sink=Sink.PIPE, size=plan.pipe_size)].data,
                pipe_spin=spin.data if spin else None, startup=startup, call_costs=costs, reference_calls=refs,
                sweep_runs=sweep)


# --- the counts -------------------------------------------------------------

def count_calls(*, programs, bins, paths, plan):
    """strace -c of every command on the smallest input, and of cat at
    every size."""
    small = commands(programs=programs, bins=bins, path=paths[plan.sizes[0]])
    traced = {}
    for i, (name, argv) in enumerate(small.items(), 1):
        progress.step("calls", i, len(small), name)
        traced[name] = measure.strace_counts(argv)
    cat = {str(n): measure.strace_counts(["cat", paths[n]]) for n in plan.sizes}
    return traced, cat


def count_instructions(*, programs, bins, paths, plan, bases):
    """callgrind's counts on the empty file and on instr_size bytes: of
    every command, and of the baselines (the empty program and each row's
    bare loop, built as the programs).  The counts do not depend on
    timing, so a few run at once.  Returns (command -> [empty, input],
    the baselines' and the programs' counts as Results.baseline_counts)."""
    mine = [commands(programs=programs, bins=bins, path=paths[size]) for size in (0, plan.instr_size)]
    floors = [baseline_commands(programs, bases, paths[size]) for size in (0, plan.instr_size)]
    names = list(dict.fromkeys([*mine[0], *floors[0]]))
    argv = [{**floors[i], **mine[i]} for i in (0, 1)]
    # Half the CPUs this process may use, at most 4.
    workers = max(1, min(4, len(os.sched_getaffinity(0)) // 2))
    with ThreadPoolExecutor(workers) as pool:
        jobs = {pool.submit(measure.instructions, argv[i][name]): (name, i) for i in (0, 1) for name in names}
        counts = {name: [0, 0] for name in names}
        for done, job in enumerate(as_completed(jobs), 1):
            name, i = jobs[job]
            counts[name][i] = job.result()
            progress.step("instructions", done, len(jobs), f"{name} on {'an empty file' if i == 0 else 'the input'}")
    floor = {"input_bytes": plan.instr_size, "instructions": {n: counts[n] for n in {**floors[0], **mine[0]}}}
    return {n: counts[n] for n in mine[0]}, floor


def measure_memory(*, programs, bins, paths, plan, ownmem):
    cmds = commands(programs=programs, bins=bins, path=paths[plan.memory_size])
    out = {}
    for i, (name, argv) in enumerate(cmds.items(), 1):
        progress.step("memory", i, len(cmds), name)
        own = [measure.own_memory(ownmem, argv) for _ in range(plan.memory_tries)]
        out[name] = Memory(peak=[o[0] for o in own], anon=[o[1] for o in own], file=[o[2] for o in own],
                           gnu_time=[measure.gnu_time_kib(argv) for _ in range(plan.memory_tries)])
    return out


def baseline_commands(programs, bases, path):
    """Name -> argv on path: the empty program and each program's bare
    loop (named "bare NAME")."""
    cmds = {EMPTY_PROGRAM: [bases.empty, path]}
    for p in programs:
        cmds[f"bare {p.name}"] = [bases.bare[p.name], path]
    return cmds


def new_rng(seed=None):
    """The seed (a fresh one unless given) and the rounds' random orders."""
    if seed is None:
        seed = random.SystemRandom().randrange(1 << 31)
    return seed, random.Random(seed)
