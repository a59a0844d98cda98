"""The plots, drawn by gnuplot from derive.Figures: each program's time
over its dd peer's against input size, ns per byte against dd's block
size, and the runs' sweeps on one plot.  Colours and point shapes go by a
program's place in the table, not by its name."""

import subprocess

from .common import label_size

SVG = "set terminal svg size {w},{h} dynamic font 'sans,12' background '#ffffff'"
PNG = "set terminal pngcairo size {w},{h} font 'sans,10'"
# Filled point shapes and their open forms, by program (circles are dd's).
FILLED = [5, 9, 11, 13, 15]
OPEN = [4, 8, 10, 12, 14]
PROGRAM_COLOURS = ["#d62728", "#2ca02c", "#9467bd", "#8c564b", "#e377c2", "#17becf"]
SINK_COLOUR = {"null": "#1f77b4", "pipe": "#ff7f0e"}
RUN_COLOURS = [SINK_COLOUR, {"null": "#2ca02c", "pipe": "#d62728"}, {"null": "#9467bd", "pipe": "#8c564b"},
               {"null": "#17becf", "pipe": "#e377c2"}]
SINK_SHORT = {"null": "to /dev/null", "pipe": "into a pipe"}


def colour(i):
    return PROGRAM_COLOURS[i % len(PROGRAM_COLOURS)]


def draw(out_dir, name, script, height=560, width=900):
    """Writes name.svg and its name.png copy."""
    for terminal, ext in ((SVG, "svg"), (PNG, "png")):
        text = f"{terminal.format(h=height, w=width)}\nset output '{out_dir / (name + '.' + ext)}'\n{script}"
        subprocess.run(["gnuplot"], input=text, text=True, check=True)


def _data(work, name, rows):
    path = work / f"{name}.dat"
    # A row of None is a blank line, where gnuplot breaks a line.
    path.write_text("".join(" ".join(f"{x:.9g}" for x in row) + "\n" if row is not None else "\n" for row in rows)
                    or "NaN NaN NaN NaN\n")
    return path


def ratio_plot(*, out_dir, work, results, figures):
    sizes = sorted(figures.ratios)
    limit = 1 + results.plan.margin
    lines = []
    for i, p in enumerate(results.programs):
        # Each program a little to the right of the last, so that the bars do not cover each other.
        shift = 1.06 ** (i - (len(results.programs) - 1) / 2)
        rows = [(n * shift, figures.ratios[n][p.name].est.value, figures.ratios[n][p.name].est.low,
                 figures.ratios[n][p.name].est.high) for n in sizes]
        lines.append(f"'{_data(work, f'ratio-{i}', rows)}' using 1:2:3:4 with yerrorlines lc rgb '{colour(i)}' "
                     f"pt {FILLED[i % len(FILLED)]} ps 1.2 lw 2 title '{p.name} / {p.peer}'")
    lines.append(f"{limit} with lines lc rgb '#000000' dt 2 lw 2 title 'limit: 1 + margin ({results.plan.margin:.0%})'")
    lines.append("1 with lines lc rgb '#888888' dt 3 lw 1 title 'as fast as dd'")
    tics = ", ".join(f"'{label_size(n)}' {n}" for n in sizes)
    draw(out_dir, "ratio", f"""
set title "Each program's wall time over its dd peer's, output to /dev/null (median of per-round ratios, 95% interval)"
set logscale x
set xlabel 'input size'
set ylabel 'time / dd peer time'
set grid
set key outside right top vertical Left reverse font ',9'
set xtics ({tics})
set xrange [{sizes[0] / 1.5}:{sizes[-1] * 1.5}]
set yrange [*:{limit + results.plan.margin}]
set offsets 0, 0, graph 0.05, graph 0.05
plot {", ".join(lines)}
""", width=1150)


def _sweep_lines(work, tag, figures, shape, colours, title_tail, model=True):
    lines = []
    for sink in SINK_COLOUR:
        pts = [p for p in figures.sweep if p.sink == sink and p.net is not None]
        rows = [(p.block_size, p.net.est.value, p.net.est.low, p.net.est.high) for p in pts]
        lines.append(f"'{_data(work, f'sweep-{tag}-{sink}', rows)}' using 1:2:3:4 with yerrorbars "
                     f"lc rgb '{colours[sink]}' pt {shape} ps 0.9 lw 1.5 "
                     f"title 'dd bs=K, {SINK_SHORT[sink]}{title_tail}: median, 95% interval'")
        if not model:
            continue
        # The line breaks wherever the model is missing or does not hold.
        held = [(p.block_size, p.predicted) if p.holds else None for p in figures.sweep if p.sink == sink]
        missed = [(p.block_size, p.predicted) for p in figures.sweep if p.sink == sink and p.holds is False]
        if any(held):
            lines.append(f"'{_data(work, f'model-{tag}-{sink}-held', held)}' using 1:2 with linespoints "
                         f"lc rgb '{colours[sink]}' dt 2 pt 1 ps 0.8 "
                         "title '  model: read + write of K, measured costs'")
        if missed:
            lines.append(f"'{_data(work, f'model-{tag}-{sink}-missed', missed)}' using 1:2 with points "
                         f"lc rgb '{colours[sink]}' pt 2 ps 1.0 title '  the model where it does not hold'")
    return lines


def _cache_marks(machine, largest):
    """The caches that fall inside the plot, as dotted lines."""
    out = []
    for i, (name, size) in enumerate(machine.caches.items(), 1):
        if size > largest:
            continue
        out.append(f"set arrow {i} from {size}, graph 0 to {size}, graph 1 nohead lc rgb '#aaaaaa' dt 4")
        out.append(f"set label {i} '{name} {label_size(size)}' at {size * 1.08}, graph 0.97 font ',9' "
                   "tc rgb '#666666'")
    return "\n".join(out)


def _mark_title(p, sink):
    sizes = (label_size(p.read_size) if p.read_size == p.write_size else
             f"reads {label_size(p.read_size)}, writes {label_size(p.write_size)}")
    return f"{p.name} ({sizes}), {SINK_SHORT[sink]}"


def sweep_plot(*, out_dir, work, results, figures):
    lines = _sweep_lines(work, "run", figures, 7, SINK_COLOUR, "")
    n = len(results.programs)
    for sink, fill in (("null", FILLED), ("pipe", OPEN)):
        for i, p in enumerate(results.programs):
            mark = figures.marks[sink][p.name]
            # Programs at one K a little apart, so that their bars do not cover each other.
            rows = [(mark.block_size * 1.08 ** (i - (n - 1) / 2), mark.est.value, mark.est.low, mark.est.high)]
            lines.append(f"'{_data(work, f'mark-{sink}-{i}', rows)}' using 1:2:3:4 with yerrorbars "
                         f"lc rgb '{colour(i)}' pt {fill[i % len(fill)]} ps 1.6 lw 1.5 "
                         f"title '{_mark_title(p, sink)}'")
    sizes = sorted({p.block_size for p in figures.sweep})
    draw(out_dir, "sweep", _sweep_script(sizes, _cache_marks(results.machine, max(results.plan.sweep_sizes)))
         + f"""
set title "What buffering buys: ns per byte against block size K (start-up taken off)\\n\
{{/*0.85 each program: its whole copy, at the K where dd bs=K makes as many calls per byte}}" enhanced
set key outside right top vertical Left reverse font ',9' spacing 1.1
plot {", ".join(lines)}
""", width=1100, height=600)


def _sweep_script(sizes, extra):
    tics = ", ".join(f"'{label_size(k)}' {k}" for k in sizes if k in (1, 16, 256, 4096, 65536, 1 << 20, 4 << 20))
    return f"""
set logscale xy
set xlabel 'block size K of each read and write (bytes)'
set ylabel 'ns per byte copied'
set grid
set xtics ({tics})
set xrange [0.45:{sizes[-1] * 2}]
set ytics format '%g'
set offsets 0, 0, graph 0.06, 0
{extra}
"""


def compare_plot(*, out_dir, work, runs):
    """runs: [(label, results, figures)]: one panel a run, side by side on
    the same axes, so that no run's bars cover another's."""
    sizes = sorted({p.block_size for _, _, f in runs for p in f.sweep})
    values = [v for _, _, f in runs for p in f.sweep if p.net is not None for v in (p.net.est.low, p.net.est.high)]
    low, high = (min(v for v in values if v > 0) / 1.5, max(values) * 1.5) if values else (0.01, 1e4)
    panels = []
    for j, (label, results, figures) in enumerate(runs):
        lines = _sweep_lines(work, f"run{j}", figures, 7, SINK_COLOUR, "", model=False)
        when = results.started.replace("T", " ")[:16]
        panels.append(f"""
set title "run {label}: {results.plan.scale}, {when} UTC"
set key {'inside top right font ",9"' if j == 0 else 'off'}
plot {", ".join(lines)}
""")
    cols = len(runs)
    draw(out_dir, "compare-sweep", _sweep_script(sizes, f"set yrange [{low}:{high}]") + f"""
set multiplot layout 1,{cols} title "Each run's sweep on the same axes: ns per byte against block size"
{''.join(panels)}
unset multiplot
""", width=max(900, 560 * cols), height=560)
