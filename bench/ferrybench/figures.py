"""figures.json: the derived figures for a script to read without this
package.  It formats derive.Figures; it computes nothing.  The same
results and seed give the same bytes: keys sorted, every number written
with FLOAT's significant digits."""

import json
import math
from pathlib import Path

FORMAT = 1
# Significant digits of every number: far more than any interval supports,
# and few enough that the last digit does not hang on the platform's
# arithmetic.
FLOAT = 9


def _num(x):
    """x as JSON: None where it is missing or not finite, a count as an
    integer, else FLOAT significant digits."""
    if x is None:
        return None
    x = float(x)
    if not math.isfinite(x):
        return None
    if x.is_integer() and abs(x) < 2 ** 53:
        return int(x)
    return float(f"{x:.{FLOAT}g}")


def _estimate(e):
    return {"value": _num(e.value), "low": _num(e.low), "high": _num(e.high)}


def target_row(t):
    return {"name": t.name, "figure": _num(t.figure), "low": _num(t.low), "high": _num(t.high),
            "limit": _num(t.limit), "verdict": t.verdict, "reason": t.reason}


def series_row(s):
    row = {"name": s.name, "kind": s.kind, "unit": s.unit, **_estimate(s.est), "batches": s.est.batches,
           "stable": s.stable, "goal": _num(s.goal), "meets_goal": s.precise}
    if s.modes:
        row["modes"] = [{**_estimate(m.value), "share": _estimate(m.share)} for m in s.modes]
    if s.multiple:
        row["multiple"] = {"reference": s.multiple.reference, **_estimate(s.multiple.est)}
    return row


def data(figures, results):
    F, R = figures, results
    return {"format": FORMAT, "started": R.started, "scale": "quick" if R.quick else R.plan.scale,
            "interrupted": F.interrupted, "seed": F.seed,
            "targets": [target_row(t) for t in F.targets],
            "series": [series_row(s) for s in sorted(F.series.values(), key=lambda s: s.name)],
            "wake_up": [{"size": k, "unit": "ns", **_estimate(e)} for k, e in sorted(F.wake_up.items())],
            "wake_up_pairs": [{"size": k, "unit": "ns", **_estimate(e)} for k, e in sorted(F.wake_up_pairs.items())]}


def text(figures, results):
    return json.dumps(data(figures, results), indent=1, sort_keys=True, ensure_ascii=False) + "\n"


def write(figures, results, path):
    """Writes figures.json, through a file beside it and a rename, so that
    a reader never sees half of it."""
    path = Path(path)
    tmp = path.with_name(path.name + ".tmp")
    tmp.write_text(text(figures, results))
    tmp.replace(path)
