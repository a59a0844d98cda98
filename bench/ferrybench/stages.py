"""One function per stage of a run, each called with keyword arguments.
Each takes the commands from the table of programs and returns raw
samples; derive.py turns them into figures."""

import os
import random
from concurrent.futures import ThreadPoolExecutor, as_completed
from dataclasses import dataclass

from . import measure
from .common import KIB, MIB, label_size, progress
from .results import Baseline, CallTries, Memory, Rounds, SweepRuns

SINKS = ["null", "pipe"]
WRITE_SINKS = ["null", "pipe-one-cpu", "pipe-two-cpus"]


@dataclass(frozen=True)
class Plan:
    """How much a run measures: --quick keeps CI's smoke run short."""

    quick: bool
    sizes: list
    pipe_size: int
    pipe_rounds: int
    startup_rounds: int
    instr_size: int
    memory_size: int
    memory_tries: int
    call_sizes: list
    call_tries: int
    baseline_calls: int
    sweep_blocks: int  # dd's count at small block sizes
    big_bytes: int  # the large cached input: the sweep's cap, and what reads stream through
    sweep_rounds: int

    @classmethod
    def make(cls, quick):
        if quick:
            return cls(quick=True, sizes=[16 * KIB, 64 * KIB], pipe_size=64 * KIB, pipe_rounds=12,
                       startup_rounds=20, instr_size=16 * KIB, memory_size=64 * KIB, memory_tries=3,
                       call_sizes=[1, 8, 64, 512, 4096, 65536], call_tries=6, baseline_calls=200_000,
                       sweep_blocks=1 << 15, big_bytes=128 * MIB, sweep_rounds=10)
        return cls(quick=False, sizes=[16 * KIB << 2 * i for i in range(5)], pipe_size=256 * KIB,
                   pipe_rounds=20, startup_rounds=50, instr_size=64 * KIB, memory_size=256 * KIB,
                   memory_tries=5, call_sizes=[1 << i for i in range(17)], call_tries=8,
                   baseline_calls=1_000_000, sweep_blocks=1 << 17, big_bytes=256 * MIB, sweep_rounds=10)

    def rounds_for(self, n):
        """Short copies take many rounds, long ones fewer: about a minute
        or three a size in the full run."""
        if self.quick:
            return 12
        return max(8, min(30, round(12 * MIB / n)))

    def calls_for(self, k):
        """Calls in one try of callcost at size k: a few tens of ms."""
        if self.quick:
            return min(20_000, max(1000, 16 * MIB // k))
        return min(100_000, max(2000, 64 * MIB // k))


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


def interleaved(*, cmds, sink, input_bytes, rounds, rng):
    """One warm-up run of each command, then rounds in which each command
    runs once, in a fresh random order."""
    names = list(cmds)
    for name in names:
        measure.run_once(cmds[name], sink)
        progress.beat("warm-up")
    runs, orders = {name: [] for name in names}, []
    for r in range(rounds):
        order = rng.sample(names, len(names))
        for name in order:
            runs[name].append(measure.run_once(cmds[name], sink))
            progress.beat(f"round {r + 1}/{rounds}")
        orders.append(order)
    return Rounds(sink=sink, input_bytes=input_bytes, commands=cmds, runs=runs, orders=orders)


def time_sizes(*, programs, bins, paths, plan, rng):
    out = []
    for i, n in enumerate(plan.sizes, 1):
        progress.step("time", i, len(plan.sizes), f"{label_size(n)}, {plan.rounds_for(n)} rounds")
        out.append(interleaved(cmds=commands(programs=programs, bins=bins, path=paths[n]), sink="null",
                               input_bytes=n, rounds=plan.rounds_for(n), rng=rng))
    return out


def time_pipe(*, programs, bins, paths, plan, rng):
    progress.step("pipe", 1, 1, f"{label_size(plan.pipe_size)} into cat, {plan.pipe_rounds} rounds")
    return interleaved(cmds=commands(programs=programs, bins=bins, path=paths[plan.pipe_size]), sink="pipe",
                       input_bytes=plan.pipe_size, rounds=plan.pipe_rounds, rng=rng)


def time_startup(*, programs, bins, paths, plan, rng):
    progress.step("start-up", 1, 1, f"empty file, {plan.startup_rounds} rounds")
    return interleaved(cmds=commands(programs=programs, bins=bins, path=paths[0]), sink="null", input_bytes=0,
                       rounds=plan.startup_rounds, rng=rng)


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


def count_instructions(*, programs, bins, paths, plan):
    """callgrind's counts on the empty file and on instr_size bytes; the
    counts do not depend on timing, so a few run at once."""
    empty = commands(programs=programs, bins=bins, path=paths[0])
    full = commands(programs=programs, bins=bins, path=paths[plan.instr_size])
    # Half the CPUs this process may use, at most 4.
    workers = max(1, min(4, len(os.sched_getaffinity(0)) // 2))
    with ThreadPoolExecutor(workers) as pool:
        jobs = {pool.submit(measure.instructions, argv): (name, i)
                for i, cmds in enumerate((empty, full)) for name, argv in cmds.items()}
        counts = {name: [0, 0] for name in empty}
        for done, job in enumerate(as_completed(jobs), 1):
            name, i = jobs[job]
            counts[name][i] = job.result()
            progress.step("instructions", done, len(jobs), f"{name} on {'an empty file' if i == 0 else 'the input'}")
        return counts


def measure_memory(*, programs, bins, paths, plan, ownmem):
    cmds = commands(programs=programs, bins=bins, path=paths[plan.memory_size])
    out = {}
    for i, (name, argv) in enumerate(cmds.items(), 1):
        progress.step("memory", i, len(cmds), name)
        own = [measure.own_memory(ownmem, argv) for _ in range(plan.memory_tries)]
        out[name] = Memory(peak=[o[0] for o in own], anon=[o[1] for o in own], file=[o[2] for o in own],
                           gnu_time=[measure.gnu_time_kib(argv) for _ in range(plan.memory_tries)])
    return out


def measure_call_costs(*, callcost, paths, plan, rng):
    """Every try measures every kind at every size, in a fresh random
    order, so a slow spell of the machine falls on one try of several."""
    kinds = ["read"] + [f"write {s}" for s in WRITE_SINKS]
    tries = {(kind, k): [] for kind in kinds for k in plan.call_sizes}
    unavailable = {}
    steps = [(kind, k) for kind in kinds for k in plan.call_sizes]
    for t in range(plan.call_tries):
        progress.step("call cost", t + 1, plan.call_tries, f"{len(steps)} kinds and sizes")
        for kind, k in rng.sample(steps, len(steps)):
            if kind in unavailable:
                continue
            verb, _, target = kind.partition(" ")
            got = measure.call_cost(callcost, [verb, target or paths["big"], k, plan.calls_for(k)])
            if got is None:
                unavailable[kind] = "this machine lets the benchmark use one CPU only"
            else:
                tries[(kind, k)].append(got)
            progress.beat(kind)
    costs = [CallTries(kind=kind, sizes=list(plan.call_sizes), calls=[plan.calls_for(k) for k in plan.call_sizes],
                       tries=[] if kind in unavailable else [tries[(kind, k)] for k in plan.call_sizes],
                       unavailable=unavailable.get(kind, "")) for kind in kinds]
    baselines = []
    for name in ("getppid", "clock_gettime"):
        baselines.append(Baseline(name=name, calls=plan.baseline_calls,
                                  tries=[measure.call_cost(callcost, [name, plan.baseline_calls])
                                         for _ in range(plan.call_tries)]))
    return costs, baselines


def sweep(*, paths, plan, rng):
    """dd bs=K over the block sizes, to /dev/null and into cat: each point
    copies sweep_blocks blocks (fewer where that passes the large input),
    beside the same command with count=0, in random order each round."""
    big = paths["big"]

    def dd(k, count):
        return ["dd", f"if={big}", f"bs={k}", f"count={count}", "status=none"]

    points = [(sink, k, min(plan.sweep_blocks, plan.big_bytes // k)) for sink in SINKS for k in plan.call_sizes]
    runs = {p: ([], []) for p in points}
    jobs = [(p, which) for p in points for which in (0, 1)]
    for sink, k, count in points:
        measure.run_once(dd(k, count), sink)
        progress.beat("warm-up")
    for r in range(plan.sweep_rounds):
        progress.step("sweep", r + 1, plan.sweep_rounds, f"{len(points)} points and their start-ups")
        for (sink, k, count), which in rng.sample(jobs, len(jobs)):
            runs[(sink, k, count)][which].append(measure.run_once(dd(k, count if which == 0 else 0), sink))
            progress.beat(f"bs={k}")
    return [SweepRuns(sink=sink, block_size=k, blocks=count, copy=runs[(sink, k, count)][0],
                      startup=runs[(sink, k, count)][1]) for sink, k, count in points]


def new_rng():
    seed = random.SystemRandom().randrange(1 << 31)
    return seed, random.Random(seed)
