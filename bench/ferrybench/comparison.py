"""report.md and comparison.json of two runs or more: formats what
derive.compare and derive.agreement computed; it computes nothing."""

import dataclasses
import json

from .derive import NOISE, verdict_counts
from .stats import CONFIDENCE
from .text import machine_rows, num, span, started


def comparison_json(path, *, labels, names, figures):
    data = {"threshold": NOISE, "confidence": CONFIDENCE,
            "runs": [{"label": lab, "results": str(n)} for lab, n in zip(labels, names)],
            "figures": [dataclasses.asdict(f) for f in figures]}
    path.write_text(json.dumps(data, indent=1) + "\n")


def render(*, runs, names, figures, clashes):
    """runs: [(label, Results)]; figures: [derive.Compared]; clashes:
    label -> [(target, verdict in A, verdict in it)]."""
    out = []
    w = out.append
    w("# ferry benchmark runs side by side\n")
    w(f"This report measures nothing. For every timed figure that run A and a later run report, B / A is the "
      f"ratio of their medians: of the figure's multiple of its reference where both runs have one (a multiple "
      f"carries across runs and machines, where an absolute time moves with the machine's state), else of the "
      f"figure itself, with a {CONFIDENCE:.0%} interval from both runs' batch bootstraps, drawn "
      f"independently. The verdict is **same** when the whole interval lies within 1/{1 + NOISE:g} to "
      f"{1 + NOISE:g} (the noise threshold, ±{NOISE:.0%}), **slower** when it lies above {1 + NOISE:g}, "
      f"**faster** when below 1/{1 + NOISE:g}, and *undecided* otherwise. Every figure is a time or a ratio of "
      "times, so larger is slower. comparison.json beside this report holds each row.\n")
    for (label, r), name in zip(runs, names):
        w(f"- {label}: `{name}`, a {'quick' if r.quick else r.plan.scale} run of {started(r):%Y-%m-%d %H:%M} "
          f"UTC, {r.took / 60:.1f} minutes, {r.batches} batches, on {r.machine.cpu_model}, CPUs "
          f"{','.join(map(str, r.machine.cpus_used))}" + (f"; warnings: {'; '.join(r.warnings)}" if r.warnings else ""))
    w("")
    w("## Do the verdicts agree?\n")
    for label, rows in clashes.items():
        w(f"A and {label}: " + ("no target holds in one run and fails in the other." if not rows else
                                "targets that hold in one run and fail in the other: "
                                + "; ".join(f"{n} ({va} in A, {vb} in {label})" for n, va, vb in rows) + "."))
    w("")
    for label in dict.fromkeys(f.run for f in figures):
        mine = [f for f in figures if f.run == label]
        counts = verdict_counts(mine, ("same", "faster", "slower", "undecided"))
        w(f"## {label} against A\n")
        w(", ".join(f"{n} {v}" for v, n in counts.items()) + f" of {len(mine)} figures.\n")
        w("| figure | compared as | A | B | B / A | verdict |")
        w("|---|---|---:|---:|---:|---|")
        for f in mine:
            ratio, low, high = span(f.ratio, f.low, f.high)
            w(f"| {f.name} | {f.what} | {num(f.a)} | {num(f.b)} | {ratio} [{low}, {high}] | {f.verdict} |")
        w("")
    w("![The runs' sweeps](compare-sweep.svg)\n")
    w("## The machines\n")
    rows = [dict(machine_rows(r.machine)) for _, r in runs]
    w("| what | " + " | ".join(label for label, _ in runs) + " |")
    w("|---|" + "---|" * len(runs))
    keys = list(dict.fromkeys(k for r in rows for k in r))
    for key in keys:
        w(f"| {key} | " + " | ".join(r.get(key, "") for r in rows) + " |")
    w("")
    return "\n".join(out)
