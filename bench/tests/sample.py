"""A small, complete set of results, made up, for the tests."""

import numpy as np

from ferrybench.common import Program
from ferrybench.results import (Baseline, CallTries, Machine, Memory, Results, Rounds, Run, SweepRuns)

PROGRAMS = [Program("copier-a", 1, 1), Program("copier-b", 4096, 4096)]


def rounds(names, *, n, sink, seconds, rng):
    """Rounds of each command; seconds: name -> median seconds."""
    count = 12
    runs = {name: [Run(wall=float(seconds[name] * rng.uniform(0.97, 1.03)), user=0.001, system=0.002)
                   for _ in range(count)] for name in names}
    return Rounds(sink=sink, input_bytes=n, commands={name: [name, "file"] for name in names}, runs=runs,
                  orders=[list(names)] * count)


def make(*, ratio=None, seed=1):
    """Results in which each program takes ratio[size] times its peer's
    time (0.9 by default)."""
    rng = np.random.default_rng(seed)
    sizes = [16384, 65536]
    ratio = ratio or {n: 0.9 for n in sizes}
    names = [x for p in PROGRAMS for x in (p.name, p.peer)] + ["cat"]

    def seconds(n):
        out = {"cat": 0.001}
        for p in PROGRAMS:
            out[p.peer] = 1e-6 * n
            out[p.name] = 1e-6 * n * ratio[n]
        return out

    machine = Machine(cpu_model="Test CPU", cpu_family="25", cpu_model_number="1", stepping="1",
                      microcode="0x1", cores=2, cores_allowed=2, kernel="6.1", kernel_build="#1",
                      virtualisation="vm: none, container: none", mitigations={"meltdown": "Not affected"},
                      clocksource="tsc", governor="none exposed", load_before=[0.1, 0.1, 0.1],
                      load_after=[0.2, 0.1, 0.1], tools={"dd": "9.1"}, build_flags={"copier-a compile": "c++ -O2"},
                      commit="abc")
    call_sizes = [1, 8, 64, 512, 4096, 65536]

    def tries(fixed, per_byte):
        return [[float((fixed + per_byte * k) * rng.uniform(0.98, 1.02)) for _ in range(6)] for k in call_sizes]

    costs = [CallTries("read", call_sizes, [1000] * 6, tries(800, 0.05)),
             CallTries("write null", call_sizes, [1000] * 6, tries(500, 0.0)),
             CallTries("write pipe-one-cpu", call_sizes, [1000] * 6, tries(1500, 0.3)),
             CallTries("write pipe-two-cpus", call_sizes, [], [], unavailable="one CPU only")]
    sweep = []
    for sink in ("null", "pipe"):
        for k in call_sizes:
            blocks = 1000
            sweep.append(SweepRuns(sink=sink, block_size=k, blocks=blocks,
                                   copy=[Run(0.001 + blocks * 1.3e-6 * rng.uniform(0.98, 1.02), 0, 0)
                                         for _ in range(10)],
                                   startup=[Run(0.001 * rng.uniform(0.98, 1.02), 0, 0) for _ in range(10)]))
    memory = {name: Memory(peak=[700, 704], anon=[48, 52], file=[652, 652], gnu_time=[544, 548]) for name in names}
    return Results(
        quick=True, started="2026-12-22T09:00:00+00:00", took=60.0, seed=seed, programs=PROGRAMS, machine=machine,
        wall=[rounds(names, n=n, sink="null", seconds=seconds(n), rng=rng) for n in sizes],
        pipe=rounds(names, n=65536, sink="pipe", seconds=seconds(65536), rng=rng),
        startup=rounds(names, n=0, sink="null", seconds={name: 0.0005 for name in names}, rng=rng),
        traced_size=16384, traced={name: [16385, 16384] for name in names}, cat_calls={str(n): [3, 1] for n in sizes},
        instr_size=16384, instructions={name: [18000, 18000 + 16 * 16384] for name in names}, memory_size=65536,
        memory=memory, call_costs=costs, baselines=[Baseline("getppid", 100000, [490.0, 495.0, 500.0])],
        sweep_runs=sweep, warnings=["a test warning"])
