"""The measuring step of bench/run: the build, the inputs, the counts and the timed batches."""

import datetime
import os
import random
import time

from .. import plans, results
from ..common import ROOT, fs_type, load_programs, progress
from . import cpus as cpu_choice, instruments, probe, series, sinks
from . import machine as record


def measure_all(*, scale, work, path, seed, cpus=None):
    """The Results of a run at scale in work, saved to path; seed (None: a
    fresh one) draws the orders; cpus (None: every allowed one) are those
    it chooses among."""
    plan = plans.plan(scale)
    t0 = time.monotonic()
    started = datetime.datetime.now(datetime.timezone.utc)
    load_before = instruments.load_average()
    instruments.check_tools()
    programs = load_programs()
    allowed = os.sched_getaffinity(0)
    pool = set(cpus) if cpus else allowed
    busy_before, each = cpu_choice.shares(pool)
    chosen = cpu_choice.choose(each, given=bool(cpus))
    progress.status(chosen.said())
    progress.step("build", 1, 1, "release tree under " + str(instruments.BUILD.relative_to(ROOT)))
    bins, helpers = instruments.build(programs)
    bases = instruments.build_baselines(programs)
    writer, others = chosen.writer, chosen.readers
    place = instruments.Placement(chosen.cpus[:2])
    watch = probe.Watch(helpers["ferry_pingpong"], place, chosen.cpus)
    pairs_start = watch.matrix()
    machine = record.machine(programs=programs, load_before=load_before, cpus_allowed=allowed,
                             cpus_used=[writer, *others], busy_before=busy_before,
                             out=os.path.dirname(os.path.abspath(path)))
    if seed is None:
        seed = random.SystemRandom().randrange(1 << 31)
    rng = random.Random(seed)
    progress.step("inputs", 1, 1, "random files in the page cache")
    sinks.FILE_FOLDER[0] = os.path.dirname(os.path.abspath(path))
    paths = series.make_inputs(work=work, sizes=[*plan.sizes, plan.pipe_size, plan.instr_size, plan.memory_size],
                               big_bytes=plan.big_bytes)
    common = dict(programs=programs, bins=bins, paths=paths, plan=plan)
    traced, cat_calls, reader_calls = series.count_calls(**common)
    plan = common["plan"] = series.with_cat_sizes(plan, cat_calls)
    instructions, baseline_counts = series.count_instructions(**common, bases=bases)
    memory = series.measure_memory(**common, ownmem=helpers["ferry_ownmem"])
    units = series.timed_units(**common, rng=rng, place=place, callcost=helpers["ferry_callcost"],
                               empty=bases.empty, memcopy=helpers["ferry_memcopy"])
    probe.attach(units, watch.prober())
    before = instruments.cpu_times([writer, *others])

    def make(batches):
        machine.cpus_used = list(place.used)
        machine.steal = instruments.cpu_shares(before, instruments.cpu_times(set(before)))[1]
        machine.load_after = instruments.load_average()
        return results.Results(
            started=started.isoformat(timespec="seconds"), took=time.monotonic() - t0,
            seed=seed, programs=programs, plan=plan, batches=batches, machine=machine, traced_size=plan.sizes[0],
            traced=traced, cat_calls=cat_calls, reader_calls=reader_calls, instr_size=plan.instr_size,
            instructions=instructions,
            memory_size=plan.memory_size, memory=memory, baseline_counts=baseline_counts,
            pairs_start=pairs_start, states=list(watch.states), file_system=fs_type(sinks.FILE_FOLDER[0]),
            **series.collect(units, plan))

    place.pin()
    try:
        batches = series.run_batches(units, plan, rng, keep=series.Keeper(path, make), watch=watch)
    finally:
        os.sched_setaffinity(0, allowed)
    machine.busy_after = instruments.busy_share(pool)
    R = make(batches)
    results.save(R, path)
    return R
