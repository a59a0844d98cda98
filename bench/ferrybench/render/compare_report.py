"""report.md and comparison.json of two runs or more, worded from a
derive.Comparison; it decides nothing."""

import dataclasses
import json

from ..common import label_size
from .text import given, machine_rows, num, para, reason, reference_name, span, started, table

# How a setting that differs is shown (derive's Series.taken): its words, sizes as sizes, the rest as numbers.
TAKEN_NAME = {"input_bytes": "input bytes", "call_size": "call size", "block_size": "block size", "blocks": "blocks",
              "reader_cpus": "CPUs for the command and its reader"}
SIZES = {"input_bytes", "call_size", "block_size"}


def setting(what, x):
    if x is None:
        return "not recorded"
    return label_size(x) if what in SIZES else f"{x:,}" if isinstance(x, int) else str(x)


def when(r):
    """A run as the comparison names it: its label and its start."""
    return f"{r.label} ({started(r):%Y-%m-%d %H:%M} UTC)"


def verdict_text(f, noise):
    """A row's verdict, and an undecided one's reason."""
    if f.verdict != "undecided":
        return f.verdict
    return {"spans": f"undecided: the interval spans the whole ±{noise:.0%} band",
            "upper": f"undecided: the interval crosses {1 + noise:g} (same or slower)",
            "lower": f"undecided: the interval crosses 1/{1 + noise:g} (same or faster)"}.get(f.why, f.verdict)


# A Compared's fields that comparison.json gives as "what", in words.
FIELDS_WORDED = ("name", "run", "reference", "unit")


def compared_as(f):
    return f"multiple of {reference_name(f.reference)}" if f.reference else f.unit


def render(C):
    """{name: bytes} of comparison.json and report.md of C, a derive.Comparison."""
    data = {"threshold": C.noise, "confidence": C.confidence,
            "runs": [{"label": r.label, "results": r.source} for r in C.runs],
            "figures": [{"name": f.name, "run": f.run, "what": compared_as(f),
                         **{k: v for k, v in dataclasses.asdict(f).items() if k not in FIELDS_WORDED}} for f in C.rows],
            "not_compared": [{"name": n.name, "run": n.run,
                              "differ": [{"what": w, "a": a, "b": b} for w, a, b in n.differ]}
                             for n in C.not_compared]}
    return {"comparison.json": (json.dumps(data, indent=1) + "\n").encode(), "report.md": markdown(C).encode()}


def markdown(C):
    out = []
    w = out.append
    noise = C.noise
    w("# ferry benchmark runs side by side\n")
    w(para(f"This report measures nothing. For every timed figure that run A and another run both took at the "
           f"same settings, B / A is the ratio of their medians (of the multiples where both have one) with its "
           f"{C.confidence:.0%} interval: **same** within 1/{1 + noise:g} to {1 + noise:g}, **slower** above, "
           f"**faster** below, *undecided* across an edge, with its reason. Larger is slower. How it decides: "
           "bench/METHOD.md, \"--compare\". comparison.json beside this report holds each row. The runs, named by "
           "their starts:"))
    for r in C.runs:
        m = r.machine
        w(f"- {when(r)}: `{r.source}`, a {r.run.scale} run of {started(r):%Y-%m-%d %H:%M} UTC, "
          f"{r.run.took / 60:.1f} minutes, {r.run.batches} batches, on {given(m.cpu_model, 'an unnamed CPU')}, CPUs "
          f"{','.join(map(str, m.cpus_used))}"
          + (f"; warnings: {'; '.join(map(reason, r.run.warnings))}" if r.run.warnings else ""))
    w("")
    w("## Do the verdicts agree?\n")
    named = {r.label: when(r) for r in C.runs}
    for label, rows in C.clashes.items():
        agree = ("no target holds in one run and fails in the other." if not rows else
                 "targets that hold in one run and fail in the other: "
                 + "; ".join(f"{n} ({va} in A, {vb} in {label})" for n, va, vb in rows) + ".")
        w(para(f"{named['A']} and {named[label]}: {agree}"))
    w("")
    for label, counts in C.counts.items():
        mine = [f for f in C.rows if f.run == label]
        apart = [n for n in C.not_compared if n.run == label]
        w(f"## {named[label]} against {named['A']}\n")
        in_a, in_b = C.only[label]
        spans = sum(f.why == "spans" for f in mine)
        said = {v: f"{n} {v}" for v, n in counts.items()}
        if counts.get("undecided"):
            said["undecided"] += (f" ({spans} whose interval spans the whole ±{noise:.0%} band, "
                                  f"{counts['undecided'] - spans} whose interval crosses one edge of it)")
        w(para(", ".join(said.values()) + f" of {len(mine)} figures compared; "
               f"{len(apart)} not compared, taken at other settings (listed below); {in_a} reported by A only "
               f"and {in_b} by {label} only."))
        rows = [[f.name, compared_as(f), num(f.a), num(f.b), "{} [{}, {}]".format(*span(f.ratio, f.low, f.high)),
                 verdict_text(f, noise)] for f in mine]
        out += table(["figure", "compared as", "A>", "B>", "B / A>", "verdict"], rows, True) + [""]
        if apart:
            w(f"### Not compared: taken at other settings ({len(apart)})\n")
            rows = [[n.name, "; ".join(f"{TAKEN_NAME.get(what, what)}: {setting(what, a)} against {setting(what, b)}"
                                       for what, a, b in n.differ)] for n in apart]
            out += table(["figure", f"what differs (A; {label})"], rows, True) + [""]
    w("![The runs' sweeps](compare-sweep.svg)\n")
    w("## The machines\n")
    machines = [dict(machine_rows(r.machine)) for r in C.runs]
    rows = [[key] + [m.get(key, "") for m in machines] for key in dict.fromkeys(k for m in machines for k in m)]
    out += table(["what"] + [r.label for r in C.runs], rows, True) + [""]
    return "\n".join(out)
