"""report.md and the terminal summary, worded from derive.Figures alone,
the lesson first; it decides nothing."""

from ..common import SINK, label_size
from ..derive import FIT_WITHIN
from .lesson import (copy_rows, fastest_text, gap_text, grid_text, lesson_lines, miss_lines,  # noqa: F401
                     price_lines, shares, work_text)
from .text import (call_name, est, interrupted_text, machine_rows, para, reason, started, table, target_figure,
                   tool_rows, verdict_cell)


def verdicts_text(F):
    """"N targets: holds n, fails n, ..."."""
    return f"{len(F.verdicts.targets)} targets: " + ", ".join(f"{v} {n}" for v, n in F.verdicts.counts.items())


def head_lines(F):
    """The report's title, what run it is, and its verdicts."""
    r, m = F.run, F.run.machine
    out = ["# ferry benchmark: what a system call costs, and what buffering buys", ""]
    if F.run.interrupted:
        out += para(f"**This run did not end: {interrupted_text(F.run.interrupted)}.**").splitlines()
    out.append(f"A {r.scale} run of {started(F):%Y-%m-%d %H:%M} UTC, {r.took / 60:.1f} minutes, {r.batches} "
               f"batches, CPU {m.cpus_used[0]}.")
    out.append(f"How it measures and decides: [bench/METHOD.md]({METHOD}).")
    out.append(f"Verdicts of {verdicts_text(F)}.")
    if r.warnings:
        out.append("Warnings: " + "; ".join(map(reason, r.warnings)) + ".")
    out.append("")
    return out


# The plots, each with its caption.
PLOTS = (("time", "Where the time goes",
          "each program and cat on the copy table's file, to /dev/null: left, its reads, writes and start-up "
          "at their measured costs; right, its measured time."),
         ("ratio", "Does the time add up",
          "each command's measured time over calls × cost at every timed size; grey, the model's tolerance."),
         ("sweep", "What buffering buys",
          "dd bs=K's ns per byte against K into each sink, with the model, the caches, the pipe's capacity, the "
          "memory copy, and left of the line each program's copy under the K of as many calls a byte."))

METHOD = "../METHOD.md"  # as the committed report in bench/results links it


def markdown(F):
    """report.md of the run whose figures are F: at most 200 lines."""
    out = head_lines(F) + lesson_lines(F, md=True) + [""]
    w = out.append
    w("## The plots")
    for name, title, caption in PLOTS:
        if name != "time" or F.time_goes:
            out += [f"![{title}]({name}.svg)", para(f"*{title}:* {caption}").rstrip("\n"), ""]
    render_wall(w, F)
    render_call_costs(w, F)
    render_sweep(w, F)
    render_exact(w, F)
    render_machine(w, F)
    return "\n".join(out)


def render_wall(w, F):
    w("## Each program against its dd peer, output to /dev/null\n")
    w(para("The dd peer makes the same calls: " + ", ".join(f"`{p.peer}` for {p.name}" for p in F.run.programs)
           + f". Each cell: the program's time over its peer's at that input size, the median of the per-round "
           f"ratios, and its verdict; a size holds when its interval is at or below 1 + {F.run.plan.margin:.0%}; every "
           "size when each does. Each time in ms is in figures.json."))
    verdict = {(t.program, t.size): t.verdict for t in F.verdicts.targets if t.kind == "wall time"}
    sizes = sorted(F.times.walls)
    # A program a row, a size a column: the ratio and its verdict; the target of every size last.
    rows = [[p.name, *(f"{est(F.times.ratios[n][p.name].est)} {verdict_cell(verdict.get((p.name, n), ''))}".rstrip()
                       for n in sizes), verdict_cell(verdict.get((p.name, 0), ""))] for p in F.run.programs]
    header = ["program", *(f"{label_size(n)}>" for n in sizes), "every size"]
    w("\n".join(table(header, rows, True)) + "\n")
    if F.lesson.work:
        w(para(work_text(F.lesson.work)))


def break_even_text(b):
    """derive's BreakEven in words."""
    if b.size is not None:
        return label_size(b.size)
    if b.why == "flat":
        return "none: no clear cost per byte"
    return f"none inside the fitted range (the line's would be at {label_size(b.line)}, where it no longer holds)"


def render_call_costs(w, F):
    w("## The call fit\n")
    w(para("Each kind of call fitted as ns per call = fixed + per byte × K over the widest run of consecutive "
           f"sizes whose medians lie within {FIT_WITHIN:.0%} of the line; every size's cost is in figures.json."))
    w("| call | fixed ns | per byte ns | fitted over | worst miss inside | break-even |")
    w("|---|---:|---:|---|---:|---|")
    for c in F.costs.kinds:
        if c.unavailable:
            w(f"| {call_name(c.kind)} | not measured: {reason(c.unavailable)} | | | | |")
        elif c.fit is None:
            w(f"| {call_name(c.kind)} | no run of sizes follows a line | | | | |")
        else:
            w(f"| {call_name(c.kind)} | {est(c.fit.fixed)} | {est(c.fit.per_byte)} | "
              f"{label_size(c.fit.low_size)} to {label_size(c.fit.high_size)} | {c.fit.worst:.1%} | "
              f"{break_even_text(c.break_even)} |")
    w("")


def render_sweep(w, F):
    w("## The sweep\n")
    # A point given per state is judged per state.
    models = [m for p in F.sweep.points if p.net is not None for m in p.models if m.predicted is not None]
    held, judged = sum(m.holds is True for m in models), len(models)
    # Where a copy costs least and rises again, and the caches.
    best = []
    for sink, least in F.sweep.best.items():
        p = least.best
        rise = f"dearer from {label_size(least.rise)}" if least.rise else "none dearer above"
        # Where the probe parts the tries, each state's figure: a pooled one is no cost.
        cost = ", ".join(f"CPUs {st.name} {est(st.value)}" for st in p.net.states) if p.net.parted else est(p.net.est)
        best.append(f"{SINK[sink].column} {label_size(p.block_size)} ({cost}), {rise}")
    caches = ", ".join(f"{k} {label_size(v)}" for k, v in F.run.machine.caches.items())
    if caches:
        best.append(f"The caches of CPU {F.run.machine.cpus_used[0]}: {caches}.")
    ks = F.run.plan.sweep_sizes
    w(para(f"`dd bs=K` for K from {label_size(min(ks))} to {label_size(max(ks))}, "
           f"into each sink: {F.sweep.measured} of {len(F.sweep.points)} points clearly above 0; "
           f"the model (a read and a write of K at their measured costs) holds at {held} of the {judged} it "
           "predicts. The least median (ns per byte), and the first larger K clearly dearer, by sink: "
           + "; ".join(best[:len(F.sweep.best)]) + ". " + " ".join(best[len(F.sweep.best):])))


def render_exact(w, F):
    w("## Exact-count verdicts\n")
    w(para(f"Exact-count limits: {reason(F.verdicts.limits_basis)}."))
    rows = []
    for t in F.verdicts.targets:
        if t.kind == "wall time":
            continue
        fig, interval = target_figure(t)
        shown = fig if t.exact else f"{fig} ({interval})"
        rows.append([t.name, shown, f"{t.limit:,.6g}", verdict_cell(t.verdict), reason(t.why)])
    w("\n".join(table(["target", "figure>", "limit>", "verdict", "reason"], rows, True)) + "\n")


def render_machine(w, F):
    w("## The machine\n")
    # The rows of the machine record that place the run.
    m = F.run.machine
    rows = dict(machine_rows(m))
    shown = [[key, rows[key]] for key in ("CPU", "cores", "CPUs used", "caches", "kernel", "virtualisation",
                                          "clocksource", "frequency governor", "allowed CPUs non-idle before / after",
                                          "commit") if key in rows]
    vulnerable = [k for k, v in m.mitigations.items() if (v or "").startswith("Vulnerable") and "Mitigation" not in v]
    shown += [["SMT, ASLR, steal", f"{rows['SMT']}, {rows['ASLR']}, {rows['steal']}"],
              ["tools", "; ".join(f"{k} {v}" for k, v in tool_rows(m))],
              ["CPU vulnerabilities", f"{len(m.mitigations)} listed, "
               + (f"unmitigated: {', '.join(vulnerable)}" if vulnerable else "none unmitigated")]]
    w("\n".join(table(["what", "this machine"], shown, True)) + "\n")


def terminal_summary(F, out):
    """What bench/run prints on standard output when it ends."""
    lines = []
    if F.verdicts.shortfall:
        lines.append(shortfall_line(F.verdicts.shortfall, F.run.scale if F.run.interrupted else None))
    if F.run.interrupted:
        lines.append(f"interrupted: {interrupted_text(F.run.interrupted)}")
    if F.run.warnings:
        lines.append("warnings: " + "; ".join(map(reason, F.run.warnings)))
    lines.append(f"verdicts of {verdicts_text(F)}")
    lines.append("")
    lines += lesson_lines(F, md=False)
    lines.append("")
    big = F.times.largest
    for p in F.run.programs:
        lines.append(f"{p.name} / {p.peer}, {label_size(big)}: {est(F.times.ratios[big][p.name].est)}")
    lines.append(f"report: {out / 'report.md'}")
    return "\n".join(lines)


# The command that runs a run of a scale again.
AGAIN = {"quick": "bench/run --quick", "default": "bench/run", "rigorous": "bench/run --rigorous"}


def shortfall_line(short, interrupted=None):
    """The line of wall-time targets left without a verdict; interrupted:
    the scale of a run cut short, to run again."""
    parts = []
    again = f"; run {AGAIN[interrupted]} again, to its end" if interrupted else ""
    if short.undecided:
        parts.append(f"{len(short.undecided)} undecided after {short.batches} batches (verdicts from {short.least}): "
                     f"the interval spans the limit{again}")
    if short.unstable:
        parts.append(f"{len(short.unstable)} unstable, their rounds spreading more than {short.cv_limit:.0%} within a "
                     "batch: more batches do not help, a quieter machine does")
    return "short of a verdict, wall-time targets: " + "; ".join(parts)


def render(F):
    return {"report.md": markdown(F).encode()}
