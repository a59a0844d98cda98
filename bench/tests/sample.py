"""A small, complete set of results, made up, for the tests."""


import dataclasses

import numpy as np

from ferrybench import plans
from ferrybench.common import Program
from ferrybench.results import (EMPTY_PROGRAM, CallKind, CallTries, Machine, Memory, ReferenceCall, Results,
                                Rounds, Run, Sink, SweepRuns)

# ferry1's row, and a made-up program of 4096-byte reads and writes, whose
# peer is dd bs=4096.
PROGRAMS = [Program("ferry1", 1, 1), Program("blocks", 4096, 4096)]
BATCHES, ROUNDS = 10, 5
# A sweep point's net ns per byte is 1.3 us / K (1.3 us a block); its
# memory copy's is that over FLOOR_OVER[sink] x K, round by round.
SWEEP_BLOCK_NS = 1300.0
FLOOR_OVER = {Sink.NULL: 3.0, Sink.FILE: 5.0, Sink.PIPE: 7.0, Sink.TTY: 9.0}
# Each kind of call's (fixed ns, ns per byte); each sink's write slower than the last.
COSTS = {CallKind.READ: (800, 0.05), CallKind.WRITE_NULL: (500, 0.0), CallKind.WRITE_FILE: (1000, 0.1),
         CallKind.WRITE_PIPE: (1200, 0.2), CallKind.WRITE_TTY: (3000, 5.0)}
# A read from 16 KiB on takes READ_OVER_COPY times the memory copy of its bytes timed beside it, try by try.
READ_OVER_COPY = 1.25
# A copy's time on each sink but /dev/null, as a multiple of its time there.
SINK_TIMES = {Sink.FILE: 1.5, Sink.PIPE: 1.3, Sink.TTY: 3.0}


def batches(per_batch=ROUNDS):
    return [b for b in range(1, BATCHES + 1) for _ in range(per_batch)]


def rounds(names, *, n, sink, seconds, rng, modes=None, reference=None):
    """Rounds of each command; seconds: name -> median seconds; modes:
    name -> factor by round (a slow mode in some rounds); reference: the
    median seconds of a reference outside the commands."""
    b = batches()
    runs = {name: [Run(wall=float(seconds[name] * rng.uniform(0.99, 1.01) * (modes or {}).get(name, [1] * len(b))[i]),
                       user=0.001, system=0.002) for i in range(len(b))] for name in names}
    refs = [Run(wall=float(reference * rng.uniform(0.99, 1.01)), user=0.001, system=0.002) for _ in b] \
        if reference else []
    return Rounds(sink=sink, input_bytes=n, commands={name: [name, "file"] for name in names}, runs=runs,
                  orders=[list(names) + ([EMPTY_PROGRAM] if reference else [])] * len(b), batches=b,
                  reference=EMPTY_PROGRAM if reference else "", refs=refs)


def make(*, ratio=None, seed=1, modes=None, scale=1.0):
    """Results in which each program takes ratio[size] times its peer's
    time (0.9 by default); every time is multiplied by scale."""
    rng = np.random.default_rng(seed)
    sizes = [16384, 65536]
    ratio = ratio or {n: 0.9 for n in sizes}
    names = [x for p in PROGRAMS for x in (p.name, p.peer)] + ["cat"]

    def seconds(n):
        out = {"cat": 0.001 * scale}
        for p in PROGRAMS:
            out[p.peer] = 1e-6 * n * scale
            out[p.name] = 1e-6 * n * ratio[n] * scale
        return out

    # As a machine gives it: texts as read, None where a file is not there.
    machine = Machine(cpu_model="Test CPU", cpu_family="25", cpu_model_number="1", stepping="1",
                      microcode="0x1", cores=4, cpus_allowed=[2, 3], cpus_used=[2, 3], smt_active="0", siblings={},
                      aslr=2, kernel_cmdline="quiet", caches={"L1d": 49152, "L2": 1 << 20}, kernel="6.1",
                      kernel_build="#1 SMP PREEMPT_DYNAMIC", virtualisation={"vm": "kvm", "container": "none"},
                      hypervisor=True, mitigations={"meltdown": "Not affected", "tsa": "Vulnerable", "gone": None},
                      clocksource="tsc", governor=None, load_before=[0.1, 0.1, 0.1],
                      load_after=[0.2, 0.1, 0.1], busy_before=0.01, busy_after=0.02, steal=0.001,
                      tools={"coreutils": "dd (coreutils) 9.1", "valgrind": None, "libc": "glibc 2.36"},
                      build_flags={"ferry1 compile": "c++ -O2 -c programs/ferry1.cpp", "ferry1 link": None},
                      commit="06476edde6b0bfa6c253db3336ef23d3c8aed57a", dirty=True, pipe_capacity=65536)
    call_sizes = [1, 8, 64, 512, 4096, 65536]

    def tries(fixed, per_byte):
        return [[float((fixed + per_byte * k) * rng.uniform(0.99, 1.01) * scale) for _ in range(BATCHES)]
                for k in call_sizes]

    each = [list(range(1, BATCHES + 1)) for _ in call_sizes]
    empty = [[float(500 * rng.uniform(0.99, 1.01) * scale) for _ in range(BATCHES)] for _ in call_sizes]
    costs = [CallTries(kind, call_sizes, [1000] * 6, tries(fixed, per_byte), each, empty, 50000)
             for kind, (fixed, per_byte) in COSTS.items()]
    read = costs[0]
    read.floors = [[t / READ_OVER_COPY for t in ts] if k >= 16384 else [] for k, ts in zip(call_sizes, read.tries)]
    sweep = []
    for sink in Sink:
        for k in call_sizes:
            blocks = 1000
            copy = [Run((0.001 + blocks * 1.3e-6 * rng.uniform(0.99, 1.01)) * scale, 0, 0) for _ in range(BATCHES)]
            startup = [Run(0.001 * rng.uniform(0.99, 1.01) * scale, 0, 0) for _ in range(BATCHES)]
            # The memory copy moves with its round's net time, at FLOOR_OVER[sink] x K times less.
            floor = [(c.wall - s.wall) * 1e9 / (FLOOR_OVER[sink] * k) for c, s in zip(copy, startup)]
            sweep.append(SweepRuns(sink=sink, block_size=k, blocks=blocks, copy=copy, startup=startup,
                                   batches=list(range(1, BATCHES + 1)),
                                   refs=[float(500 * rng.uniform(0.99, 1.01) * scale) for _ in range(BATCHES)],
                                   ref_calls=50000, floor=floor))
    memory = {name: Memory(peak=[700, 704], anon=[48, 52], file=[652, 652]) for name in names}
    plan = plans.plan("quick")
    return Results(
        started="2026-12-22T09:00:00+00:00", took=60.0, seed=seed, programs=PROGRAMS, plan=plan,
        batches=BATCHES, machine=machine,
        wall=[rounds(names, n=n, sink=Sink.NULL, seconds=seconds(n), rng=rng, modes=(modes or {}).get(n))
              for n in sizes],
        sinks=[rounds(names, n=16384, sink=sink, seconds={k: v * f for k, v in seconds(16384).items()}, rng=rng)
               for sink, f in SINK_TIMES.items()],
        file_system="ext4",
        startup=rounds(names, n=0, sink=Sink.NULL, seconds={name: 0.0005 * scale for name in names}, rng=rng,
                       reference=0.0004 * scale),
        traced_size=16384, traced={"ferry1": [16385, 16384], "dd bs=1": [16386, 16384], "blocks": [5, 4],
                                   "dd bs=4096": [6, 4], "cat": [3, 1]},
        cat_calls={str(n): [3, 1] for n in sizes}, instr_size=16384,
        reader_calls={sink: {"ferry1": [16389, 16384], "blocks": [9, 4]} for sink in ("pipe", "tty")},
        instructions={name: [18000, 18000 + 16 * 16384] for name in names}, memory_size=65536,
        memory=memory, call_costs=costs,
        reference_calls=[ReferenceCall("getppid", 100000, [490.0, 495.0, 500.0, 497.0], [1, 2, 3, 4])],
        sweep_runs=sweep,
        # Each program a few instructions per call above its bare loop,
        # and its start-up a few hundred above the empty program's.
        baseline_counts={"input_bytes": 16384, "instructions": {
            "empty program": [17700, 17700], "ferry1": [18000, 18000 + 16 * 16384],
            "bare ferry1": [17800, 17800 + 6 * 32768], "blocks": [18000, 18000 + 16 * 16384],
            "bare blocks": [17800, 17800 + 32766 * 8]}})


def pipe(R):
    """The rounds into the pipe of results R."""
    return next(r for r in R.sinks if r.sink == Sink.PIPE)


def changed(record, where, value):
    """record with its field at where ("lesson.enough") set to value, each frozen record on the way replaced."""
    head, _, rest = where.partition(".")
    return dataclasses.replace(record, **{head: changed(getattr(record, head), rest, value) if rest else value})
