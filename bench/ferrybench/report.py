"""The report, report.md, and the shorter summary that the README shows.
Every figure and every sentence about one comes from the run's results."""

import math
import os
from collections import namedtuple

from .common import CALL_SIZES, PROGRAMS, dd_calls, formula, label_size, peer
from .fit import HOLDS_WITHIN, equivalent_block

TARGET_INSTR_PER_BYTE = {"ferry1": 28, "ferry3": 22, "ferry4": 20}
TARGET_PEER_INSTR_RATIO = 0.15
TARGET_STARTUP_INSTR = 45000
TARGET_WALL_RATIO = 1.0
TARGET_PEAK_KIB = 512  # first set against GNU time's figure
TARGET_ANON_KIB = 64
TARGET_PEER_MEM_RATIO = 0.4
SINK_NAME = {"null": "/dev/null", "pipe": "a pipe into `cat > /dev/null`"}


def ok(b):
    return "yes" if b else "**no**"


def pct(x):
    """A relative error as a whole percentage, rounded up."""
    return f"{math.ceil(abs(x) * 100 - 1e-9)}%"


def ms(t):
    return f"{t * 1e3:.2f}"


def cost_text(fit):
    """A fit in words: its fixed cost, its cost per byte and where the two meet."""
    if fit.per_byte <= 0:
        return f"{fit.fixed:.0f} ns and no measurable cost per byte"
    return (f"{fit.fixed:.0f} ns plus {fit.per_byte:.3g} ns per byte (the two parts are equal at "
            f"{size_text(fit.balance())})")


def size_text(k):
    return "none in range" if k is None else (f"{k:,.0f} B" if k < 1024 else f"{k / 1024:,.1f} KiB")


# --- derived figures --------------------------------------------------------

def one_byte_costs(R):
    return R.costs["read"][1], R.costs["null"][1]


def cost_model(R):
    """(name, size, predicted s, measured s) from the one-byte call costs."""
    c_read, c_write = one_byte_costs(R)
    rows = []
    for name in PROGRAMS + ["cat"]:
        for n in (R.sizes[0], R.sizes[-1]) if len(R.sizes) > 1 else R.sizes:
            r, w = formula(name, n) if name in PROGRAMS else R.cat_calls[n]
            pred = R.startup[name] + (r * c_read + w * c_write) * 1e-9
            rows.append((name, n, pred, R.med[n][name].median))
    return rows


def predicted_net(R, sink, name):
    """Seconds that the fits predict for the sweep input, start-up left out."""
    n = R.sweep_size
    rd, wr = R.fits["read"], R.fits[sink]
    if name in PROGRAMS:
        rsize, wsize = CALL_SIZES[name]
        reads, writes = formula(name, n)
        full_reads = reads - 1
        t = full_reads * rd(rsize) + rd.fixed + writes * wr(wsize)
    else:
        k = int(name.split("=")[1])
        reads, writes = dd_calls(k, n)
        t = (reads - 1) * rd(k) + rd.fixed + writes * wr(k)
    return t * 1e-9


# One command of the sweep: k is None for the three programs; the times are
# seconds, net and predicted without the start-up.
SweepRow = namedtuple("SweepRow", "name k reads writes timing startup net predicted")


def sweep_rows(R, sink):
    """The sweep's commands for one output, as SweepRows."""
    rows = []
    for name, timing in R.sweep[sink].items():
        k = int(name.split("=")[1]) if name.startswith("dd") else None
        reads, writes = dd_calls(k, R.sweep_size) if k else formula(name, R.sweep_size)
        start = R.sweep_startup[sink][name]
        rows.append(SweepRow(name, k, reads, writes, timing, start, timing.median - start,
                             predicted_net(R, sink, name)))
    return rows


def dd_spread(R, sink):
    """The lowest and highest measured / predicted of the dd sweep points."""
    ratios = [r.timing.median / (r.predicted + r.startup) for r in sweep_rows(R, sink) if r.k]
    return min(ratios), max(ratios)


def program_marks(R):
    """sink -> [(program, equivalent block size, ns per byte net)]"""
    marks = {}
    for sink in R.sweep:
        marks[sink] = []
        for r in sweep_rows(R, sink):
            if r.k is None:
                y = r.net * 1e9 / R.sweep_size
                marks[sink].append((r.name, equivalent_block(y, R.fits["read"], R.fits[sink]), y))
    return marks


def targets(R):
    """(label, figure text, limit, holds)"""
    rows = []
    for p in PROGRAMS:
        pb = R.per_byte[p]
        rows.append((f"{p} instructions per byte", f"{pb:.2f}", TARGET_INSTR_PER_BYTE[p],
                     pb <= TARGET_INSTR_PER_BYTE[p]))
        ratio = pb / R.per_byte[peer(p)]
        rows.append((f"{p} instructions per byte / {peer(p)}", f"{ratio:.3f}", TARGET_PEER_INSTR_RATIO,
                     ratio <= TARGET_PEER_INSTR_RATIO))
        rows.append((f"{p} start-up instructions", f"{R.instr_empty[p]}", TARGET_STARTUP_INSTR,
                     R.instr_empty[p] <= TARGET_STARTUP_INSTR))
        worst = max(R.med[n][p].median / R.med[n][peer(p)].median for n in R.sizes)
        rows.append((f"{p} median wall time / dd peer, worst size", f"{worst:.3f}", TARGET_WALL_RATIO,
                     worst <= TARGET_WALL_RATIO))
        rows.append((f"{p} peak memory KiB, GNU time %M", f"{R.gnu_time[p]:.0f}", TARGET_PEAK_KIB,
                     R.gnu_time[p] <= TARGET_PEAK_KIB))
        peak, anon, _ = R.own[p]
        rows.append((f"{p} own peak memory KiB", f"{peak:.0f}", TARGET_PEAK_KIB, peak <= TARGET_PEAK_KIB))
        rows.append((f"{p} own anonymous memory KiB", f"{anon:.0f}", TARGET_ANON_KIB, anon <= TARGET_ANON_KIB))
        mem_ratio = peak / R.own[peer(p)][0]
        rows.append((f"{p} own peak memory / {peer(p)}", f"{mem_ratio:.3f}", TARGET_PEER_MEM_RATIO,
                     mem_ratio <= TARGET_PEER_MEM_RATIO))
    return rows


# --- report.md --------------------------------------------------------------

def render(R):
    out = []
    w = out.append
    w("# ferry benchmark\n")
    w(f"Run {R.started:%Y-%m-%d %H:%M} UTC{' (--quick)' if R.quick else ''} on {R.cores} cores, "
      f"{R.cpu}, Linux {R.kernel}; it took {R.took / 60:.1f} minutes. Output goes to /dev/null unless it "
      "says otherwise. Times are medians of hyperfine runs, the commands taking turns in rounds; user and "
      "system times are hyperfine's means over the same runs.\n")

    w("## Wall time against the dd peer\n")
    w("Each program beside the dd run that makes the same calls: `dd bs=1` for ferry1, "
      "`dd ibs=1 obs=1024` for ferry3, `dd ibs=4096 obs=1` for ferry4. Calls are the program's reads and "
      "writes from its formula; ns per call divides the median time by them. The user share is user time "
      "over user plus system time: how much of the copy is the program's own work rather than the kernel's.\n")
    w("| program | size | reads | writes | median ms | ns/byte | ns/call | user ms | system ms | user share "
      "| dd peer ms | dd user ms | dd system ms | dd user share | ratio to dd |")
    w("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for p in PROGRAMS:
        for n in R.sizes:
            r, wr = formula(p, n)
            t, tp = R.med[n][p], R.med[n][peer(p)]
            w(f"| {p} | {label_size(n)} | {r} | {wr} | {ms(t.median)} | {t.median * 1e9 / n:.1f} | "
              f"{t.median * 1e9 / (r + wr):.1f} | {ms(t.user_s)} | {ms(t.system_s)} | "
              f"{t.user_s / (t.user_s + t.system_s):.3f} | {ms(tp.median)} | {ms(tp.user_s)} | "
              f"{ms(tp.system_s)} | {tp.user_s / (tp.user_s + tp.system_s):.3f} | {t.median / tp.median:.3f} |")
    w("")
    w("| cat | size | reads | writes | median ms | ns/byte |")
    w("|---|---:|---:|---:|---:|---:|")
    for n in R.sizes:
        r, wr = R.cat_calls[n]
        t = R.med[n]["cat"].median
        w(f"| cat | {label_size(n)} | {r} | {wr} | {t * 1e3:.3f} | {t * 1e9 / n:.2f} |")
    w("")

    w(f"## Through a pipe ({label_size(R.pipe_size)}, into `cat > /dev/null`)\n")
    w("| program | median ms | dd peer ms | ratio to dd |")
    w("|---|---:|---:|---:|")
    for p in PROGRAMS:
        w(f"| {p} | {ms(R.pipe[p].median)} | {ms(R.pipe[peer(p)].median)} | "
          f"{R.pipe[p].median / R.pipe[peer(p)].median:.3f} |")
    w(f"| cat | {ms(R.pipe['cat'].median)} | | |")
    w("")

    w(f"## Calls counted by strace -c ({label_size(R.sizes[0])})\n")
    w("The whole process, start-up included. The dd peers and cat are dynamically linked, "
      "so their counts include the loader's reads.\n")
    w("| command | reads | writes | formula reads | formula writes | agrees |")
    w("|---|---:|---:|---:|---:|---|")
    for name, (r, wr) in R.traced.items():
        if name in PROGRAMS:
            fr, fw = formula(name, R.sizes[0])
            w(f"| {name} | {r} | {wr} | {fr} | {fw} | {ok((r, wr) == (fr, fw))} |")
        else:
            w(f"| {name} | {r} | {wr} | | | |")
    w("")

    w("## Start-up and instructions\n")
    w("Start-up is the whole process on an empty file. Instructions are user-space instructions counted by "
      f"callgrind: start-up on the empty file, and per byte the rest on a {label_size(R.instr_size)} input, "
      "with PATH as the only environment variable (the C library's start-up looks at each of them), so that "
      "they are the same from machine to machine.\n")
    w("| command | start-up ms | start-up instructions | instructions per byte |")
    w("|---|---:|---:|---:|")
    for name in R.startup:
        w(f"| {name} | {R.startup[name] * 1e3:.3f} | {R.instr_empty[name]} | {R.per_byte[name]:.2f} |")
    w("")

    w(f"## Memory ({label_size(R.mem_size)} input)\n")
    w("The program's own memory is read from /proc at its exit by bench/ownmem.cpp, which runs it under "
      "ptrace: the peak resident size since the exec (VmHWM), and the anonymous (stack, heap, data written) "
      "and file-backed (the program file and the libraries it maps) pages resident at the exit. GNU time's "
      "%M is the kernel's ru_maxrss for the process, which counts the forked child before the exec too; it "
      "is shown for comparison and is not the program's own figure. Medians of {R.mem_tries} runs.\n")
    w("| command | own peak KiB | anonymous KiB | file-backed KiB | GNU time %M KiB |")
    w("|---|---:|---:|---:|---:|")
    for name, (peak, anon, file_kib) in R.own.items():
        w(f"| {name} | {peak:.0f} | {anon:.0f} | {file_kib:.0f} | {R.gnu_time[name]:.0f} |")
    w("")
    gaps = [(n, R.gnu_time[n] - R.own[n][0]) for n in R.own]
    lo = min(g for _, g in gaps)
    hi = max(g for _, g in gaps)
    w(f"Here GNU time's figure differs from the own peak by {lo:+.0f} to {hi:+.0f} KiB.\n")

    render_fit(R, w)
    render_sweep(R, w)

    w("## One-byte cost model\n")
    c_read, c_write = one_byte_costs(R)
    w(f"On this machine one one-byte read from a cached file costs {c_read:.0f} ns and one one-byte write to "
      f"/dev/null {c_write:.0f} ns (bench/callcost.cpp, median of its runs). A copy should then take its "
      "start-up plus reads × read cost plus writes × write cost.\n")
    w("| program | size | predicted ms | measured ms | measured / predicted |")
    w("|---|---:|---:|---:|---:|")
    for name, n, pred, meas in cost_model(R):
        w(f"| {name} | {label_size(n)} | {ms(pred)} | {ms(meas)} | {meas / pred:.2f} |")
    w("")

    w("## Targets\n")
    w("| target | figure | limit | holds |")
    w("|---|---:|---:|---|")
    for label, fig, limit, holds in targets(R):
        w(f"| {label} | {fig} | {limit} | {ok(holds)} |")
    w("")
    w("![Copy time against input size](time.svg)\n")
    w("![ns per byte against block size](sweep.svg)\n")
    return "\n".join(out)


def render_fit(R, w):
    w("## The cost of one call\n")
    w("bench/callcost.cpp times reads of K bytes from a cached file, and writes of K bytes to /dev/null "
      "and into a pipe that a child process drains, for each block size K of the sweep (median of its "
      "runs). Each is fitted as time per call = fixed + per byte × K by least squares on the relative "
      f"errors. Where a point is more than {HOLDS_WITHIN:.0%} off its fit, the model does not hold there, "
      "and the table says so.\n")
    w("| call | fixed ns | per byte ns/B | parts equal at | worst residual | at K | sizes where it does not hold |")
    w("|---|---:|---:|---:|---:|---:|---|")
    for kind, fit in R.fits.items():
        k, r = fit.worst()
        off = ", ".join(label_size(x) for x in fit.off_model()) or "none"
        w(f"| {CALL_NAME[kind]} | {fit.fixed:.1f} | {fit.per_byte:.4f} | {size_text(fit.balance())} | "
          f"{r:+.1%} | {label_size(k)} | {off} |")
    w("")
    w("Below the size where the two parts are equal, a larger buffer cuts the cost per byte almost in "
      "proportion; above it, little more is gained.\n")
    w("| K | " + " | ".join(f"{CALL_NAME[k]} ns | fitted | residual" for k in R.fits) + " |")
    w("|---:|" + "---:|---:|---:|" * len(R.fits))
    for i, k in enumerate(R.call_sizes):
        cells = []
        for kind, fit in R.fits.items():
            _, y, f, r = fit.residuals()[i]
            mark = " **off**" if abs(r) > HOLDS_WITHIN else ""
            cells.append(f"{y:.1f} | {f:.1f} | {r:+.1%}{mark}")
        w(f"| {label_size(k)} | " + " | ".join(cells) + " |")
    w("")


CALL_NAME = {"read": "read", "null": "write to /dev/null", "pipe": "write into a pipe"}


def render_sweep(R, w):
    w(f"## The block-size sweep ({label_size(R.sweep_size)})\n")
    w("`dd bs=K` copies the same input for each block size K, beside the three programs. Start-up is each "
      "command's median on an empty file; the net time takes it off, and net ns per byte divides the net "
      "time by the input size. The prediction is the start-up plus the calls times the fitted cost of each "
      "call.\n")
    for sink in R.sweep:
        w(f"### To {SINK_NAME[sink]}\n")
        w("| command | reads | writes | median ms | user ms | system ms | ns/byte | net ns/byte | "
          "predicted ms | measured / predicted |")
        w("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for r in sweep_rows(R, sink):
            t, pred = r.timing, r.predicted + r.startup
            w(f"| {r.name} | {r.reads} | {r.writes} | {ms(t.median)} | {ms(t.user_s)} | {ms(t.system_s)} | "
              f"{t.median * 1e9 / R.sweep_size:.2f} | {r.net * 1e9 / R.sweep_size:.2f} | {ms(pred)} | "
              f"{t.median / pred:.2f} |")
        w("")
    for sink in R.sweep:
        lo, hi = dd_spread(R, sink)
        w(f"To {SINK_NAME[sink]}, dd's points come out {lo:.2f} to {hi:.2f} times their prediction. ")
    w("The fit counts only the read and the write of each block; what dd does besides, per block and at "
      "start, is not in it.\n")
    w("### The three programs on the curve\n")
    w("Where each program falls: the block size at which `dd bs=K` would cost as much per byte, by the fits.\n")
    w("| program | output | net ns/byte | like dd bs= |")
    w("|---|---|---:|---:|")
    for sink, marks in program_marks(R).items():
        for prog, k, y in marks:
            w(f"| {prog} | {SINK_NAME[sink]} | {y:.1f} | {'' if k is None else f'{k:.2f}'} |")
    w("")


# --- the README's section ---------------------------------------------------

def summary(R, rel):
    """The Benchmark section's figures and sentences; rel is the results
    folder as the README links it."""
    out = []
    w = out.append
    big = R.sizes[-1]
    w(f"A {'quick' if R.quick else 'full'} run on {R.started:%Y-%m-%d}, on {R.cores} cores ({R.cpu}, "
      f"Linux {R.kernel}), with output to /dev/null; the whole report is in "
      f"[{rel}/report.md]({rel}/report.md).\n")
    w(f"| program | calls for {label_size(big)} (reads + writes) | median, {label_size(big)} | ns per byte | "
      "user s | system s | dd peer | ratio to dd | instructions per byte (dd) | start-up instructions | "
      "own peak KiB (anonymous) |")
    w("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for p in PROGRAMS:
        r, wr = formula(p, big)
        t, tp = R.med[big][p], R.med[big][peer(p)]
        peak, anon, _ = R.own[p]
        w(f"| {p} | {r} + {wr} | {t.median:.2f} s | {t.median * 1e9 / big:.0f} | {t.user_s:.2f} | "
          f"{t.system_s:.2f} | {tp.median:.2f} s | {t.median / tp.median:.3f} | "
          f"{R.per_byte[p]:.1f} ({R.per_byte[peer(p)]:.1f}) | {R.instr_empty[p]} | {peak:.0f} ({anon:.0f}) |")
    r, wr = R.cat_calls[big]
    t = R.med[big]["cat"]
    peak, anon, _ = R.own["cat"]
    w(f"| cat | {r} + {wr} | {t.median * 1e3:.2f} ms | {t.median * 1e9 / big:.2f} | {t.user_s:.4f} | "
      f"{t.system_s:.4f} | | | | {R.instr_empty['cat']} | {peak:.0f} ({anon:.0f}) |")
    w("")

    c_read, c_write = one_byte_costs(R)
    model = cost_model(R)
    worst_prog = max((abs(m / p - 1), n) for n, _, p, m in model if n in PROGRAMS)
    cat_rows = [(m / p - 1) for n, _, p, m in model if n == "cat"]
    cat_worst = max(cat_rows, key=abs)
    shares = {p: R.med[big][p].user_s / (R.med[big][p].user_s + R.med[big][p].system_s) for p in PROGRAMS}
    w(f"On this machine a one-byte `read` costs about {c_read:.0f} ns and a one-byte `write` to /dev/null "
      f"about {c_write:.0f} ns. ferry1 pays both for every byte, ferry3 only the read and ferry4 only the "
      f"write. Predicted as start-up plus calls times those costs, the three programs come within "
      f"{pct(worst_prog[0])} of their measured times (the worst is {worst_prog[1]}); cat, which makes few "
      f"large calls, is {pct(cat_worst)} {'over' if cat_worst > 0 else 'under'} its prediction at worst. "
      f"At the largest size the programs' own user time is {min(shares.values()):.0%} to "
      f"{max(shares.values()):.0%} of their CPU time, and the kernel's system time the rest.\n")

    fr, fn, fp = R.fits["read"], R.fits["null"], R.fits["pipe"]
    fit_text = []
    w = fit_text.append
    w(f"Fitted over block sizes from {label_size(R.call_sizes[0])} to {label_size(R.call_sizes[-1])}, "
      f"a `read` from a cached file costs {cost_text(fr)}, a `write` to /dev/null {cost_text(fn)}, and a "
      f"`write` into a pipe {cost_text(fp)}.")
    for kind, fit in R.fits.items():
        off = fit.off_model()
        k, res = fit.worst()
        if off:
            w(f" The model does not hold for the {CALL_NAME[kind]} at {', '.join(label_size(x) for x in off)}: "
              f"the worst point is {res:+.0%} off at {label_size(k)}.")
        else:
            w(f" The {CALL_NAME[kind]} fit holds within {pct(res)} at every size.")
    w = out.append
    w("".join(fit_text) + "\n")

    lo_n, hi_n = dd_spread(R, "null")
    lo_p, hi_p = dd_spread(R, "pipe")
    w(f"Across the sweep, `dd bs=K` takes {lo_n:.2f} to {hi_n:.2f} times what the fits predict to /dev/null, "
      f"and {lo_p:.2f} to {hi_p:.2f} times through the pipe: the fits count only its calls, not its own work "
      "per block.\n")

    marks = program_marks(R)
    parts = []
    for prog, k, y in marks["null"]:
        parts.append(f"{prog} like bs={k:.1f}" if k is not None else f"{prog} beyond the curve")
    w(f"![Copy time against input size]({rel}/time.svg)\n")
    w(f"![ns per byte against block size]({rel}/sweep.svg)\n")
    w("The second plot is the whole cost curve: each dot is `dd bs=K` copying the same input, its start-up "
      "taken off, and the dashed line is the fitted cost of its calls. Read it from the left: where the "
      "line falls steeply, doubling the buffer halves the cost per byte; where it flattens, a larger buffer "
      "buys little. The larger marks are the three programs (filled: to /dev/null; open: into the pipe), each "
      f"put at the block size that would cost as much per byte by the fits; to /dev/null, {', '.join(parts)}.\n")

    failed = [label for label, _, _, holds in targets(R) if not holds]
    if failed:
        w(f"Targets that do not hold in this run: {'; '.join(failed)}. The report's Targets table gives "
          "each figure.\n")
    else:
        w(f"All {len(targets(R))} targets in the report's Targets table hold in this run.\n")
    return "\n".join(out)


BEGIN = "<!-- bench/run --readme: from here to the end marker -->"
END = "<!-- bench/run --readme: end -->"


def update_readme(path, text):
    with open(path) as f:
        readme = f.read()
    if BEGIN not in readme or END not in readme:
        raise SystemExit(f"bench: {path} has no benchmark markers")
    head, rest = readme.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    with open(path, "w") as f:
        f.write(head + BEGIN + "\n" + text + "\n" + END + tail)


def rel_to(readme, out_dir):
    return os.path.relpath(out_dir, os.path.dirname(os.path.abspath(readme)))
