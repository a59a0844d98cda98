"""A run's results as JSON, so that the report and the plots can be drawn
again from a saved run (bench/run --from) without measuring anything."""

import datetime
import json

from .fit import Fit
from .measure import Timing


class Results:
    """What one run measured; the report and the plots read it."""


def _timing_out(t):
    return {"times": t.times, "user": t.user, "system": t.system}


def _timing_in(d):
    t = Timing()
    t.times, t.user, t.system = d["times"], d["user"], d["system"]
    return t


def _keys(d, f=lambda v: v):
    return {str(k): f(v) for k, v in d.items()}


def _ints(d, f=lambda v: v):
    return {int(k): f(v) for k, v in d.items()}


def save(R, path):
    data = {
        "started": R.started.isoformat(), "took": R.took, "quick": R.quick,
        "cores": R.cores, "kernel": R.kernel, "cpu": R.cpu,
        "sizes": R.sizes, "pipe_size": R.pipe_size, "instr_size": R.instr_size,
        "sweep_size": R.sweep_size, "mem_size": R.mem_size, "mem_tries": R.mem_tries,
        "call_sizes": R.call_sizes,
        "med": _keys(R.med, lambda m: {k: _timing_out(t) for k, t in m.items()}),
        "pipe": {k: _timing_out(t) for k, t in R.pipe.items()},
        "startup": R.startup, "traced": R.traced, "cat_calls": _keys(R.cat_calls),
        "instr_empty": R.instr_empty, "per_byte": R.per_byte,
        "own": R.own, "gnu_time": R.gnu_time,
        "costs": {kind: _keys(c) for kind, c in R.costs.items()},
        "sweep": {s: {k: _timing_out(t) for k, t in m.items()} for s, m in R.sweep.items()},
        "sweep_startup": R.sweep_startup,
    }
    with open(path, "w") as f:
        json.dump(data, f, indent=1)


def load(path):
    with open(path) as f:
        d = json.load(f)
    R = Results()
    for key in ("took", "quick", "cores", "kernel", "cpu", "sizes", "pipe_size", "instr_size", "sweep_size",
                "mem_size", "mem_tries", "call_sizes", "startup", "instr_empty", "per_byte", "gnu_time",
                "sweep_startup"):
        setattr(R, key, d[key])
    R.started = datetime.datetime.fromisoformat(d["started"])
    R.med = _ints(d["med"], lambda m: {k: _timing_in(t) for k, t in m.items()})
    R.pipe = {k: _timing_in(t) for k, t in d["pipe"].items()}
    R.traced = {k: tuple(v) for k, v in d["traced"].items()}
    R.cat_calls = _ints(d["cat_calls"], tuple)
    R.own = {k: tuple(v) for k, v in d["own"].items()}
    R.costs = {kind: _ints(c) for kind, c in d["costs"].items()}
    R.fits = {kind: Fit(list(c.items())) for kind, c in R.costs.items()}
    R.sweep = {s: {k: _timing_in(t) for k, t in m.items()} for s, m in d["sweep"].items()}
    return R
