"""What one run measured, nothing derived: results.json's typed records.
A sample's reference and a pipe try's probe pair with it by position."""

import dataclasses
import enum
import json
import os
import re
import signal
import threading
import typing
from dataclasses import dataclass, field
from pathlib import Path
from typing import Optional

from .common import SINKS, BenchError, Program
from .plans import Plan

# 6: the sinks of common.SINKS, each timed on every series that writes.
FORMAT = 6

# Where a timed command's output goes: a row of common.SINKS.
Sink = enum.StrEnum("Sink", {s.name.upper(): s.name for s in SINKS})
# The kinds of call that bench/callcost.cpp times: a read, and a write to each sink.
CallKind = enum.StrEnum("CallKind", {"READ": "read", **{f"WRITE_{s.name.upper()}": f"write {s.name}" for s in SINKS}})


class Reference(enum.StrEnum):
    """What a timed figure is divided by, round by round."""

    EMPTY_CALL = "the empty system call"
    PEER = "the dd run that makes the same calls"
    EMPTY_PROGRAM = "the empty program"


# The command name of the start-up's reference in Rounds.reference.
EMPTY_PROGRAM = "empty program"
EMPTY_CALL = "getppid"


@dataclass(frozen=True)
class SeriesKey:
    """Names a timed series by what it is."""

    kind: str  # wall, sink, start-up, call, reference or sweep
    sink: Optional[Sink] = None
    call: Optional[CallKind] = None
    name: str = ""  # a reference call's name
    size: int = 0  # input bytes, call size or block size

    def __str__(self):
        # A sink's series is named by its sink; wall times and start-ups go to /dev/null only.
        kind = self.sink.value if self.kind == "sink" and self.sink else self.kind
        sink = self.sink.value if self.kind == "sweep" and self.sink else ""
        what = [kind, sink, self.call.value if self.call else "", self.name, str(self.size) if self.size else ""]
        return " ".join(w for w in what if w)


@dataclass
class Run:
    """Seconds from the spawn to the last wait, and wait4's user and system."""

    wall: float
    user: float
    system: float


@dataclass
class Rounds:
    """Commands timed once a round each, in the round's order; batches holds
    the batch of each round."""

    sink: Sink
    input_bytes: int
    commands: dict[str, list[str]]
    runs: dict[str, list[Run]]
    orders: list[list[str]]  # with the reference's name where it is outside runs
    batches: list[int]
    # A program's reference is its peer, in runs; one outside them (start-up:
    # the empty program) is named, with its run each round.
    reference: str = ""
    refs: list[Run] = field(default_factory=list)
    # Into a sink read on another CPU: command -> ns of the round trip before each run.
    probes: dict[str, list[float]] = field(default_factory=dict)


@dataclass
class CallTries:
    """ns per call of one kind of call at each size, every try kept."""

    kind: CallKind
    sizes: list[int]
    calls: list[int]  # calls in one try, by size
    tries: list[list[float]]  # by size
    batches: list[list[int]]  # by size: the batch of each try
    # By size: ns per empty call of the try beside each, of ref_calls calls.
    refs: list[list[float]] = field(default_factory=list)
    ref_calls: int = 0
    unavailable: bool = False  # this machine cannot measure it
    # By size, into a sink read on another CPU: ns of the round trip before each try.
    probes: list[list[float]] = field(default_factory=list)


@dataclass
class ReferenceCall:
    """ns per call of getppid, the empty call."""

    name: str
    calls: int
    tries: list[float]
    batches: list[int]
    # A run of before also timed clock_gettime, with getppid's ns per call
    # beside each try: it loads and derives as it was.
    refs: list[float] = field(default_factory=list)
    ref_calls: int = 0


@dataclass
class SweepRuns:
    """dd bs=K count=blocks, beside its start-up (count=0), an empty-call try
    (refs) and a memory copy of the same bytes (floor) each round."""

    sink: Sink
    block_size: int
    blocks: int
    copy: list[Run]
    startup: list[Run]
    batches: list[int]  # the batch of each round
    refs: list[float] = field(default_factory=list)
    ref_calls: int = 0
    floor: list[float] = field(default_factory=list)  # ns of each round's memory copy
    probes: list[float] = field(default_factory=list)


@dataclass
class CpuPair:
    """ns of a cache line's round trip between CPUs a and b."""

    a: int
    b: int
    ns: float


@dataclass
class BatchState:
    """A batch's pipe CPUs and the CPU pairs timed before it (load ignores
    the other fields a run of format 5 may hold)."""

    batch: int
    writer: int  # the CPU of every timed command, and a pipe's writer
    reader: int  # a pipe's reader: the nearest of readers
    pairs: list[CpuPair]
    # The readers its rounds took in turn (measure.instruments.Placement.choose).
    readers: list[int] = field(default_factory=list)


@dataclass
class Memory:
    """KiB a try: the program's own peak, anonymous and file pages at exit
    (a run of before also saved GNU time's %M, gnu_time, which load skips)."""

    peak: list[int]
    anon: list[int]
    file: list[int]


@dataclass
class Machine:
    cpu_model: str
    cpu_family: str
    cpu_model_number: str
    stepping: str
    microcode: str
    cores: int
    cpus_allowed: list[int]  # sched_getaffinity of bench/run
    cpus_used: list[int]  # timed commands on the first; a pipe's readers on the others, if any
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
    pipe_capacity: int = 0  # bytes that a new pipe holds (F_GETPIPE_SZ); 0: not recorded


@dataclass
class Interruption:
    """Where a run stopped: the batch cut short is dropped, for the bootstrap
    resamples whole batches."""

    stage: str  # the stage that was running: "batches"
    batch: int  # the batch cut short
    series: str  # the series it was timing
    why: str  # "SIGINT (Ctrl-C)", or "a fault: " and the fault


@dataclass
class Results:
    quick: bool
    started: str  # ISO 8601, UTC
    took: float  # seconds
    seed: int  # of the rounds' random orders, and the bootstrap's unless --from --seed gives another
    programs: list[Program]  # the table as it was for this run
    plan: Plan
    batches: int  # batches run
    machine: Machine
    wall: list[Rounds]  # one a size, output to /dev/null
    sinks: list[Rounds]  # one a sink but /dev/null, on plan.pipe_size bytes
    file_system: str  # the type of the output folder's file system, where the file sink is made
    startup: Rounds  # on an empty file
    traced_size: int
    traced: dict[str, list[int]]  # command -> [reads, writes] by strace -c
    cat_calls: dict[str, list[int]]  # input size -> cat's [reads, writes]
    # sink -> program -> [reads, writes] of the sink's reader draining the program's copy of plan.pipe_size bytes
    reader_calls: dict[str, dict[str, list[int]]]
    instr_size: int
    instructions: dict[str, list[int]]  # command -> [on an empty file, on instr_size bytes]
    memory_size: int
    memory: dict[str, Memory]
    call_costs: list[CallTries]
    reference_calls: list[ReferenceCall]
    sweep_runs: list[SweepRuns]
    # {"input_bytes": n, "instructions": {name: [on the empty file, on n]}}
    # of the baselines and the programs; {} when none were counted.
    baseline_counts: dict = field(default_factory=dict)
    interrupted: Optional[Interruption] = None  # None: the run went to its end
    pairs_start: list[CpuPair] = field(default_factory=list)  # timed before the counts
    states: list[BatchState] = field(default_factory=list)  # one a whole batch, in order


def dumps(results):
    """results.json's text: every field of results, nothing derived."""
    return json.dumps({"format": FORMAT, **dataclasses.asdict(results)}, indent=1) + "\n"


def write_atomic(path, text, interrupt="after"):
    """Writes text to path whole or not at all; an interrupt waits for the
    rename, then is raised (interrupt="after") or dropped."""
    path = Path(path)
    tmp = path.with_name(f".{path.name}.{os.getpid()}.tmp")
    pending = []
    main = threading.current_thread() is threading.main_thread()
    old = signal.signal(signal.SIGINT, lambda *_: pending.append(True)) if main else None
    try:
        with open(tmp, "w") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
        fd = os.open(path.parent, os.O_RDONLY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)
    finally:
        tmp.unlink(missing_ok=True)
        if old is not None:
            signal.signal(signal.SIGINT, old)
    if pending and interrupt == "after":
        raise KeyboardInterrupt


def save(results, path):
    write_atomic(path, dumps(results))


def _cut_short(text):
    """Whether text is JSON cut off before its end, wherever the cut fell."""
    # With the whole strings taken out, a cut leaves a quote or a bracket open.
    rest = re.sub(r'"(?:[^"\\]|\\.)*"', "", text)
    still_open = sum(map(rest.count, "{[")) - sum(map(rest.count, "}]"))
    return text.lstrip().startswith(("{", "[")) and (still_open > 0 or '"' in rest)


def load(path):
    """The results saved in path, else BenchError in one line."""
    try:
        text = Path(path).read_text()
    except (OSError, UnicodeDecodeError) as e:
        raise BenchError(f"{path}: cannot be read: {getattr(e, 'strerror', None) or e}") from None
    try:
        data = json.loads(text)
    except json.JSONDecodeError as e:
        if _cut_short(text):
            raise BenchError(f"{path}: truncated: the JSON stops at byte {len(text)} before its end") from None
        raise BenchError(f"{path}: not JSON: {e.msg} at line {e.lineno}, column {e.colno}") from None
    if not isinstance(data, dict):
        raise BenchError(f"{path}: not a results file: it holds a JSON {type(data).__name__}, not an object")
    if data.get("format") != FORMAT:
        got = data.get("format")
        raise BenchError(f"{path}: results of format {got}, and this bench/run derives format {FORMAT} only: "
                         f"measure again with bench/run --quick (or bench/run, bench/run --rigorous)"
                         if got is not None else f"{path}: not a results file of bench/run: it has no format field")
    try:
        return _build(Results, data, "")
    except _Bad as e:
        raise BenchError(f"{path}: results of format {FORMAT} but {e}") from None


class _Bad(Exception):
    pass


def _build(kind, value, where):
    """value, read from JSON, as the type kind; where names it in a message."""
    if dataclasses.is_dataclass(kind):
        if not isinstance(value, dict):
            raise _Bad(f"{where or 'the top'} is not an object")
        hints = typing.get_type_hints(kind)
        missing = [f.name for f in dataclasses.fields(kind) if f.name not in value
                   and f.default is dataclasses.MISSING and f.default_factory is dataclasses.MISSING]
        if missing:
            raise _Bad(f"{_join(where, missing[0])} is missing")
        return kind(**{f.name: _build(hints[f.name], value[f.name], _join(where, f.name))
                       for f in dataclasses.fields(kind) if f.name in value})
    origin = typing.get_origin(kind)
    if origin is typing.Union:
        if value is None:
            return None
        (item,) = [a for a in typing.get_args(kind) if a is not type(None)]  # noqa: E721
        return _build(item, value, where)
    if origin is list:
        if not isinstance(value, list):
            raise _Bad(f"{where} is not a list")
        (item,) = typing.get_args(kind)
        return [_build(item, v, f"{where}[{i}]") for i, v in enumerate(value)]
    if origin is dict:
        if not isinstance(value, dict):
            raise _Bad(f"{where} is not an object")
        key, item = typing.get_args(kind)
        return {key(k): _build(item, v, f"{where}.{k}") for k, v in value.items()}
    if kind is dict:
        return value
    ok = {float: (int, float), int: (int,), str: (str,), bool: (bool,)}.get(kind)
    if ok and (not isinstance(value, ok) or (kind is not bool and isinstance(value, bool))):
        raise _Bad(f"{where} is {json.dumps(value)[:40]}, not {'a number' if kind is float else kind.__name__}")
    try:
        return kind(value)
    except ValueError:
        raise _Bad(f"{where} is {json.dumps(value)[:40]}, which is no {kind.__name__}") from None


def _join(where, name):
    return f"{where}.{name}" if where else name
