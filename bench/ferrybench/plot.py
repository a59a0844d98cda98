"""The two plots, drawn by gnuplot: copy time against input size, and the
cost per byte against the block size."""

import os
import subprocess

from .common import PROGRAMS, label_size, peer

SVG = "set terminal svg size 900,{h} dynamic font 'sans,12' background '#ffffff'"
PNG = "set terminal pngcairo size 900,{h} font 'sans,10'"
STYLE = {"ferry1": 1, "ferry3": 2, "ferry4": 3, "cat": 7}


def draw(out_dir, name, script, height=560):
    """Writes name.svg and its name.png copy."""
    for terminal, ext in ((SVG, "svg"), (PNG, "png")):
        text = f"{terminal.format(h=height)}\nset output '{os.path.join(out_dir, name + '.' + ext)}'\n{script}"
        subprocess.run(["gnuplot"], input=text, text=True, check=True)


def time_plot(out_dir, work, sizes, med):
    data = os.path.join(work, "time.dat")
    names = list(med[sizes[0]].keys())
    with open(data, "w") as f:
        f.write("# size " + " ".join(n.replace(" ", "_") for n in names) + "\n")
        for n in sizes:
            f.write(f"{n} " + " ".join(f"{med[n][c]:.9f}" for c in names) + "\n")
    lines = []
    for i, name in enumerate(names):
        if name in STYLE:
            style = f"lc {STYLE[name]} dt 1 pt 7"
        else:
            prog = [p for p in PROGRAMS if peer(p) == name][0]
            style = f"lc {STYLE[prog]} dt 2 pt 6"
        lines.append(f"'{data}' using 1:{i + 2} with linespoints {style} lw 2 title '{name}'")
    tics = ", ".join(f"'{label_size(n)}' {n}" for n in sizes)
    draw(out_dir, "time", f"""
set title 'Copy time against input size, output to /dev/null (median of runs)'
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


def sweep_plot(out_dir, work, sweep, models, marks):
    """sweep: sink -> [(K, measured ns/byte)]; models: sink -> f(K) ns/byte;
    marks: sink -> [(program, K where it falls, its ns/byte)]."""
    sinks = list(sweep)
    sizes = [k for k, _ in sweep[sinks[0]]]
    data = os.path.join(work, "sweep.dat")
    with open(data, "w") as f:
        f.write("# K " + " ".join(f"dd_{s}" for s in sinks) + "\n")
        for i, k in enumerate(sizes):
            f.write(f"{k} " + " ".join(f"{sweep[s][i][1]:.6f}" for s in sinks) + "\n")
    model = os.path.join(work, "sweep-model.dat")
    with open(model, "w") as f:
        steps = 4 * (len(bin(sizes[-1])) - 3) + 1
        for j in range(steps):
            k = 2 ** (j / 4)
            f.write(f"{k:.4f} " + " ".join(f"{models[s](k):.6f}" for s in sinks) + "\n")
    colour = {"null": 4, "pipe": 6}
    title = {"null": "/dev/null", "pipe": "a pipe"}
    lines, labels = [], []
    for i, s in enumerate(sinks):
        lines.append(f"'{data}' using 1:{i + 2} with points lc {colour[s]} pt 7 ps 0.9 "
                     f"title 'dd bs=K, to {title[s]}'")
        lines.append(f"'{model}' using 1:{i + 2} with lines lc {colour[s]} lw 2 dt 2 "
                     f"title 'fit: (fixed + per byte x K) per call, {title[s]}'")
    # One shape a program, filled to /dev/null and open into the pipe.
    shape = {"ferry1": 9, "ferry3": 5, "ferry4": 13}
    for s in sinks:
        pts = os.path.join(work, f"sweep-{s}-marks.dat")
        with open(pts, "w") as f:
            for prog, k, y in marks[s]:
                f.write(f"{k if k is not None else 'NaN'} {y:.6f}\n")
        for i, (prog, k, _) in enumerate(marks[s]):
            pt = shape[prog] - (1 if s == "pipe" else 0)
            like = f"like bs={k:.2f}" if k is not None else "off the curve"
            lines.append(f"'{pts}' every ::{i}::{i} using 1:2 with points lc {colour[s]} pt {pt} ps 1.8 "
                         f"title '{prog}, to {title[s]}: {like}'")
    tics = ", ".join(f"'{label_size(k)}' {k}" for k in sizes if k in (1, 16, 256, 4096, 65536) or len(sizes) < 8)
    draw(out_dir, "sweep", f"""
set title 'What buffering buys: ns per byte against block size (start-up taken off)'
set logscale xy
set xlabel 'block size K of each read and write (bytes)' offset 0,0.4
set bmargin 10
set ylabel 'ns per byte copied'
set grid
set key below horizontal maxcols 2 width -2
set xtics ({tics})
set xrange [0.45:{sizes[-1] * 1.6}]
set ytics format '%g'
plot {", ".join(lines)}
""", height=700)
