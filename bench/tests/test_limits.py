import unittest
from dataclasses import dataclass

from ferrybench import derive
from ferrybench.common import Program as Row
from ferrybench.derive import CALL_ALLOWANCE, EMPTY, STARTUP_ALLOWANCE

from . import sample


# Made-up rows, one of each shape: byte reads and writes, byte reads
# gathered into block writes, block reads split into byte writes.  A
# 4096-byte input: "bytes" makes 4096 reads and 4096 writes beyond the empty
# file's one read, "gathers" 4096 reads and 4 writes, "splits" 1 read and
# 4096 writes.
N = 4096
ROWS = [Row("bytes", 1, 1), Row("gathers", 1, 1024), Row("splits", 4096, 1)]
CALLS = {"bytes": 8192, "gathers": 4100, "splits": 4097}
EMPTY_START = 145150
BARE_PER_CALL = 14


def made_up(startup_extra=90, call_extra=2.0):
    """Counts where each program starts startup_extra instructions after
    the empty program and spends call_extra per call beyond its bare loop."""
    counts = {EMPTY: [EMPTY_START, EMPTY_START]}
    for p in ROWS:
        bare_start = EMPTY_START + 30
        counts[derive.bare_name(p.name)] = [bare_start, bare_start + BARE_PER_CALL * CALLS[p.name]]
        start = EMPTY_START + startup_extra
        counts[p.name] = [start, start + round((BARE_PER_CALL + call_extra) * CALLS[p.name])]
    return {"input_bytes": N, "instructions": counts}


def verdicts(rows):
    return {r.name: r.verdict for r in rows}


class Limits(unittest.TestCase):
    def test_programs_within_the_allowances_hold(self):
        rows = derive.instruction_limits(ROWS, made_up())
        self.assertEqual(len(rows), 6, [r.name for r in rows])
        self.assertEqual(set(verdicts(rows).values()), {"holds"}, verdicts(rows))
        start = {r.name: r for r in rows}["bytes start-up instructions"]
        self.assertEqual((start.figure, start.why.floor, start.limit), (EMPTY_START + 90, EMPTY_START,
                                                                        EMPTY_START + STARTUP_ALLOWANCE))
        call = {r.name: r for r in rows}["gathers instructions per call"]
        self.assertAlmostEqual(call.why.floor, BARE_PER_CALL)
        self.assertAlmostEqual(call.figure, BARE_PER_CALL + 2.0, places=2)
        self.assertAlmostEqual(call.limit, BARE_PER_CALL + CALL_ALLOWANCE)

    def test_a_program_past_an_allowance_fails_that_limit_only(self):
        cases = [
            ("start-up", dict(startup_extra=STARTUP_ALLOWANCE + 1), "start-up instructions"),
            ("per call", dict(call_extra=CALL_ALLOWANCE + 0.5), "instructions per call"),
            ("per call, a few hundred", dict(call_extra=300), "instructions per call"),
        ]
        for what, extra, failing in cases:
            with self.subTest(what):
                got = verdicts(derive.instruction_limits(ROWS, made_up(**extra)))
                want = {name: "fails" if name.endswith(failing) else "holds" for name in got}
                wrong = {name: f"{got[name]}, not {want[name]}" for name in got if got[name] != want[name]}
                self.assertEqual(wrong, {})

    def test_the_limit_itself_holds(self):
        at = made_up(startup_extra=STARTUP_ALLOWANCE, call_extra=CALL_ALLOWANCE)
        got = verdicts(derive.instruction_limits(ROWS, at))
        self.assertEqual(set(got.values()), {"holds"}, got)

    def test_the_floor_moves_with_the_c_library(self):
        # A C library whose start-up costs eight times as much moves the
        # limit with it: the same program holds there too.
        slow = made_up()
        slow["instructions"] = {k: [v[0] + 7 * EMPTY_START, v[1] + 7 * EMPTY_START]
                                for k, v in slow["instructions"].items()}
        self.assertEqual(set(verdicts(derive.instruction_limits(ROWS, slow)).values()), {"holds"})

    def test_calls_follow_from_the_sizes(self):
        self.assertEqual({p.name: sum(p.beyond_empty(N)) for p in ROWS}, CALLS)
        self.assertEqual(Row("x", 4096, 1024).beyond_empty(5000), (2, 5))


@dataclass(frozen=True)
class Target:
    name: str
    exact: bool
    verdict: str


class ExactFailures(unittest.TestCase):
    def test_only_failing_exact_targets_are_named(self):
        targets = [
            Target("a instructions per call", True, "fails"),
            Target("a start-up instructions", True, "holds"),
            Target("a wall time", False, "fails"),
            Target("a reads", True, "fails"),
        ]
        self.assertEqual(derive.exact_failures(targets), ["a instructions per call", "a reads"])
        self.assertEqual(derive.exact_failures(targets[1:3]), [])

    def test_rows_of_limits_count(self):
        R = sample.make()
        for p in R.programs:
            R.baseline_counts["instructions"][p.name][1] += (CALL_ALLOWANCE + 1) * sum(p.beyond_empty(16384))
        self.assertEqual(derive.exact_failures(derive.derive(R).verdicts.targets),
                         [f"{p.name} instructions per call" for p in R.programs])


if __name__ == "__main__":
    unittest.main()
