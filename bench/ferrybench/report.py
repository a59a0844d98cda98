"""report.md and the terminal summary, worded from derive.Figures alone:
first the lesson (what one call costs here, each program and cat on the
same file against calls x their cost, what buffering buys, the floor),
then the figures, plots and targets, the method, the intervals of every
series, and the machine record last.  Every judgement it shows was made
in derive; it only words and lays out."""

import math
import textwrap

from .common import label_size
from .text import (WIDTH, CALL_NAME, SINK_NAME, bytes_text, est, interrupted_text, machine_rows, ms, num, para,
                   readers_text, reason, started, states_text, target_figure, value, verdict_cell)

# The lesson's first screen: at most this many lines.
FIRST_SCREEN = 40

# A call of 1 byte as a sentence names it.
PRICE_TEXT = {"read": "a 1-byte read from the page cache", "write null": "a 1-byte write to /dev/null",
              "write pipe-one-cpu": "a 1-byte write into a pipe",
              "write pipe-two-cpus": "a 1-byte write into a pipe"}

# The call-cost kinds as the lesson names a call of 1 byte.
PRICE_NAME = {"empty": "the empty system call (getppid)", "read": "read 1 B from the page cache",
              "write null": "write 1 B to /dev/null",
              "write pipe-one-cpu": "write 1 B into a pipe, reader on the same CPU",
              "write pipe-two-cpus": "write 1 B into a pipe, reader on another CPU"}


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


def lesson_lines(F, md=True):
    """The lesson, from this run's own figures: what a call costs, each
    program and cat against calls x cost, what buffering buys, and the
    floor."""
    L = F.lesson
    out = []
    h = "## " if md else ""
    if L.prices:
        out.append(f"{h}What one call costs here, in ns")
        empty = L.prices[0].ns if L.prices[0].kind == "empty" else None
        rows = [[PRICE_NAME[p.kind], est(p.ns), "1" if p.kind == "empty" else est(p.times) if p.times else ""]
                for p in L.prices]
        out += table(["call", "ns>", "× the empty call>"], rows, md) + [""]
        if empty is None:
            out += ["The empty call was not timed in this run.", ""]
        for p in L.prices:
            if p.states:
                out += textwrap.wrap(f"The probe of the CPUs' distance shows two states: {PRICE_TEXT[p.kind]} "
                                     f"costs {states_text(p.states)}.", WIDTH, break_long_words=False) + [""]
    out.append(f"{h}Each program and cat on the same {label_size(L.size)} file, output to /dev/null")
    rows = []
    for c in L.copies:
        rows.append([c.name, f"{c.reads:,}", f"{c.writes:,}", ms(c.time), est(c.per_byte),
                     num(c.predicted * 1e3) if c.predicted is not None else
                     f"none at {label_size(c.call[0])}"])
    out += table(["command", "reads>", "writes>", "ms>", "ns per byte>", "calls × cost, ms>"], rows, md) + [""]
    out.append("calls × cost: the start-up on an empty file (which makes the read that returns 0), plus")
    out.append("each other read and write at the cost measured for its size (cat's: its bytes over its writes).")
    out.append("")
    if L.steps:
        out.append(f"{h}What buffering buys: dd bs=K to /dev/null, ns per byte (start-up taken off)")
        rows = [[label_size(s.point.block_size) + (", the cheapest" if s.cheapest else ""),
                 est(s.point.net.est), num(s.times)] for s in L.steps]
        out += table(["K>", "ns per byte>", "× the cheapest>"], rows, md) + [""]
        if L.enough is not None:
            out.append(f"Past K = {label_size(L.enough.block_size)} a larger buffer stops paying: no larger K is "
                       "clearly cheaper.")
    if L.pipe_best is not None:
        out.append(f"Into {SINK_NAME['pipe'].replace('`', '')}, a copy costs least at K = "
                   f"{label_size(L.pipe_best.block_size)}: {est(L.pipe_best.net.est)} ns per byte.")
    if L.floor is not None:
        over = f"; the best copy costs {est(L.floor.over)} times that" if L.floor.over is not None else ""
        out += textwrap.wrap(f"The floor: copying memory costs {est(L.floor.ns)} ns per byte here, at K = "
                             f"{label_size(L.floor.block_size)}{over}.", WIDTH, break_long_words=False)
    else:
        out.append("The floor (what copying memory costs per byte) was not measured in this run.")
    return out


def head_lines(F):
    """The report's title, what run it is, and its verdicts."""
    r, m = F.run, F.machine
    out = ["# ferry benchmark: what a system call costs, and what buffering buys", ""]
    if F.interrupted:
        out += para(f"**This run did not end: {interrupted_text(F.interrupted)}.**").splitlines()
    out.append(f"A {r.scale} run of {started(F):%Y-%m-%d %H:%M} UTC, {r.took / 60:.1f} minutes, {r.batches} "
               f"batches, CPU {m.cpus_used[0]}; medians [{F.method.confidence:.0%} intervals].")
    out.append(f"Verdicts of {len(F.targets)} targets: " + ", ".join(f"{v} {n}" for v, n in F.verdicts.items())
               + " (see Targets).")
    if r.warnings:
        out.append("Warnings: " + "; ".join(map(reason, r.warnings)) + ".")
    out.append("")
    return out


def render(F):
    """report.md of the run whose figures are F."""
    out = head_lines(F) + lesson_lines(F, md=True) + [""]
    w = out.append
    w("## Figures\n")
    render_targets(w, F)
    render_wall(w, F)
    render_pipe(w, F)
    render_counts(w, F)
    render_memory(w, F)
    render_call_costs(w, F)
    render_sweep(w, F)
    if F.time_goes:
        w("![Where the time goes: each command's calls at their cost, its start-up and its time](time.svg)\n")
    w("![Each command's time over its calls at their cost and its start-up, by input size](ratio.svg)\n")
    w("![ns per byte against block size](sweep.svg)\n")
    render_method(w, F)
    render_precision(w, F)
    w("## The machine\n")
    w("| what | this machine |")
    w("|---|---|")
    for what, val in machine_rows(F.machine):
        w(f"| {what} | {val} |")
    w("")
    return "\n".join(out)


def verdicts_mean(F):
    m = F.method
    return para(
        f"Each timed figure is the median of its samples with a {m.confidence:.0%} interval from a bootstrap of "
        "whole batches: a batch is a few rounds in a row, and a slow or fast spell of the machine lasts longer "
        "than a round, so the rounds inside a batch are not independent and are never resampled alone. The "
        "interval's ends are read at Hesterberg's expanded percentile levels for the number of batches, which "
        f"keep the coverage near {m.confidence:.0%} for few batches; up to {m.exact_batches} batches every "
        "resample is enumerated, and above that the distribution is computed from each batch's count of "
        "samples below each value, so that no printed end hangs on a seed. Memory pages give their min-max, and "
        "counts (callgrind's, strace's) are exact. "
        f"Wall-time targets are non-inferiority targets, one size at a time: a program's time over its dd "
        f"peer's, the median of the per-round ratios, must be at most 1 + {F.plan.margin:.0%}. A size **holds** "
        "when its whole interval is at or below that (and, where the ratios fall into two recurring modes, the "
        "slower mode's interval too), and **fails** when its one-sided bootstrap p-value of being above it is "
        f"below {m.one_sided:.1%} after Holm's step-down correction for the number of sizes; otherwise it is "
        f"*undecided*. So is a size of fewer than {m.min_batches} batches (a run cut short), whose interval "
        f"covers less than {m.confidence:.0%}. A target whose series is *unstable* is neither held nor failed. "
        "A program's row for every size holds when each size holds (an intersection-union test, which needs "
        "no correction) and fails when some size fails.")


def stability_means(F):
    m = F.method
    return para(
        f"A series is *unstable* when its robust coefficient of variation within batches (1.4826 × the median "
        f"absolute deviation of each sample from its batch's median, over that median) is above "
        f"{m.cv_limit:.0%}: the spread between batches is in the interval already. Two modes are a split of "
        f"the sorted samples into a low and a high group of at least {m.mode_min} and {m.mode_share:.0%} of the "
        f"samples each, whose medians are at least {m.modes_apart:.0%} apart, with a gap between them at least "
        f"{m.gap_over_spread:g} times the wider group's interquartile range, and each group seen in at least "
        f"{m.mode_batches} batches (one slow batch is not a mode: the batch bootstrap absorbs it). Such a series "
        "is not called unstable: each mode's median and share are given, each with its interval.")


def limits_text(F):
    """How the exact-count limits were set (derive's LimitsBasis), or why there are none."""
    return reason(F.limits_basis)


def render_probe(w, F):
    """The pair the pipes ran on, the matrix of every pair's distance, and
    each pipe series' two states where the probe shows two."""
    if not F.pair:
        return
    w("#### The CPUs' distance\n")
    if not F.probed:
        w("This run took no probe of the distance between its CPUs: it is from before the probe was made.\n")
        return
    w(para(f"Every pipe ran with its writer on CPU {F.pair[0]} and its reader on {readers_text(F.pair[1:])}. "
           "Before each pipe try the run timed a cache line's round trip between the two (bench/pingpong.cpp): "
           "the host moves the distance between two virtual CPUs, and a write into a pipe follows it. The probe "
           "sees that distance at the moment of the try; it cannot see what the host does between its probe "
           "and the try, nor the cache's layout, which the guest's sysfs does not report."
           + (" Taking the nearest and the farthest reader in turn lets a batch see both states where the "
              "matrix shows both, so the shares below are of this run's tries, not of the machine's time."
              if len(F.pair) > 2 else "")))
    if F.pair_matrix:
        w("Round trip between each pair of the allowed CPUs, timed before each batch, ns: median (least to most).\n")
        w("| CPUs | round trip ns |")
        w("|---|---:|")
        for (a, b), e in F.pair_matrix.items():
            used = F.pair_batches.get((a, b), 0)
            mark = f", a pipe's pair in {used} batch{'es' if used > 1 else ''}" if used else ""
            w(f"| {a}–{b}{mark} | {num(e.value)} ({num(e.low)} to {num(e.high)}) |")
        w("")
    split = [s for s in F.pipe.values() if s.states]
    split += [m for c in F.calls if c.kind == "write pipe-two-cpus"
              for m in c.medians if m.states]
    split += [p.net for p in F.sweep if p.sink == "pipe" and p.net is not None and p.net.states]
    if split:
        w(para("Where the probe shows two states, each state's figure (its median, with its interval), and the "
               "close state's share of the tries; the far state has the rest:"))
        for s in split:
            scale, unit = (1e3, " ms") if s.unit == "s" else (1.0, f" {s.unit}")
            item = textwrap.wrap(f"- {s.name}: {states_text(s.states, scale, unit)}.", WIDTH,
                                 subsequent_indent="  ", break_long_words=False)
            w("\n".join(item))
        w("")
    else:
        w("The probe showed one state for every pipe series: no series is split.\n")


def render_targets(w, F):
    w("### Targets\n")
    w(para(f"Exact-count limits: {limits_text(F)}. How a timed target is decided is under Method."))
    w("| target | figure | interval | limit | verdict | reason | batches × rounds |")
    w("|---|---:|---:|---:|---|---|---:|")
    for t in F.targets:
        fig, interval = target_figure(t)
        limit = "none" if t.limit is None else f"{t.limit:,.6g}"
        shape = "" if t.exact or t.how == "range" else f"{t.batches} × {t.rounds}"
        w(f"| {t.name} | {fig} | {interval} | {limit} | {verdict_cell(t.verdict)} | {reason(t.why)} | {shape} |")
    w("")


def stab_cell(s):
    text = f"CV {s.stab.cv:.1%}"
    if s.modes:
        return text + "; two modes: " + modes_text(s, 1e3, " ms")
    return text + ("" if s.unsteady is None else " **unstable**")


def render_wall(w, F):
    w("### Wall time against the dd peer\n")
    w(para("Each program beside the dd run that makes the same calls ("
           + ", ".join(f"`{p.peer}` for {p.name}" for p in F.programs)
           + "), output to /dev/null. Calls are the program's reads and writes for a regular file. Times are in "
           "ms, the median with its interval; the ratio is the median of the per-round ratios, with its "
           "stability. User and system times are medians of the kernel's split of CPU time, which it makes by "
           "sampling at each tick: they are not the program's own work (callgrind's counts below are)."))
    w("| program | size | batches × rounds | reads | writes | ms | stability | user ms | system ms | dd peer ms "
      "| peer's stability | ratio to dd | ratio's stability |")
    w("|---|---:|---:|---:|---:|---:|---|---:|---:|---:|---|---:|---|")
    for p in F.programs:
        for n in sorted(F.times):
            reads, writes = F.calls_for[n][p.name]
            t, peer, r = F.times[n][p.name], F.times[n][p.peer], F.ratios[n][p.name]
            user, system = F.cpu[n][p.name]
            w(f"| {p.name} | {label_size(n)} | {t.est.batches} × {t.est.rounds} | {reads} | {writes} | "
              f"{ms(t.est)} | {stab_cell(t)} | {num(user * 1e3)} | {num(system * 1e3)} | {ms(peer.est)} | "
              f"{stab_cell(peer)} | {est(r.est)} | CV {r.stab.cv:.1%}"
              f"{'' if r.unsteady is None else ' **unstable**'} |")
    w("")
    w("| cat | size | reads | writes | ms | stability |")
    w("|---|---:|---:|---:|---:|---|")
    for n in sorted(F.times):
        reads, writes = F.cat_calls[n]
        w(f"| cat | {label_size(n)} | {reads} | {writes} | {ms(F.times[n]['cat'].est)} | "
          f"{stab_cell(F.times[n]['cat'])} |")
    w("")


# Where the output went, by the model rows' and marks' key.
OUTPUT = SINK_NAME


def render_pipe(w, F):
    m = F.machine
    place = (f"the command on CPU {F.pair[0]} and its reader on {readers_text(F.pair[1:])}" if F.pair
             else f"the command and its reader both on CPU {m.cpus_used[0]}")
    w(f"### Through a pipe ({label_size(F.sizes['pipe'])})\n")
    w(para(f"The output goes into a pipe, {place}, read by `cat`, which copies it to /dev/null and sleeps in "
           "read until data comes, so that each write may have to wake it. Each time runs from the start of the "
           "reader and the command to the end of both, so it includes the reader's start-up and its reads;"
           f" no shell is involved. {F.pipe['cat'].est.batches} batches × "
           f"{F.pipe['cat'].est.rounds} rounds. The multiples are of the dd peer in the same round."))
    w("| program | into cat, ms | × dd peer |")
    w("|---|---:|---:|")
    for p in F.programs:
        a = F.pipe[p.name]
        w(f"| {p.name} | {ms(a.est)} | {est(a.multiple.est)} |")
    for name in [p.peer for p in F.programs] + ["cat"]:
        w(f"| {name} | {ms(F.pipe[name].est)} | |")
    w("")
    render_probe(w, F)
    w("#### The calls as a cost model\n")
    w(para(f"Each program's reads and writes at their measured costs (the fit where it holds at that size, else "
           f"the median there), over the bytes, against its own ns per byte: its time less its start-up (into the "
           f"pipe, less its reader's start-up too: `cat`'s measured on an empty file). Into the pipe the write's "
           f"cost is the {CALL_NAME[F.pipe_fit]}, as the pipe ran. The model holds for a program where it misses "
           f"by at most {F.model_within:.0%} at both ends of the measured interval, fails where it misses by more "
           f"at both, and is undecided between."))
    w("| program | output | size | predicted ns/byte | measured ns/byte | miss | model |")
    w("|---|---|---:|---:|---:|---:|---|")
    for r in F.model:
        w(f"| {r.program} | {OUTPUT[r.sink]} | {label_size(r.size)} | {num(r.predicted)} | {est(r.measured)} | "
          f"{r.miss:+.1%} ({r.miss_low:+.1%} to {r.miss_high:+.1%}) | {verdict_cell(r.verdict)} |")
    w("")


def render_counts(w, F):
    w(f"### Calls counted by strace -c ({label_size(F.sizes['traced'])})\n")
    w(para("The whole process, start-up included. The dd peers and cat are linked dynamically, so their counts "
           "include the loader's reads."))
    w("| command | reads | writes | expected reads | expected writes | agrees |")
    w("|---|---:|---:|---:|---:|---|")
    for c in F.traced:
        agrees = "yes" if c.agrees else ("**no**" if c.own else "see above")
        w(f"| {c.name} | {c.got[0]} | {c.got[1]} | {c.want[0]} | {c.want[1]} | {agrees} |")
    cat = F.cat_calls.get(F.sizes["traced"])
    if cat:
        w(f"| cat | {cat[0]} | {cat[1]} | | | |")
    w("")
    w("### Start-up and instructions\n")
    w(para(f"Start-up is the whole process on an empty file (ms, {F.startup['cat'].est.batches} batches × "
           f"{F.startup['cat'].est.rounds} rounds). Instructions are user-space instructions counted by "
           "callgrind: the program's own work, which does not depend on timing. Start-up on the empty file, and "
           f"per byte the rest on a {label_size(F.sizes['instr'])} input, with PATH and LC_ALL as the only "
           "environment variables. Start-up counts depend on the C library and its version (and so on the "
           "machine's system); the counts per byte depend on the program and the compiler."))
    w("| command | start-up ms | start-up instructions | instructions per byte |")
    w("|---|---:|---:|---:|")
    for name, counts in F.instructions.items():
        w(f"| {name} | {ms(F.startup[name].est)} | {counts[0]:,} | {F.per_byte[name]:.2f} |")
    w("")
    w(para("Instructions per byte as a share of the dd peer's (a figure, not a target): "
           + ", ".join(f"{name} {r:.3f}" for name, r in F.per_byte_ratio.items()) + "."))


MEMORY_SIDE = {"below": "below", "above": "above", "both": "on either side of"}


def render_memory(w, F):
    tries = F.plan.memory_tries
    w(f"### Memory ({label_size(F.sizes['memory'])} input)\n")
    w(para("bench/ownmem.cpp runs the command under ptrace and reads /proc at its exit: the peak resident size "
           "since the exec (VmHWM), and the anonymous (stack, heap, data written) and file-backed (the program "
           f"file and the libraries it maps) pages resident then. KiB, the median and the min-max of {tries} "
           "tries. GNU time's %M, the kernel's ru_maxrss for the process, is shown beside it."))
    w("| command | own peak KiB | anonymous KiB | file-backed KiB | GNU time %M KiB |")
    w("|---|---:|---:|---:|---:|")
    for name, m in F.memory.items():
        w(f"| {name} | {est(m['peak'])} | {est(m['anon'])} | {est(m['file'])} | {est(m['gnu_time'])} |")
    w("")
    lo, hi = F.memory_gap
    w(para(f"Measured here: GNU time's %M is {MEMORY_SIDE[F.memory_side]} the own peak in every row, by {lo:+.0f} "
           f"to {hi:+.0f} KiB (medians). The two are different counts, and this report uses the own figures."))


def break_even_text(b):
    """derive's BreakEven in words."""
    if b.size is not None:
        return bytes_text(b.size)
    if b.why == "no cost per byte":
        return "none: no clear cost per byte"
    return f"none inside the fitted range (the line's would be at {bytes_text(b.line)}, where it no longer holds)"


def render_call_costs(w, F):
    w("### The cost of one call\n")
    m = F.machine
    w(para("bench/callcost.cpp times one kind of call at one size per try: CALLS calls in a row, timed as a "
           f"whole, on CPU {m.cpus_used[0]}. Reads stream through a cached file of {label_size(F.plan.big_bytes)}: "
           "each read takes the next bytes, as a copy does. Writes go to /dev/null, and into a pipe whose reader, "
           "a child, is pinned to the writer's CPU or "
           + (f"to {readers_text(F.pair[1:])}" if F.pair else "to the same CPU") + ". Each batch takes a try of every "
           "kind and size, in a fresh random order. The figures are the medians of the tries with their "
           "intervals, in ns, and as a multiple of the empty system call."))
    w("| baseline | ns | batches × tries |")
    w("|---|---:|---:|")
    for name, s in F.references.items():
        what = "an empty system call (`getppid` through `syscall(2)`)" if name == "getppid" \
            else "the vDSO `clock_gettime`, which does not enter the kernel"
        w(f"| {what} | {est(s.est)} | {s.est.batches} × {s.est.rounds} |")
    w("")
    w(para(f"Each kind is fitted as ns per call = fixed + per byte × K, by least squares on the relative errors "
           f"over every try, over the widest run of consecutive sizes where every size's median is within "
           f"{F.method.fit_within:.0%} of the line. A break-even size (where the fixed part equals the part per "
           "byte) is given only where the cost per byte is clearly above 0 and the size falls inside the fitted "
           "range."))
    w("| call | fixed ns | per byte ns | fitted over | worst miss inside | break-even |")
    w("|---|---:|---:|---|---:|---|")
    for c in F.calls:
        if c.unavailable:
            w(f"| {CALL_NAME[c.kind]} | not measured: {reason(c.unavailable)} | | | | |")
        elif c.fit is None:
            w(f"| {CALL_NAME[c.kind]} | no run of sizes follows a line | | | | |")
        else:
            w(f"| {CALL_NAME[c.kind]} | {est(c.fit.fixed)} | {est(c.fit.per_byte)} | "
              f"{label_size(c.fit.low_size)} to {label_size(c.fit.high_size)} | {c.fit.worst:.1%} | "
              f"{break_even_text(c.break_even)} |")
    w("")
    shown = [c for c in F.calls if not c.unavailable]
    w(para("Each cost at each size, ns (× the empty call); a size outside its kind's fit is marked †. Each "
           "series' interval stands under Precision, below."))
    w("| K | " + " | ".join(f"{CALL_NAME[c.kind]}" for c in shown) + " |")
    w("|---:|" + "---:|" * len(shown))
    for i, k in enumerate(shown[0].sizes if shown else []):
        cells = []
        for c in shown:
            s = c.medians[i]
            times = f" ({est(s.multiple.est)}×)" if s.multiple else ""
            cells.append(f"{est(s.est)}{times}{'' if c.inside[i] else ' †'}")
        w(f"| {label_size(k)} | " + " | ".join(cells) + " |")
    w("")


def sweep_best_text(F):
    """The block size where a copy costs least, where it rises again, and
    the caches beside them."""
    parts = []
    for sink, least in F.sweep_best.items():
        p = least.best
        text = (f"To {SINK_NAME[sink]}, a copy costs least at K = {label_size(p.block_size)} ({est(p.net.est)} ns "
                "per byte)" + (f", and it is clearly dearer again from K = {label_size(least.rise)} on"
                               if least.rise else ", and no larger K is clearly dearer"))
        parts.append(text + ".")
    caches = ", ".join(f"{k} {label_size(v)}" for k, v in F.machine.caches.items())
    if caches:
        parts.append(f"The caches of CPU {F.machine.cpus_used[0]}: {caches}; dd holds one block of K bytes, "
                     "which the read fills and the write drains.")
    return " ".join(parts)


def render_sweep(w, F):
    m = F.machine
    w("### The block-size sweep\n")
    w(para(f"`dd bs=K count=N` copies N blocks from a large cached input, for each block size K from "
           f"{label_size(min(F.plan.sweep_sizes))} to {label_size(max(F.plan.sweep_sizes))}: N is the same at "
           "the small sizes and smaller where N blocks would pass the input. In each round it runs beside the "
           "same command with count=0, its start-up, in random order; the net time of a round is the copy less "
           "that round's start-up (into the pipe, the start-up of the whole pipeline, `cat`'s included), and ns "
           f"per byte is the median net time over the bytes, with its interval. dd runs on CPU {m.cpus_used[0]}"
           + (f" and `cat` on {readers_text(F.pair[1:])}" if F.pair else " and `cat` on the same CPU")
           + f". The prediction is the read and the write of a block at their fitted costs (into the pipe: the "
           f"{CALL_NAME[F.pipe_fit]}, as the pipeline ran), where both are measured at K; it holds at a point "
           f"where it misses by at most {F.model_within:.0%}."))
    w(para(sweep_best_text(F)))
    for sink in SINK_NAME:
        w(f"#### To {SINK_NAME[sink]}\n")
        w("| K | blocks | bytes | batches × rounds | net ns/byte | empty calls a byte | predicted | miss |")
        w("|---:|---:|---:|---:|---:|---:|---:|---:|")
        for p in (x for x in F.sweep if x.sink == sink):
            got = est(p.net.est) if p.above_zero else "not clearly above 0"
            times = est(p.net.multiple.est) if p.net and p.net.multiple else ""
            shape = f"{p.net.est.batches} × {p.net.est.rounds}" if p.net else ""
            pred = "" if p.predicted is None else num(p.predicted)
            miss = "" if p.miss is None else f"{p.miss:+.1%}" + {True: "", False: " (does not hold)"}.get(
                p.holds, " (undecided)")
            w(f"| {label_size(p.block_size)} | {p.blocks} | {label_size(p.bytes)} | {shape} | {got} | {times} | "
              f"{pred} | {miss} |")
        w("")
    w(para("Each program's own ns per byte (its time less its start-up) is drawn on the sweep at the block size K "
           "where dd bs=K makes as many calls per byte as it does, 2/K = 1/read size + 1/write size, so that it "
           "can be read against the curve; it is one figure for the whole copy, not a cost at either call size."))
    w("| program | call sizes | drawn at K | ns/byte to /dev/null | ns/byte into the pipe |")
    w("|---|---|---:|---:|---:|")
    for p in F.programs:
        mark = F.marks["null"][p.name]
        w(f"| {p.name} | {', '.join(label_size(k) for k in p.call_sizes)} | {mark.block_size:.3g} B | "
          f"{est(mark.est)} | {est(F.marks['pipe'][p.name].est)} |")
    w("")


# Why each kind of series has the reference it has, by the reference's name.
REFERENCES = {
    "the empty system call": (
        "Each call-cost try (and each try of the vDSO clock) runs beside a try of getppid(2) calls, the empty "
        "system call, in the same process on the same CPU, just before or just after it (the order drawn at "
        "random): the two tries see the same state of the machine, so the call's multiple of the empty call "
        "carries what the call costs beyond entering the kernel, and carries across machines."),
    "the dd run that makes the same calls": (
        "Each program's wall time, to /dev/null and into a pipe, is divided by that of its dd peer in the same "
        "round (the commands of a round run one after the other in a random order on the same CPU, and into "
        "the same reader)."),
    "the empty program": (
        "Each start-up is divided by that of the empty program, built as the programs are, timed in the same "
        "round: what spawning, exec and exit cost at that moment."),
    "the empty system call, beside a sweep point": (
        "Each sweep point's round is three runs in a random order on the same CPU: the copy, the same dd with "
        "count=0 (its start-up, taken off), and a try of the empty system call. The empty call is the steadiest "
        "thing the machine does (a few % from try to try), so the multiple follows the machine's speed at that "
        "moment and adds little noise of its own; a fixed dd copy, tried first, added its own spawn's noise "
        "and, into a pipe, that of cat's wake-ups, and left the multiples wider than the plain ns."),
}


def references_mean():
    return para(
        "Each timed figure is also given as a multiple of a reference measured beside it, in the same round and "
        "on the same CPU, with the interval of the median of the per-round ratios. A slow or fast spell of the "
        "machine moves a figure and its reference together, so the multiple carries across runs and machines "
        "where the absolute times, given here as this machine's at the time of the run, do not; the multiple is "
        "what `--compare` and the README carry. Each reference is the least command that goes through the same "
        "path as the figure: the empty system call for a call (the cost of entering the kernel at all, so the "
        "multiple is what the call does beyond it), and for a sweep point too (its ns per byte in empty calls: a "
        "fixed dd copy beside it added its own spawn's and, into the pipe, its reader's noise, and came out "
        "wider than the point itself), the empty program for a start-up (spawn, exec and exit), and the dd run "
        "that makes the same calls for a program's wall and pipe times (the wall-time targets keep that "
        "pairing). dd's and cat's own wall and pipe times are references themselves and have no multiple. As "
        "measured:") + "\n".join(para(f"- {text}").rstrip("\n") for text in REFERENCES.values()) + "\n"


def render_method(w, F):
    r = F.run
    w("## Method\n")
    w(para(f"This run took {r.took / 60:.1f} minutes, {r.batches} batches of every series, the fixed plan of its "
           "scale. Every time here was taken "
           "directly: bench/run spawns the command (posix_spawn) on the first CPU it uses, waits for it with wait4, "
           "and reads a monotonic clock before the spawn and after the wait; user and system times are wait4's "
           "rusage. Each batch takes a few rounds of every timed series, the series in a fresh random order, and "
           "in each round the commands in a fresh random order; the first batch starts with one warm-up run of "
           "each command. Every raw sample is in results.json, which holds only what was measured: "
           "`bench/run --from` derives this report again."))
    w(verdicts_mean(F))
    w(stability_means(F))
    w("### What each figure is divided by\n")
    w(references_mean())


def half_width(e):
    """The half-width over the value, rounded up to a whole percent: its
    last digit would hang on the bootstrap's draws."""
    return f"{math.ceil(e.half_width * 100 - 1e-9)}%" if math.isfinite(e.half_width) else "none"


def modes_text(s, scale=1.0, unit=""):
    """Each of two recurring modes' median and share, with intervals."""
    low, high = s.modes
    return (f"{est(low.value, scale)}{unit} in {est(low.share, 100)}% of the samples and {est(high.value, scale)}"
            f"{unit} in the rest")


def precision_groups(F):
    """The series by what is said of them, each said once: (heading, [Series])."""
    groups = {}
    for s in sorted(F.series.values(), key=lambda s: s.name):
        if s.states:
            heading = "Two states of the CPUs' distance, told by the probe (each state's interval on its own)"
            groups.setdefault(heading, []).append(s)
        if s.modes:
            groups.setdefault("Two modes that recur across batches (each mode's median and share)", []).append(s)
        if s.unsteady is not None:
            groups.setdefault(f"Unstable: the spread within batches is over {s.unsteady.limit:.0%}", []).append(s)
        if not s.modes and s.unsteady is None:
            groups.setdefault("Stable", []).append(s)
    return list(groups.items())


def render_precision(w, F):
    w("## Precision and stability of every timed series\n")
    m = F.method
    w(para(f"Each series' {m.confidence:.0%} interval is what the run's fixed plan achieved, its half-width "
           "given over the value (of the multiple of the reference where the series has one). Each note below "
           "is said once, above the series it applies to."))
    for heading, group in precision_groups(F):
        w(f"### {heading} ({len(group)})\n")
        w("| series | figure | multiple | half-width | batches × rounds | CV |")
        w("|---|---:|---:|---:|---:|---:|")
        for s in group:
            scale, unit = (1e3, " ms") if s.unit == "s" else (1.0, f" {s.unit}")
            shown = f"{value(s.est, scale)}{'' if s.unit == 'ratio' else unit}"
            if s.states and heading.startswith("Two states"):
                shown += ": " + states_text(s.states, scale, unit)
            elif s.modes:
                shown += ": " + modes_text(s, scale, unit)
            multiple = f"{est(s.multiple.est)} × {s.multiple.reference}" if s.multiple else ""
            # A series split by the probe is judged on each state.
            hw = (" / ".join(f"{half_width(st.judged)} {st.name}" for st in s.states) if s.states
                  else half_width(s.judged))
            w(f"| {s.name} | {shown} | {multiple} | {hw} | {s.est.batches} × "
              f"{s.est.rounds} | {s.stab.cv:.1%} |")
        w("")


def terminal_summary(F, out):
    """What bench/run prints on standard output when it ends."""
    lines = []
    if F.shortfall:
        lines.append(shortfall_line(F.shortfall, F.run.scale if F.interrupted else None))
    if F.interrupted:
        lines.append(f"interrupted: {interrupted_text(F.interrupted)}")
    if F.run.warnings:
        lines.append("warnings: " + "; ".join(map(reason, F.run.warnings)))
    lines.append(f"verdicts of {len(F.targets)} targets: " + ", ".join(f"{v} {n}" for v, n in F.verdicts.items()))
    lines.append("")
    lines += lesson_lines(F, md=False)
    lines.append("")
    big = F.largest
    for p in F.programs:
        lines.append(f"{p.name} / {p.peer}, {label_size(big)}: {est(F.ratios[big][p.name].est)}")
    lines.append(f"report: {out / 'report.md'}")
    return "\n".join(lines)


# The command that runs a run of a scale again.
AGAIN = {"quick": "bench/run --quick", "default": "bench/run", "rigorous": "bench/run --rigorous"}


def shortfall_line(short, interrupted=None):
    """The first line of a run that leaves wall-time targets without a
    verdict; interrupted: the scale of a run cut short, which the same
    run again, to its end, decides."""
    parts = []
    again = f"; run {AGAIN[interrupted]} again, to its end" if interrupted else ""
    if short.undecided:
        parts.append(f"{len(short.undecided)} undecided after {short.batches} batches (verdicts from {short.least}): "
                     f"the interval spans the limit{again}")
    if short.unstable:
        parts.append(f"{len(short.unstable)} unstable, their rounds spreading more than {short.cv_limit:.0%} within a "
                     "batch: more batches do not help, a quieter machine does")
    return "short of a verdict, wall-time targets: " + "; ".join(parts)
