"""report.md: formats derive.Figures; it computes nothing."""

import math

from .common import label_size
from .results import REFERENCES
from .stats import (CONFIDENCE, CV_LIMIT, EXACT_LIMIT, GAP_OVER_SPREAD, HOLDS_WITHIN, MIN_BATCHES, MODE_BATCHES,
                    MODE_MIN, MODE_SHARE, MODES_APART)
from .text import (CALL_NAME, SINK_NAME, bytes_text, est, machine_rows, ms, num, started, target_figure,
                   value, verdict_cell)


def verdicts_mean(R):
    return (
        f"Each timed figure is the median of its samples with a {CONFIDENCE:.0%} interval from a bootstrap of "
        "whole batches: a batch is a few rounds in a row, and a slow or fast spell of the machine lasts longer "
        "than a round, so the rounds inside a batch are not independent and are never resampled alone. The "
        "interval's ends are read at Hesterberg's expanded percentile levels for the number of batches, which "
        f"keep the coverage near {CONFIDENCE:.0%} for few batches; up to {exact_batches()} batches every resample "
        "is enumerated, and above that the distribution is computed from each batch's count of samples below each "
        "value, so that no printed end hangs on a seed. Memory pages give their min-max, and counts (callgrind's, "
        "strace's) are exact. "
        f"Wall-time targets are non-inferiority targets, one size at a time: a program's time over its dd "
        f"peer's, the median of the per-round ratios, must be at most 1 + {R.plan.margin:.0%}. A size **holds** "
        "when its whole interval is at or below that (and, where the ratios fall into two recurring modes, the "
        "slower mode's interval too), and **fails** when its one-sided bootstrap p-value of being above it is "
        "below 2.5% after Holm's step-down correction for the number of sizes; otherwise it is *undecided*. "
        f"So is a size of fewer than {MIN_BATCHES} batches (a run cut short), whose interval covers less than "
        f"{CONFIDENCE:.0%}. A "
        "target whose series is *unstable* (below) is neither held nor failed. A program's row for every size "
        "holds when each size holds (an intersection-union test, which needs no correction) and fails when some "
        "size fails.")


def exact_batches():
    """The most batches whose every resample is enumerated."""
    return max(n for n in range(2, 20) if math.comb(2 * n - 1, n) <= EXACT_LIMIT)


def stability_means():
    return (f"A series is *unstable* when its robust coefficient of variation within batches (1.4826 × the "
            f"median absolute deviation of each sample from its batch's median, over that median) is above "
            f"{CV_LIMIT:.0%}: the spread between batches is in the interval already. Two modes are a split of "
            f"the sorted samples into a low and a high group of at least {MODE_MIN} and {MODE_SHARE:.0%} of the "
            f"samples each, whose medians are at least {MODES_APART:.0%} apart, with a gap between them at least "
            f"{GAP_OVER_SPREAD:g} times the wider group's interquartile range, and each group seen in at least "
            f"{MODE_BATCHES} batches (one slow batch is not a mode: the batch bootstrap absorbs it). Such a series "
            "is not called unstable: each mode's median and share are given, each with its interval.")


def render(*, results, figures):
    R, F = results, figures
    out = []
    w = out.append
    kind = "quick" if R.quick else R.plan.scale
    w("# ferry benchmark\n")
    if F.interrupted:
        w(f"**This run did not end: {F.interrupted}.** The figures below are from what it measured until then, "
          "and its series have fewer batches than they aimed at.\n")
    w(f"A {kind} run, {started(R):%Y-%m-%d %H:%M} UTC; it took {R.took / 60:.1f} minutes, {R.batches} batches "
      f"(at least {R.plan.min_batches}, at most {R.plan.max_batches}, {R.plan.budget:.0f} s for the timed "
      "stages). Every time here was taken directly: bench/run spawns the command (posix_spawn) on the first "
      "CPU it uses, waits for it with wait4, and reads a monotonic clock before the spawn and after the wait; "
      "user and system times are wait4's rusage. Each batch takes a few rounds of every timed series that is "
      "still short of its precision goal, the series in a fresh random order, and in each round the commands "
      "in a fresh random order; the first batch starts with one warm-up run of each command. Every raw sample "
      "is in results.json, which holds only what was measured: `bench/run --from` derives this report again.\n")
    if R.warnings:
        w("**Warnings:**\n")
        for text in R.warnings:
            w(f"- {text}")
        w("")
    w("## The machine\n")
    w("| what | this machine |")
    w("|---|---|")
    for what, val in machine_rows(R.machine):
        w(f"| {what} | {val} |")
    w("")
    render_targets(w, R, F)
    w("## What each figure is divided by\n")
    w(references_mean() + "\n")
    render_wall(w, R, F)
    render_pipe(w, R, F)
    render_counts(w, R, F)
    render_memory(w, R, F)
    render_call_costs(w, R, F)
    render_sweep(w, R, F)
    render_notes(w, R, F)
    if F.time_goes:
        w("![Where the time goes: each command's calls at their cost, its start-up and its time](time.svg)\n")
    w("![Each command's time over its calls at their cost and its start-up, by input size](ratio.svg)\n")
    w("![ns per byte against block size](sweep.svg)\n")
    return "\n".join(out)


def render_targets(w, R, F):
    w("## Targets\n")
    w(verdicts_mean(R) + "\n")
    w(stability_means() + "\n")
    w(f"Exact-count limits: {F.limits_why}.\n")
    w("| target | figure | interval | limit | verdict | reason | batches × rounds |")
    w("|---|---:|---:|---:|---|---|---:|")
    for t in F.targets:
        fig, interval = target_figure(t)
        limit = "none" if t.limit is None else f"{t.limit:,.6g}"
        shape = "" if t.exact or t.how == "range" else f"{t.batches} × {t.rounds}"
        w(f"| {t.name} | {fig} | {interval} | {limit} | {verdict_cell(t.verdict)} | {t.reason} | {shape} |")
    w("")


def stab_cell(s):
    text = f"CV {s.stab.cv:.1%}"
    if s.modes:
        return text + "; two modes: " + modes_text(s, 1e3, " ms")
    return text + ("" if s.stab.stable else " **unstable**")


def render_wall(w, R, F):
    w("## Wall time against the dd peer\n")
    w("Each program beside the dd run that makes the same calls ("
      + ", ".join(f"`{p.peer}` for {p.name}" for p in R.programs)
      + "), output to /dev/null. Calls are the program's reads and writes for a regular file. Times are in ms, "
      "the median with its interval; the ratio is the median of the per-round ratios, with its stability. "
      "User and system times are medians of the kernel's split of CPU time, which it makes by sampling at each "
      "tick: they are not the program's own work (callgrind's counts below are).\n")
    w("| program | size | batches × rounds | reads | writes | ms | stability | user ms | system ms | dd peer ms "
      "| peer's stability | ratio to dd | ratio's stability |")
    w("|---|---:|---:|---:|---:|---:|---|---:|---:|---:|---|---:|---|")
    for p in R.programs:
        for n in sorted(F.times):
            reads, writes = F.calls_for[n][p.name]
            t, peer, r = F.times[n][p.name], F.times[n][p.peer], F.ratios[n][p.name]
            user, system = F.cpu[n][p.name]
            w(f"| {p.name} | {label_size(n)} | {t.est.batches} × {t.est.rounds} | {reads} | {writes} | "
              f"{ms(t.est)} | {stab_cell(t)} | {num(user * 1e3)} | {num(system * 1e3)} | {ms(peer.est)} | "
              f"{stab_cell(peer)} | {est(r.est)} | CV {r.stab.cv:.1%}{'' if r.stab.stable else ' **unstable**'} |")
    w("")
    w("| cat | size | reads | writes | ms | stability |")
    w("|---|---:|---:|---:|---:|---|")
    for n in sorted(F.times):
        reads, writes = R.cat_calls[str(n)]
        w(f"| cat | {label_size(n)} | {reads} | {writes} | {ms(F.times[n]['cat'].est)} | "
          f"{stab_cell(F.times[n]['cat'])} |")
    w("")


# Where the output went, by the model rows' and marks' key.
OUTPUT = {**SINK_NAME, "pipe-spin": "a pipe into a reader that never sleeps"}


def render_pipe(w, R, F):
    m = R.machine
    place = (f"the command on CPU {m.cpus_used[0]} and its reader on CPU {m.cpus_used[1]}" if len(m.cpus_used) > 1
             else f"the command and its reader both on CPU {m.cpus_used[0]}")
    w(f"## Through a pipe ({label_size(R.pipe.input_bytes)})\n")
    w(f"The output goes into a pipe, {place}, read in two ways: by `cat`, which copies it to /dev/null and "
      "sleeps in read until data comes, so that each write may have to wake it; and by bench/spinread.cpp, "
      "which reads without blocking in a loop and never sleeps, so that no write wakes it. Each time runs from "
      "the start of the reader and the command to the end of both, so it includes the reader's start-up and "
      f"its reads; no shell is involved. {F.pipe['cat'].est.batches} batches × {F.pipe['cat'].est.rounds} "
      "rounds. The multiples are of the dd peer in the same round.\n")
    spin = F.pipe_spin
    w("| program | into cat, ms | × dd peer | into the reader that never sleeps, ms | × dd peer |")
    w("|---|---:|---:|---:|---:|")
    for p in R.programs:
        a, b = F.pipe[p.name], spin.get(p.name)
        w(f"| {p.name} | {ms(a.est)} | {est(a.multiple.est)} | {ms(b.est) if b else 'not measured'} | "
          f"{est(b.multiple.est) if b else ''} |")
    for name in [p.peer for p in R.programs] + ["cat"]:
        b = spin.get(name)
        w(f"| {name} | {ms(F.pipe[name].est)} | | {ms(b.est) if b else ''} | |")
    w("")
    w("### The wake-up of a pipe's reader\n")
    if F.wake_up:
        w("What waking the reader adds to one write into the pipe: the cost of a write whose reader, on the "
          "other CPU, sleeps in read (as `cat` does) less that of a write whose reader never sleeps, at each "
          "size, in ns on this machine at the time of the run, with an interval from both series' batch "
          "bootstraps drawn independently.\n")
        w("| K | wake-up ns | write, reader sleeps | write, reader never sleeps |")
        w("|---:|---:|---:|---:|")
        sleeps, spins = F.call("write pipe-two-cpus"), F.call("write pipe-spin")
        for k, e in F.wake_up.items():
            a, b = sleeps.medians[sleeps.sizes.index(k)], spins.medians[spins.sizes.index(k)]
            w(f"| {label_size(k)} | {est(e)} | {est(a.est)} | {est(b.est)} |")
        w("")
    else:
        w("Not measured: this run had one CPU for the command and its reader.\n")
    w("### The calls as a cost model\n")
    w(f"Each program's reads and writes at their measured costs (the fit where it holds at that size, else the "
      f"median there), over the bytes, against its own ns per byte: its time less its start-up (into the pipe, "
      f"less its reader's start-up too: `cat`'s measured on an empty file, the never-sleeping reader's taken as "
      f"the empty program's). Into the pipe the model is judged against each reader, the write's cost measured "
      f"with a reader of that kind: into `cat`, the {CALL_NAME[F.pipe_fit]}; into the reader that never "
      f"sleeps, the {CALL_NAME['write pipe-spin']}. The model holds for a program where it misses by at most "
      f"{F.model_within:.0%} at both ends of the measured interval, fails where it misses by more at both, "
      "and is undecided between.\n")
    w("| program | output | size | predicted ns/byte | measured ns/byte | miss | model |")
    w("|---|---|---:|---:|---:|---:|---|")
    for r in F.model:
        w(f"| {r.program} | {OUTPUT[r.sink]} | {label_size(r.size)} | {num(r.predicted)} | {est(r.measured)} | "
          f"{r.miss:+.1%} ({r.miss_low:+.1%} to {r.miss_high:+.1%}) | {verdict_cell(r.verdict)} |")
    w("")


def render_counts(w, R, F):
    w(f"## Calls counted by strace -c ({label_size(R.traced_size)})\n")
    w("The whole process, start-up included. The dd peers and cat are linked dynamically, so their counts "
      "include the loader's reads.\n")
    w("| command | reads | writes | expected reads | expected writes | agrees |")
    w("|---|---:|---:|---:|---:|---|")
    for p in R.programs:
        for name in (p.name, p.peer):
            got, want = R.traced[name], F.calls_expected[name]
            agrees = "yes" if got == want else ("**no**" if name == p.name else "see above")
            w(f"| {name} | {got[0]} | {got[1]} | {want[0]} | {want[1]} | {agrees} |")
    w(f"| cat | {R.traced['cat'][0]} | {R.traced['cat'][1]} | | | |")
    w("")
    w("## Start-up and instructions\n")
    w(f"Start-up is the whole process on an empty file (ms, {F.startup['cat'].est.batches} batches × "
      f"{F.startup['cat'].est.rounds} rounds). Instructions are user-space "
      "instructions counted by callgrind: the program's own work, which does not depend on timing. Start-up on "
      f"the empty file, and per byte the rest on a {label_size(R.instr_size)} input, with PATH and LC_ALL as "
      "the only environment variables. Start-up counts depend on the C library and its version (and so on the "
      "machine's system); the counts per byte depend on the program and the compiler.\n")
    w("| command | start-up ms | start-up instructions | instructions per byte |")
    w("|---|---:|---:|---:|")
    for name in R.instructions:
        w(f"| {name} | {ms(F.startup[name].est)} | {R.instructions[name][0]:,} | {F.per_byte[name]:.2f} |")
    w("")
    w("Instructions per byte as a share of the dd peer's (a figure, not a target): "
      + ", ".join(f"{name} {r:.3f}" for name, r in F.per_byte_ratio.items()) + ".\n")


def render_memory(w, R, F):
    tries = R.plan.memory_tries
    w(f"## Memory ({label_size(R.memory_size)} input)\n")
    w("bench/ownmem.cpp runs the command under ptrace and reads /proc at its exit: the peak resident size since "
      "the exec (VmHWM), and the anonymous (stack, heap, data written) and file-backed (the program file and "
      f"the libraries it maps) pages resident then. KiB, the median and the min-max of {tries} tries. GNU "
      "time's %M, the kernel's ru_maxrss for the process, is shown beside it.\n")
    w("| command | own peak KiB | anonymous KiB | file-backed KiB | GNU time %M KiB |")
    w("|---|---:|---:|---:|---:|")
    for name, m in F.memory.items():
        w(f"| {name} | {est(m['peak'])} | {est(m['anon'])} | {est(m['file'])} | {est(m['gnu_time'])} |")
    w("")
    lo, hi = F.memory_gap
    side = "below" if hi < 0 else "above" if lo > 0 else "on either side of"
    w(f"Measured here: GNU time's %M is {side} the own peak in every row, by {lo:+.0f} to {hi:+.0f} KiB "
      "(medians). The two are different counts, and this report uses the own figures.\n")


def break_even_text(fit):
    k = fit.break_even()
    if k is not None:
        return bytes_text(k)
    if fit.per_byte.low <= 0:
        return "none: no clear cost per byte"
    return (f"none inside the fitted range (the line's would be at "
            f"{bytes_text(fit.line_break_even)}, where it no longer holds)")


def render_call_costs(w, R, F):
    w("## The cost of one call\n")
    m = R.machine
    w("bench/callcost.cpp times one kind of call at one size per try: CALLS calls in a row, timed as a whole, "
      f"on CPU {m.cpus_used[0]}. Reads stream through a cached file of {label_size(R.plan.big_bytes)}: each read "
      "takes the next bytes, as a copy does. Writes go to /dev/null, and into a pipe whose reader, a child, is "
      f"pinned to the writer's CPU or to CPU {m.cpus_used[-1]}. Each batch takes a try of every kind and size, "
      "in a fresh random order. The figures are the medians of the tries with their intervals, in ns, and as a "
      "multiple of the empty system call.\n")
    w("| baseline | ns | batches × tries |")
    w("|---|---:|---:|")
    for name, s in F.references.items():
        what = "an empty system call (`getppid` through `syscall(2)`)" if name == "getppid" \
            else "the vDSO `clock_gettime`, which does not enter the kernel"
        w(f"| {what} | {est(s.est)} | {s.est.batches} × {s.est.rounds} |")
    w("")
    w(f"Each kind is fitted as ns per call = fixed + per byte × K, by least squares on the relative errors over "
      f"every try, over the widest run of consecutive sizes where every size's median is within "
      f"{HOLDS_WITHIN:.0%} of the line. A break-even size (where the fixed part equals the part per byte) is "
      "given only where the cost per byte is clearly above 0 and the size falls inside the fitted range.\n")
    w("| call | fixed ns | per byte ns | fitted over | worst miss inside | break-even |")
    w("|---|---:|---:|---|---:|---|")
    for c in F.calls:
        if c.unavailable:
            w(f"| {CALL_NAME[c.kind]} | not measured: {c.unavailable} | | | | |")
        elif c.fit is None:
            w(f"| {CALL_NAME[c.kind]} | no run of sizes follows a line | | | | |")
        else:
            w(f"| {CALL_NAME[c.kind]} | {est(c.fit.fixed)} | {est(c.fit.per_byte)} | "
              f"{label_size(c.fit.low_size)} to {label_size(c.fit.high_size)} | {c.fit.worst:.1%} | "
              f"{break_even_text(c.fit)} |")
    w("")
    shown = [c for c in F.calls if not c.unavailable]
    w("| K | " + " | ".join(f"{CALL_NAME[c.kind]}, ns (× empty call)" for c in shown) + " |")
    w("|---:|" + "---:|" * len(shown))
    for i, k in enumerate(shown[0].sizes if shown else []):
        cells = []
        for c in shown:
            s = c.medians[i]
            mark = "" if c.fit is not None and c.fit.covers(k) else " (outside the fit)"
            times = f" ({est(s.multiple.est)}×)" if s.multiple else ""
            cells.append(f"{est(s.est)}{times}{mark}" + (f" ({s.note})" if s.note else ""))
        w(f"| {label_size(k)} | " + " | ".join(cells) + " |")
    w("")


def sweep_best_text(R, F):
    """The block size where a copy costs least, where it rises again, and
    the caches beside them."""
    parts = []
    for sink, (best, rise) in F.sweep_best.items():
        if best is None:
            continue
        p = next(x for x in F.sweep if x.sink == sink and x.block_size == best)
        text = (f"To {SINK_NAME[sink]}, a copy costs least at K = {label_size(best)} ({est(p.net.est)} ns per byte)"
                + (f", and it is clearly dearer again from K = {label_size(rise)} on" if rise else
                   ", and no larger K is clearly dearer"))
        parts.append(text + ".")
    caches = ", ".join(f"{k} {label_size(v)}" for k, v in R.machine.caches.items())
    if caches:
        parts.append(f"The caches of CPU {R.machine.cpus_used[0]}: {caches}; dd holds one block of K bytes, "
                     "which the read fills and the write drains.")
    return " ".join(parts)


def render_sweep(w, R, F):
    m = R.machine
    w("## The block-size sweep\n")
    w(f"`dd bs=K count=N` copies N blocks from a large cached input, for each block size K from "
      f"{label_size(min(R.plan.sweep_sizes))} to {label_size(max(R.plan.sweep_sizes))}: N is the same at the "
      "small sizes and smaller where N blocks would pass the input. In each round it runs beside the same "
      "command with count=0, its start-up, in random order; the net time of a round is the copy less that "
      "round's start-up (into the pipe, the start-up of the whole pipeline, `cat`'s included), and ns per byte "
      f"is the median net time over the bytes, with its interval. dd runs on CPU {m.cpus_used[0]}"
      + (f" and `cat` on CPU {m.cpus_used[1]}" if len(m.cpus_used) > 1 else " and `cat` on the same CPU")
      + f". The prediction is the read and the write of a block at their fitted costs (into the pipe: the "
      f"{CALL_NAME[F.pipe_fit]}, as the pipeline ran), where both are measured at K; it holds at a point where "
      f"it misses by at most {F.model_within:.0%}. Each point aims at a half-width of {R.plan.goal:.0%} of its "
      "value.\n")
    w(sweep_best_text(R, F) + "\n")
    for sink in SINK_NAME:
        w(f"### To {SINK_NAME[sink]}\n")
        w("| K | blocks | bytes | batches × rounds | net ns/byte | empty calls a byte | predicted | miss | note |")
        w("|---:|---:|---:|---:|---:|---:|---:|---:|---|")
        for p in (x for x in F.sweep if x.sink == sink):
            got = est(p.net.est) if p.net else "not measured"
            times = est(p.net.multiple.est) if p.net and p.net.multiple else ""
            shape = f"{p.net.est.batches} × {p.net.est.rounds}" if p.net else ""
            pred = "" if p.predicted is None else num(p.predicted)
            miss = "" if p.miss is None else f"{p.miss:+.1%}" + {True: "", False: " (does not hold)"}.get(
                p.holds, " (undecided)")
            w(f"| {label_size(p.block_size)} | {p.blocks} | {label_size(p.bytes)} | {shape} | {got} | {times} | "
              f"{pred} | {miss} | {p.note} |")
        w("")
    w("Each program's own ns per byte (its time less its start-up) is drawn on the sweep at the block size K "
      "where dd bs=K makes as many calls per byte as it does, 2/K = 1/read size + 1/write size, so that it "
      "can be read against the curve; it is one figure for the whole copy, not a cost at either call size.\n")
    w("| program | call sizes | drawn at K | ns/byte to /dev/null | ns/byte into the pipe |")
    w("|---|---|---:|---:|---:|")
    for p in R.programs:
        mark = F.marks["null"][p.name]
        w(f"| {p.name} | {', '.join(label_size(k) for k in p.call_sizes)} | {mark.block_size:.3g} B | "
          f"{est(mark.est)} | {est(F.marks['pipe'][p.name].est)} |")
    w("")


def references_mean():
    return (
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
        "measured:\n\n" + "\n".join(f"- {text}" for text in REFERENCES.values()))


def half_width(e):
    """The half-width over the value, rounded up to a whole percent: its
    last digit would hang on the bootstrap's draws."""
    return f"{math.ceil(e.half_width * 100 - 1e-9)}%" if math.isfinite(e.half_width) else "none"


def modes_text(s, scale=1.0, unit=""):
    """Each of two recurring modes' median and share, with intervals."""
    return " and ".join(f"{est(m.value, scale)}{unit} in {est(m.share, 100)}% of the samples" for m in s.modes)


def render_notes(w, R, F):
    w("## Precision and stability of every timed series\n")
    w(f"A series meets its goal when the half-width of its {CONFIDENCE:.0%} interval is within its goal of the "
      f"value: {R.plan.goal:.0%} for sweep points, call costs, pipe and start-up times (judged on the multiple "
      f"of the reference where the series has one), and half the margin, {R.plan.margin / 2:.0%}, for each "
      "wall-time ratio, a target's figure. Batches were added until every series met its goal or the budget was "
      "spent.\n")
    for what, g in F.goals.items():
        w(f"- {what}: {g.met} of {g.of} meet their goal" + (f" ({g.met / g.of:.0%})" if g.of else "") + ".")
    w("")
    n = len(F.series)
    w(f"{len(F.two_modes)} of {n} series have two modes that recur across batches (each mode's median and share "
      f"are below), and {len(F.unstable)} of {n} are unstable otherwise.\n")
    if F.short or F.unstable or F.two_modes:
        w("| series | figure | multiple | half-width | goal | batches × rounds | note |")
        w("|---|---:|---:|---:|---:|---:|---|")
        for s in sorted({x.name: x for x in F.short + F.unstable + F.two_modes}.values(), key=lambda s: s.name):
            goal = "" if s.goal is None else f"{s.goal:.0%}"
            scale, unit = (1e3, " ms") if s.unit == "s" else (1.0, f" {s.unit}")
            shown = f"{value(s.est, scale)}{'' if s.unit == 'ratio' else unit}"
            multiple = f"{est(s.multiple.est)} × {s.multiple.reference}" if s.multiple else ""
            note = s.note or "stable"
            if s.modes:
                note += ": " + modes_text(s, scale, unit)
            w(f"| {s.name} | {shown} | {multiple} | {half_width(s.judged)} | {goal} | {s.est.batches} × "
              f"{s.est.rounds} | {note} |")
        w("")


# The outputs in plain text, for the terminal.
SINK_PLAIN = {"null": "/dev/null", "pipe": "a pipe into cat"}


def terminal_summary(*, results, figures, out):
    """What bench/run prints on standard output when it ends."""
    R, F = results, figures
    lines = []
    if F.interrupted:
        lines.append(f"interrupted: {F.interrupted}")
    lines.append(f"verdicts of {len(F.targets)} targets: " + ", ".join(f"{v} {n}" for v, n in F.verdicts.items()))
    big = F.largest
    for p in R.programs:
        lines.append(f"{p.name} / {p.peer}, {label_size(big)}: {est(F.ratios[big][p.name].est)}")
    empty = F.references.get("getppid")
    if empty:
        lines.append(f"empty system call: {est(empty.est)} ns (this machine, this run)")
    for sink, (best, _) in F.sweep_best.items():
        if best is not None:
            p = next(x for x in F.sweep if x.sink == sink and x.block_size == best)
            lines.append(f"a copy costs least to {SINK_PLAIN[sink]} at K = {label_size(best)}: "
                         f"{est(p.net.est)} ns per byte")
    lines.append(f"report: {out / 'report.md'}")
    return "\n".join(lines)
