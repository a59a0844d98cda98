"""The table of programs, and small helpers that every part shares."""

import sys
import time
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TABLE = ROOT / "programs.tsv"
KIB = 1024
MIB = 1024 * KIB


class BenchError(Exception):
    """A run cannot go on; bench/run prints the message and exits 1."""


@dataclass(frozen=True)
class Program:
    """One row of programs.tsv: each read asks for read_size bytes, each
    write carries write_size bytes (the last one what is left)."""

    name: str
    read_size: int
    write_size: int

    def calls(self, n):
        """(reads, writes) for a regular file of n bytes: a read for each
        block and one more that returns 0; a write for each full block and
        one for the rest.  dd with the peer's operands makes the same."""
        reads = -(-n // self.read_size) + 1
        writes = n // self.write_size + (1 if n % self.write_size else 0)
        return reads, writes

    @property
    def peer_operands(self):
        """dd's operands for the same reads and writes."""
        if self.read_size == self.write_size:
            return [f"bs={self.read_size}"]
        return [f"ibs={self.read_size}", f"obs={self.write_size}"]

    @property
    def peer(self):
        """The peer's name in tables: dd and its operands."""
        return "dd " + " ".join(self.peer_operands)

    def peer_argv(self, path):
        return ["dd", f"if={path}", *self.peer_operands, "status=none"]


def load_programs(path=TABLE):
    """The rows of programs.tsv, in order; # starts a comment line."""
    programs = []
    for number, line in enumerate(Path(path).read_text().splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split()
        if len(fields) != 3 or not fields[1].isdigit() or not fields[2].isdigit():
            raise BenchError(f"{path}:{number}: a row is a name, a read size and a write size")
        programs.append(Program(fields[0], int(fields[1]), int(fields[2])))
    if not programs:
        raise BenchError(f"{path} lists no program")
    return programs


def label_size(n):
    if n >= MIB:
        return f"{n // MIB} MiB" if n % MIB == 0 else f"{n / MIB:.1f} MiB"
    if n >= KIB and n % KIB == 0:
        return f"{n // KIB} KiB"
    return f"{n} B"


class _Progress:
    """Progress lines on standard error: one per step, and between steps
    one at least every HEARTBEAT seconds, so a person sees the run move."""

    HEARTBEAT = 15.0

    def __init__(self):
        self.last = time.monotonic()
        self.stage = ""

    def step(self, stage, i, n, what):
        self.stage = f"{stage} {i}/{n}: {what}"
        self._print(self.stage)

    def beat(self, what):
        if time.monotonic() - self.last >= self.HEARTBEAT:
            self._print(f"{self.stage} ({what})")

    def _print(self, line):
        print(line, file=sys.stderr, flush=True)
        self.last = time.monotonic()


progress = _Progress()
