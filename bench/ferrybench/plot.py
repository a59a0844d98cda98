"""The plots, drawn by gnuplot: copy time against input size, ns per byte
against dd's block size, and two runs' sweeps on one plot.  Colours and
point shapes go by a command's place in the table, not by its name."""

import subprocess

from .common import label_size

SVG = "set terminal svg size 900,{h} dynamic font 'sans,12' background '#ffffff'"
PNG = "set terminal pngcairo size 900,{h} font 'sans,10'"
# gnuplot's point types: filled shapes, then their open forms.
FILLED = [7, 5, 9, 11, 13, 15]
OPEN = [6, 4, 8, 10, 12, 14]
SINK_COLOUR = {"null": 4, "pipe": 6}
# The second run's colours when two runs share a plot.
OTHER_COLOUR = {"null": 7, "pipe": 2}
SINK_TITLE = {"null": "/dev/null", "pipe": "a pipe into cat"}


def colour(i):
    """gnuplot line colour of the i-th program (0-based); 7 is left for cat."""
    return [1, 2, 3, 8, 5, 9, 10, 11][i % 8]


def draw(out_dir, name, script, height=560):
    """Writes name.svg and its name.png copy."""
    for terminal, ext in ((SVG, "svg"), (PNG, "png")):
        text = f"{terminal.format(h=height)}\nset output '{out_dir / (name + '.' + ext)}'\n{script}"
        subprocess.run(["gnuplot"], input=text, text=True, check=True)


def time_plot(*, out_dir, work, results, figures):
    sizes = sorted(figures.times)
    lines = []
    for i, p in enumerate(results.programs):
        for name, dash, shape in ((p.name, 1, FILLED[i % 6]), (p.peer, 2, OPEN[i % 6])):
            data = work / f"time-{len(lines)}.dat"
            data.write_text("".join(f"{n} {figures.times[n][name].value:.9f} {figures.times[n][name].low:.9f} "
                                    f"{figures.times[n][name].high:.9f}\n" for n in sizes))
            lines.append(f"'{data}' using 1:2:3:4 with yerrorlines lc {colour(i)} dt {dash} pt {shape} lw 2 "
                         f"title '{name}'")
    data = work / "time-cat.dat"
    data.write_text("".join(f"{n} {figures.times[n]['cat'].value:.9f} {figures.times[n]['cat'].low:.9f} "
                            f"{figures.times[n]['cat'].high:.9f}\n" for n in sizes))
    lines.append(f"'{data}' using 1:2:3:4 with yerrorlines lc 7 pt 7 lw 2 title 'cat'")
    tics = ", ".join(f"'{label_size(n)}' {n}" for n in sizes)
    draw(out_dir, "time", f"""
set title 'Copy time against input size, output to /dev/null (median of rounds, 95% interval)'
set logscale xy
set xlabel 'input size (bytes)'
set ylabel 'wall time (seconds)'
set grid
set key outside right top
set xtics ({tics}) rotate by -30
set xrange [{sizes[0] / 1.4}:{sizes[-1] * 1.4}]
set ytics format '%g'
plot {", ".join(lines)}
""")


def _sweep_lines(work, tag, points, shapes, dash, runs_title, colours=SINK_COLOUR):
    """gnuplot plot clauses for one run's sweep points and fitted line."""
    lines = []
    for sink in SINK_COLOUR:
        mine = [p for p in points if p.sink == sink]
        data = work / f"sweep-{tag}-{sink}.dat"
        data.write_text("".join(f"{p.block_size} {p.ns_per_byte:.6f} {p.low:.6f} {p.high:.6f}\n"
                                for p in mine if not p.note) or "NaN NaN NaN NaN\n")
        lines.append(f"'{data}' using 1:2:3:4 with yerrorbars lc {colours[sink]} pt {shapes[0]} ps 0.9 "
                     f"title 'dd bs=K, to {SINK_TITLE[sink]}{runs_title}'")
        model = work / f"sweep-{tag}-{sink}-model.dat"
        model.write_text("".join(f"{p.block_size} {p.predicted:.6f}\n" for p in mine if p.predicted is not None)
                         or "NaN NaN\n")
        if dash is not None:
            lines.append(f"'{model}' using 1:2 with lines lc {colours[sink]} lw 2 dt {dash} "
                         f"title 'calls at their fitted cost, {SINK_TITLE[sink]}'")
    return lines


def _missing_label(points):
    missing = [f"bs={p.block_size} to {SINK_TITLE[p.sink]}" for p in points if p.note]
    return "not measured (see the report): " + ", ".join(missing) if missing else ""


def sweep_plot(*, out_dir, work, results, figures):
    points = figures.sweep
    sizes = sorted({p.block_size for p in points})
    lines = _sweep_lines(work, "run", points, FILLED, 2, "")
    for sink, marks in figures.marks.items():
        for i, p in enumerate(results.programs):
            lines.append(f"{marks[p.name].value:.6f} with lines lc {colour(i)} lw 1 "
                         f"dt {1 if sink == 'null' else 3} title '{p.name}, to {SINK_TITLE[sink]}'")
    _draw_sweep(out_dir, "sweep", sizes, lines, _missing_label(points),
                "What buffering buys: ns per byte against block size (start-up taken off, 95% interval)")


def compare_plot(*, out_dir, work, runs):
    """runs: [(results, figures, tag)]; both sweeps on one plot."""
    lines, missing = [], []
    for j, (_, figures, tag) in enumerate(runs):
        lines += _sweep_lines(work, tag, figures.sweep, (FILLED if j == 0 else OPEN), None, f' (run {tag})',
                              SINK_COLOUR if j == 0 else OTHER_COLOUR)
        label = _missing_label(figures.sweep)
        if label:
            missing.append(f"run {tag}: {label}")
    sizes = sorted({p.block_size for _, f, _ in runs for p in f.sweep})
    _draw_sweep(out_dir, "compare-sweep", sizes, lines, "; ".join(missing),
                "Two runs: ns per byte against block size (filled: A, open: B)")


def _draw_sweep(out_dir, name, sizes, lines, missing, title):
    tics = ", ".join(f"'{label_size(k)}' {k}" for k in sizes if k in (1, 16, 256, 4096, 65536) or len(sizes) < 8)
    label = f"set label 1 '{missing}' at screen 0.02, screen 0.02 font ',9'" if missing else ""
    draw(out_dir, name, f"""
set title '{title}'
set logscale xy
set xlabel 'block size K of each read and write (bytes)' offset 0,0.4
set bmargin 11
set ylabel 'ns per byte copied'
set grid
set key below horizontal maxcols 2 width -2
set xtics ({tics})
set xrange [0.45:{sizes[-1] * 1.6}]
set ytics format '%g'
{label}
plot {", ".join(lines)}
""", height=740)
