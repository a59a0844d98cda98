import dataclasses
import itertools
import random
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from ferrybench import derive, results
from ferrybench.measure import instruments
from ferrybench.measure import sinks
from ferrybench.measure import probe
from ferrybench import plans
from ferrybench.measure import series
from ferrybench.common import BenchError
from ferrybench.results import BatchState, CallKind, CpuPair, Run, SeriesKey, Sink

from . import sample


# Where a unit runs in a test that fakes its measuring: one CPU.
ONE_CPU = instruments.Placement([0])


class ProbePairing(unittest.TestCase):
    """Each probe is taken just before its try: a fake clock numbers every
    run, try and probe, so a probe is its try's number less one."""

    def setUp(self):
        self.clock = itertools.count(1)

    def tick(self, *_, **__):
        return float(next(self.clock))

    def run_once(self, argv, sink, place):
        return Run(self.tick(), 0.0, 0.0)

    def test_each_pipe_run_has_the_probe_taken_just_before_it(self):
        cmds = {"ferry1": ["ferry1", "f"], "dd bs=1": ["dd"], "cat": ["cat"]}
        units = {}
        for sink in (Sink.PIPE, Sink.NULL):
            key = SeriesKey("pipe" if sink == Sink.PIPE else "wall", sink=sink, size=64)
            units[key] = series.RoundsUnit(key, cmds=cmds, rounds=3, rng=random.Random(5), place=ONE_CPU)
        probe.attach(units, self.tick)
        with mock.patch.object(sinks, "run_once", self.run_once):
            for u in units.values():
                u.run(1)
                u.run(2)
        pipe, null = [u.data for u in units.values()]
        self.assertEqual(null.probes, {}, "a run to /dev/null has no reader on another CPU to probe")
        self.assertEqual(sorted(pipe.probes), sorted(cmds))
        for name in cmds:
            self.assertEqual(len(pipe.probes[name]), len(pipe.runs[name]), name)
            for i, (p, r) in enumerate(zip(pipe.probes[name], pipe.runs[name])):
                self.assertEqual(r.wall - p, 1, f"{name}, round {i}: probe {p} is not just before run {r.wall}")

    def test_each_paired_call_try_and_each_pipe_sweep_copy_has_its_probe(self):
        def call_cost(callcost, args, place, ref_calls=0, ref_first=False):
            return (self.tick(), 0.5 if ref_calls else None)

        common = dict(callcost="cc", calls=1000, rounds=3, place=ONE_CPU, rng=random.Random(4),
                      ref_calls=5000, try_ns=1e7)
        units = {}
        for kind in (CallKind.WRITE_PIPE, CallKind.WRITE_NULL):
            key = SeriesKey("call", call=kind, size=64)
            units[key] = series.CallUnit(args=[*kind.split(), 64], key=key, **common)
        for sink in (Sink.PIPE, Sink.NULL):
            u = series.SweepUnit(sink=sink, k=64, blocks=100, big="big", rounds=3, rng=random.Random(2), place=ONE_CPU,
                                 callcost="cc", ref_calls=5000, memcopy="mc")
            units[u.key] = u
        probe.attach(units, self.tick)
        with mock.patch.object(instruments, "call_cost", call_cost), \
                mock.patch.object(instruments, "memory_copy", lambda mc, size, blocks: 1.0), \
                mock.patch.object(sinks, "run_once", self.run_once):
            for batch in (1, 2, 3):
                for u in units.values():
                    u.run(batch)
        two, one, sweep_pipe, sweep_null = units.values()
        self.assertEqual(len(two.probes), len(two.tries), two.key)
        for i, (p, t) in enumerate(zip(two.probes, two.tries)):
            self.assertEqual(t - p, 1, f"{two.key}, try {i}: probe {p} is not just before try {t}")
        self.assertEqual(one.probes, [], "a reader on the writer's own CPU has no pair to probe")
        d = sweep_pipe.data
        self.assertEqual(len(d.probes), len(d.copy))
        for i, (p, c) in enumerate(zip(d.probes, d.copy)):
            self.assertEqual(c.wall - p, 1, f"sweep pipe round {i}: probe {p} is not just before copy {c.wall}")
        self.assertEqual(sweep_null.data.probes, [])

    def test_the_probes_survive_collect_and_results_json_in_their_places(self):
        plan = dataclasses.replace(plans.plan("quick"), call_sizes=[64], sweep_sizes=[64])
        place = instruments.Placement([0, 1])
        paths = {n: f"input-{n}" for n in [*plan.sizes, plan.pipe_size, 0]} | {"big": "big"}
        units = series.timed_units(programs=sample.PROGRAMS, bins={p.name: p.name for p in sample.PROGRAMS},
                                   paths=paths, plan=plan, rng=random.Random(1), place=place, callcost="cc",
                                   empty="ferry_empty", memcopy="mc")
        probe.attach(units, self.tick)
        with mock.patch.object(instruments, "call_cost", lambda cc, args, place, ref_calls=0, ref_first=False:
                               (self.tick(), 0.5 if ref_calls else None)), \
                mock.patch.object(instruments, "memory_copy", lambda mc, size, blocks: 1.0), \
                mock.patch.object(sinks, "run_once", self.run_once):
            for batch in (1, 2, 3):
                for u in units.values():
                    u.run(batch)
        got = series.collect(units, plan)
        R = dataclasses.replace(sample.make(), **got)
        with tempfile.TemporaryDirectory() as d:
            results.save(R, Path(d) / "results.json")
            back = results.load(Path(d) / "results.json")
        two = next(c for c in back.call_costs if c.kind == CallKind.WRITE_PIPE)
        self.assertEqual([t - p for t, p in zip(two.tries[0], two.probes[0])], [1.0] * len(two.tries[0]))
        self.assertEqual(next(c for c in back.call_costs if c.kind == CallKind.READ).probes, [])
        for name, runs in sample.pipe(back).runs.items():
            self.assertEqual([r.wall - p for r, p in zip(runs, sample.pipe(back).probes[name])], [1.0] * len(runs))
        self.assertEqual(back.wall[0].probes, {})


class Readers(unittest.TestCase):
    """Before each batch the reader becomes two CPUs, the nearest to the
    writer and the farthest, and a batch's rounds take them in turn; the
    probe of each try times the pair that the try runs on."""

    def test_the_nearest_and_the_farthest_reader_by_the_matrix(self):
        pairs = [CpuPair(2, 3, 480.0), CpuPair(2, 4, 110.0), CpuPair(2, 5, 300.0), CpuPair(3, 4, 90.0),
                 CpuPair(1, 2, 50.0)]
        cases = [
            ([3, 4, 5], [4, 3]),
            ([3, 5], [5, 3]),
            # CPU 6 was not timed; CPU 1 (say, the writer's sibling) is not
            # among the readers given, however near.
            ([3, 4, 5, 6], [4, 3]),
            # One reader timed, or none: the home reader alone.
            ([5], [9]),
            ([], [9]),
        ]
        for readers, want in cases:
            with self.subTest(readers=readers):
                place = instruments.Placement([2, 9])
                self.assertEqual(place.choose(pairs, readers), want)
                got = []
                for i in range(4):
                    place.turn(i)
                    got.append(place.cpus)
                self.assertEqual(got, [[2, want[i % len(want)]] for i in range(4)])
        place = instruments.Placement([2, 3])
        place.choose([CpuPair(2, 3, 100.0), CpuPair(2, 4, 100.0)], [3, 4])
        self.assertEqual(place.choice, [3, 4], "a tie goes to the lower CPU first")
        self.assertEqual(place.used, [2, 3, 4])

    def test_each_try_runs_on_the_pair_its_probe_timed(self):
        place = instruments.Placement([2, 3])
        place.choose([CpuPair(2, 3, 100.0), CpuPair(2, 4, 500.0)], [3, 4])
        events = []

        def round_trips(pingpong, cpus):
            events.append(("probe", tuple(cpus)))
            return [CpuPair(*cpus, 1.0)]

        def run_once(argv, sink, place):
            events.append(("try", (place.writer, place.reader)))
            return Run(1.0, 0.0, 0.0)

        def call_cost(callcost, args, place, ref_calls=0, ref_first=False):
            events.append(("try", tuple(place.cpus)))
            return (1.0, 0.5 if ref_calls else None)

        key = SeriesKey("sink", sink=Sink.PIPE, size=64)
        pipe = series.RoundsUnit(key, cmds={"ferry1": ["ferry1"], "dd bs=1": ["dd"]}, rounds=4, rng=random.Random(5),
                                 place=place)
        ckey = SeriesKey("call", call=CallKind.WRITE_PIPE, size=8)
        call = series.CallUnit(args=["write", "pipe", 8], key=ckey, callcost="cc", calls=100, rounds=4,
                               place=place, rng=random.Random(4), ref_calls=50, try_ns=1e7)
        probe.attach({key: pipe, ckey: call}, probe.Watch("pp", place, {2, 3, 4}).probe)
        with mock.patch.object(probe, "round_trips", round_trips), \
                mock.patch.object(sinks, "run_once", run_once), \
                mock.patch.object(instruments, "call_cost", call_cost):
            for u in (pipe, call):
                u.run(1)
        probed = [(cpus, events[i + 1]) for i, (what, cpus) in enumerate(events) if what == "probe"]
        for i, (cpus, after) in enumerate(probed):
            self.assertEqual(after, ("try", cpus), f"probe {i} timed CPUs {cpus}, and then came {after}")
        self.assertEqual([cpus[1] for cpus, _ in probed], [3, 3, 4, 4, 3, 3, 4, 4, 3, 4, 3, 4],
                         "the rounds take the two readers in turn")


class Helpers(unittest.TestCase):
    """bench/'s helpers (callcost, memcopy, pingpong) all end one way."""

    def test_a_helper_prints_is_unavailable_fails_or_is_interrupted(self):
        for script, want in (("echo 1 2", "1 2\n"), ("exit 3", None)):
            with self.subTest(script=script):
                self.assertEqual(instruments.helper(["sh", "-c", script]), want)
        with self.assertRaisesRegex(BenchError, "failed: no such CPU$"):
            instruments.helper(["sh", "-c", "echo no such CPU >&2; exit 1"])
        with self.assertRaises(KeyboardInterrupt):
            instruments.helper(["sh", "-c", "kill -INT $$"])

    @mock.patch.object(instruments.os, "sched_setaffinity")
    def test_each_helper_reads_its_own_numbers(self, _):
        place = instruments.Placement([0])
        with mock.patch.object(instruments, "helper", lambda argv, env=None: None):
            self.assertIsNone(instruments.call_cost("cc", ["getppid", 10], place))
            self.assertEqual(probe.round_trips("pp", [0, 1]), [])
        with mock.patch.object(instruments, "helper", lambda argv, env=None: "0 1 480.5\n"):
            self.assertEqual(probe.round_trips("pp", [1, 0]), [CpuPair(0, 1, 480.5)])
        with mock.patch.object(instruments, "helper", lambda argv, env=None: "12.5\n"):
            self.assertEqual(instruments.memory_copy("mc", 64, 4), 12.5)
            self.assertEqual(instruments.call_cost("cc", ["getppid", 10], place), (12.5, None))
            with self.assertRaisesRegex(BenchError, "not 2 numbers"):
                instruments.call_cost("cc", ["getppid", 10], place, ref_calls=100)

    def test_a_helper_that_prints_other_than_its_numbers_is_one_line(self):
        place = instruments.Placement([0])
        for name, call, out, want in (
                ("memcopy, a word", lambda: instruments.memory_copy("mc", 64, 4), "fast\n", "'fast', not 1 number$"),
                ("memcopy, nothing", lambda: instruments.memory_copy("mc", 64, 4), "", "'', not 1 number$"),
                ("callcost, one of two", lambda: instruments.call_cost("cc", ["getppid", 10], place, ref_calls=9),
                 "5\n", "not 2 numbers$"),
                ("ownmem, a float", lambda: instruments.own_memory("om", ["x"]), "700 48.5 652\n", "not 3 numbers$"),
                ("ownmem, two", lambda: instruments.own_memory("om", ["x"]), "700 48\n", "^om x printed")):
            with self.subTest(name), mock.patch.object(instruments.os, "sched_setaffinity"), \
                    mock.patch.object(instruments, "helper", lambda argv, env=None, out=out: out):
                with self.assertRaisesRegex(BenchError, want):
                    call()
        with mock.patch.object(instruments, "helper", lambda argv, env=None: "700 48 652\n"):
            self.assertEqual(instruments.own_memory("om", ["x"]), [700, 48, 652])

    def test_the_unavailable_status_is_the_one_bench_util_h_defines(self):
        # ferry_callcost exits with it where a pipe read on another CPU cannot be made.
        text = (instruments.ROOT / "bench" / "util.h").read_text()
        self.assertIn(f"constexpr int status_unavailable = {instruments.status('status_unavailable')};", text)
        for helper in ("callcost.cpp", "memcopy.cpp", "ownmem.cpp", "pingpong.cpp"):
            source = (instruments.ROOT / "bench" / helper).read_text()
            with self.subTest(helper):
                self.assertIn('#include "util.h"', source)
                self.assertNotRegex(source, r"constexpr int status_\w+ =|return [23];")


class BatchRecord(unittest.TestCase):
    def test_a_batch_records_its_pair_and_its_matrix(self):
        matrix = [CpuPair(0, 1, 480.0)]
        w = probe.Watch("pp", instruments.Placement([0, 1]), {0, 1})
        with mock.patch.object(probe, "round_trips", lambda pp, cpus: matrix if sorted(cpus) == [0, 1] else []):
            w.batch_start(1)
            w.batch_end(1)
        (s,) = w.states
        self.assertEqual((s.batch, s.writer, s.reader, s.pairs), (1, 0, 1, matrix))

    def test_every_whole_batch_has_a_state_and_a_batch_cut_short_none(self):
        class Unit:
            key = "a series"

            def run(self, batch):
                if batch == 3:
                    raise KeyboardInterrupt

        class Watch:
            def __init__(self):
                self.seen, self.states = [], []

            def batch_start(self, b):
                self.seen.append(("start", b))

            def batch_end(self, b):
                self.seen.append(("end", b))
                self.states.append(b)

        watch = Watch()
        plan = dataclasses.replace(plans.plan("quick"), batches=5)
        saved = []
        keep = mock.Mock(batch_done=lambda b: saved.append((b, list(watch.states))), cut_short=lambda *a: False)
        with mock.patch.object(series, "progress"), self.assertRaises(series.CutShort):
            series.run_batches({"a": Unit()}, plan, random.Random(1), keep=keep, watch=watch)
        self.assertEqual(watch.seen, [("start", 1), ("end", 1), ("start", 2), ("end", 2), ("start", 3)])
        self.assertEqual(saved, [(1, [1]), (2, [1, 2])], "each save holds the state of the batch it saves")

    def test_one_cpu_has_no_prober(self):
        self.assertIsNone(probe.Watch("pp", instruments.Placement([4]), {4}).prober())


class Record(unittest.TestCase):
    def test_a_batch_state_round_trips_through_results_json(self):
        s = BatchState(batch=1, writer=0, reader=1, pairs=[CpuPair(0, 1, 110.5)], readers=[1, 2])
        R = dataclasses.replace(sample.make(), states=[s], pairs_start=[CpuPair(0, 1, 500.0)])
        with tempfile.TemporaryDirectory() as d:
            results.save(R, Path(d) / "results.json")
            self.assertEqual(results.load(Path(d) / "results.json"), R)


class PairMatrix(unittest.TestCase):
    def test_the_pair_and_its_distance_over_the_batches(self):
        ns = {1: [110.0, 480.0, 470.0], 2: [500.0, 100.0, 460.0]}
        states = [BatchState(batch=b, writer=2, reader=3, readers=[3],
                             pairs=[CpuPair(2, 3, ns[1][b - 1]), CpuPair(2, 4, ns[2][b - 1])]) for b in (1, 2, 3)]
        F = derive.derive(dataclasses.replace(sample.make(), states=states))
        self.assertEqual(F.pairs.pair, (2, 3))
        self.assertEqual([(k, e.value, e.low, e.high) for k, e in F.pairs.matrix.items()],
                         [((2, 3), 470.0, 110.0, 480.0), ((2, 4), 460.0, 100.0, 500.0)])
        self.assertEqual(derive.derive(sample.make()).pairs.matrix, {})
