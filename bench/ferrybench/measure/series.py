"""The stages of a run: the counts once, then the timed series in batches,
in a fresh random order each, so that a slow spell falls on one batch."""

import dataclasses
import json
import os
import time
from concurrent.futures import ThreadPoolExecutor, as_completed

from .. import results
from ..plans import READ_BYTE_BOUND
from ..common import MIB, SINK, BenchError, CannotWrite, progress
from ..results import (EMPTY_CALL, EMPTY_PROGRAM, CallKind, CallTries, Interruption, Memory, ReferenceCall, Rounds,
                       SeriesKey, Sink, SweepRuns)
from . import instruments, sinks


def make_inputs(*, work, sizes, big_bytes):
    """Random input files by size, in the page cache; "big" the large one."""
    paths = {}
    try:
        for n in sorted(set(sizes) | {0}):
            paths[n] = os.path.join(work, f"input-{n}")
            with open(paths[n], "wb") as f:
                f.write(os.urandom(n))
        block = os.urandom(MIB)
        paths["big"] = os.path.join(work, "input-big")
        with open(paths["big"], "wb") as f:
            for _ in range(big_bytes // MIB):
                f.write(block)
    except OSError as e:
        need = (sum(set(sizes)) + big_bytes) / MIB
        raise BenchError(f"cannot make the inputs in {work} (TMPDIR), which need {need:.0f} MiB: "
                         f"{e.strerror or e}") from None
    return paths


def commands(*, programs, bins, path):
    """Name -> argv: each program beside its dd peer, then cat."""
    cmds = {}
    for p in programs:
        cmds[p.name] = [bins[p.name], path]
        cmds[p.peer] = p.peer_argv(path)
    cmds["cat"] = ["cat", path]
    return cmds


# --- the timed series -------------------------------------------------------

class RoundsUnit:
    """Commands (and a reference) timed once a round in a fresh random order,
    after one warm-up run each and a probe where one is attached; the key
    names the sink and the input's bytes."""

    probe = None

    def __init__(self, key, *, cmds, rounds, rng, place, reference=None):
        self.key, self.cmds, self.sink, self.place, self.rng = key, cmds, key.sink, place, rng
        self.rounds, self.reference = rounds, reference
        self.data = Rounds(sink=key.sink, input_bytes=key.size, commands=cmds, runs={n: [] for n in cmds},
                           orders=[], batches=[], reference=reference[0] if reference else "", refs=[])

    def run(self, batch):
        cmds = {**self.cmds, **({self.reference[0]: self.reference[1]} if self.reference else {})}
        if not self.data.orders:
            for argv in cmds.values():
                sinks.run_once(argv, self.sink, self.place)
        for i in range(self.rounds):
            self.place.turn(i)
            order = self.rng.sample(list(cmds), len(cmds))
            got, probes = {}, {}
            for name in order:
                if self.probe:
                    probes[name] = self.probe()
                got[name] = sinks.run_once(cmds[name], self.sink, self.place)
            # A round is kept whole or not at all.
            for name in self.cmds:
                self.data.runs[name].append(got[name])
                if name in probes:
                    self.data.probes.setdefault(name, []).append(probes[name])
            if self.reference:
                self.data.refs.append(got[self.reference[0]])
            self.data.orders.append(order)
            self.data.batches.append(batch)


class SweepUnit:
    """dd bs=K count=blocks beside its start-up (count=0), a try of the
    empty call and a memory copy of the same bytes, in random order."""

    probe = None

    def __init__(self, *, sink, k, blocks, big, rounds, rng, place, callcost, ref_calls, memcopy):
        self.key = SeriesKey("sweep", sink=sink, size=k)
        self.rng, self.place, self.rounds = rng, place, rounds
        argv = [["dd", f"if={big}", f"bs={k}", f"count={c}", "status=none"] for c in (blocks, 0)]
        self.data = SweepRuns(sink=sink, block_size=k, blocks=blocks, copy=[], startup=[], batches=[], refs=[],
                              ref_calls=ref_calls, floor=[])
        # By the field of SweepRuns that keeps its rounds.
        self.timed = {"copy": lambda: sinks.run_once(argv[0], sink, place),
                      "startup": lambda: sinks.run_once(argv[1], sink, place),
                      "refs": lambda: instruments.call_cost(callcost, [EMPTY_CALL, ref_calls], place)[0],
                      "floor": lambda: instruments.memory_copy(memcopy, k, blocks)}

    def run(self, batch):
        if not self.data.batches:
            self.timed["copy"]()
        for i in range(self.rounds):
            self.place.turn(i)
            got = {}
            for name in self.rng.sample(list(self.timed), len(self.timed)):
                if name == "copy" and self.probe:
                    got["probes"] = self.probe()
                got[name] = self.timed[name]()
            # A round is kept whole or not at all.
            for name, value in got.items():
                getattr(self.data, name).append(value)
            self.data.batches.append(batch)


class CallUnit:
    """Tries of one call at one size, each beside a try of the empty call and, given memcopy, a memory copy of the
    try's bytes (before it or after); a first try sets the calls so that a try lasts try_ns."""

    probe = None

    def __init__(self, *, callcost, args, calls, rounds, place, key, rng, ref_calls, try_ns, memcopy=None):
        self.key, self.callcost, self.args, self.rounds, self.place = key, callcost, args, rounds, place
        self.calls, self.rng, self.ref_calls, self.try_ns, self.memcopy = calls, rng, ref_calls, try_ns, memcopy
        self.tries, self.refs, self.batches, self.unavailable, self.calibrated = [], [], [], False, False
        self.probes, self.floors = [], []

    def _floor(self):  # ns a call
        return instruments.memory_copy(self.memcopy, self.args[-1], self.calls) / self.calls

    def _once(self, calls, ref_calls):
        return instruments.call_cost(self.callcost, [*self.args, calls], self.place, ref_calls=ref_calls,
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
            before = self._floor() if self.memcopy and self.rng.random() < 0.5 else None
            probe = self.probe() if self.probe else None
            got = self._once(self.calls, self.ref_calls)
            if got is None:
                self.unavailable = True
                return
            if self.memcopy:
                self.floors.append(self._floor() if before is None else before)
            if probe is not None:
                self.probes.append(probe)
            self.tries.append(got[0])
            self.refs.append(got[1])
            self.batches.append(batch)


def timed_units(*, programs, bins, paths, plan, rng, place, callcost, empty, memcopy):
    """The timed series by key."""
    units = {}

    def rounds_unit(key, rounds, reference=None):
        cmds = commands(programs=programs, bins=bins, path=paths[key.size])
        units[key] = RoundsUnit(key, cmds=cmds, rounds=rounds, rng=rng, place=place, reference=reference)

    for n in plan.sizes:
        rounds_unit(SeriesKey("wall", sink=Sink.NULL, size=n), plan.rounds[str(n)])
    for sink in list(Sink)[1:]:
        rounds_unit(SeriesKey("sink", sink=sink, size=plan.pipe_size), plan.rounds["pipe"])
    rounds_unit(SeriesKey("start-up", sink=Sink.NULL), plan.rounds["startup"],
                reference=(EMPTY_PROGRAM, [empty, paths[0]]))
    common = dict(callcost=callcost, rounds=plan.rounds["call"], place=place, rng=rng,
                  ref_calls=plan.reference_calls, try_ns=plan.try_ns)
    for kind in CallKind:
        for k in plan.call_sizes:
            key = SeriesKey("call", call=kind, size=k)
            # The first try is a few ms on a fast machine.
            verb, _, sink = kind.partition(" ")
            target = {"": paths["big"], Sink.FILE: sinks.FILE_FOLDER[0]}.get(sink, sink)
            # Where bytes set a read's cost, a memory copy of the same bytes is timed beside each try.
            floor = memcopy if kind == CallKind.READ and k >= READ_BYTE_BOUND else None
            units[key] = CallUnit(args=[verb, target, k], calls=min(20_000, max(200, 16 * MIB // k)), key=key,
                                  memcopy=floor, **common)
    key = SeriesKey("reference", name=EMPTY_CALL)
    units[key] = CallUnit(**dict(common, ref_calls=0, rounds=plan.rounds["reference"]), args=[EMPTY_CALL],
                          calls=plan.reference_calls, key=key)
    for sink in Sink:
        most, cap = plan.sweep_caps.get(sink, (plan.sweep_blocks, plan.sweep_bytes))
        for k in sweep_sizes(plan, sink):
            blocks = max(1, min(most, cap // k, plan.big_bytes // k))
            u = SweepUnit(sink=sink, k=k, blocks=blocks, big=paths["big"], rounds=plan.rounds["sweep"], rng=rng,
                          place=place, callcost=callcost, ref_calls=plan.reference_calls, memcopy=memcopy)
            units[u.key] = u
    return units


def sweep_sizes(plan, sink):
    """The Ks of the sweep into sink: none above its cap of bytes."""
    cap = plan.sweep_caps.get(sink, (0, plan.sweep_bytes))[1]
    return [k for k in plan.sweep_sizes if k <= cap]


class Keeper:
    """Writes results.json after every batch, and where one is cut short, marks it."""

    def __init__(self, path, make):
        self.path, self.make, self.text, self.saved = path, make, None, 0

    def batch_done(self, batch):
        text = results.dumps(self.make(batch))
        results.write_atomic(self.path, text)
        self.text, self.saved = text, batch

    def cut_short(self, series, why, fault=""):
        """False when nothing was saved; a second interrupt while it writes is dropped."""
        if self.text is None:
            return False
        data = json.loads(self.text)
        data["interrupted"] = Interruption(stage="batch", batch=self.saved + 1, series=str(series), why=why,
                                           fault=fault).__dict__
        self.text = json.dumps(data, indent=1) + "\n"
        try:
            results.write_atomic(self.path, self.text, interrupt="drop")
        except CannotWrite:
            pass  # a full disk: the last save stays, whole, without the mark
        return True


class CutShort(BenchError):
    """The timed stages stopped before their end, at where (its text): interrupted,
    or by a fault (its cause); bench/run words what is kept from the fields."""

    interrupted = False
    where = ""  # "in batch B, timing SERIES"
    kept = None  # the results.json that holds the whole batches, or None where none was whole
    saved = 0  # the whole batches it holds


def run_batches(units, plan, rng, keep=None, watch=None):
    """plan.batches batches of every unit, watch around each, keep after it; else CutShort."""
    t0 = time.monotonic()
    pending = list(units.values())
    for batch in range(1, plan.batches + 1):
        spent = time.monotonic() - t0
        left = f", about {spent / (batch - 1) * (plan.batches - batch + 1):.0f} s to go" if batch > 1 else ""
        progress.status(f"batch {batch} of {plan.batches}: {len(pending)} series, {spent:.0f} s spent{left}")
        u = None
        try:
            if watch is not None:
                watch.batch_start(batch)
            for u in rng.sample(pending, len(pending)):
                progress.beat(str(u.key))
                u.run(batch)
            u = None
            if watch is not None:
                watch.batch_end(batch)
            if keep is not None:
                keep.batch_done(batch)
        except (KeyboardInterrupt, BenchError) as e:
            stopped = isinstance(e, KeyboardInterrupt)
            why, fault = ("sigint", "") if stopped else ("fault", str(e))
            what = u.key if u else "nothing yet"
            kept = keep is not None and keep.cut_short(u.key if u else "", why, fault)
            where = (f"saving batch {batch}" if isinstance(e, CannotWrite)
                     else f"in batch {keep.saved + 1 if kept else batch}, timing {what}")
            cut = CutShort(where)
            cut.interrupted, cut.where = stopped, where
            cut.kept, cut.saved = (keep.path, keep.saved) if kept else (None, 0)
            raise cut from e
    return plan.batches


def collect(units, plan):
    """The raw records of the timed series, as Results' fields."""
    wall = [units[SeriesKey("wall", sink=Sink.NULL, size=n)].data for n in plan.sizes]
    costs = []
    for kind in CallKind:
        us = [units[SeriesKey("call", call=kind, size=k)] for k in plan.call_sizes]
        gone = any(u.unavailable for u in us)
        kept = [] if gone else us  # a kind this machine cannot measure keeps no tries
        costs.append(CallTries(kind=kind, sizes=list(plan.call_sizes), calls=[u.calls for u in us],
                               tries=[list(u.tries) for u in kept], batches=[list(u.batches) for u in kept],
                               refs=[list(u.refs) for u in kept], ref_calls=plan.reference_calls,
                               probes=[list(u.probes) for u in kept if u.probe], unavailable=gone,
                               floors=[list(u.floors) for u in kept]))
    u = units[SeriesKey("reference", name=EMPTY_CALL)]
    refs = [ReferenceCall(name=EMPTY_CALL, calls=u.calls, tries=list(u.tries), batches=list(u.batches))]
    sweep = [units[SeriesKey("sweep", sink=sink, size=k)].data for sink in Sink for k in sweep_sizes(plan, sink)]
    sinks = [units[SeriesKey("sink", sink=sink, size=plan.pipe_size)].data for sink in list(Sink)[1:]]
    return dict(wall=wall, sinks=sinks,
                startup=units[SeriesKey("start-up", sink=Sink.NULL)].data, call_costs=costs, reference_calls=refs,
                sweep_runs=sweep)


# --- the counts -------------------------------------------------------------

def with_cat_sizes(plan, cat_calls):
    """The plan with cat's write sizes (down to a power of two) among its
    call sizes, so that cat is charged at costs measured as the programs' are."""
    sizes = {1 << ((int(n) // writes).bit_length() - 1) for n, (_, writes) in cat_calls.items()
             if writes and int(n) >= writes}
    return dataclasses.replace(plan, call_sizes=sorted({*plan.call_sizes, *sizes}))


def _pooled(count, jobs, workers, stage, say):
    """key -> count(argv) of jobs (key -> argv), a few at once."""
    got = {}
    with ThreadPoolExecutor(workers) as pool:
        running = {pool.submit(count, argv): key for key, argv in jobs.items()}
        try:
            for done, job in enumerate(as_completed(running), 1):
                got[running[job]] = job.result()
                progress.step(stage, done, len(jobs), say(*running[job]))
        except BaseException:
            # Ctrl-C or a fault: the jobs not yet started never start, so
            # none runs on after bench/run has removed their inputs.
            pool.shutdown(cancel_futures=True)
            raise
    return got


def count_calls(*, programs, bins, paths, plan):
    """strace -c of every command on the smallest input, of cat at each size, and of each sink's reader draining
    each program on the sinks' input."""
    small = commands(programs=programs, bins=bins, path=paths[plan.sizes[0]])
    readers = [s for s in Sink if SINK[s].reader]
    jobs = {**{("traced", name): [argv] for name, argv in small.items()},
            **{("cat", str(n)): [["cat", paths[n]]] for n in plan.sizes},
            **{(str(s), p.name): [[bins[p.name], paths[plan.pipe_size]], s] for s in readers for p in programs}}
    # Counts do not hang on timing: they run on every CPU allowed.
    got = _pooled(lambda job: sinks.strace_counts(*job), jobs, max(1, min(4, len(os.sched_getaffinity(0)))),
                  "calls", lambda kind, what: what if kind == "traced" else f"cat on {what} bytes" if kind == "cat"
                  else f"the reader of {what} into {kind}")
    return ({name: got["traced", name] for name in small}, {str(n): got["cat", str(n)] for n in plan.sizes},
            {str(s): {p.name: got[str(s), p.name] for p in programs} for s in readers})


def count_instructions(*, programs, bins, paths, plan, bases):
    """callgrind's counts of every command and baseline on the empty file and
    on instr_size bytes: (command -> [empty, input], Results.baseline_counts)."""
    mine, floors = [], []
    for size in (0, plan.instr_size):
        mine.append(commands(programs=programs, bins=bins, path=paths[size]))
        # The empty program and "bare NAME" loops.
        floors.append({EMPTY_PROGRAM: [bases.empty, paths[size]],
                       **{f"bare {p.name}": [bases.bare[p.name], paths[size]] for p in programs}})
    argv = [{**floors[i], **mine[i]} for i in (0, 1)]
    got = _pooled(instruments.instructions, {(name, i): argv[i][name] for i in (0, 1) for name in argv[0]},
                  max(1, min(4, len(os.sched_getaffinity(0)) // 2)), "instructions",
                  lambda name, i: f"{name} on {'an empty file' if i == 0 else 'the input'}")
    counts = {name: [got[name, 0], got[name, 1]] for name in argv[0]}
    return {n: counts[n] for n in mine[0]}, {"input_bytes": plan.instr_size, "instructions": counts}


def measure_memory(*, programs, bins, paths, plan, ownmem):
    cmds = commands(programs=programs, bins=bins, path=paths[plan.memory_size])
    out = {}
    for i, (name, argv) in enumerate(cmds.items(), 1):
        progress.step("memory", i, len(cmds), name)
        own = [instruments.own_memory(ownmem, argv) for _ in range(plan.memory_tries)]
        out[name] = Memory(peak=[o[0] for o in own], anon=[o[1] for o in own], file=[o[2] for o in own])
    return out
