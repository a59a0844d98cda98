"""Wording shared by the renderers: numbers to the digits their interval
supports, tables, the sentence of each of derive's reasons, the machine's rows."""

import datetime
import math
import textwrap
from decimal import ROUND_CEILING, ROUND_FLOOR, ROUND_HALF_UP, Decimal

from .. import derive as d
from ..common import SINK, label_size

# What a multiple is of (derive's Multiple.reference): a results.Reference, else a command's name.
REFERENCE_NAME = {"empty call": "the empty system call", "empty program": "the empty program",
                  "memory copy": "a memory copy of the same bytes"}
WIDTH = 100  # the columns of a paragraph


def reference_name(reference):
    return REFERENCE_NAME.get(reference, reference)


def call_name(kind, size=0):
    """A kind of call in words, of size bytes where given: "write 1 B to /dev/null"."""
    verb, _, sink = kind.partition(" ")
    return " ".join([verb, *([label_size(size)] if size else []), f"to {SINK[sink].noun}" if sink else
                     "from the page cache"])


def para(text):
    """A paragraph wrapped to WIDTH columns, a blank line after it."""
    return textwrap.fill(text, WIDTH, break_long_words=False, break_on_hyphens=False) + "\n"


def wrap(text):
    """A paragraph wrapped to WIDTH columns, as its lines."""
    return textwrap.wrap(text, WIDTH, break_long_words=False)


def num(x, digits=3):
    """x to about digits significant digits (a count in full)."""
    if x == 0 or not math.isfinite(x):
        return f"{x:g}"
    if float(x).is_integer() and abs(x) >= 1:
        return f"{int(x):,}"
    return f"{x:,.{decimals(x, digits)}f}"


def decimals(x, digits=3):
    """The decimals that num(x, digits) prints."""
    if x == 0 or (float(x).is_integer() and abs(x) >= 1):
        return 0
    return max(0, digits - 1 - math.floor(math.log10(abs(x))))


def _place(value, low, high):
    """The decimal place the interval supports: its half-width's first
    digit, and two digits at least of a value larger than that; None
    without an interval."""
    half = (high - low) / 2
    if half <= 0 or not all(map(math.isfinite, (value, low, high))):
        return None
    place = math.floor(math.log10(half))
    if abs(value) > half:
        place = min(place, math.floor(math.log10(abs(value))) - 1)
    return place


def _at(x, place, rounding):
    d = Decimal(repr(float(x))).quantize(Decimal(1).scaleb(place), rounding=rounding)
    return format(d, ",f")


def at_place(x, place):
    """x rounded to the decimal place 10**place, as text."""
    return _at(x, place, ROUND_HALF_UP)


def span(value, low, high, scale=1.0):
    """(value, low, high) as text, to the place the interval supports: the
    low end rounded down, the high end up, so that the printed interval
    holds the computed one, and a digit more while the value would print
    as an end it is not.  Without an interval: 3 digits; a count in full."""
    v, lo, hi = value * scale, low * scale, high * scale
    if lo == hi == v:
        text = num(v, 6)
        return text, text, text
    place = _place(v, lo, hi)
    if place is None:
        return num(v), num(lo), num(hi)
    for place in range(place, place - 12, -1):
        low_text, high_text = _at(lo, place, ROUND_FLOOR), _at(hi, place, ROUND_CEILING)
        # A value at an end prints as that end.
        text = low_text if v == lo else high_text if v == hi else _at(v, place, ROUND_HALF_UP)
        if (text != low_text or v == lo) and (text != high_text or v == hi):
            break
    return text, low_text, high_text


def target_figure(t):
    """A target's figure and interval: a count in full, else span()'s."""
    if t.exact:
        return num(t.figure, 6), "a count"
    v, lo, hi = span(t.figure, t.low, t.high)
    return v, f"{lo} to {hi}"


def est(e, scale=1.0):
    """A figure with its interval in brackets, by span() (a count in full)."""
    v, lo, hi = span(e.value, e.low, e.high, scale)
    if e.low == e.high == e.value:
        return v
    return f"{v} [{lo}, {hi}]"


def ms(e):
    return est(e, 1e3)


def verdict_cell(v):
    return {"holds": "holds", "fails": "**fails**", "undecided": "*undecided*", "unstable": "*unstable*", "": ""}[v]


def started(F):
    """When the run of F (a Figures or a RunEntry) started."""
    return datetime.datetime.fromisoformat(F.run.started)


# The machine record's tokens in words: a tool, and randomize_va_space's values.
TOOL_NAME = {"coreutils": "coreutils (dd, cat)", "libc": "C library"}
ASLR = {0: "off", 1: "on (stack, mappings)", 2: "on (stack, mappings and heap)"}


def given(text, missing="not exposed", quote=False):
    """A text the machine gave, or what its absence is called."""
    return missing if text is None else f"`{text}`" if quote else text


def tool_rows(m):
    return [(TOOL_NAME.get(t, t), given(v, "unknown" if t == "libc" else "not installed")) for t, v in m.tools.items()]


def _smt(m):
    active = {"0": "off", "1": "on"}.get(m.smt_active, given(m.smt_active))
    if not m.siblings:
        return f"{active}; the CPUs used share no core"
    return f"{active}; the CPUs used have sibling threads: " + ", ".join(f"{c} with {s}" for c, s in m.siblings.items())


def _virtualisation(m):
    if m.virtualisation:
        return ", ".join(f"{what}: {name}" for what, name in m.virtualisation.items())
    return "a virtual machine (cpuinfo's hypervisor flag)" if m.hypervisor else "none seen"


def machine_rows(m):
    """(what, value) of the machine record, in the order a reader wants: the one table that words it."""
    steal = "not exposed" if m.steal < 0 else f"{m.steal:.2%} of the used CPUs' time during the timed stages"
    cpu = [given(x, "unknown") for x in (m.cpu_model, m.cpu_family, m.cpu_model_number, m.stepping, m.microcode)]
    rows = [("CPU", "{}, family {}, model {}, stepping {}, microcode {}".format(*cpu)),
            ("cores", f"{m.cores}"),
            ("CPUs allowed", ",".join(map(str, m.cpus_allowed))),
            ("CPUs used", f"{m.cpus_used[0]} for every timed command"
             + (f", {','.join(map(str, m.cpus_used[1:]))} for a pipe's reader" if len(m.cpus_used) > 1 else
                ", a pipe's reader on the same CPU")),
            ("SMT", _smt(m)), ("ASLR", "not exposed" if m.aslr is None else f"{m.aslr}: {ASLR.get(m.aslr, 'unknown')}"),
            ("steal", steal),
            ("caches", ", ".join(f"{k} {label_size(v)}" for k, v in m.caches.items()) or "not exposed"),
            ("kernel", f"Linux {m.kernel} ({m.kernel_build})"),
            ("kernel command line", given(m.kernel_cmdline, quote=True)),
            ("virtualisation", _virtualisation(m)), ("clocksource", given(m.clocksource)),
            ("frequency governor", given(m.governor, "none exposed")),
            ("allowed CPUs non-idle before / after", f"{m.busy_before:.0%} / {m.busy_after:.0%}"),
            ("load before / after (1, 5, 15 min, whole machine)",
             f"{' '.join(map(str, m.load_before))} / {' '.join(map(str, m.load_after))}"),
            ("commit", given(m.commit, "none: no git") + (" with uncommitted changes" if m.dirty else ""))]
    rows += tool_rows(m)
    rows += [(f"CPU vulnerability: {name}", given(text)) for name, text in m.mitigations.items()]
    rows += [(f"build: {name}", given(text, quote=True)) for name, text in m.build_flags.items()]
    return rows


def table(header, rows, md):
    """A table: markdown (md), or columns aligned with spaces for the
    terminal; a header cell ending in ">" is right-aligned."""
    right = [h.endswith(">") for h in header]
    header = [h.rstrip(">") for h in header]
    if md:
        return ["| " + " | ".join(header) + " |", "|" + "|".join("---:" if r else "---" for r in right) + "|"] + \
            ["| " + " | ".join(row) + " |" for row in rows]
    widths = [max(len(x) for x in col) for col in zip(header, *rows)]

    def line(cells):
        return "  ".join(c.rjust(w) if r else c.ljust(w) for c, w, r in zip(cells, widths, right)).rstrip()
    return [line(header)] + [line(row) for row in rows]


def _instruction_limit(why):
    base = (f"the empty program's {why.floor:,.0f} plus {why.allowance:,.0f} for an open and one read"
            if why.what == "start-up" else f"the bare loop's {why.floor:.2f} plus {why.allowance:g} for the checks "
            "of each call")
    return base + ("" if why.holds else f": {why.figure:,.6g} > {why.limit:,.6g}")


def _every_size(why):
    text = (f"holds at each of {why.of} sizes" if why.verdict == "holds" else
            f"{why.verdict} at {', '.join(label_size(n) for n in why.sizes)}")
    return text + f" (figure and interval: {label_size(why.worst)})"


# The sentence of each of derive's typed reasons, a row a type.
REASONS = {
    d.AtOrBelow: lambda why: f"{why.figure:,.6g} {'≤' if why.holds else '>'} {why.limit:,.6g}",
    d.CallsDiffer: lambda why: f"{why.got[0]} reads and {why.got[1]} writes, not {why.want[0]} and {why.want[1]}",
    d.LimitsBasis: lambda why: (
        f"start-up within {why.startup_allowance:,} instructions of an empty static program built with the "
        f"programs' compiler and flags, and instructions per call within {why.call_allowance} of a bare loop of "
        "the same reads and writes without checks, built the same way; both counted by callgrind in this run, so "
        "the limits follow the machine's C library"),
    d.InstructionLimit: _instruction_limit,
    d.MemoryRange: lambda why: f"min-max of {why.tries} tries against {why.limit:g}",
    d.Unsteady: lambda why: f"unstable: spread within batches {why.cv:.1%} > {why.limit:.0%}",
    d.FewBatches: lambda why: f"{why.batches} batches, fewer than the {why.needed} from which a verdict is given",
    d.WithinLimit: lambda why: f"interval at or below {why.limit:g}"
    + (", the slower mode's too" if why.slower_mode else ""),
    d.SlowModeAbove: lambda why: f"interval at or below {why.limit:g}, but the slower of two recurring modes "
    "reaches above it",
    d.AboveLimit: lambda why: f"above {why.limit:g}, one-sided, Holm-corrected over {why.sizes} sizes",
    d.Straddles: lambda why: f"interval straddles {why.limit:g}",
    d.BusyCpus: lambda why: f"the allowed CPUs were busy when the run {'started' if why.when == 'before' else 'ended'}"
    f": {why.share:.0%} non-idle",
    d.OneCpu: lambda why: (f"{why.kind} is not measured: " if why.kind else "")
    + "the run was allowed one CPU only (see bench/run --cpus)",
    d.EverySize: _every_size,
}


def reason(why):
    """The sentence of one of derive's typed reasons."""
    words = REASONS.get(type(why))
    if words is None:
        raise TypeError(f"no words for {why!r}")
    return words(why)


# Why a run stopped (Interruption.why).
STOPPED = {"sigint": "SIGINT (Ctrl-C)", "fault": "a fault: {fault}"}


def interrupted_text(i):
    """Where and why a run stopped (a results.Interruption)."""
    kept = f"batches 1 to {i.batch - 1} are kept" if i.batch > 2 else "batch 1 is kept"
    why = STOPPED[i.why].format(fault=i.fault)
    timing = f"timing {i.series}" if i.series else "before its first series"
    return f"{why} in batch {i.batch}, {timing}; {kept}, and the batch cut short is dropped"
