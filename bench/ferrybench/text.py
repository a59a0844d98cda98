"""Formatting shared by the renderers: numbers with the digits their
interval supports, verdict cells, the machine record's rows."""

import datetime
import math
from decimal import ROUND_CEILING, ROUND_FLOOR, ROUND_HALF_UP, Decimal

from .common import label_size
from .stats import CONFIDENCE

SINK_NAME = {"null": "/dev/null", "pipe": "a pipe into `cat`"}
CALL_NAME = {"read": "read from a cached file", "write null": "write to /dev/null",
             "write pipe-one-cpu": "write into a pipe, reader on the same CPU",
             "write pipe-two-cpus": "write into a pipe, reader on another CPU",
             "write pipe-spin": "write into a pipe, a reader that never sleeps on another CPU"}
HOW = {"batches": f"{CONFIDENCE:.0%} batch-bootstrap interval of the median",
       "rounds": f"{CONFIDENCE:.0%} bootstrap interval of the median (one batch)",
       "range": "min-max of the tries", "exact": "a count", "fit": f"{CONFIDENCE:.0%} interval of the fit"}


def num(x, digits=3):
    """x to about digits significant digits (a count in full)."""
    if x == 0 or not math.isfinite(x):
        return f"{x:g}"
    if float(x).is_integer() and abs(x) >= 1:
        return f"{int(x):,}"
    decimals = max(0, digits - 1 - math.floor(math.log10(abs(x))))
    return f"{x:,.{decimals}f}"


def _place(value, low, high):
    """The decimal place that the interval supports: that of the first
    significant digit of its half-width, and at least two significant
    digits of a value larger than that half-width (a value near 0 inside a
    wide interval, as a difference may be, gets no digits the interval
    does not support); None where there is no interval."""
    half = (high - low) / 2
    if half <= 0 or not all(map(math.isfinite, (value, low, high))):
        return None
    place = math.floor(math.log10(half))
    if abs(value) > half:
        place = min(place, math.floor(math.log10(abs(value))) - 1)
    return place


def _at(x, place, rounding):
    """x at the decimal place 10**place, rounded as rounding says."""
    d = Decimal(repr(float(x))).quantize(Decimal(1).scaleb(place), rounding=rounding)
    return format(d, ",f")


def span(value, low, high, scale=1.0):
    """(value, low, high) as text, the one rule of the report and the
    README: to the place the interval supports (_place), the low end
    rounded down, the high end up and the value to nearest (a value at an
    end as that end), so the printed interval holds the computed one;
    where the value would then print equal to an end it is not equal to,
    one more digit, until it does not.
    A figure without an interval prints to 3 significant digits, an exact
    count in full."""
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


def value(e, scale=1.0):
    """The figure alone, as est() prints it."""
    return span(e.value, e.low, e.high, scale)[0]


def ms(e):
    return est(e, 1e3)


def verdict_cell(v):
    return {"holds": "holds", "fails": "**fails**", "undecided": "*undecided*", "unstable": "*unstable*"}[v]


def started(results):
    return datetime.datetime.fromisoformat(results.started)


def bytes_text(k):
    return f"{k / 1024:,.1f} KiB" if k >= 1024 else f"{k:,.0f} B"


def percent(x):
    return f"{x:+.0%}" if abs(x) >= 0.1 else f"{x:+.1%}"


def machine_rows(m):
    """(what, value) of the machine record, in the order a reader wants."""
    steal = "not exposed" if m.steal < 0 else f"{m.steal:.2%} of the used CPUs' time during the timed stages"
    rows = [("CPU", f"{m.cpu_model}, family {m.cpu_family}, model {m.cpu_model_number}, stepping {m.stepping}, "
                    f"microcode {m.microcode}"),
            ("cores", f"{m.cores}"),
            ("CPUs allowed", ",".join(map(str, m.cpus_allowed))),
            ("CPUs used", f"{m.cpus_used[0]} for every timed command"
             + (f", {m.cpus_used[1]} for a pipe's reader" if len(m.cpus_used) > 1 else
                ", a pipe's reader on the same CPU")),
            ("SMT", m.smt), ("ASLR", m.aslr), ("steal", steal),
            ("caches", ", ".join(f"{k} {label_size(v)}" for k, v in m.caches.items()) or "not exposed"),
            ("kernel", f"Linux {m.kernel} ({m.kernel_build})"), ("kernel command line", f"`{m.kernel_cmdline}`"),
            ("virtualisation", m.virtualisation), ("clocksource", m.clocksource), ("frequency governor", m.governor),
            ("allowed CPUs non-idle before / after", f"{m.busy_before:.0%} / {m.busy_after:.0%}"),
            ("load before / after (1, 5, 15 min, whole machine)",
             f"{' '.join(map(str, m.load_before))} / {' '.join(map(str, m.load_after))}"),
            ("commit", m.commit)]
    rows += [(tool, version) for tool, version in m.tools.items()]
    rows += [(f"CPU vulnerability: {name}", text) for name, text in m.mitigations.items()]
    rows += [(f"build: {name}", f"`{text}`") for name, text in m.build_flags.items()]
    return rows


def mitigation_groups(m):
    """(not affected, mitigated: {name: text}, not mitigated: {name: text})."""
    clear = [k for k, v in m.mitigations.items() if v == "Not affected"]
    open_ = {k: v for k, v in m.mitigations.items() if v.startswith("Vulnerable") and "Mitigation" not in v}
    done = {k: v for k, v in m.mitigations.items() if k not in clear and k not in open_}
    return clear, done, open_
