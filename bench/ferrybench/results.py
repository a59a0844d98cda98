"""What one run measured, and nothing derived: every raw sample, the
machine record and the plan, as typed records; saved to results.json and
loaded again (bench/run --from, --compare) by one pair of functions that
cover every field.  derive.py computes every figure from these."""

import dataclasses
import json
import typing
from dataclasses import dataclass, field
from pathlib import Path

from .common import Program

FORMAT = 3


@dataclass
class Run:
    """One timed run of one command: seconds of wall time from the spawn
    to the last wait, and the kernel's user and system times of the
    command (from wait4's rusage; the kernel splits them by sampling)."""

    wall: float
    user: float
    system: float


@dataclass
class Rounds:
    """Commands timed in rounds: in each round every command runs once, in
    a fresh random order (orders), after one warm-up run of each.  runs
    holds each command's run of every round, round by round; batches the
    batch of each round (a batch is a few rounds in a row, and batches
    are spread over the run)."""

    sink: str  # "null": output to /dev/null; "pipe": into cat, then /dev/null
    input_bytes: int
    commands: dict[str, list[str]]
    runs: dict[str, list[Run]]
    orders: list[list[str]]
    batches: list[int]


@dataclass
class CallTries:
    """ns per call of one kind of call at each size, every try kept."""

    kind: str  # "read", "write null", "write pipe-one-cpu", "write pipe-two-cpus"
    sizes: list[int]
    calls: list[int]  # calls in one try, by size
    tries: list[list[float]]  # by size
    batches: list[list[int]]  # by size: the batch of each try
    unavailable: str = ""  # why this machine cannot measure it


@dataclass
class ReferenceCall:
    """ns per call of a call that moves no data: the empty system call
    (getppid) and the vDSO clock (clock_gettime)."""

    name: str
    calls: int
    tries: list[float]
    batches: list[int]


@dataclass
class SweepRuns:
    """dd bs=K count=blocks from a large cached input, round by round beside
    the same command with count=0 (its start-up)."""

    sink: str
    block_size: int
    blocks: int
    copy: list[Run]
    startup: list[Run]
    batches: list[int]  # the batch of each round


@dataclass
class Memory:
    """KiB, one entry a try: the exec'd program's own peak resident size,
    its anonymous and file-backed pages at exit, and GNU time's %M."""

    peak: list[int]
    anon: list[int]
    file: list[int]
    gnu_time: list[int]


@dataclass
class Machine:
    cpu_model: str
    cpu_family: str
    cpu_model_number: str
    stepping: str
    microcode: str
    cores: int
    cpus_allowed: list[int]  # sched_getaffinity of bench/run
    cpus_used: list[int]  # timed commands on the first; a pipe's reader on the second, if any
    smt: str  # /sys/devices/system/cpu/smt/active and the used CPUs' siblings
    aslr: str  # /proc/sys/kernel/randomize_va_space
    kernel_cmdline: str
    caches: dict[str, int]  # "L1d", "L2", ... -> bytes, of the first used CPU
    kernel: str
    kernel_build: str
    virtualisation: str
    mitigations: dict[str, str]
    clocksource: str
    governor: str
    load_before: list[float]
    load_after: list[float]
    busy_before: float  # non-idle share of the allowed CPUs over a second before the run
    busy_after: float  # and after it
    steal: float  # share of the used CPUs' time stolen by the hypervisor during the timed stages; -1: not exposed
    tools: dict[str, str]
    build_flags: dict[str, str]
    commit: str


@dataclass
class Plan:
    """How much a run measures.  --quick and the full run differ in scale
    only (stages.plan); the timed stages add batches until every figure is
    within its goal or budget seconds are spent."""

    scale: str  # "quick", "default" or "rigorous"
    sizes: list[int]
    pipe_size: int
    instr_size: int
    memory_size: int
    memory_tries: int
    call_sizes: list[int]
    reference_calls: int
    sweep_sizes: list[int]
    sweep_blocks: int  # dd's count at small block sizes
    big_bytes: int  # the large cached input: the sweep's cap, and what reads stream through
    min_batches: int
    max_batches: int
    budget: float  # seconds for the timed stages
    rounds: dict[str, int]  # rounds (or tries) a batch, by series kind or input size
    goal: float  # half-width over value, sweep points and call costs
    margin: float  # the wall-time target's margin over dd's time


@dataclass
class Results:
    quick: bool
    started: str  # ISO 8601, UTC
    took: float  # seconds
    seed: int  # of the rounds' random orders
    programs: list[Program]  # the table as it was for this run
    plan: Plan
    batches: int  # batches run
    machine: Machine
    wall: list[Rounds]  # one a size, output to /dev/null
    pipe: Rounds
    startup: Rounds  # on an empty file
    traced_size: int
    traced: dict[str, list[int]]  # command -> [reads, writes] by strace -c
    cat_calls: dict[str, list[int]]  # input size -> cat's [reads, writes]
    instr_size: int
    instructions: dict[str, list[int]]  # command -> [on an empty file, on instr_size bytes]
    memory_size: int
    memory: dict[str, Memory]
    call_costs: list[CallTries]
    reference_calls: list[ReferenceCall]
    sweep_runs: list[SweepRuns]
    # Raw callgrind counts of the baselines (the empty program, each row's
    # bare loop) and the programs, as baselines.Counts.to_json().
    baseline_counts: dict = field(default_factory=dict)
    warnings: list[str] = field(default_factory=list)


def save(results, path):
    """Writes results.json: every field of results, nothing derived."""
    data = {"format": FORMAT, **dataclasses.asdict(results)}
    Path(path).write_text(json.dumps(data, indent=1) + "\n")


def load(path):
    data = json.loads(Path(path).read_text())
    if data.get("format") != FORMAT:
        raise ValueError(f"{path}: results of format {data.get('format')}, not {FORMAT}; measure again")
    return _build(Results, data)


def _build(kind, value):
    """value, read from JSON, as the type kind."""
    if dataclasses.is_dataclass(kind):
        hints = typing.get_type_hints(kind)
        return kind(**{f.name: _build(hints[f.name], value[f.name])
                       for f in dataclasses.fields(kind) if f.name in value})
    origin = typing.get_origin(kind)
    if origin is list:
        (item,) = typing.get_args(kind)
        return [_build(item, v) for v in value]
    if origin is dict:
        key, item = typing.get_args(kind)
        return {key(k): _build(item, v) for k, v in value.items()}
    if kind is float:
        return float(value)
    return kind(value)
