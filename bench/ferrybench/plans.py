"""The fixed plan of each scale: the sizes, the tries and the batches that
measure follows, saved with the run for derive to read."""

from dataclasses import dataclass

from .common import KIB, MIB

# From these sizes on bytes set the cost, not calls: a figure's multiple of the
# memory copy of the same bytes is a series of its own there.
BYTE_BOUND = 64 * KIB  # a sweep's K: dd bs=K's read and write, each of K bytes
READ_BYTE_BOUND = 16 * KIB  # a read's size: copying its bytes out of the page cache outweighs the call

# Fewer batches give coverage outside 93% to 97% (tests/test_coverage.py):
# no verdict is given from fewer.
MIN_BATCHES = 10


@dataclass
class Plan:
    """The fixed plan of a scale (plan())."""

    scale: str  # "quick", "default" or "rigorous"
    sizes: list[int]
    pipe_size: int
    instr_size: int
    memory_size: int
    memory_tries: int
    call_sizes: list[int]
    reference_calls: int  # getppid calls in a reference try (the empty call's own tries too)
    try_ns: float  # what one call-cost try aims to last; its calls are set from a first try
    sweep_sizes: list[int]
    sweep_blocks: int  # dd's count at small block sizes
    sweep_bytes: int  # at most this many bytes a sweep copy
    # sink -> [blocks, bytes]: at most these into it, where a call or a byte costs much more, and no K above bytes.
    sweep_caps: dict[str, list[int]]
    big_bytes: int  # the large cached input: the sweep's cap, and what reads stream through
    batches: int  # batches of every timed series
    rounds: dict[str, int]  # rounds (or tries) a batch, by series kind or input size
    margin: float  # the wall-time target's margin over dd's time


# A fixed plan a scale, each series at least MIN_BATCHES batches (the least a verdict
# is given from): quick under a minute on 3 CPUs once built, the default under 10 minutes.
SCALES = {
    "quick": dict(sizes=[16 * KIB, 64 * KIB], pipe_size=16 * KIB, instr_size=16 * KIB, memory_size=64 * KIB,
                  memory_tries=3, call_sizes=[1, 8, 64, 512, 4096, 65536], reference_calls=25_000, try_ns=5e6,
                  sweep_sizes=[4 ** i for i in range(12)], sweep_blocks=1 << 14, sweep_bytes=16 * MIB,
                  sweep_caps={"file": [1 << 12, 4 * MIB], "pipe": [1 << 12, 4 * MIB], "tty": [1 << 11, 256 * KIB]},
                  big_bytes=32 * MIB, batches=MIN_BATCHES, rounds={"call": 2}),
    "default": dict(sizes=[16 * KIB << 2 * i for i in range(4)], pipe_size=64 * KIB, instr_size=64 * KIB,
                    memory_size=256 * KIB, memory_tries=5, call_sizes=[1 << i for i in range(17)],
                    reference_calls=25_000, try_ns=5e6, sweep_sizes=[1 << i for i in range(23)],
                    sweep_blocks=1 << 16, sweep_bytes=64 * MIB,
                    sweep_caps={"file": [1 << 14, 16 * MIB], "pipe": [1 << 14, 16 * MIB], "tty": [1 << 13, MIB]},
                    big_bytes=128 * MIB, batches=2 * MIN_BATCHES),
}
# As long as it takes: more batches, a copy of 4 MiB, longer tries.
SCALES["rigorous"] = dict(SCALES["default"], sizes=[16 * KIB << 2 * i for i in range(5)], pipe_size=256 * KIB,
                          reference_calls=50_000, try_ns=1e7, sweep_blocks=1 << 17, sweep_bytes=128 * MIB,
                          big_bytes=256 * MIB, batches=4 * MIN_BATCHES)


def plan(scale):
    p = dict(SCALES[scale])
    fewer = p.pop("rounds", {})
    # Rounds a batch: at most 4, for where the machine has slow spells, 10
    # batches of 8 rounds cover 93% (tests/test_coverage.py) and of 4 96%.
    rounds = {str(n): max(2, min(3, round(MIB // 4 / n * 2))) for n in p["sizes"]}
    # Even where a pipe's two readers take the rounds in turn
    # (Placement.turn), so that each state has samples in most batches.
    rounds.update(pipe=4, startup=4, call=4, sweep=2, reference=4)
    rounds.update(fewer)
    return Plan(scale=scale, rounds=rounds, margin=0.02, **p)
