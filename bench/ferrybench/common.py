"""Names, formulas and small helpers that every part of the benchmark shares."""

import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build", "bench", "release")
KIB = 1024
MIB = 1024 * KIB

PROGRAMS = ["ferry1", "ferry3", "ferry4"]
PEER_ARGS = {
    "ferry1": ["bs=1"],
    "ferry3": ["ibs=1", "obs=1024"],
    "ferry4": ["ibs=4096", "obs=1"],
}
# The sizes of each program's reads and writes.
CALL_SIZES = {"ferry1": (1, 1), "ferry3": (1, 1024), "ferry4": (4096, 1)}


def fail(msg):
    print("bench: " + msg, file=sys.stderr)
    sys.exit(1)


def progress(stage, i, n, what):
    """One line for each step, so that a person sees how far the run is."""
    print(f"{stage} {i}/{n}: {what}", file=sys.stderr, flush=True)


def peer(program):
    return "dd " + " ".join(PEER_ARGS[program])


def formula(program, n):
    """(reads, writes) that the program makes for a regular file of n bytes."""
    if program == "ferry1":
        return n + 1, n
    if program == "ferry3":
        return n + 1, n // 1024 + (1 if n % 1024 else 0)
    if program == "ferry4":
        return -(-n // 4096) + 1, n
    raise ValueError(program)


def dd_calls(bs, n):
    """(reads, writes) of dd bs=K on a regular file of n bytes."""
    blocks = -(-n // bs)
    return blocks + 1, blocks


def label_size(n):
    if n >= MIB and n % MIB == 0:
        return f"{n // MIB} MiB"
    if n >= KIB and n % KIB == 0:
        return f"{n // KIB} KiB"
    return f"{n} B"


def quote(argv):
    return " ".join("'" + a.replace("'", "'\\''") + "'" for a in argv)
