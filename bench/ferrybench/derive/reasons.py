"""The typed reasons of every verdict and warning, with their numbers: derive decides, text.reason words."""

from dataclasses import dataclass


@dataclass(frozen=True)
class AtOrBelow:
    """An exact count against its limit."""

    figure: float
    limit: float
    holds: bool


@dataclass(frozen=True)
class CallsDiffer:
    """The traced reads and writes are not the ones the sizes give."""

    got: tuple
    want: tuple


@dataclass(frozen=True)
class NoBaselines:
    """No baselines were counted in the run, so a count has no limit."""


@dataclass(frozen=True)
class InstructionLimit:
    """A count against floor + allowance: the empty program's ("start-up") or the bare loop's ("per call")."""

    what: str
    floor: float
    allowance: float
    figure: float
    limit: float
    holds: bool


@dataclass(frozen=True)
class MemoryRange:
    """Memory pages: the min-max of tries against the limit."""

    tries: int
    limit: float


@dataclass(frozen=True)
class Unsteady:
    """The spread within batches (a robust CV) is above its limit."""

    cv: float
    limit: float


@dataclass(frozen=True)
class FewBatches:
    """Fewer batches than the interval needs to cover CONFIDENCE."""

    batches: int
    needed: int


@dataclass(frozen=True)
class WithinLimit:
    """The interval's upper end is within the limit, and the slower mode's too where there are two."""

    limit: float
    slower_mode: bool


@dataclass(frozen=True)
class SlowModeAbove:
    """The interval is within the limit; the slower recurring mode's is not."""

    limit: float


@dataclass(frozen=True)
class AboveLimit:
    """Rejected "at or below limit" after Holm's step over sizes."""

    limit: float
    sizes: int


@dataclass(frozen=True)
class Straddles:
    """The interval reaches both sides of the limit."""

    limit: float


@dataclass(frozen=True)
class BusyCpus:
    """The allowed CPUs were busy (above BUSY_SHARE) "before" or "after" the run."""

    when: str
    share: float


@dataclass(frozen=True)
class OneCpu:
    """A call kind that needs two CPUs, on a machine that allows one."""

    kind: str = ""


@dataclass(frozen=True)
class EverySize:
    """A program's row for every size: the sizes at its verdict, of how many, and the worst."""

    verdict: str
    sizes: tuple
    of: int
    worst: int


@dataclass(frozen=True)
class LimitsBasis:
    """The instruction limits' floors were counted in this run."""

    startup_allowance: int
    call_allowance: int
