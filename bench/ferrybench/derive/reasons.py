"""The typed reasons of every verdict and warning, each with its
numbers: derive decides them, the renderers word them (text.reason)."""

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
    """A count against floor + allowance: what is "start-up" (the empty
    program's count) or "per call" (the bare loop's)."""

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
    """The interval's upper end is at or below the limit (and the slower
    mode's too, where there are two)."""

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
    """The allowed CPUs were busy (more than BUSY_SHARE non-idle) when the
    run started ("before") or when it ended ("after")."""

    when: str
    share: float


@dataclass(frozen=True)
class OneCpu:
    """A call kind not measured: this machine lets the benchmark use one
    CPU only, and the kind needs two."""

    kind: str = ""


@dataclass(frozen=True)
class EverySize:
    """A program's row for every size: the sizes at the verdict that
    decided it (none where every size holds), and the worst size."""

    verdict: str
    sizes: tuple
    of: int
    worst: int


@dataclass(frozen=True)
class LimitsBasis:
    """The instruction limits' floors were counted in this run."""

    startup_allowance: int
    call_allowance: int
