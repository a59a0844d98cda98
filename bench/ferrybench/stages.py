"""The stages of a run.  The counts (strace, callgrind, memory) run once.
The timed series run in batches: each batch takes a few rounds of every
series still short of its goal, the series in a fresh random order, so
that the batches spread over the run and a slow spell of the machine
falls on one batch of several.  Batches are added until every series is
within its goal or the time budget is spent (run_batches)."""

import os
import random
import time
from concurrent.futures import ThreadPoolExecutor, as_completed

from . import baselines, derive, measure
from .common import KIB, MIB, label_size, progress
from .results import CallTries, Memory, Plan, ReferenceCall, Rounds, SweepRuns

WRITE_SINKS = ["null", "pipe-one-cpu", "pipe-two-cpus"]

# One set of parameters; --quick and --rigorous scale it.  Per scale: the
# sizes, the inputs, the sweep, and how many batches and seconds.
SCALES = {
    "quick": dict(sizes=[16 * KIB, 64 * KIB], pipe_size=64 * KIB, instr_size=16 * KIB, memory_size=64 * KIB,
                  memory_tries=3, call_sizes=[1, 8, 64, 512, 4096, 65536], reference_calls=200_000,
                  sweep_sizes=[4 ** i for i in range(12)], sweep_blocks=1 << 15, big_bytes=128 * MIB,
                  min_batches=3, max_batches=20, budget=25.0, scale_rounds=1),
    "default": dict(sizes=[16 * KIB << 2 * i for i in range(5)], pipe_size=256 * KIB, instr_size=64 * KIB,
                    memory_size=256 * KIB, memory_tries=5, call_sizes=[1 << i for i in range(17)],
                    reference_calls=1_000_000, sweep_sizes=[1 << i for i in range(23)], sweep_blocks=1 << 17,
                    big_bytes=256 * MIB, min_batches=5, max_batches=40, budget=900.0, scale_rounds=1),
}
SCALES["rigorous"] = dict(SCALES["default"], min_batches=8, max_batches=80, budget=2400.0, scale_rounds=2)


def plan(scale):
    p = dict(SCALES[scale])
    k = p.pop("scale_rounds")
    # Rounds a batch: short copies take more rounds, long ones fewer.
    rounds = {str(n): k * max(2, min(6, round(MIB // 4 / n * 2))) for n in p["sizes"]}
    rounds.update(pipe=3 * k, startup=6 * k, call=1 * k, sweep=1 * k, reference=2 * k)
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


# --- the timed series -------------------------------------------------------

class RoundsUnit:
    """Commands timed in rounds: one warm-up run of each at the first
    batch, then in each batch `rounds` rounds, every command once a round
    in a fresh random order."""

    def __init__(self, key, *, cmds, sink, input_bytes, rounds, rng, place, precise):
        self.key, self.cmds, self.sink, self.place, self.rng = key, cmds, sink, place, rng
        self.rounds, self._precise = rounds, precise
        self.data = Rounds(sink=sink, input_bytes=input_bytes, commands=cmds, runs={n: [] for n in cmds},
                           orders=[], batches=[])

    def run(self, batch):
        names = list(self.cmds)
        if not self.data.orders:
            for name in names:
                measure.run_once(self.cmds[name], self.sink, self.place)
        for _ in range(self.rounds):
            order = self.rng.sample(names, len(names))
            for name in order:
                self.data.runs[name].append(measure.run_once(self.cmds[name], self.sink, self.place))
            self.data.orders.append(order)
            self.data.batches.append(batch)

    def precise(self):
        return self._precise(self.data)


class SweepUnit:
    """dd bs=K count=blocks from the large input, each round beside the
    same command with count=0 (its start-up), the two in random order."""

    def __init__(self, *, sink, k, blocks, big, rounds, rng, place, goal):
        self.key = f"sweep {sink} {k}"
        self.sink, self.rng, self.place, self.rounds, self.goal = sink, rng, place, rounds, goal
        self.argv = [["dd", f"if={big}", f"bs={k}", f"count={c}", "status=none"] for c in (blocks, 0)]
        self.data = SweepRuns(sink=sink, block_size=k, blocks=blocks, copy=[], startup=[], batches=[])

    def run(self, batch):
        if not self.data.batches:
            measure.run_once(self.argv[0], self.sink, self.place)
        for _ in range(self.rounds):
            got = {}
            for which in self.rng.sample([0, 1], 2):
                got[which] = measure.run_once(self.argv[which], self.sink, self.place)
            self.data.copy.append(got[0])
            self.data.startup.append(got[1])
            self.data.batches.append(batch)

    def precise(self):
        return derive.sweep_net(self.data).half_width <= self.goal


class CallUnit:
    """Tries of bench/callcost.cpp for one kind of call at one size."""

    def __init__(self, *, callcost, args, rounds, place, goal, key):
        self.key, self.callcost, self.args, self.rounds, self.place, self.goal = key, callcost, args, rounds, \
            place, goal
        self.tries, self.batches, self.unavailable = [], [], False

    def run(self, batch):
        for _ in range(self.rounds):
            got = measure.call_cost(self.callcost, self.args, self.place)
            if got is None:
                self.unavailable = True
                return
            self.tries.append(got)
            self.batches.append(batch)

    def precise(self):
        return self.unavailable or derive.median(self.tries, self.batches).half_width <= self.goal


def timed_units(*, programs, bins, paths, plan, rng, place, callcost):
    units = {}
    goal, margin = plan.goal, plan.margin

    def ratios_precise(data):
        return all(derive.ratio(data, p).half_width <= margin / 2 for p in programs)

    def times_precise(data):
        return all(derive.times(data, name).half_width <= goal for name in data.runs)

    for n in plan.sizes:
        units[f"wall {n}"] = RoundsUnit(f"time {label_size(n)}", cmds=commands(programs=programs, bins=bins,
                                                                               path=paths[n]),
                                        sink="null", input_bytes=n, rounds=plan.rounds[str(n)], rng=rng,
                                        place=place, precise=ratios_precise)
    units["pipe"] = RoundsUnit(f"pipe {label_size(plan.pipe_size)}",
                               cmds=commands(programs=programs, bins=bins, path=paths[plan.pipe_size]), sink="pipe",
                               input_bytes=plan.pipe_size, rounds=plan.rounds["pipe"], rng=rng, place=place,
                               precise=times_precise)
    units["startup"] = RoundsUnit("start-up", cmds=commands(programs=programs, bins=bins, path=paths[0]),
                                  sink="null", input_bytes=0, rounds=plan.rounds["startup"], rng=rng, place=place,
                                  precise=times_precise)
    for kind in ["read"] + [f"write {s}" for s in WRITE_SINKS]:
        verb, _, target = kind.partition(" ")
        for k in plan.call_sizes:
            units[f"call {kind} {k}"] = CallUnit(callcost=callcost, args=[verb, target or paths["big"], k,
                                                                          calls_for(plan, k)],
                                                 rounds=plan.rounds["call"], place=place, goal=goal,
                                                 key=f"{kind} {label_size(k)}")
    for name in ("getppid", "clock_gettime"):
        units[f"reference {name}"] = CallUnit(callcost=callcost, args=[name, plan.reference_calls],
                                              rounds=plan.rounds["reference"], place=place, goal=goal, key=name)
    for sink in ("null", "pipe"):
        for k in plan.sweep_sizes:
            units[f"sweep {sink} {k}"] = SweepUnit(sink=sink, k=k, blocks=min(plan.sweep_blocks, plan.big_bytes // k),
                                                   big=paths["big"], rounds=plan.rounds["sweep"], rng=rng,
                                                   place=place, goal=goal)
    return units


def calls_for(plan, k):
    """Calls in one try of callcost at size k: a few tens of ms."""
    if plan.scale == "quick":
        return min(20_000, max(1000, 16 * MIB // k))
    return min(100_000, max(2000, 64 * MIB // k))


def run_batches(units, plan, rng):
    """Batches until every series is within its goal (after min_batches),
    or budget seconds are spent, or max_batches; returns the batches run."""
    t0 = time.monotonic()
    batch = 0
    while batch < plan.max_batches:
        pending = [u for u in units.values() if batch < plan.min_batches or not u.precise()]
        spent = time.monotonic() - t0
        if not pending or (batch >= plan.min_batches and spent > plan.budget):
            break
        batch += 1
        progress.step("batch", batch, plan.max_batches,
                      f"{len(pending)} of {len(units)} series short of their goal, {spent:.0f} of "
                      f"{plan.budget:.0f} s spent")
        for u in rng.sample(pending, len(pending)):
            progress.beat(u.key)
            u.run(batch)
    return batch


def collect(units, plan):
    """The raw records of the timed series: wall rounds by size, pipe,
    start-up, call tries, reference calls and sweep runs."""
    wall = [units[f"wall {n}"].data for n in plan.sizes]
    costs = []
    for kind in ["read"] + [f"write {s}" for s in WRITE_SINKS]:
        us = [units[f"call {kind} {k}"] for k in plan.call_sizes]
        gone = any(u.unavailable for u in us)
        costs.append(CallTries(kind=kind, sizes=list(plan.call_sizes),
                               calls=[calls_for(plan, k) for k in plan.call_sizes],
                               tries=[] if gone else [u.tries for u in us],
                               batches=[] if gone else [u.batches for u in us],
                               unavailable="this machine lets the benchmark use one CPU only" if gone else ""))
    refs = [ReferenceCall(name=name, calls=plan.reference_calls, tries=units[f"reference {name}"].tries,
                          batches=units[f"reference {name}"].batches) for name in ("getppid", "clock_gettime")]
    sweep = [units[f"sweep {sink} {k}"].data for sink in ("null", "pipe") for k in plan.sweep_sizes]
    return wall, units["pipe"].data, units["startup"].data, costs, refs, sweep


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
    the baselines' raw counts as baselines.Counts' JSON)."""
    mine = [commands(programs=programs, bins=bins, path=paths[size]) for size in (0, plan.instr_size)]
    floors = [baselines.commands(programs, bins, bases, paths[size], peers=False) for size in (0, plan.instr_size)]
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
    floor = baselines.Counts(input_bytes=plan.instr_size, instructions={n: counts[n] for n in floors[0]})
    return {n: counts[n] for n in mine[0]}, floor.to_json()


def measure_memory(*, programs, bins, paths, plan, ownmem):
    cmds = commands(programs=programs, bins=bins, path=paths[plan.memory_size])
    out = {}
    for i, (name, argv) in enumerate(cmds.items(), 1):
        progress.step("memory", i, len(cmds), name)
        own = [measure.own_memory(ownmem, argv) for _ in range(plan.memory_tries)]
        out[name] = Memory(peak=[o[0] for o in own], anon=[o[1] for o in own], file=[o[2] for o in own],
                           gnu_time=[measure.gnu_time_kib(argv) for _ in range(plan.memory_tries)])
    return out


def new_rng():
    seed = random.SystemRandom().randrange(1 << 31)
    return seed, random.Random(seed)
