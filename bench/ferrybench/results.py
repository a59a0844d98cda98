"""What one run measured, every raw sample of it, as typed records; saved
to results.json and loaded again (bench/run --from, --compare) by one pair
of functions that cover every field."""

import dataclasses
import json
import typing
from dataclasses import dataclass, field
from pathlib import Path

from .common import Program

FORMAT = 2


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
    holds each command's run of every round, round by round."""

    sink: str  # "null": output to /dev/null; "pipe": into cat, then /dev/null
    input_bytes: int
    commands: dict[str, list[str]]
    runs: dict[str, list[Run]]
    orders: list[list[str]]


@dataclass
class CallTries:
    """ns per call of one kind of call at each size, every try kept."""

    kind: str  # "read", "write null", "write pipe-one-cpu", "write pipe-two-cpus"
    sizes: list[int]
    calls: list[int]  # calls in one try, by size
    tries: list[list[float]]  # by size
    unavailable: str = ""  # why this machine cannot measure it


@dataclass
class Baseline:
    """ns per call of a call that moves no data: the empty system call
    (getppid) and the vDSO clock (clock_gettime)."""

    name: str
    calls: int
    tries: list[float]


@dataclass
class SweepRuns:
    """dd bs=K count=blocks from a large cached input, round by round beside
    the same command with count=0 (its start-up)."""

    sink: str
    block_size: int
    blocks: int
    copy: list[Run]
    startup: list[Run]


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
    cores_allowed: int
    kernel: str
    kernel_build: str
    virtualisation: str
    mitigations: dict[str, str]
    clocksource: str
    governor: str
    load_before: list[float]
    load_after: list[float]
    tools: dict[str, str]
    build_flags: dict[str, str]
    commit: str


@dataclass
class Results:
    quick: bool
    started: str  # ISO 8601, UTC
    took: float  # seconds
    seed: int  # of the rounds' random orders
    programs: list[Program]  # the table as it was for this run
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
    baselines: list[Baseline]
    sweep_runs: list[SweepRuns]
    warnings: list[str] = field(default_factory=list)


def save(results, path, derived=None):
    """Writes results.json: every field of results, then the derived lists
    a reader looks for first (targets, sweep), which load leaves aside."""
    data = {"format": FORMAT, **dataclasses.asdict(results)}
    if derived is not None:
        data["targets"] = [dataclasses.asdict(t) for t in derived.targets]
        data["sweep"] = [dataclasses.asdict(p) for p in derived.sweep]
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
