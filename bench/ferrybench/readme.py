"""The README's benchmark section, worded from derive.Figures alone: the
lesson first, as report.md has it, then the run, the machine, the
programs and the targets.  It decides nothing."""

from .common import label_size
from .report import OUTPUT, lesson_lines, limits_text, sweep_best_text, verdicts_mean
from .text import est, ms, num, para, readers_text, reason, started, target_figure, verdict_cell

BEGIN = "<!-- bench/run --readme: from here to the end marker -->"
END = "<!-- bench/run --readme: end -->"


def summary(F, rel):
    """The README's benchmark section; rel is the results folder as the
    README links it."""
    m = F.machine
    out = []
    w = out.append
    big = F.largest
    w(f"A {F.run.scale} run on {started(F):%Y-%m-%d}, which took {F.run.took / 60:.1f} minutes in {F.run.batches} "
      "batches; the "
      f"whole report, with every figure's interval, its batches and rounds, and every sample, is in "
      f"[{rel}/report.md]({rel}/report.md).\n")
    out += [line.replace("## ", "#### ", 1) if line.startswith("## ") else line for line in lesson_lines(F)]
    w("")
    steal = "not exposed" if m.steal < 0 else f"{m.steal:.2%}"
    w(f"The machine: {m.cpu_model} (family {m.cpu_family}, model {m.cpu_model_number}, stepping {m.stepping}, "
      f"microcode {m.microcode}), {m.cores} cores of which CPUs {','.join(map(str, m.cpus_allowed))} were "
      f"allowed and CPUs {','.join(map(str, m.cpus_used))} used, SMT {m.smt}, ASLR {m.aslr}, steal {steal}, "
      f"Linux {m.kernel}, virtualisation: {m.virtualisation}, clocksource {m.clocksource}, frequency governor: "
      f"{m.governor}. Tools: " + "; ".join(f"{k} {v}" for k, v in m.tools.items()) + f". Commit {m.commit}.\n")
    first = F.programs[0].name
    if f"{first} compile" in m.build_flags and f"{first} link" in m.build_flags:
        w(f"Built (as {first}; the report has each program's lines): `{m.build_flags[f'{first} compile']}`, "
          f"linked with `{m.build_flags[f'{first} link']}`.\n")
    clear, done, open_ = F.mitigations
    w(f"Of the {len(m.mitigations)} CPU vulnerabilities that the kernel lists, {len(clear)} do not affect this "
      "CPU; " + (f"the kernel mitigates {len(done)}: " + "; ".join(f"{k}: {v}" for k, v in done.items())
                 if done else "it mitigates none")
      + (f"; and it leaves {len(open_)} unmitigated: " + "; ".join(f"{k}: {v}" for k, v in open_.items())
         if open_ else "") + ".\n")
    if F.run.warnings:
        w("Warnings: " + "; ".join(map(reason, F.run.warnings)) + ".\n")
    w(f"| program | calls for {label_size(big)} (reads + writes) | ms, {label_size(big)}, this machine | ratio to its "
      "dd peer | "
      "instructions per byte (dd's) | start-up instructions | own anonymous KiB |")
    w("|---|---:|---:|---:|---:|---:|---:|")
    for p in F.programs:
        reads, writes = F.calls_for[big][p.name]
        w(f"| {p.name} | {reads} + {writes} | {ms(F.times[big][p.name].est)} | {est(F.ratios[big][p.name].est)} | "
          f"{F.per_byte[p.name]:.1f} ({F.per_byte[p.peer]:.1f}) | {F.instructions[p.name][0]:,} | "
          f"{est(F.memory[p.name]['anon'])} |")
    w("")
    w(verdicts_mean(F))
    w(para(f"Verdicts of the {len(F.targets)} targets in this run: "
           + ", ".join(f"{v} {n}" for v, n in F.verdicts.items()) + f". Exact-count limits: {limits_text(F)}."))
    w("| target | figure | interval | limit | verdict | reason |")
    w("|---|---:|---:|---:|---|---|")
    for t in F.targets:
        fig, interval = target_figure(t)
        limit = "none" if t.limit is None else f"{t.limit:,.6g}"
        w(f"| {t.name} | {fig} | {interval} | {limit} | {verdict_cell(t.verdict)} | {reason(t.why)} |")
    w("")
    w("The calls as a cost model, each program's predicted and measured ns per byte (its own: start-up taken "
      "off) and the miss:\n")
    w("| program | output | predicted | measured | miss | model |")
    w("|---|---|---:|---:|---:|---|")
    for r in F.model:
        w(f"| {r.program} | {OUTPUT[r.sink]} ({label_size(r.size)}) | {num(r.predicted)} | {est(r.measured)} | "
          f"{r.miss:+.1%} ({r.miss_low:+.1%} to {r.miss_high:+.1%}) | {verdict_cell(r.verdict)} |")
    w("")
    empty, clock = F.references.get("getppid"), F.references.get("clock_gettime")
    if empty and clock:
        times = f" ({est(clock.multiple.est)} × the empty call)" if clock.multiple else ""
        w(f"An empty system call costs {est(empty.est)} ns on this machine at the time of the run, and the vDSO "
          f"clock {est(clock.est)} ns{times}; the call costs in the report are also given as multiples of the "
          "empty call timed beside them, which carry to other runs and machines.\n")
    if F.pair and F.probed:
        split = sum(1 for s in F.series.values() if s.states)
        w(f"Every pipe ran with its writer on CPU {F.pair[0]} and its reader on {readers_text(F.pair[1:])}, and a "
          "probe timed a cache line's round trip between the two just before each pipe try: the host moves the "
          "distance between two virtual CPUs, and a pipe write's cost follows it. The probe sees that distance "
          "at the moment of its try; it cannot see what changes between the probe and the try, nor the caches' "
          "layout, which this guest's sysfs does not report. "
          + (f"It showed two states in {split} series, each given with its figure and share in the report."
             if split else "It showed one state in every series, so no series is split.") + "\n")
    w(f"{len(F.two_modes)} of {len(F.series)} series have two recurring modes; the report names them.\n")
    w(f"The sweep copies with `dd bs=K` for K from {label_size(min(F.plan.sweep_sizes))} to "
      f"{label_size(max(F.plan.sweep_sizes))}, to /dev/null and into a pipe; each point's net time is its copy "
      f"less the start-up of the same command with count=0 (into the pipe, of the whole pipeline, `cat`'s "
      f"included). {F.sweep_measured} of {len(F.sweep)} points are measured. " + sweep_best_text(F) + "\n")
    if F.time_goes:
        w(f"![Where the time goes: each command's calls at their cost, its start-up and its time]({rel}/time.svg)\n")
    w(f"![Each command's time over its calls at their cost and its start-up, by input size]({rel}/ratio.svg)\n")
    w(f"![ns per byte against block size]({rel}/sweep.svg)\n")
    return "\n".join(out)


def update_readme(path, text):
    readme = path.read_text()
    if BEGIN not in readme or END not in readme:
        raise SystemExit(f"bench: {path} has no benchmark markers")
    head, rest = readme.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    path.write_text(head + BEGIN + "\n" + text + "\n" + END + tail)
