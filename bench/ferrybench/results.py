"""What one run measured, nothing derived: results.json's typed records.
A sample's reference and a pipe try's probe pair with it by position."""

import dataclasses
import enum
import json
import re
import typing
from dataclasses import dataclass, field
from pathlib import Path
from typing import Optional

from .common import SINKS, BenchError, Program, write_atomic
from .plans import Plan

# 6: numbers, booleans, tokens and the machine's own texts only (None where
# the machine does not expose one); no field kept only for older runs; the
# sinks of common.SINKS, each timed on every series that writes.
FORMAT = 6

# Where a timed command's output goes: a row of common.SINKS.
Sink = enum.StrEnum("Sink", {s.name.upper(): s.name for s in SINKS})
# The kinds of call that bench/callcost.cpp times: a read, and a write to each sink.
CallKind = enum.StrEnum("CallKind", {"READ": "read", **{f"WRITE_{s.name.upper()}": f"write {s.name}" for s in SINKS}})


class Reference(enum.StrEnum):
    """What a timed figure is divided by, round by round."""

    EMPTY_CALL = "empty call"
    EMPTY_PROGRAM = "empty program"
    MEMORY_COPY = "memory copy"  # of the same bytes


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
    # By size, where bytes set the cost (a read from plans.READ_BYTE_BOUND on): ns per call of a memory copy of
    # the same bytes beside each try; [] for each other size, and for a run measured before it was taken.
    floors: list[list[float]] = field(default_factory=list)


@dataclass
class ReferenceCall:
    """ns per call of getppid, the empty call."""

    name: str
    calls: int
    tries: list[float]
    batches: list[int]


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
    refs: list[float]
    ref_calls: int
    floor: list[float]  # ns of each round's memory copy
    probes: list[float] = field(default_factory=list)


@dataclass
class CpuPair:
    """ns of a cache line's round trip between CPUs a and b."""

    a: int
    b: int
    ns: float


@dataclass
class BatchState:
    """A batch's pipe CPUs and the CPU pairs timed before it."""

    batch: int
    writer: int  # the CPU of every timed command, and a pipe's writer
    reader: int  # a pipe's reader: the nearest of readers
    pairs: list[CpuPair]
    readers: list[int]  # the readers its rounds took in turn (measure.instruments.Placement.choose)


@dataclass
class Memory:
    """KiB a try: the program's own peak, anonymous and file pages at exit."""

    peak: list[int]
    anon: list[int]
    file: list[int]


@dataclass
class Machine:
    """What the machine gives, as it gave it: None where it does not expose a field."""

    cpu_model: Optional[str]  # /proc/cpuinfo's first CPU
    cpu_family: Optional[str]
    cpu_model_number: Optional[str]
    stepping: Optional[str]
    microcode: Optional[str]
    cores: int
    cpus_allowed: list[int]  # sched_getaffinity of bench/run
    cpus_used: list[int]  # timed commands on the first; a pipe's readers on the others, if any
    smt_active: Optional[str]  # /sys/devices/system/cpu/smt/active: "0", "1"...
    siblings: dict[int, list[int]]  # each used CPU that shares its core -> its other threads
    aslr: Optional[int]  # /proc/sys/kernel/randomize_va_space
    kernel_cmdline: Optional[str]
    caches: dict[str, int]  # "L1d", "L2", ... -> bytes, of the first used CPU
    kernel: str
    kernel_build: str
    virtualisation: dict[str, str]  # "vm", "container" -> systemd-detect-virt's line; {} without it
    hypervisor: bool  # cpuinfo's flags hold "hypervisor"
    mitigations: dict[str, Optional[str]]  # /sys/devices/system/cpu/vulnerabilities/*
    clocksource: Optional[str]
    governor: Optional[str]  # cpufreq's scaling_governor of the first used CPU
    load_before: list[float]
    load_after: list[float]
    busy_before: float  # non-idle share of the allowed CPUs over a second before the run
    busy_after: float  # and after it
    steal: float  # share of the used CPUs' time stolen by the hypervisor during the timed stages; -1: not exposed
    tools: dict[str, Optional[str]]  # TOOLS' token -> its version line; None: not installed
    build_flags: dict[str, Optional[str]]  # "PROGRAM compile" or "PROGRAM link" -> the build's command
    commit: Optional[str]  # git rev-parse HEAD; None where git gives none
    dirty: bool  # tracked files differ from the commit
    pipe_capacity: int  # bytes that a new pipe holds (F_GETPIPE_SZ)


@dataclass
class Interruption:
    """Where a run stopped: the batch cut short is dropped, for the bootstrap
    resamples whole batches."""

    stage: str  # the stage that was running: "batch"
    batch: int  # the batch cut short
    series: str  # the series it was timing, its SeriesKey's text
    why: str  # "sigint" or "fault"
    fault: str = ""  # the fault's own message


@dataclass
class Results:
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
    # {"input_bytes": n, "instructions": {name: [on the empty file, on n]}} of the baselines and the programs.
    baseline_counts: dict
    interrupted: Optional[Interruption] = None  # None: the run went to its end
    pairs_start: list[CpuPair] = field(default_factory=list)  # timed before the counts
    states: list[BatchState] = field(default_factory=list)  # one a whole batch, in order


def dumps(results):
    """results.json's text: every field of results, nothing derived."""
    return json.dumps({"format": FORMAT, **dataclasses.asdict(results)}, indent=1) + "\n"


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
        raise BenchError(f"{path}: not a results.json of bench/run, which holds a run's fields between {{ and }}: "
                         f"this holds {_what(data)}")
    derived = _derived(path, data)
    if derived:
        raise BenchError(f"{path}: {derived}")
    if data.get("format") != FORMAT:
        got = data.get("format")
        raise BenchError(f"{path}: results of format {got}, and this bench/run derives format {FORMAT} only: "
                         f"measure again with bench/run --quick (or bench/run, bench/run --rigorous)"
                         if got is not None else f"{path}: not a results file of bench/run: it has no format field")
    try:
        return _build(Results, data, "")
    except _Bad as e:
        raise BenchError(f"{path}: not a whole results.json of bench/run: {e}") from None


def _what(value):
    """A JSON value that is not an object, in a user's words."""
    if value is None or isinstance(value, bool):
        return f"only {json.dumps(value)}"
    return {list: "a list", str: "a string"}.get(type(value), "a number")


# The keys that only bench/run's derived files hold, and what each is.
DERIVED = {"figures.json, the figures derived from a run": {"targets", "series", "lesson"},
           "comparison.json, what --compare derived from runs": {"threshold", "runs", "not_compared"}}


def _derived(path, data):
    """The words naming a derived file given for a run's results, or ""."""
    for what, keys in DERIVED.items():
        if keys <= data.keys():
            beside = Path(path).with_name("results.json")
            runs = [r.get("results") for r in data["runs"] if isinstance(r, dict)] if "runs" in keys else []
            meant = ("the runs it compares: " + " ".join(map(str, runs)) if runs
                     else f"the run's own {beside}, beside it" if beside.exists() and beside != Path(path)
                     else "the run's results.json")
            return f"is {what}, not a run's measurements: give {meant}"
    return ""


class _Bad(Exception):
    pass


def _build(kind, value, where):
    """value, read from JSON, as the type kind; where names it in a message."""
    if dataclasses.is_dataclass(kind):
        if not isinstance(value, dict):
            raise _Bad(f"the field {where} holds {_what(value)}, not {{ and the fields of one }}")
        hints = typing.get_type_hints(kind)
        missing = [f.name for f in dataclasses.fields(kind) if f.name not in value
                   and f.default is dataclasses.MISSING and f.default_factory is dataclasses.MISSING]
        if missing and not where:
            more = ", ..." if len(missing) > 3 else ""
            raise _Bad(f"it lacks {len(missing)} of a run's fields ({', '.join(missing[:3])}{more}), which bench/run "
                       "always saves")
        if missing:
            raise _Bad(f"the field {_join(where, missing[0])} is missing")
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
            got = "fields between { and }" if isinstance(value, dict) else _what(value)
            raise _Bad(f"the field {where} holds {got}, not a list")
        (item,) = typing.get_args(kind)
        return [_build(item, v, f"{where}[{i}]") for i, v in enumerate(value)]
    if origin is dict:
        if not isinstance(value, dict):
            raise _Bad(f"the field {where} holds {_what(value)}, not {{ and the fields of one }}")
        key, item = typing.get_args(kind)
        return {key(k): _build(item, v, f"{where}.{k}") for k, v in value.items()}
    if kind is dict:
        return value
    ok = {float: (int, float), int: (int,), str: (str,), bool: (bool,)}.get(kind)
    if ok and (not isinstance(value, ok) or (kind is not bool and isinstance(value, bool))):
        want = {float: "a number", int: "a whole number", str: "a string", bool: "true or false"}[kind]
        raise _Bad(f"the field {where} holds {json.dumps(value)[:40]}, not {want}")
    try:
        return kind(value)
    except ValueError:
        raise _Bad(f"the field {where} holds {json.dumps(value)[:40]}, which is no {kind.__name__}") from None


def _join(where, name):
    return f"{where}.{name}" if where else name
