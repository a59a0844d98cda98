"""report.md, the README's section, and the report of two runs side by
side.  Every figure comes from derive.Figures, and every sentence about a
target from its verdict."""

import datetime
import math

from .common import label_size
from .derive import INSTR_PER_BYTE, INSTR_PER_CALL, SWEEP_MARGIN, agreement
from .stats import CONFIDENCE, HOLDS_WITHIN

SINK_NAME = {"null": "/dev/null", "pipe": "a pipe into `cat`"}
CALL_NAME = {"read": "read from a cached file", "write null": "write to /dev/null",
             "write pipe-one-cpu": "write into a pipe, reader on the same CPU",
             "write pipe-two-cpus": "write into a pipe, reader on another CPU"}
HOW = {"bootstrap": f"{CONFIDENCE:.0%} bootstrap interval of the median", "range": "min-max of the samples",
       "exact": "a count, the same every run", "fit": f"{CONFIDENCE:.0%} interval of the fit"}

VERDICTS_MEAN = (
    f"Each target has a limit, and its figure an interval: a {CONFIDENCE:.0%} bootstrap interval of the median "
    "for timed figures, the min-max of the tries for memory pages (which barely vary), and the count itself for "
    "callgrind's and strace's counts. A target **holds** when its whole interval is within the limit, **fails** "
    "when its whole interval is beyond it, and is **undecided** when the interval straddles the limit: then this "
    "run cannot tell, and a run with more rounds may. A ratio to a dd peer is the median of the per-round ratios, "
    "program and peer timed in the same round.")


def num(x, digits=3):
    """x to about digits significant digits, trailing zeros kept."""
    if x == 0 or not math.isfinite(x):
        return f"{x:g}"
    if float(x).is_integer() and abs(x) >= 1:
        return f"{int(x):,}"
    decimals = max(0, digits - 1 - math.floor(math.log10(abs(x))))
    return f"{x:,.{decimals}f}"


def est(e, scale=1.0, digits=3):
    """A figure with its interval in brackets (none for an exact count)."""
    if e.low == e.high == e.value:
        return num(e.value * scale, digits)
    return f"{num(e.value * scale, digits)} [{num(e.low * scale, digits)}, {num(e.high * scale, digits)}]"


def ms(e):
    return est(e, 1e3)


def verdict_cell(v):
    return {"holds": "holds", "fails": "**fails**", "undecided": "*undecided*"}[v]


def started(results):
    return datetime.datetime.fromisoformat(results.started)


def kind_of(results):
    return "quick" if results.quick else "full"


# --- the machine ------------------------------------------------------------

def machine_rows(m):
    """(what, value) of the machine record, in the order a reader wants."""
    rows = [("CPU", f"{m.cpu_model}, family {m.cpu_family}, model {m.cpu_model_number}, stepping {m.stepping}, "
                    f"microcode {m.microcode}"),
            ("cores", f"{m.cores} ({m.cores_allowed} allowed to the benchmark)"),
            ("kernel", f"Linux {m.kernel} ({m.kernel_build})"), ("virtualisation", m.virtualisation),
            ("clocksource", m.clocksource), ("frequency governor", m.governor),
            ("load before / after (1, 5, 15 min)", f"{' '.join(map(str, m.load_before))} / "
                                                   f"{' '.join(map(str, m.load_after))}"),
            ("commit", m.commit)]
    rows += [(tool, version) for tool, version in m.tools.items()]
    rows += [(f"mitigation: {name}", text) for name, text in m.mitigations.items()]
    rows += [(f"build: {name}", f"`{text}`") for name, text in m.build_flags.items()]
    return rows


def render_machine(w, m):
    w("| what | this machine |")
    w("|---|---|")
    for what, value in machine_rows(m):
        w(f"| {what} | {value} |")
    w("")


# --- report.md --------------------------------------------------------------

def render(*, results, figures):
    R, F = results, figures
    out = []
    w = out.append
    w("# ferry benchmark\n")
    w(f"A {kind_of(R)} run, {started(R):%Y-%m-%d %H:%M} UTC; it took {R.took / 60:.1f} minutes. Every time "
      "here was taken directly: bench/run spawns the command (posix_spawn), waits for it with wait4, and reads "
      "a monotonic clock before the spawn and after the wait; user and system times are wait4's rusage. In "
      "each comparison the commands run in a fresh random order in every round, one run of each, after one "
      "warm-up run of each. Every raw sample is in results.json.\n")
    if R.warnings or F.busy:
        w("**Warnings:**\n")
        for text in R.warnings or ["the machine was busy during the run"]:
            w(f"- {text}")
        w("")
    w("## The machine\n")
    render_machine(w, R.machine)
    w("## Targets\n")
    w(VERDICTS_MEAN + "\n")
    w(f"The instruction limit per byte is {INSTR_PER_BYTE} plus {INSTR_PER_CALL} for each call a byte costs "
      f"(1/read size + 1/write size). Memory targets compare the anonymous pages (stack, data, heap), which "
      "are stable; the total resident size is mostly file pages (the program and the libraries it maps), and "
      "dd's varies from run to run, so it has no target.\n")
    w("| target | figure | interval | interval is | limit | verdict |")
    w("|---|---:|---:|---|---:|---|")
    for t in F.targets:
        w(f"| {t.name} | {num(t.figure, 4)} | {interval_text(t)} | {HOW[t.how]} | {limit_text(t.limit)} | "
          f"{verdict_cell(t.verdict)} |")
    w("")
    render_wall(w, R, F)
    render_calls_and_instructions(w, R, F)
    render_memory(w, R, F)
    render_call_costs(w, R, F)
    render_sweep(w, R, F)
    w("![Copy time against input size](time.svg)\n")
    w("![ns per byte against block size](sweep.svg)\n")
    return "\n".join(out)


def render_wall(w, R, F):
    w("## Wall time against the dd peer\n")
    w("Each program beside the dd run that makes the same calls ("
      + ", ".join(f"`{p.peer}` for {p.name}" for p in R.programs)
      + "), output to /dev/null. Calls are the program's reads and writes for a regular file. Times are in ms, "
      "the median of the rounds with its interval; the ratio is the median of the per-round ratios. User and "
      "system times are medians of the kernel's split of CPU time, which it makes by sampling at each tick: "
      "they are not the program's own work (callgrind's counts below are).\n")
    w("| program | size | rounds | reads | writes | ms | ns/byte | user ms | system ms | dd peer ms | "
      "ratio to dd |")
    w("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for p in R.programs:
        for n in sorted(F.times):
            reads, writes = p.calls(n)
            t = F.times[n][p.name]
            user, system = F.cpu[n][p.name]
            w(f"| {p.name} | {label_size(n)} | {t.n} | {reads} | {writes} | {ms(t)} | {num(t.value * 1e9 / n)} | "
              f"{num(user * 1e3)} | {num(system * 1e3)} | {ms(F.times[n][p.peer])} | {est(F.ratios[n][p.name])} |")
    w("")
    w("| cat | size | reads | writes | ms | ns/byte |")
    w("|---|---:|---:|---:|---:|---:|")
    for n in sorted(F.times):
        reads, writes = R.cat_calls[str(n)]
        t = F.times[n]["cat"]
        w(f"| cat | {label_size(n)} | {reads} | {writes} | {ms(t)} | {num(t.value * 1e9 / n)} |")
    w("")
    w(f"## Through a pipe ({label_size(R.pipe.input_bytes)})\n")
    w("The output goes into a pipe that `cat` copies to /dev/null. Each time runs from the start of `cat` and "
      "the command to the end of both, so it includes `cat`'s start-up and its reads; no shell is involved.\n")
    w("| program | ms | dd peer ms | ratio to dd |")
    w("|---|---:|---:|---:|")
    for p in R.programs:
        w(f"| {p.name} | {ms(F.pipe[p.name])} | {ms(F.pipe[p.peer])} | {est(F.pipe_ratios[p.name])} |")
    w(f"| cat | {ms(F.pipe['cat'])} | | |")
    w("")


def render_calls_and_instructions(w, R, F):
    w(f"## Calls counted by strace -c ({label_size(R.traced_size)})\n")
    w("The whole process, start-up included. The dd peers and cat are linked dynamically, so their counts "
      "include the loader's reads.\n")
    w("| command | reads | writes | expected reads | expected writes | agrees |")
    w("|---|---:|---:|---:|---:|---|")
    for p in R.programs:
        expected = p.calls(R.traced_size)
        for name in (p.name, p.peer):
            got = R.traced[name]
            agrees = "yes" if got == list(expected) else ("**no**" if name == p.name else "see above")
            w(f"| {name} | {got[0]} | {got[1]} | {expected[0]} | {expected[1]} | {agrees} |")
    w(f"| cat | {R.traced['cat'][0]} | {R.traced['cat'][1]} | | | |")
    w("")
    w("## Start-up and instructions\n")
    w(f"Start-up is the whole process on an empty file (ms, median of {len(R.startup.orders)} "
      "interleaved rounds). Instructions are user-space instructions counted by callgrind: the program's own "
      f"work. Start-up on the empty file, and per byte the rest on a {label_size(R.instr_size)} input, with PATH "
      "and LC_ALL as the only environment variables, so that the counts are the same from machine to machine.\n")
    w("| command | start-up ms | start-up instructions | instructions per byte |")
    w("|---|---:|---:|---:|")
    for name in R.instructions:
        w(f"| {name} | {ms(F.startup[name])} | {R.instructions[name][0]} | {F.per_byte[name]:.2f} |")
    w("")


def render_memory(w, R, F):
    tries = len(next(iter(R.memory.values())).peak)
    w(f"## Memory ({label_size(R.memory_size)} input)\n")
    w("bench/ownmem.cpp runs the command under ptrace and reads /proc at its exit: the peak resident size since "
      "the exec (VmHWM), and the anonymous (stack, heap, data written) and file-backed (the program file and "
      f"the libraries it maps) pages resident then. KiB, the median and the min-max of {tries} tries. GNU "
      "time's %M, the kernel's ru_maxrss for the process, is shown beside it.\n")
    w("| command | own peak KiB | anonymous KiB | file-backed KiB | GNU time %M KiB |")
    w("|---|---:|---:|---:|---:|")
    for name, m in F.memory.items():
        w(f"| {name} | {est(m['peak'], digits=5)} | {est(m['anon'], digits=5)} | {est(m['file'], digits=5)} | "
          f"{est(m['gnu_time'], digits=5)} |")
    w("")
    gaps = [m["gnu_time"].value - m["peak"].value for m in F.memory.values()]
    side = "below" if max(gaps) < 0 else "above" if min(gaps) > 0 else "on either side of"
    w(f"Measured here: GNU time's %M is {side} the own peak in every row, by {min(gaps):+.0f} to "
      f"{max(gaps):+.0f} KiB (medians). The two are different counts, and this report uses the own figures.\n")


def render_call_costs(w, R, F):
    w("## The cost of one call\n")
    read = next(c for c in R.call_costs if c.kind == "read")
    streamed = read.sizes[-1] * read.calls[-1]
    big = max(s.block_size * s.blocks for s in R.sweep_runs)
    w("bench/callcost.cpp times one kind of call at one size per try: CALLS calls in a row, timed as a whole. "
      f"Reads stream through a cached file of {label_size(big)}: each read takes the next bytes, as a copy "
      f"does (the programs' reads are of this kind), and a try at the largest size reads "
      f"{label_size(streamed)}. Writes go to "
      "/dev/null, and into a pipe whose reader, a child, is pinned to the writer's CPU or to another one. "
      "Every try of every size and kind is kept, in a fresh random order each try. The figures are the "
      "medians of the tries with their intervals, in ns, and as a multiple of the empty system call.\n")
    empty = F.baselines.get("getppid")
    w("| baseline | ns | tries |")
    w("|---|---:|---:|")
    for name, e in F.baselines.items():
        what = "an empty system call (`getppid` through `syscall(2)`)" if name == "getppid" \
            else "the vDSO `clock_gettime`, which does not enter the kernel"
        w(f"| {what} | {est(e)} | {e.n} |")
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
            w(f"| {CALL_NAME[c.kind]} | {est(c.fit.fixed)} | {est(c.fit.per_byte, digits=3)} | "
              f"{label_size(c.fit.low_size)} to {label_size(c.fit.high_size)} | {c.fit.worst:.1%} | "
              f"{break_even_text(c.fit)} |")
    w("")
    shown = [c for c in F.calls if not c.unavailable]
    w("| K | " + " | ".join(f"{CALL_NAME[c.kind]}, ns (× empty call)" for c in shown) + " |")
    w("|---:|" + "---:|" * len(shown))
    for i, k in enumerate(shown[0].sizes if shown else []):
        cells = []
        for c in shown:
            e = c.medians[i]
            mark = "" if c.fit is not None and c.fit.covers(k) else " (outside the fit)"
            times = f" ({e.value / empty.value:.1f}×)" if empty else ""
            cells.append(f"{est(e)}{times}{mark}")
        w(f"| {label_size(k)} | " + " | ".join(cells) + " |")
    w("")
    if F.model:
        w(f"### The calls as a cost model ({label_size(max(F.times))})\n")
        w("Start-up plus each read and write at its measured cost (the fit where it holds at that size, else the "
          "median at that size), against the measured time.\n")
        w("| program | predicted ms | measured / predicted |")
        w("|---|---:|---:|")
        for name, predicted, ratio in F.model:
            w(f"| {name} | {predicted * 1e3:.1f} | {est(ratio)} |")
        w("")


def bytes_text(k):
    return f"{k / 1024:,.1f} KiB" if k >= 1024 else f"{k:,.0f} B"


def span_text(sizes):
    """Consecutive sizes as "at K" or "from K1 to K2"."""
    if not sizes:
        return ""
    if len(sizes) == 1:
        return f"at {label_size(sizes[0])}"
    return f"from {label_size(sizes[0])} to {label_size(sizes[-1])}"


def limit_text(x):
    return f"{x:,g}"


def interval_text(t):
    return "a count" if t.how == "exact" else f"{num(t.low, 4)} to {num(t.high, 4)}"


def break_even_text(fit):
    k = fit.break_even()
    if k is not None:
        return bytes_text(k)
    if fit.per_byte.low <= 0:
        return "none: no clear cost per byte"
    return (f"none inside the fitted range (the line's would be at "
            f"{bytes_text(fit.fixed.value / fit.per_byte.value)}, where it no longer holds)")


def render_sweep(w, R, F):
    w("## The block-size sweep\n")
    w(f"`dd bs=K count=N` copies N blocks from a large cached input, for each block size K: N is the same at "
      f"the small sizes and smaller where N blocks would pass the input. In each round it runs beside the same "
      f"command with count=0, its start-up, in random order; the net time of a round is the copy less that "
      f"round's start-up, and ns per byte is the median net time over the bytes, with its interval. A point "
      f"counts as measured when its copy takes at least {SWEEP_MARGIN} times the spread of its start-up (10th "
      "to 90th percentile) and its net time is clearly above 0; any other point is named below. The "
      "prediction is the read and the write of a block at their fitted costs (into the pipe: the two-CPU "
      "fit), where both fits hold at K. The programs' own ns per byte, the lines on the plot, are their times "
      f"at the largest size ({label_size(max(F.times))}; into the pipe, {label_size(R.pipe.input_bytes)}) less "
      "their median start-up to /dev/null, over the bytes.\n")
    for sink in SINK_NAME:
        pts = [p for p in F.sweep if p.sink == sink]
        w(f"### To {SINK_NAME[sink]}\n")
        w("| K | blocks | bytes | copy ms | start-up spread ms | net ns/byte | predicted | measured / predicted |")
        w("|---:|---:|---:|---:|---:|---:|---:|---:|")
        for p in pts:
            got = f"not measured: {p.note}" if p.note else f"{num(p.ns_per_byte)} [{num(p.low)}, {num(p.high)}]"
            pred = "" if p.predicted is None else num(p.predicted)
            ratio = "" if p.predicted is None or p.note else f"{p.ns_per_byte / p.predicted:.2f}"
            w(f"| {label_size(p.block_size)} | {p.blocks} | {label_size(p.bytes)} | {p.copy_ms:.2f} | "
              f"{p.startup_spread_ms:.3f} | {got} | {pred} | {ratio} |")
        w("")
    missing = [p for p in F.sweep if p.note]
    named = ", ".join(f"K = {label_size(p.block_size)} to {SINK_NAME[p.sink]}" for p in missing)
    w(f"{len(F.sweep) - len(missing)} of {len(F.sweep)} points are measured"
      + (f"; not measured: {named}." if missing else ".") + "\n")
    w("| program | ns/byte to /dev/null | ns/byte into the pipe |")
    w("|---|---:|---:|")
    for p in R.programs:
        w(f"| {p.name} | {est(F.marks['null'][p.name])} | {est(F.marks['pipe'][p.name])} |")
    w("")


# --- the README's section ---------------------------------------------------

def summary(*, results, figures, rel):
    """The README's benchmark section; rel is the results folder as the
    README links it."""
    R, F, m = results, figures, results.machine
    out = []
    w = out.append
    big = max(F.times)
    w(f"A {kind_of(R)} run on {started(R):%Y-%m-%d}, which took {R.took / 60:.1f} minutes; the whole report, "
      f"with every figure's interval and every sample, is in [{rel}/report.md]({rel}/report.md).\n")
    w(f"The machine: {m.cpu_model} (family {m.cpu_family}, model {m.cpu_model_number}, stepping {m.stepping}, "
      f"microcode {m.microcode}), {m.cores} cores, Linux {m.kernel}, virtualisation: {m.virtualisation}, "
      f"clocksource {m.clocksource}, frequency governor: {m.governor}; load {m.load_before[0]:.2f} before the "
      f"run and {m.load_after[0]:.2f} after. Tools: " + "; ".join(f"{k} {v}" for k, v in m.tools.items())
      + f". Commit {m.commit}.\n")
    first = R.programs[0].name
    if f"{first} compile" in m.build_flags:
        w(f"Built (as {first}; the report has each program's lines): `{m.build_flags[f'{first} compile']}`, "
          f"linked with `{m.build_flags[f'{first} link']}`.\n")
    affected = {k: v for k, v in m.mitigations.items() if v != "Not affected"}
    w(f"Of the {len(m.mitigations)} CPU vulnerabilities that the kernel lists, {len(m.mitigations) - len(affected)} "
      "do not affect this CPU; the others, with what the kernel does about each: "
      + "; ".join(f"{k}: {v}" for k, v in affected.items()) + ".\n")
    if R.warnings or F.busy:
        w("Warnings: " + "; ".join(R.warnings or ["the machine was busy"]) + ".\n")
    w(f"| program | calls for {label_size(big)} (reads + writes) | ms, {label_size(big)} | ratio to its dd peer | "
      "instructions per byte (dd's) | start-up instructions | own anonymous KiB |")
    w("|---|---:|---:|---:|---:|---:|---:|")
    for p in R.programs:
        reads, writes = p.calls(big)
        w(f"| {p.name} | {reads} + {writes} | {ms(F.times[big][p.name])} | {est(F.ratios[big][p.name])} | "
          f"{F.per_byte[p.name]:.1f} ({F.per_byte[p.peer]:.1f}) | {R.instructions[p.name][0]} | "
          f"{est(F.memory[p.name]['anon'], digits=5)} |")
    w("")
    w(VERDICTS_MEAN + "\n")
    counts = {v: [t for t in F.targets if t.verdict == v] for v in ("holds", "fails", "undecided")}
    n_held, n_failed, n_open = (len(counts[v]) for v in ("holds", "fails", "undecided"))
    w(f"Of the {len(F.targets)} targets, {n_held} {'holds' if n_held == 1 else 'hold'}, "
      f"{n_failed} {'fails' if n_failed == 1 else 'fail'} and {n_open} {'is' if n_open == 1 else 'are'} "
      "undecided in this run.\n")
    w("| target | figure | interval | limit | verdict |")
    w("|---|---:|---:|---:|---|")
    for t in F.targets:
        w(f"| {t.name} | {num(t.figure, 4)} | {interval_text(t)} | {limit_text(t.limit)} | "
          f"{verdict_cell(t.verdict)} |")
    w("")
    w(call_cost_text(F) + "\n")
    measured = [p for p in F.sweep if not p.note]
    missing = [p for p in F.sweep if p.note]
    w(f"The sweep copies with `dd bs=K` for K from {label_size(min(p.block_size for p in F.sweep))} to "
      f"{label_size(max(p.block_size for p in F.sweep))}, each point long enough that its copy takes at least "
      f"{SWEEP_MARGIN} times the spread of its start-up; {len(measured)} of {len(F.sweep)} points are measured"
      + ("" if not missing else " (not measured: " + ", ".join(
          f"K = {label_size(p.block_size)} to {SINK_NAME[p.sink]}" for p in missing) + ")") + ". "
      + sweep_text(F) + " Times into the pipe include `cat`'s start-up and its reads.\n")
    w(f"![Copy time against input size]({rel}/time.svg)\n")
    w(f"![ns per byte against block size]({rel}/sweep.svg)\n")
    return "\n".join(out)


def call_cost_text(F):
    parts = []
    empty, clock = F.baselines.get("getppid"), F.baselines.get("clock_gettime")
    if empty and clock:
        parts.append(f"An empty system call costs {est(empty)} ns here, and the vDSO clock {est(clock)} ns.")
    for c in F.calls:
        if c.unavailable:
            parts.append(f"The {CALL_NAME[c.kind]} is not measured: {c.unavailable}.")
            continue
        one = c.medians[0]
        text = f"A {label_size(c.sizes[0])} {CALL_NAME[c.kind]} costs {est(one)} ns"
        if empty:
            text += f" ({one.value / empty.value:.1f} empty calls)"
        if c.fit is None:
            text += "; no run of sizes follows a line."
        else:
            text += (f"; from {label_size(c.fit.low_size)} to {label_size(c.fit.high_size)} it follows "
                     f"{est(c.fit.fixed)} ns plus {est(c.fit.per_byte)} ns per byte (break-even: "
                     f"{break_even_text(c.fit)})")
            below = [k for k in c.sizes if k < c.fit.low_size]
            above = [k for k in c.sizes if k > c.fit.high_size]
            outside = " and ".join(x for x in (span_text(below), span_text(above)) if x)
            text += f", and it does not hold {outside}." if outside else "."
        parts.append(text)
    return " ".join(parts)


def sweep_text(F):
    parts = []
    for sink in SINK_NAME:
        pts = [p for p in F.sweep if p.sink == sink and not p.note]
        if len(pts) >= 2:
            lo, hi = pts[0], pts[-1]
            parts.append(f"To {SINK_NAME[sink]}, a byte costs {num(lo.ns_per_byte)} [{num(lo.low)}, "
                         f"{num(lo.high)}] ns at K = {label_size(lo.block_size)} and {num(hi.ns_per_byte)} "
                         f"[{num(hi.low)}, {num(hi.high)}] ns at K = {label_size(hi.block_size)}.")
    return " ".join(parts)


BEGIN = "<!-- bench/run --readme: from here to the end marker -->"
END = "<!-- bench/run --readme: end -->"


def update_readme(path, text):
    readme = path.read_text()
    if BEGIN not in readme or END not in readme:
        raise SystemExit(f"bench: {path} has no benchmark markers")
    head, rest = readme.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    path.write_text(head + BEGIN + "\n" + text + "\n" + END + tail)


# --- two runs side by side --------------------------------------------------

def compare(*, a, fa, b, fb, names):
    out = []
    w = out.append
    w("# Two ferry benchmark runs side by side\n")
    w("This report measures nothing: it puts two saved runs beside each other. B / A is the ratio of their "
      "figures.\n")
    for tag, r, name in (("A", a, names[0]), ("B", b, names[1])):
        w(f"- {tag}: `{name}`, a {kind_of(r)} run of {started(r):%Y-%m-%d %H:%M} UTC, {r.took / 60:.1f} minutes, "
          f"on {r.machine.cpu_model}, {r.machine.cores} cores"
          + (f"; warnings: {'; '.join(r.warnings)}" if r.warnings else ""))
    w("")
    clash, one = agreement(fa, fb)
    w("## Do the verdicts agree?\n")
    w(VERDICTS_MEAN + "\n")
    if clash:
        w("Targets that hold in one run and fail in the other: "
          + "; ".join(f"{n} (A {va}, B {vb})" for n, va, vb in clash) + ".\n")
    else:
        w("No target holds in one run and fails in the other.\n")
    w(("Decided in one run and undecided in the other: " + "; ".join(f"{n} (A {va}, B {vb})" for n, va, vb in one)
       if one else "Every target that one run decides, the other decides alike.") + "\n")
    w("| target | A figure [interval] | A | B figure [interval] | B | B / A |")
    w("|---|---:|---|---:|---|---:|")
    tb = {t.name: t for t in fb.targets}
    for t in fa.targets:
        u = tb.get(t.name)
        if u is None:
            w(f"| {t.name} | {target_text(t)} | {verdict_cell(t.verdict)} | not in B | | |")
            continue
        ratio = f"{u.figure / t.figure:.3f}" if t.figure else ""
        w(f"| {t.name} | {target_text(t)} | {verdict_cell(t.verdict)} | {target_text(u)} | "
          f"{verdict_cell(u.verdict)} | {ratio} |")
    w("")
    w("## Wall time against the dd peer\n")
    w("| program | size | A ratio to dd | B ratio to dd | A ms | B ms | B / A time |")
    w("|---|---:|---:|---:|---:|---:|---:|")
    for p in a.programs:
        for n in sorted(set(fa.times) & set(fb.times)):
            if p.name in fb.ratios.get(n, {}):
                ta, tb_ = fa.times[n][p.name], fb.times[n][p.name]
                w(f"| {p.name} | {label_size(n)} | {est(fa.ratios[n][p.name])} | {est(fb.ratios[n][p.name])} | "
                  f"{ms(ta)} | {ms(tb_)} | {tb_.value / ta.value:.3f} |")
    w("")
    w("## The cost of one call (ns)\n")
    w("| call | A | B | B / A |")
    w("|---|---:|---:|---:|")
    for name in fa.baselines:
        if name in fb.baselines:
            w(f"| {name} | {est(fa.baselines[name])} | {est(fb.baselines[name])} | "
              f"{fb.baselines[name].value / fa.baselines[name].value:.3f} |")
    for c in fa.calls:
        d = fb.call(c.kind)
        if c.unavailable or d is None or d.unavailable:
            continue
        for k in sorted(set(c.sizes) & set(d.sizes)):
            ea, eb = c.medians[c.sizes.index(k)], d.medians[d.sizes.index(k)]
            w(f"| {CALL_NAME[c.kind]}, {label_size(k)} | {est(ea)} | {est(eb)} | {eb.value / ea.value:.3f} |")
    w("")
    w("## The sweep (net ns per byte)\n")
    w("| K | output | A | B | B / A |")
    w("|---:|---|---:|---:|---:|")
    pb = {(p.sink, p.block_size): p for p in fb.sweep}
    for p in fa.sweep:
        q = pb.get((p.sink, p.block_size))
        if q is None:
            continue
        w(f"| {label_size(p.block_size)} | {SINK_NAME[p.sink]} | {point_text(p)} | {point_text(q)} | "
          + (f"{q.ns_per_byte / p.ns_per_byte:.3f}" if not p.note and not q.note else "") + " |")
    w("")
    w("![Both runs' sweeps](compare-sweep.svg)\n")
    w("## The machines\n")
    ra, rb = dict(machine_rows(a.machine)), dict(machine_rows(b.machine))
    w("| what | A | B |")
    w("|---|---|---|")
    for key in list(ra) + [k for k in rb if k not in ra]:
        w(f"| {key} | {ra.get(key, '')} | {rb.get(key, '')} |")
    w("")
    return "\n".join(out)


def target_text(t):
    return num(t.figure, 4) if t.low == t.high else f"{num(t.figure, 4)} [{num(t.low, 4)}, {num(t.high, 4)}]"


def point_text(p):
    return f"not measured: {p.note}" if p.note else f"{num(p.ns_per_byte)} [{num(p.low)}, {num(p.high)}]"
