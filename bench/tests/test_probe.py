import dataclasses
import itertools
import json
import random
import tempfile
import unittest
from pathlib import Path
from unittest import mock

import numpy as np

from ferrybench import derive, measure, probe, results, stages, stats
from ferrybench.common import Program
from ferrybench.results import BatchState, CallKind, CpuPair, Run, SeriesKey, Sink, WakePairs

from . import sample


# Where a unit runs in a test that fakes its measuring: one CPU.
ONE_CPU = measure.Placement([0])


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
            units[key] = stages.RoundsUnit(key, cmds=cmds, sink=sink, input_bytes=64, rounds=3, rng=random.Random(5),
                                           place=ONE_CPU, goal=0.05, programs=[Program("ferry1", 1, 1)])
        probe.attach(units, self.tick)
        with mock.patch.object(measure, "run_once", self.run_once):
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

        common = dict(callcost="cc", calls=1000, rounds=3, place=ONE_CPU, goal=0.05, rng=random.Random(4),
                      ref_calls=5000, try_ns=1e7)
        units = {}
        for kind in (CallKind.WRITE_PIPE_TWO_CPUS, CallKind.WRITE_PIPE_SPIN, CallKind.WRITE_PIPE_ONE_CPU):
            key = SeriesKey("call", call=kind, size=64)
            units[key] = stages.CallUnit(args=[kind.verb, kind.target, 64], key=key, **common)
        for sink in (Sink.PIPE, Sink.NULL):
            u = stages.SweepUnit(sink=sink, k=64, blocks=100, big="big", rounds=3, rng=random.Random(2), place=ONE_CPU,
                                 goal=0.05, callcost="cc", ref_calls=5000)
            units[u.key] = u
        probe.attach(units, self.tick)
        with mock.patch.object(measure, "call_cost", call_cost), mock.patch.object(measure, "run_once", self.run_once):
            for batch in (1, 2, 3):
                for u in units.values():
                    u.run(batch)
        two, spin, one, sweep_pipe, sweep_null = units.values()
        for u in (two, spin):
            self.assertEqual(len(u.probes), len(u.tries), u.key)
            for i, (p, t) in enumerate(zip(u.probes, u.tries)):
                self.assertEqual(t - p, 1, f"{u.key}, try {i}: probe {p} is not just before try {t}")
        self.assertEqual(one.probes, [], "a reader on the writer's own CPU has no pair to probe")
        d = sweep_pipe.data
        self.assertEqual(len(d.probes), len(d.copy))
        for i, (p, c) in enumerate(zip(d.probes, d.copy)):
            self.assertEqual(c.wall - p, 1, f"sweep pipe round {i}: probe {p} is not just before copy {c.wall}")
        self.assertEqual(sweep_null.data.probes, [])

    def test_the_probes_survive_collect_and_results_json_in_their_places(self):
        plan = dataclasses.replace(stages.plan("quick"), call_sizes=[64], sweep_sizes=[64])
        place = measure.Placement([0, 1], spinread="spin")
        paths = {n: f"input-{n}" for n in [*plan.sizes, plan.pipe_size, 0]} | {"big": "big"}
        units = stages.timed_units(programs=sample.PROGRAMS, bins={p.name: p.name for p in sample.PROGRAMS},
                                   paths=paths, plan=plan, rng=random.Random(1), place=place, callcost="cc",
                                   empty="ferry_empty")
        units.update(probe.wake_units(plan=plan, place=place, callcost="cc", rng=random.Random(2)))
        probe.attach(units, self.tick)
        with mock.patch.object(measure, "call_cost", lambda cc, args, place, ref_calls=0, ref_first=False:
                               (self.tick(), 0.5 if ref_calls else None)), \
                mock.patch.object(measure, "run_once", self.run_once):
            for batch in (1, 2, 3):
                for u in units.values():
                    u.run(batch)
        got = stages.collect(units, plan)
        R = dataclasses.replace(sample.make(), **got, wake_pairs=probe.collect_wake(units))
        with tempfile.TemporaryDirectory() as d:
            results.save(R, Path(d) / "results.json")
            back = results.load(Path(d) / "results.json")
        two = next(c for c in back.call_costs if c.kind == CallKind.WRITE_PIPE_TWO_CPUS)
        self.assertEqual([t - p for t, p in zip(two.tries[0], two.probes[0])], [1.0] * len(two.tries[0]))
        self.assertEqual(next(c for c in back.call_costs if c.kind == CallKind.READ).probes, [])
        for name, runs in back.pipe_spin.runs.items():
            self.assertEqual([r.wall - p for r, p in zip(runs, back.pipe_spin.probes[name])], [1.0] * len(runs))
        w = back.wake_pairs
        self.assertEqual(len(w.probes[0]), len(w.sleeps[0]))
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
                place = measure.Placement([2, 9])
                self.assertEqual(place.choose(pairs, readers), want)
                got = []
                for i in range(4):
                    place.turn(i)
                    got.append(place.cpus)
                self.assertEqual(got, [[2, want[i % len(want)]] for i in range(4)])
        place = measure.Placement([2, 3])
        place.choose([CpuPair(2, 3, 100.0), CpuPair(2, 4, 100.0)], [3, 4])
        self.assertEqual(place.choice, [3, 4], "a tie goes to the lower CPU first")
        self.assertEqual(place.used, [2, 3, 4])

    def test_each_try_runs_on_the_pair_its_probe_timed(self):
        place = measure.Placement([2, 3])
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

        key = SeriesKey("pipe", sink=Sink.PIPE, size=64)
        pipe = stages.RoundsUnit(key, cmds={"ferry1": ["ferry1"], "dd bs=1": ["dd"]}, sink=Sink.PIPE, input_bytes=64,
                                 rounds=4, rng=random.Random(5), place=place, goal=0.05,
                                 programs=[Program("ferry1", 1, 1)])
        ckey = SeriesKey("call", call=CallKind.WRITE_PIPE_TWO_CPUS, size=8)
        call = stages.CallUnit(args=["write", "pipe-two-cpus", 8], key=ckey, callcost="cc", calls=100, rounds=4,
                               place=place, goal=0.05, rng=random.Random(4), ref_calls=50, try_ns=1e7)
        probe.attach({key: pipe, ckey: call}, probe.Prober("pp", place))
        with mock.patch.object(probe, "round_trips", round_trips), mock.patch.object(measure, "run_once", run_once), \
                mock.patch.object(measure, "call_cost", call_cost):
            for u in (pipe, call):
                u.run(1)
        probed = [(cpus, events[i + 1]) for i, (what, cpus) in enumerate(events) if what == "probe"]
        for i, (cpus, after) in enumerate(probed):
            self.assertEqual(after, ("try", cpus), f"probe {i} timed CPUs {cpus}, and then came {after}")
        self.assertEqual([cpus[1] for cpus, _ in probed], [3, 3, 4, 4, 3, 3, 4, 4, 3, 4, 3, 4],
                         "the rounds take the two readers in turn")


class WakePairing(unittest.TestCase):
    def test_the_two_writes_of_a_pair_follow_their_probe_in_the_drawn_order(self):
        clock = itertools.count(1)
        kinds = []

        def call_cost(callcost, args, place, ref_calls=0, ref_first=False):
            kinds.append(f"{args[0]} {args[1]}")
            return (float(next(clock)), None)

        u = probe.WakeUnit(callcost="cc", size=8, calls=1000, rounds=4, place=ONE_CPU, goal=0.05,
                           rng=random.Random(7), try_ns=1e7)
        u.probe = lambda: float(next(clock))
        with mock.patch.object(measure, "call_cost", call_cost):
            for batch in (1, 2, 3):
                u.run(batch)
        self.assertEqual(kinds[0], "write pipe-two-cpus", "the first try sets the calls")
        self.assertEqual(len(u.sleeps), 12)
        self.assertEqual(u.batches, [b for b in (1, 2, 3) for _ in range(4)])
        for i, (p, s, q, first) in enumerate(zip(u.probes, u.sleeps, u.spins, u.sleep_first)):
            self.assertEqual((s - p, q - p), (1, 2) if first else (2, 1),
                             f"pair {i}: probe {p}, sleeping reader {s}, spinning reader {q}, sleeps first {first}")
        self.assertEqual(set(u.sleep_first), {True, False}, "the order within a pair is drawn")

    def test_the_wake_up_is_the_median_of_the_differences_within_each_pair(self):
        # The machine switches between a near and a far state from round
        # to round; the reader that sleeps costs 40 ns more in both.  Only
        # the difference within a pair sees the 40 ns; pairing a write
        # with the next round's sees the states' 700 ns either way.
        rng = np.random.default_rng(3)
        n = 60
        state = np.array([300.0 if i % 2 else 1000.0 for i in range(n)])
        spins = state * rng.uniform(0.99, 1.01, n)
        sleeps = spins + 40 + rng.normal(0, 2, n)
        # Five rounds a batch, so that no batch holds as many of one state
        # as of the other.
        batches = [1 + i // 5 for i in range(n)]
        w = WakePairs(sizes=[1], calls=[1000], sleeps=[list(sleeps)], spins=[list(spins)], batches=[batches],
                      probes=[list(state / 3)], sleep_first=[[True] * n])
        R = dataclasses.replace(sample.make(), wake_pairs=w)
        e = derive.wake_up_pairs(R)[1]
        self.assertTrue(35 < e.low <= e.value <= e.high < 45, f"wake-up {e.value} [{e.low}, {e.high}], not 40 ns")
        self.assertEqual(e.batches, 12)
        self.assertEqual(derive.derive(R).wake_up_pairs[1], e)
        self.assertEqual(derive.wake_up_pairs(sample.make()), {}, "a run from before the pairs has none")


class LoadRecord(unittest.TestCase):
    """The others' load comes from /proc/stat's ticks over the batch, for
    the CPUs outside the run's own only."""

    @staticmethod
    def stat(busy, idle, steal=0):
        # user, nice, system, idle, iowait, irq, softirq, steal
        return [busy, 0, 0, idle, 0, 0, 0, steal]

    def test_a_batch_records_its_pair_its_matrix_and_the_other_cpus_load(self):
        readings = iter([
            {0: self.stat(0, 0), 1: self.stat(0, 0), 2: self.stat(100, 100), 3: self.stat(0, 0)},
            # Over the batch: the run's CPU 0 fully busy (that is the run),
            # CPU 1 with a tenth stolen, CPU 2 three quarters busy, CPU 3
            # idle.
            {0: self.stat(100, 0), 1: self.stat(0, 90, 10), 2: self.stat(175, 125), 3: self.stat(0, 100)},
        ])
        times = iter([10.0, 12.5])
        matrix = [CpuPair(0, 1, 480.0)]
        place = measure.Placement([0, 1])
        w = probe.Watch("pp", place, {0, 1}, cpus=[0, 1, 2, 3], clock=lambda: next(times))
        with mock.patch.object(measure, "cpu_times", lambda cpus: next(readings)), \
                mock.patch.object(measure, "load_average", lambda: [3.0, 2.0, 1.0]), \
                mock.patch.object(probe, "round_trips", lambda pp, cpus: matrix if sorted(cpus) == [0, 1] else []):
            w.batch_start(1)
            w.batch_end(1)
        (s,) = w.states
        self.assertEqual((s.batch, s.at, s.took, s.writer, s.reader, s.pairs), (1, 0.0, 2.5, 0, 1, matrix))
        self.assertEqual(s.others, [2, 3])
        self.assertEqual(s.others_each, [0.75, 0.0])
        self.assertEqual(s.others_busy, 0.375, "75 + 0 busy ticks of 200, the run's own CPUs left out")
        self.assertAlmostEqual(s.steal, 10 / 200)
        self.assertEqual(s.loadavg, [3.0, 2.0, 1.0])

    def test_every_whole_batch_has_a_state_and_a_batch_cut_short_none(self):
        class Unit:
            key = "a series"

            def run(self, batch):
                if batch == 3:
                    raise KeyboardInterrupt

            def precise(self, seed=None):
                return False

        class Watch:
            def __init__(self):
                self.seen, self.states = [], []

            def batch_start(self, b):
                self.seen.append(("start", b))

            def batch_end(self, b):
                self.seen.append(("end", b))
                self.states.append(b)

        watch = Watch()
        plan = dataclasses.replace(stages.plan("quick"), max_batches=5, min_batches=5)
        saved = []
        keep = mock.Mock(batch_done=lambda b: saved.append((b, list(watch.states))), cut_short=lambda *a: False)
        with mock.patch.object(stages, "progress"), self.assertRaises(stages.CutShort):
            stages.run_batches({"a": Unit()}, plan, random.Random(1), keep=keep, watch=watch)
        self.assertEqual(watch.seen, [("start", 1), ("end", 1), ("start", 2), ("end", 2), ("start", 3)])
        self.assertEqual(saved, [(1, [1]), (2, [1, 2])], "each save holds the state of the batch it saves")

    def test_the_others_are_the_cpus_outside_the_allowed_ones(self):
        place = measure.Placement([4, 5])
        self.assertEqual(probe.Watch("pp", place, {4, 5, 6}, cpus=range(8)).others, [0, 1, 2, 3, 7])
        self.assertEqual(probe.Watch("pp", place, {4, 5}, cpus=[4, 5]).others, [])
        self.assertIsNone(probe.Watch("pp", measure.Placement([4]), {4}, cpus=[4]).prober())


class OldResults(unittest.TestCase):
    def test_a_run_from_before_the_probes_loads_and_derives(self):
        data = json.loads(results.dumps(sample.make()))
        for key in ("pairs_start", "states", "wake_pairs"):
            del data[key]
        for rounds in (data["pipe"], data["pipe_spin"], *data["wall"]):
            del rounds["probes"]
        for c in data["call_costs"]:
            del c["probes"]
        for s in data["sweep_runs"]:
            del s["probes"]
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "results.json"
            path.write_text(json.dumps(data))
            R = results.load(path)
        self.assertEqual((R.pairs_start, R.states, R.wake_pairs, R.pipe.probes), ([], [], None, {}))
        F = derive.derive(R)
        self.assertEqual(F.wake_up_pairs, {})
        self.assertTrue(F.targets)

    def test_a_batch_state_round_trips_through_results_json(self):
        s = BatchState(batch=1, at=0.0, took=2.0, writer=0, reader=1, pairs=[CpuPair(0, 1, 110.5)], others=[2],
                       others_busy=0.5, others_each=[0.5], steal=-1.0, loadavg=[1.0, 1.0, 1.0])
        R = dataclasses.replace(sample.make(), states=[s], pairs_start=[CpuPair(0, 1, 500.0)])
        with tempfile.TemporaryDirectory() as d:
            results.save(R, Path(d) / "results.json")
            self.assertEqual(results.load(Path(d) / "results.json"), R)


class LoadOfAShortSeries(unittest.TestCase):
    def test_a_series_short_of_its_goal_gets_the_others_load_over_its_own_batches(self):
        states = [BatchState(batch=b, at=0.0, took=1.0, writer=2, reader=3, pairs=[], others=[0, 1],
                             others_busy=0.9 if b <= 4 else 0.1, others_each=[], steal=-1.0, loadavg=[])
                  for b in range(1, sample.BATCHES + 1)]
        R = sample.make()
        # ferry1's pipe runs: slow in half the rounds, so out of its goal.
        slow = [Run(r.wall * (3 if i % 2 else 1), r.user, r.system) for i, r in enumerate(R.pipe.runs["ferry1"])]
        pipe = dataclasses.replace(R.pipe, runs={**R.pipe.runs, "ferry1": slow})
        R = dataclasses.replace(R, states=states, pipe=pipe)
        self.assertEqual(derive.load_over(R, [1, 1, 2, 3]), derive.Load(0.9, 0.9, 3))
        self.assertEqual(derive.load_over(R, list(range(1, 11))), derive.Load(0.1, 0.9, 10))
        self.assertIsNone(derive.load_over(sample.make(), [1, 2]), "a run from before the states has no load")
        F = derive.derive(R)
        self.assertIn("pipe ferry1", [s.name for s in F.short])
        self.assertEqual(sorted(F.load_short), sorted(s.name for s in F.short))
        self.assertEqual(F.load_short["pipe ferry1"], derive.Load(0.1, 0.9, 10))

    def test_the_pair_and_its_distance_over_the_batches(self):
        ns = {1: [110.0, 480.0, 470.0], 2: [500.0, 100.0, 460.0]}
        states = [BatchState(batch=b, at=0.0, took=1.0, writer=2, reader=3,
                             pairs=[CpuPair(2, 3, ns[1][b - 1]), CpuPair(2, 4, ns[2][b - 1])], others=[],
                             others_busy=-1.0, others_each=[], steal=-1.0, loadavg=[]) for b in (1, 2, 3)]
        F = derive.derive(dataclasses.replace(sample.make(), states=states))
        self.assertEqual(F.pair, (2, 3))
        self.assertEqual([(k, e.value, e.low, e.high) for k, e in F.pair_matrix.items()],
                         [((2, 3), 470.0, 110.0, 480.0), ((2, 4), 460.0, 100.0, 500.0)])
        self.assertEqual(F.load_short, {}, "no other CPUs, no load")
        self.assertEqual(derive.derive(sample.make()).pair_matrix, {})


class StoppingOnStates(unittest.TestCase):
    def test_a_pipe_unit_stops_on_each_state_that_its_probe_shows(self):
        # Each state is tight, but batches hold 2 to 4 far tries of 6: the
        # mixture's median moves between them, and only each state's
        # figure meets the goal.
        u = stages.CallUnit(callcost="cc", args=["write", "pipe", 1], calls=1000, rounds=6, place=ONE_CPU,
                            goal=0.05, key=SeriesKey("call", call=CallKind.WRITE_PIPE_TWO_CPUS, size=1),
                            rng=random.Random(4), ref_calls=0, try_ns=1e7)
        for b in range(1, 13):
            nfar = 2 + b % 3
            for i in range(6):
                far = i < nfar
                u.probes.append(500.0 + i if far else 100.0 + i)
                u.tries.append((1000.0 if far else 300.0) * (1 + 0.002 * i))
                u.refs.append(0.0)
                u.batches.append(b)
        self.assertIsNotNone(stats.states(u.probes, u.batches), "the probe shows two states")
        self.assertFalse(stages.standing(u.tries, u.batches, u.goal).met, "the mixture alone meets the goal")
        self.assertTrue(u.precise(), "the unit does not judge each state")
