"""The measuring step of bench/run: the build, the inputs, the counts and
the timed batches, in that order, into one results.Results; results.json
is written after every batch (stages.Keeper) and once more at the end."""

import datetime
import os
import sys
import time

from . import derive, measure, probe, results, stages
from .common import ROOT, load_programs, progress


def measure_all(*, scale, work, path, seed):
    """Measures everything at scale ("quick", "default" or "rigorous") in
    the folder work, saving to path; seed (None: a fresh one) draws the
    rounds' orders.  Returns the Results."""
    plan = stages.plan(scale)
    t0 = time.monotonic()
    started = datetime.datetime.now(datetime.timezone.utc)
    load_before = measure.load_average()
    measure.check_tools()
    programs = load_programs()
    allowed = os.sched_getaffinity(0)
    busy_before = measure.busy_share(allowed)
    progress.step("build", 1, 1, "release tree under " + str(measure.BUILD.relative_to(ROOT)))
    bins, helpers = measure.build(programs)
    bases = measure.build_baselines(programs)
    place = measure.Placement(measure.pick_cpus(allowed), spinread=helpers["ferry_spinread"])
    watch = probe.Watch(helpers["ferry_pingpong"], place, allowed)
    pairs_start = watch.matrix()
    machine = measure.machine(programs=programs, load_before=load_before, cpus_allowed=allowed,
                              cpus_used=[place.writer, *measure.readers(allowed)[1]], busy_before=busy_before)
    warnings = []
    if derive.busy(busy_before):
        warnings.append(f"the allowed CPUs were busy when the run started: {busy_before:.0%} non-idle")
        print("bench: warning: " + warnings[-1], file=sys.stderr)
    seed, rng = stages.new_rng(seed)
    progress.step("inputs", 1, 1, "random files in the page cache")
    paths = stages.make_inputs(work=work, sizes=[*plan.sizes, plan.pipe_size, plan.instr_size, plan.memory_size],
                               big_bytes=plan.big_bytes)
    common = dict(programs=programs, bins=bins, paths=paths, plan=plan)
    traced, cat_calls = stages.count_calls(**common)
    instructions, baseline_counts = stages.count_instructions(**common, bases=bases)
    memory = stages.measure_memory(**common, ownmem=helpers["ferry_ownmem"])
    units = stages.timed_units(**common, rng=rng, place=place, callcost=helpers["ferry_callcost"],
                               empty=bases.empty, memcopy=helpers["ferry_memcopy"])
    units.update(probe.wake_units(plan=plan, place=place, callcost=helpers["ferry_callcost"], rng=rng))
    probe.attach(units, watch.prober())
    before = measure.cpu_times([place.writer, *measure.readers(allowed)[1]])
    batch_seconds, left_out, unit_seconds = [], {}, {}

    def make(batches):
        machine.cpus_used = list(place.used)
        machine.steal = measure.steal_share(before, measure.cpu_times(set(before)))
        machine.load_after = measure.load_average()
        return results.Results(
            quick=scale == "quick", started=started.isoformat(timespec="seconds"), took=time.monotonic() - t0,
            seed=seed, programs=programs, plan=plan, batches=batches, machine=machine, traced_size=plan.sizes[0],
            traced=traced, cat_calls=cat_calls, instr_size=plan.instr_size, instructions=instructions,
            memory_size=plan.memory_size, memory=memory, baseline_counts=baseline_counts, warnings=list(warnings),
            batch_seconds=list(batch_seconds), left_out=dict(left_out), pairs_start=pairs_start,
            unit_seconds={k: list(v) for k, v in unit_seconds.items()},
            states=list(watch.states),
            wake_pairs=probe.collect_wake(units), **stages.collect(units, plan))

    place.pin()
    try:
        batches = stages.run_batches(units, plan, rng, keep=stages.Keeper(path, make), seed=seed,
                                     times=batch_seconds, watch=watch, left_out=left_out,
                                     unit_seconds=unit_seconds)
    finally:
        os.sched_setaffinity(0, allowed)
    machine.busy_after = measure.busy_share(allowed)
    if derive.busy(machine.busy_after):
        warnings.append(f"the allowed CPUs were busy when the run ended: {machine.busy_after:.0%} non-idle")
        print("bench: warning: " + warnings[-1], file=sys.stderr)
    for c in stages.collect(units, plan)["call_costs"]:
        if c.unavailable:
            warnings.append(f"{c.kind.value} is not measured: {c.unavailable}")
    R = make(batches)
    results.save(R, path)
    return R
