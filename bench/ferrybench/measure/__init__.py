"""The measuring step, numbers only: run (the build, the inputs, the counts
and the timed batches), series (each timed series a unit of rounds, saved
batch by batch), probe (the CPUs' distance), instruments (the build, a
timer, strace, callgrind, memory, the helpers and the CPUs' load) and
machine (what the machine gives about itself).  It writes results.json and
imports nothing from derive or render."""

from .run import measure_all  # noqa: F401
