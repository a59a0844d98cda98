"""The limits of the exact counts, against the baselines counted in the same run."""

from dataclasses import dataclass

from .. import stats
from ..results import EMPTY_PROGRAM
from .reasons import InstructionLimit, LimitsBasis, NoBaselines


# The allowances, from callgrind on Debian 12 (g++ 12, glibc 2.36) and on Debian 13 (g++ 14, glibc 2.41), 64 KiB input.
#
# Start-up: on the empty file a program makes an open and one read that returns 0 beyond the empty program (which
# links the same code): 93 to 101 instructions more on Debian 12 (empty program 18,165) and 277 to 397 on Debian 13
# (146,766).  1,000 is two and a half times the larger; one malloc costs 176 on Debian 12, so a start-up that
# allocates fails (a thousand small blocks: 176,000 more on Debian 12, 191,000 on Debian 13).
STARTUP_ALLOWANCE = 1000

# Per call: the checks of common/ferry.h add a compare and a branch to each call beyond the bare one.  The programs
# spend 1.5 (ferry1) to 2.0 (ferry3, ferry4) instructions per call more than their bare loops on both, where the bare
# loops take 12 to 16 on Debian 12 and 33 to 37 on Debian 13.  4 is the two instructions and as many again for a
# compiler that places a move differently; any real work per call (a call, a loop, stdio) exceeds it.
CALL_ALLOWANCE = 4

EMPTY = EMPTY_PROGRAM  # the empty program's name among the counts


def bare_name(program_name):
    return f"bare {program_name}"


@dataclass(frozen=True)
class Limit:
    name: str
    figure: float
    limit: float
    verdict: str  # holds or fails
    floor: float
    allowance: float
    what: str  # "start-up" (floor: the empty program's) or "per call" (floor: the bare loop's)

    @property
    def why(self):
        return InstructionLimit(self.what, self.floor, self.allowance, self.figure, self.limit,
                                self.verdict == stats.HOLDS)


def calls_beyond_empty(p, n):
    """Reads and writes of p on n bytes beyond the empty file's one read that returns 0."""
    return -(-n // p.read_size) + -(-n // p.write_size)


def per_call(counts, p, name=None):
    """Instructions per call of command name (p's own by default) beyond the empty file's."""
    empty, full = counts["instructions"][name or p.name]
    return (full - empty) / calls_beyond_empty(p, counts["input_bytes"])


def limit_verdict(figure, limit):
    return stats.HOLDS if figure <= limit else stats.FAILS


def _limit(name, figure, floor, allowance, what):
    limit = floor + allowance
    return Limit(name, float(figure), float(limit), limit_verdict(figure, limit), float(floor), float(allowance),
                 what)


def instruction_limits(programs, counts, startup_allowance=STARTUP_ALLOWANCE, call_allowance=CALL_ALLOWANCE):
    """Per program: its start-up against the empty program's, its instructions per call against its bare loop's."""
    empty = counts["instructions"][EMPTY][0]
    rows = []
    for p in programs:
        rows.append(_limit(f"{p.name} start-up instructions", counts["instructions"][p.name][0], empty,
                           startup_allowance, "start-up"))
        bare = per_call(counts, p, bare_name(p.name))
        rows.append(_limit(f"{p.name} instructions per call", per_call(counts, p), bare, call_allowance,
                           "per call"))
    return rows


def exact_limits(R):
    """name -> Limit from this run's baselines; without them none: no number tuned to one C library stands in."""
    if not R.baseline_counts:
        return {}, NoBaselines()
    rows = instruction_limits(R.programs, R.baseline_counts)
    return {r.name: r for r in rows}, LimitsBasis(STARTUP_ALLOWANCE, CALL_ALLOWANCE)


def exact_failures(targets):
    """The exact-count targets that fail: what --strict exits 1 on; a timed one never counts."""
    return [t.name for t in targets if t.exact and t.verdict == stats.FAILS]
