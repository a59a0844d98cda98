"""figures.json: derive.Figures for a script to read without this package;
the same results and seed give the same bytes."""

import json
import math

from .text import interrupted_text, reason, reference_name

# 7: each copy's state, and a call whose two states cost the same, given once.
FORMAT = 7
# Significant digits: more than any interval supports, and few enough that
# the last does not hang on the platform's arithmetic.
FLOAT = 9


def _num(x):
    """x as JSON: None where missing or not finite, a count an integer."""
    if x is None:
        return None
    x = float(x)
    if not math.isfinite(x):
        return None
    if x.is_integer() and abs(x) < 2 ** 53:
        return int(x)
    return float(f"{x:.{FLOAT}g}")


def _estimate(e):
    return None if e is None else {"value": _num(e.value), "low": _num(e.low), "high": _num(e.high)}


def target_row(t):
    return {"name": t.name, "figure": _num(t.figure), "low": _num(t.low), "high": _num(t.high),
            "limit": _num(t.limit), "verdict": t.verdict, "reason": reason(t.why)}


def series_row(s):
    row = {"name": s.name, "kind": s.kind, "unit": s.unit, **_estimate(s.est), "batches": s.est.batches,
           "rounds": s.est.rounds, "stable": s.stable}
    if s.states:
        row["states"] = [{"state": st.name, **_estimate(st.value), "share": _estimate(st.share),
                          "round_trip_ns": _estimate(st.round_trip), "batches": st.value.batches,
                          "multiple": _estimate(st.multiple)} for st in s.states]
    if s.modes:
        row["modes"] = [{**_estimate(m.value), "share": _estimate(m.share)} for m in s.modes]
    if s.multiple:
        row["multiple"] = {"reference": reference_name(s.multiple.reference), **_estimate(s.multiple.est)}
    return row


def _prediction(c):
    if c.prediction is None:
        return None
    return {x.what.replace("-", "_"): {"calls": x.calls, "call_size": _num(x.call_size), "cost_s": _num(x.cost),
                                       "seconds": _num(x.seconds)} for x in c.prediction.parts}


def lesson_row(L):
    if L is None:
        return None
    return {"size": L.size,
            "calls": [{"kind": p.kind, "size": p.size, "unit": "ns", **_estimate(p.ns), "state": p.state or None,
                       "share": _estimate(p.share), "times_empty_call": _estimate(p.times),
                       "times_memory_copy": _estimate(p.over_copy), "same_in_both_states": p.same,
                       "only_state_seen": {"state": p.seen[0] or None, "round_trip_ns": _estimate(p.seen[1])}
                       if p.seen else None} for p in L.prices],
            "copies": [{"name": c.name, "sink": c.sink, "user_s": _estimate(c.user), "system_s": _estimate(c.system),
                        "reads": c.reads, "writes": c.writes, "unit": "s", **_estimate(c.time),
                        "ns_per_byte": _estimate(c.per_byte), "predicted": _num(c.predicted),
                        "parts": _prediction(c), "model": c.verdict or None, "state": c.state or None}
                       for c in L.copies],
            "gap": None if L.gap is None else {"slow": L.gap.slow.name, "fast": L.gap.fast.name, "unit": "s",
                                               **_estimate(L.gap.measured), "predicted": _num(L.gap.predicted)},
            "buffering": [{"block_size": s.point.block_size, "unit": "ns/byte", **_estimate(s.point.net.est),
                           "times_cheapest": _estimate(s.times), "cheapest": s.cheapest} for s in L.steps],
            "cheapest": list(L.cheapest),
            "by_sink": [{"sink": b.sink, "cheapest": b.cheapest, "stops_paying_past": b.enough.block_size}
                        for b in L.buying],
            "floor": None if L.floor is None else {
                "block_size": L.floor.block_size, "unit": "ns/byte", **_estimate(L.floor.ns),
                "best_over_floor": _estimate(L.floor.over)}}


def data(F):
    return {"format": FORMAT, "started": F.run.started, "scale": F.run.scale,
            "interrupted": interrupted_text(F.run.interrupted) if F.run.interrupted else "", "seed": F.run.seed,
            "targets": [target_row(t) for t in F.verdicts.targets],
            "series": [series_row(s) for s in sorted(F.series.values(), key=lambda s: s.name)],
            "cpus": {"writer": F.pairs.pair[0], "readers": list(F.pairs.pair[1:])} if F.pairs.pair else None,
            "pairs": [{"cpus": [a, b], "round_trip_ns": _estimate(e), "pipe_batches": F.pairs.batches.get((a, b), 0)}
                      for (a, b), e in F.pairs.matrix.items()],
            "lesson": lesson_row(F.lesson)}


def render(F):
    return {"figures.json": (json.dumps(data(F), indent=1, sort_keys=True, ensure_ascii=False) + "\n").encode()}
