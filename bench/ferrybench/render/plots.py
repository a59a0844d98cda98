"""The plots, drawn by gnuplot from derive.Figures, and their layout:
time.svg, ratio.svg, sweep.svg and compare-sweep.svg.  Colours and point
shapes go by a program's place in the table."""

import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

from .. import derive
from . import text
from ..common import SINKS, label_size
from ..derive import same_calls_size
from .text import num

SVG = "set terminal svg size {w},{h} dynamic font 'sans,12' background '#ffffff'"
# Filled point shapes and their open forms, by program (circles are dd's).
FILLED = [5, 9, 11, 13, 15]
OPEN = [4, 8, 10, 12, 14]
PROGRAM_COLOURS = ["#d62728", "#2ca02c", "#9467bd", "#8c564b", "#e377c2", "#17becf"]
SINK_COLOUR = dict(zip((s.name for s in SINKS), ["#1f77b4", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b"]))
# A run's colour in compare-sweep.svg, by its place among the runs.
RUN_COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf"]
# A backquote in a gnuplot string runs a shell: none in a title.
SINK_SHORT = {s.name: "to " + s.noun.replace("`", "") for s in SINKS}
SINK_SHAPE = dict(zip((s.name for s in SINKS), [7, 5, 6, 9, 11]))


def colour(i):
    return PROGRAM_COLOURS[i % len(PROGRAM_COLOURS)]


def draw(work, name, script, height=560, width=900):
    """name.svg's bytes, drawn in work: never half a file where it is read."""
    drawn = work / f"{name}.svg"
    text = f"{SVG.format(h=height, w=width)}\nset output '{drawn}'\nset encoding utf8\n{script}"
    subprocess.run(["gnuplot"], input=text, text=True, check=True)
    return drawn.read_bytes()


def render(figures):
    """{name: bytes} of ratio.svg, sweep.svg and time.svg, the last where the
    run timed a file that it traced; drawn in a folder of its own."""
    with tempfile.TemporaryDirectory(prefix="ferry-plots-") as d:
        plots = (("ratio", ratio_plot), ("sweep", sweep_plot)) + ((("time", time_plot),) if figures.time_goes else ())
        return {f"{name}.svg": plot(Path(d), figures) for name, plot in plots}


# --- where the sweep plot puts things ----------------------------------------

@dataclass
class MarkSpot:
    """A program's mark in the strip left of the sweep, where it covers no
    point; mark.block_size: the K of dd bs=K that makes as many calls a byte."""

    program: object  # common.Program
    sink: str
    x: float
    mark: object  # derive's Mark


# The strip of marks, in factors of 2 left of the sweep's smallest K: the
# gap to it, between two programs, and between one program's two sinks.
STRIP_GAP, STRIP_PROGRAM, STRIP_SINK = 1.5, 2.4, 0.8
MARK_SINKS = ("null", "pipe")


def mark_spots(F):
    """The marks in the strip, programs by the K they compare with."""
    if not F.sweep.points:
        return []
    least = min(p.block_size for p in F.sweep.points)
    order = sorted(F.run.programs, key=same_calls_size)
    sinks = [s for s in MARK_SINKS if s in F.sweep.marks]
    out = []
    for j, p in enumerate(order):
        for i, sink in enumerate(sinks):
            back = STRIP_GAP + (len(order) - 1 - j) * STRIP_PROGRAM + (len(sinks) - 1 - i) * STRIP_SINK
            out.append(MarkSpot(p, sink, least / 2 ** back, F.sweep.marks[sink][p.name]))
    return out


def strip_edge(F):
    """Where the strip of marks ends and the sweep begins, for a line."""
    return min(p.block_size for p in F.sweep.points) / 2 ** (STRIP_GAP / 2) if F.sweep.points else 0.0


@dataclass
class SizeLine:
    """A size where a sweep curve bends: a cache that dd's buffer outgrows
    (to /dev/null), or the pipe's capacity (a larger write waits)."""

    kind: str  # "cache" or "pipe capacity"
    name: str  # "L1d", "L2", ... or "pipe"
    size: int
    sink: str  # the curve it bears on


def size_lines(F):
    """The caches and the pipe's capacity that fall inside the sweep."""
    largest = max(F.run.plan.sweep_sizes)
    out = [SizeLine("cache", name, size, "null") for name, size in F.run.machine.caches.items() if size <= largest]
    pipe = F.run.machine.pipe_capacity
    if pipe <= largest:
        out.append(SizeLine("pipe capacity", "pipe", pipe, "pipe"))
    return sorted(out, key=lambda x: x.size)


def _data(work, name, rows):
    path = work / f"{name}.dat"
    # A row of None is a blank line, where gnuplot breaks a line.
    path.write_text("".join(" ".join(f"{x:.9g}" for x in row) + "\n" if row is not None else "\n" for row in rows)
                    or "NaN NaN NaN NaN\n")
    return path


def ratio_plot(work, figures):
    """ratio.svg: each command's time over calls × cost + start-up, by size."""
    sizes = sorted(figures.explained)
    commands = list(dict.fromkeys(b.command for n in sizes for b in figures.explained[n]))
    within = derive.MODEL_WITHIN
    lines = [f"'+' using 1:({1 - within}):({1 + within}) with filledcurves lc rgb '#e8e8e8' "
             f"title 'within {within:.0%}: the calls at their cost and the start-up are the time'",
             "1 with lines lc rgb '#888888' dt 3 lw 1 notitle"]
    for i, c in enumerate(commands):
        # Each command a little to the right of the last, so that the bars do not cover each other.
        shift = 1.06 ** (i - (len(commands) - 1) / 2)
        rows = [(b.size * shift, b.ratio.value, b.ratio.low, b.ratio.high)
                for n in sizes for b in figures.explained[n] if b.command == c]
        lines.append(f"'{_data(work, f'ratio-{i}', rows)}' using 1:2:3:4 with yerrorlines lc rgb '{colour(i)}' "
                     f"pt {FILLED[i % len(FILLED)]} ps 1.2 lw 2 title '{c}'")
    tics = ", ".join(f"'{label_size(n)}' {n}" for n in sizes)
    return draw(work, "ratio", f"""
set title "Does a command's time add up from its calls?  Its time over reads × cost + writes × cost + start-up\\n\
{{/*0.85 output to /dev/null; each call's cost measured alone in this run; median, 95% interval}}" enhanced
set logscale x
set xlabel 'input size'
set ylabel 'measured time / (calls × cost + start-up)'
set grid
set key outside below horizontal Left reverse font ',9'
set xtics ({tics})
set xrange [{sizes[0] / 1.5}:{sizes[-1] * 1.5}]
set offsets 0, 0, graph 0.05, graph 0.05
plot {", ".join(lines)}
""", width=1000, height=600)


# The parts of a bar, bottom up, and their colours.
PARTS = {"start-up": "#b0b0b0", "reads": "#d62728", "writes": "#1f77b4"}


def _bar_label(b):
    part = {x.what: x for x in b.parts}
    rows = [b.command] + [f"{num(part[w].calls)} {w if part[w].calls != 1 else w[:-1]} × {num(part[w].cost * 1e9)} ns"
                          for w in ("reads", "writes")]
    rows.append(f"start-up {num(part['start-up'].seconds * 1e3)} ms")
    return "\\n".join(rows)


def time_plot(work, figures):
    """time.svg: each copy's parts beside its measured time."""
    bars = figures.time_goes
    rows, measured, tops = {w: [] for w in PARTS}, [], []
    for i, b in enumerate(bars):
        bottom = 0.0
        for w in PARTS:
            s = next(x.seconds for x in b.parts if x.what == w) * 1e3
            rows[w].append((i - 0.19, bottom + s / 2, i - 0.36, i - 0.02, bottom, bottom + s))
            bottom += s
        e = b.measured.scaled(1e3)
        measured.append((i + 0.19, e.value, i + 0.02, i + 0.36, 0, e.value, e.low, e.high))
        tops.append(f"set label {i + 1} '{num(b.predicted * 1e3)}' at {i - 0.19}, {bottom} center offset 0,0.7 "
                    "font ',9'")
        tops.append(f"set label {len(bars) + i + 1} '{text.est(b.measured, 1e3)}' at {i + 0.19}, {e.high} center "
                    "offset 0,0.7 font ',9'")
    lines = [f"'{_data(work, f'time-{w}', rows[w])}' using 1:2:3:4:5:6 with boxxyerror fs solid 0.85 "
             f"lc rgb '{c}' title '{w}'" for w, c in PARTS.items()]
    path = _data(work, "time-measured", measured)
    lines.append(f"'{path}' using 1:6:3:4:5:6 with boxxyerror fs pattern 4 lc rgb '#000000' "
                 "title 'measured (95% interval)'")
    lines.append(f"'{path}' using 1:6:7:8 with yerrorbars lc rgb '#000000' pt 0 lw 1.5 notitle")
    tics = ", ".join(f"\"{_bar_label(b)}\" {i}" for i, b in enumerate(bars))
    return draw(work, "time", f"""
set title "Where the time goes: each command copying the same {label_size(bars[0].size)} file to /dev/null\\n\
{{/*0.85 left: its reads and writes, each at the cost of one such call measured alone, \
and its start-up on an empty file; right: its measured time}}" enhanced
set ylabel 'ms'
set yrange [0:*]
set offsets 0, 0, graph 0.1, 0
set xrange [-0.6:{len(bars) - 0.4}]
set xtics ({tics}) font ',9'
set bmargin 6
set grid ytics
set key inside right top vertical Left reverse font ',9'
{chr(10).join(tops)}
plot {", ".join(lines)}
""", width=1000, height=600)


def by_state(points, shift=1.0):
    """state -> the rows (K, median, low, high) of a sink's points: one line "" where the probe parts none, else a
    line a state, a point it does not part on both: a pooled median of two states is never drawn."""
    pts = [p for p in points if p.net is not None]
    states = ("close", "far") if any(p.net.parted for p in pts) else ("",)

    def at(p, state):
        return next((st.value for st in p.net.states if st.name == state), p.net.est) if p.net.parted else p.net.est
    return {state: [(p.block_size * shift, e.value, e.low, e.high) for p in pts for e in [at(p, state)]]
            for state in states}


def _sweep_lines(work, figures):
    lines = []
    for sink, tint in SINK_COLOUR.items():
        for state, rows in by_state([p for p in figures.sweep.points if p.sink == sink]).items():
            what = f", CPUs {state}" if state else ""
            lines.append(f"'{_data(work, f'sweep-run-{sink}{state}', rows)}' using 1:2:3:4 with yerrorbars "
                         f"lc rgb '{tint}' pt {6 if state == 'far' else 7} ps 0.9 lw 1.5 "
                         f"title 'dd bs=K, {SINK_SHORT[sink]}{what}: median, 95% interval'")
        # A line a state where the probe parts the points; it breaks wherever the model is missing or does not hold.
        mine = [(p.block_size, m) for p in figures.sweep.points if p.sink == sink for m in p.models]
        for state in dict.fromkeys(m.state for _, m in mine):
            held = [(k, m.predicted) if m.holds else None for k, m in mine if m.state == state]
            missed = [(k, m.predicted) for k, m in mine if m.state == state and m.holds is False]
            what = f", CPUs {state}" if state else ""
            if any(held):
                lines.append(f"'{_data(work, f'model-run-{sink}{state}-held', held)}' using 1:2 with linespoints "
                             f"lc rgb '{tint}' dt {3 if state == 'far' else 2} pt 1 ps 0.8 "
                             f"title '  model: read + write of K, measured costs{what}'")
            if missed:
                lines.append(f"'{_data(work, f'model-run-{sink}{state}-missed', missed)}' using 1:2 with points "
                             f"lc rgb '{tint}' pt 2 ps 1.0 title '  the model where it does not hold{what}'")
    return lines


def _size_lines(figures):
    """size_lines as gnuplot's arrows and labels, and their key lines."""
    out, keys = [], {}
    for i, line in enumerate(size_lines(figures), 1):
        if line.kind == "cache":
            tint, where = "#666666", "graph 0.03"
            style, words = f"lc rgb '{tint}' dt 4", "a cache that dd's buffer of K bytes outgrows (to /dev/null)"
        else:
            tint, where = SINK_COLOUR[line.sink], "graph 0.96"
            style, words = f"lc rgb '{tint}' dt 2 lw 1.5", "what a pipe holds: a larger write waits for its reader"
        keys[line.kind] = f'NaN with lines {style} title "{words}"'
        out.append(f"set arrow {i} from {line.size}, graph 0 to {line.size}, graph 1 nohead {style}")
        out.append(f"set label {i} '{line.name} {label_size(line.size)}' at {line.size * 1.1}, {where} font ',9' "
                   f"tc rgb '{tint}'")
    return "\n".join(out), list(keys.values())


def _mark_title(m):
    p = m.program
    sizes = (label_size(p.read_size) if p.read_size == p.write_size else
             f"reads {label_size(p.read_size)}, writes {label_size(p.write_size)}")
    return f"{p.name} ({sizes}), {SINK_SHORT[m.sink]}"


def sweep_plot(work, figures):
    lines = _sweep_lines(work, figures)
    # The memory-copy floor, timed beside each sweep point.
    floor = [(p.block_size, p.floor.est.value, p.floor.est.low, p.floor.est.high)
             for p in figures.sweep.floor if p.sink == "null"]
    lines.append(f"'{_data(work, 'floor', floor)}' using 1:2:3:4 with yerrorlines lc rgb '#000000' lw 1.5 pt 0 "
                 "title 'the floor: a memory copy of K bytes, per byte (median, 95% interval)'")
    spots = mark_spots(figures)
    order = list(dict.fromkeys(m.program.name for m in spots))
    for j, m in enumerate(spots):
        i = order.index(m.program.name)
        fill = FILLED if m.sink == "null" else OPEN
        rows = [(m.x, m.mark.est.value, m.mark.est.low, m.mark.est.high)]
        lines.append(f"'{_data(work, f'mark-{j}', rows)}' using 1:2:3:4 with yerrorbars "
                     f"lc rgb '{colour(i)}' pt {fill[i % len(fill)]} ps 1.6 lw 1.5 title '{_mark_title(m)}'")
    # Each program's name under its marks, with the K whose dd point it is read against.
    tics = []
    for name in order:
        mine = [m for m in spots if m.program.name == name]
        x = (mine[0].x * mine[-1].x) ** 0.5
        tics.append(f"\"{name}\\n≈ bs={label_size(round(mine[0].mark.block_size))}\" {x}")
    sizes = sorted({p.block_size for p in figures.sweep.points})
    left = min(m.x for m in spots) / 1.6 if spots else 0.45
    marks, keys = _size_lines(figures)
    at = strip_edge(figures)
    edge = f"set arrow 90 from {at}, graph 0 to {at}, graph 1 nohead lc rgb '#000000' lw 1\n" if at else ""
    rows = -(-len(lines + keys) // 2)  # the key in two columns, the page as tall as they need
    return draw(work, "sweep", _sweep_script(sizes, marks, left=left, extra_tics=tics) + edge + f"""
set title "What buffering buys: ns per byte against block size K (start-up taken off)\\n\
{{/*0.85 left of the line: each program's whole copy, under the K where dd bs=K makes as many calls a byte}}" enhanced
set key outside below vertical maxrows {rows} Left reverse font ',9' spacing 1.1
plot {", ".join(lines + keys)}
""", width=1100, height=560 + 18 * rows)


def _sweep_script(sizes, extra, left=0.45, extra_tics=()):
    tics = ", ".join([f"'{label_size(k)}' {k}" for k in sizes if k in (1, 16, 256, 4096, 65536, 1 << 20, 4 << 20)]
                     + list(extra_tics))
    return f"""
set logscale xy
set xlabel 'block size K of each read and write (bytes)'
set ylabel 'ns per byte copied'
set grid
set xtics ({tics})
set xrange [{left}:{sizes[-1] * 2}]
set ytics format '%g'
set offsets 0, 0, graph 0.06, 0
{extra}
"""


def compare_plot(runs):
    """{"compare-sweep.svg": bytes} of runs, [(label, figures)]: each run in
    its colour, a little right of the last so that no bars cover others."""
    with tempfile.TemporaryDirectory(prefix="ferry-plots-") as d:
        work = Path(d)
        sizes = sorted({p.block_size for _, f in runs for p in f.sweep.points})
        lines = []
        for j, (label, figures) in enumerate(runs):
            shift = 1.05 ** (j - (len(runs) - 1) / 2)
            when = figures.run.started.replace("T", " ")[:16]
            for sink, shape in SINK_SHAPE.items():
                for state, rows in by_state([p for p in figures.sweep.points if p.sink == sink], shift).items():
                    what = f", CPUs {state}" if state else ""
                    lines.append(f"'{_data(work, f'compare-{j}-{sink}{state}', rows)}' using 1:2:3:4 with "
                                 f"yerrorlines lc rgb '{RUN_COLOURS[j % len(RUN_COLOURS)]}' pt {shape} ps 0.9 lw 1.5 "
                                 f"dt {2 if state == 'far' else 1} title 'run {label}, {figures.run.scale}, of {when} "
                                 f"UTC: dd bs=K, {SINK_SHORT[sink]}{what}'")
        rows = len(lines)  # the key in one column of long titles, the page as tall as it needs
        return {"compare-sweep.svg": draw(work, "compare-sweep", _sweep_script(sizes, "") + f"""
set title "The runs' sweeps on one set of axes: ns per byte against block size K\\n\
{{/*0.85 median and 95% interval; a shape for each sink, a dashed line for the CPUs far}}" enhanced
set key outside below vertical maxrows {rows} Left reverse font ',9'
plot {", ".join(lines)}
""", width=1000, height=480 + 16 * rows)}
