"""report.md and the terminal summary, worded from derive.Figures alone,
the lesson first; it decides nothing."""

from decimal import Decimal

from .. import derive
from ..common import SINK, label_size
from ..derive import CONFIDENCE, FIT_WITHIN
from .text import (at_place, call_name, est, interrupted_text, machine_rows, ms, num, para, reason, span,
                   started, table, target_figure, tool_rows, verdict_cell, wrap)


def _listed(words, last):
    """words as a list in a sentence: "a, b and c" (last: "and", "or")."""
    return f" {last} ".join([", ".join(words[:-1]), words[-1]] if len(words) > 1 else [words[0]])


def shares(prices):
    """Each state's share of the tries as printed: the far one the rest of the close one's printed digits, so that
    the two sum to 100% (its interval the rest of the close one's ends)."""
    out, close = [], {}
    for p in prices:
        if p.state == "close":
            close[p.kind] = span(p.share.value, p.share.low, p.share.high, 100)
            out.append("{} [{}, {}]".format(*close[p.kind]))
        elif p.state and p.kind in close:
            v, lo, hi = (Decimal(x.replace(",", "")) for x in close[p.kind])
            out.append(f"{100 - v} [{100 - hi}, {100 - lo}]")
        else:
            out.append(est(p.share, 100) if p.state else "")
    return out


def price_lines(L, md):
    """What one call costs, each state of a pipe write on its own row."""
    rows = [[("the empty system call (getppid)" if p.kind == "empty" else call_name(p.kind, p.size))
             + (f", CPUs {p.state}, {share}% of tries" if p.state else ""),
             "1" if p.kind == "empty" else est(p.times) if p.times else "", est(p.ns)]
            for p, share in zip(L.prices, shares(L.prices))]
    out = table(["call", "× the empty call>", "ns here>"], rows, md) + [""]
    if not L.prices or L.prices[0].kind != "empty":
        out += ["The empty call was not timed in this run.", ""]
    if any(p.state for p in L.prices):
        out += wrap(STATES) + [""]
    for p in L.prices:
        if p.seen:
            out += wrap(_one_state(*p.seen)) + [""]
    return out


STATES = ("CPUs close or far: a reader's CPU is near the writer's or far from it, as a cache line's round trip "
          "between them, timed before each try, tells; the virtual machine's host moves that from minute to minute.")


def _one_state(name, rt, edge):
    """The state of a pipe whose tries the probe saw in one state: close
    or far by the run's pair matrix, else by its round trip alone."""
    trip = f"the probe's round trip {num(rt.value)} ns"
    if not name:
        return (f"This run saw the pipe's two CPUs in one state only ({trip}); its CPU pairs' round trips "
                "formed one group, so nothing tells whether that state is close or far.")
    other = "far" if name == "close" else "close"
    side = "below" if name == "close" else "above"
    return (f"This run saw the pipe's two CPUs in one state only, {name} ({trip}, {side} the {num(edge)} ns "
            f"that parts the run's CPU pairs); it did not see them {other}.")


def _ends(part, scale):
    low, high = part.interval or (part.cost, part.cost)
    return part.cost * scale, low * scale, high * scale


def copy_rows(L):
    """Each copy's calls and costs, each cost, the start-up and the total to
    the digits its interval supports (the total's: the parts' ends summed);
    the total a digit coarser while the sum worked by hand from the printed
    cells is more than a unit of its last digit from it."""
    rows = []
    for c in L.copies:
        cpu = f"{num(c.user.value * 1e3, 2)} + {num(c.system.value * 1e3, 2)}" if c.user and c.system else ""
        head = [c.name, SINK[c.sink].column, ms(c.time), cpu]
        if c.prediction is None:
            rows.append([*head, "", "", "", "", "", f"no cost at {label_size(c.sizes[0])}"])
            continue
        r, w, s0 = (c.prediction.part(x) for x in ("reads", "writes", "start-up"))
        cells = [span(*_ends(r, 1e9))[0], span(*_ends(w, 1e9))[0], span(*_ends(s0, 1e3))[0]]
        rc, wc, sc = (float(x.replace(",", "")) for x in cells)
        by_hand = (r.calls * rc + w.calls * wc) * 1e-6 + sc
        ends = [sum(x.calls * _ends(x, 1e3)[i] for x in (r, w)) + _ends(s0, 1e3)[i] for i in (0, 1, 2)]
        place = -len(span(*ends)[0].partition(".")[2])
        while abs(by_hand - float(at_place(ends[0], place).replace(",", ""))) > 10.0 ** place:
            place += 1
        rows.append([*head, f"{r.calls:,}", cells[0], f"{w.calls:,}", cells[1], cells[2], at_place(ends[0], place)])
    return rows


def _calls_text(c, what):
    x = c.prediction.part(what)
    return f"{x.calls:,} {what} of {label_size(x.call_size)} at {span(*_ends(x, 1e9))[0]} ns"


# Where calls x cost's gap lies against the measured one (Gap.where).
GAP_AGREES = {"inside": "inside the measured interval",
              "above": "above the measured interval, whose upper end is {high} ms: the calls explain the gap's bulk, "
                       "and more than all of it",
              "below": "below the measured interval, whose lower end is {low} ms: the calls leave part of the gap "
                       "unexplained"}


def gap_text(g):
    """Why the slowest program is slower than the fastest, in its figures, start-ups too."""
    parts = []
    for what in ("reads", "writes", "start-up"):
        a, b = g.slow.prediction.part(what), g.fast.prediction.part(what)
        if (a.calls, a.call_size, a.cost) == (b.calls, b.call_size, b.cost):
            parts.append(f"their {what}s are the same" if what == "start-up" else f"their {what} are the same")
        elif what == "start-up":
            parts.append(f"their start-ups take {ms(g.slow.startup)} and {ms(g.fast.startup)} ms")
        else:
            parts.append(f"{g.slow.name}'s {_calls_text(g.slow, what)} take {num(a.seconds * 1e3, 4)} ms, "
                         f"{g.fast.name}'s {_calls_text(g.fast, what)} {num(b.seconds * 1e3, 4)} ms")
    agrees = GAP_AGREES[g.where].format(low=num(g.measured.low * 1e3, 4), high=num(g.measured.high * 1e3, 4))
    lead = (f"Why {g.slow.name} is slower than {g.fast.name}: it takes {ms(g.measured)} ms longer." if g.slower else
            f"Whether {g.slow.name} is slower than {g.fast.name} is undecided: it takes {ms(g.measured)} ms longer.")
    return f"{lead} calls × cost puts the gap at {num(g.predicted * 1e3, 4)} ms, {agrees}: " + "; ".join(parts) + "."


def work_text(work):
    """Why each program beats the dd that makes the same calls: the work between the calls."""
    each = [f"{w.program} takes {est(w.ratio)} of {w.peer}'s time, and runs {w.instructions / 1e6:,.2f} million "
            f"instructions to its {w.peer_instructions / 1e6:,.2f} million" for w in work]
    beats = all(w.ratio.high < 1 for w in work)
    return (("Why each program beats the dd that makes the same calls: " if beats else
             "Each program against the dd that makes the same calls: ")
            + f"the calls cost the same, so the difference is the work between them in user space, counted by "
            f"callgrind on {label_size(work[0].size)}: " + "; ".join(each) + ".")


def fastest_text(L):
    """Which program is fastest on each sink, and the calls and costs that decide it against the next one."""
    parts = []
    for c, rival in L.fastest:
        if c.prediction is None or rival is None or rival.prediction is None:
            continue
        gap = {w: abs(rival.prediction.part(w).seconds - c.prediction.part(w).seconds) for w in ("reads", "writes")}
        what = max(gap, key=gap.get)
        parts.append(f"on {SINK[c.sink].column}, {c.name} ({ms(c.time)} ms): its {_calls_text(c, what)} take "
                     f"{num(c.prediction.part(what).seconds * 1e3, 3)} ms, {rival.name}'s "
                     f"{_calls_text(rival, what)} {num(rival.prediction.part(what).seconds * 1e3, 3)} ms")
    return "Fastest, and why, against the next: " + "; ".join(parts) + "." if parts else ""


def miss_lines(L):
    """The copies that calls × cost misses, with what the model leaves out."""
    missed = [c for c in L.copies if c.prediction is not None and c.verdict != "holds"]
    if not missed:
        return []
    who = ", ".join(f"{c.name} on {SINK[c.sink].column} {c.miss:+.0%}" for c in missed)
    return wrap(
        f"calls × cost misses by more than the model's {derive.MODEL_WITHIN:.0%}: {who}"
        + ("" if all(c.verdict == "fails" for c in missed) else " (or may: undecided)")
        + ": the model counts only reads and writes at their costs measured in a loop, and the start-up on an "
        "empty file; all else a copy does on a full file (its other calls, its buffer's first touch, bytes "
        "crossing caches) it leaves out.")


def sinks_text(F):
    """How the sinks are made, and what a real terminal adds."""
    fs = f" ({F.file_system})" if F.file_system else ""
    return (f"The file is new for every run, in the output folder{fs}; the terminal is a new pty drained at "
            "once: a real terminal's drawing comes on top (time yours with `time ferry1 FILE` in it).")


def lesson_lines(F, md=True, brief=False):
    """The lesson, the first screen of report.md and of the terminal: a call's cost, what buffering buys, then
    each copy on each sink and why (brief: the README's, without the gap and the misses, which report.md gives)."""
    L = F.lesson
    h = "## " if md else ""
    out = wrap(f"A figure is a median, [a, b] its {CONFIDENCE:.0%} interval over this run's batches. The "
               "multiples (of a reference timed beside each figure in the same round) leave out much of the "
               "machine's speed; the ns and ms are this machine's in this run. Whether a figure carries to another "
               "run or machine, only `bench/run --compare` of the two tells.") + [""]
    if L.prices:
        out.append(f"{h}What one call costs: a multiple of the empty call, then ns here")
        out += price_lines(L, md)
    return out + buffering_lines(F, L, md, h) + [""] + copies_lines(F, L, md, h, brief)


def copies_lines(F, L, md, h, brief=False):
    """Each copy on each sink against calls × cost, and why the fastest and the slowest are so."""
    out = [f"{h}Each program and cat on the same {label_size(L.size)} file, on each sink"]
    out += table(["command", "sink", "ms>", "user + sys>", "reads>", "× ns>", "writes>", "× ns>", "+ start-up>",
                  "= ms>"], copy_rows(L), md) + [""]
    out += wrap("Reads and writes beyond the start-up's on an empty file (its read that returns 0, cat's loader "
                "reads), each at the cost measured for its size and sink (cat's: its bytes over its writes); each "
                "cost and total to the digits its interval supports; user and system ms are wait4's. "
                + sinks_text(F))
    fastest = fastest_text(L)
    out += [""] + wrap(fastest) if fastest else []
    if brief:
        return out
    if L.gap is not None:
        out += [""] + wrap(gap_text(L.gap))
    missed = miss_lines(L) + [
        f"{c.name}: no call was timed at {label_size(c.sizes[0])}, so calls × cost has nothing to charge."
        for c in L.copies if c.prediction is None and c.sizes]
    return out + ([""] + missed if missed else [])


def buffering_lines(F, L, md, h):
    """What buffering buys to /dev/null, the cheapest K on every sink, and the floor."""
    out = []
    if L.steps:
        out.append(f"{h}What buffering buys: dd bs=K to /dev/null, ns per byte (start-up taken off)")
        mark = ", one of the cheapest" if len(L.cheapest) > 1 else ", the cheapest"
        rows = [[label_size(s.point.block_size) + (mark if s.cheapest else ""), est(s.point.net.est),
                 "1" if s.times is None else est(s.times), est(s.over_copy) if s.over_copy else ""] for s in L.steps]
        out += table(["K>", "ns per byte>", "× the cheapest>", "× a memory copy>"], rows, md)
        out += ["From 64 KiB on, bytes set the cost: × a memory copy of the same bytes, timed in the same round.", ""]
        names = _listed([label_size(k) for k in L.cheapest], "or")
        out += wrap(f"The cheapest K: {names} (no K is clearly cheaper). Past K = {label_size(L.enough.block_size)} "
                    "a larger buffer stops paying: every smaller K has a larger one clearly cheaper, and no K is "
                    f"clearly cheaper than it. Both follow the sweep's grid ({grid_text(F.plan.sweep_sizes)}): no K "
                    "between is timed.")
    others = [f"{SINK[b.sink].column} {_listed([label_size(k) for k in b.cheapest], 'or')}, stops paying past "
              f"{label_size(b.enough.block_size)}" for b in (L.buying[1:] if L.steps else L.buying)]
    if others:
        out += wrap("On the other sinks (dd bs=K into each), the cheapest K: " + "; ".join(others) + ".")
    if L.floor is not None:
        over = (f"; round by round, the copy there costs {est(L.floor.over)} times the memory copy timed beside "
                "it (the median of the rounds' ratios)" if L.floor.over else "")
        out += wrap(f"The floor: copying memory costs {est(L.floor.ns)} ns per byte here, at K = "
                    f"{label_size(L.floor.block_size)}{over}.")
    return out


def grid_text(sizes):
    """The sweep's Ks in words: "1 B to 4 MiB, each K 4 times the last"."""
    sizes = sorted(sizes)
    steps = {b / a for a, b in zip(sizes, sizes[1:])}
    each = f", each K {num(steps.pop())} times the last" if len(steps) == 1 else ""
    return f"{label_size(sizes[0])} to {label_size(sizes[-1])}{each}"


def head_lines(F):
    """The report's title, what run it is, and its verdicts."""
    r, m = F.run, F.machine
    out = ["# ferry benchmark: what a system call costs, and what buffering buys", ""]
    if F.interrupted:
        out += para(f"**This run did not end: {interrupted_text(F.interrupted)}.**").splitlines()
    out.append(f"A {r.scale} run of {started(F):%Y-%m-%d %H:%M} UTC, {r.took / 60:.1f} minutes, {r.batches} "
               f"batches, CPU {m.cpus_used[0]}.")
    out.append(f"How it measures and decides: [bench/METHOD.md]({METHOD}).")
    out.append(f"Verdicts of {len(F.targets)} targets: " + ", ".join(f"{v} {n}" for v, n in F.verdicts.items())
               + ".")
    if r.warnings:
        out.append("Warnings: " + "; ".join(map(reason, r.warnings)) + ".")
    out.append("")
    return out


# The plots, each with its caption.
PLOTS = (("time", "Where the time goes",
          "each program and cat on the copy table's file, to /dev/null: left, its reads and writes, each at the "
          "cost of one such call measured alone, and its start-up on an empty file; right, its measured time."),
         ("ratio", "Does the time add up",
          "each command's measured time over reads × cost + writes × cost + start-up, at every timed input "
          "size; the grey band is the model's tolerance."),
         ("sweep", "What buffering buys",
          "dd bs=K's ns per byte against K, into each sink, with the model (read + write of K at "
          "their measured costs), the caches, the pipe's capacity, the memory-copy floor, and left of the line "
          "each program's whole copy under the K whose dd makes as many calls a byte."))

METHOD = "../METHOD.md"  # as the committed report in bench/results links it


def render(F):
    """report.md of the run whose figures are F: at most 200 lines."""
    out = head_lines(F) + lesson_lines(F, md=True) + [""]
    w = out.append
    w("## The plots\n")
    for name, title, caption in PLOTS:
        if name != "time" or F.time_goes:
            out += [f"![{title}]({name}.svg)", "", para(f"*{title}:* {caption}").rstrip("\n"), ""]
    render_wall(w, F)
    render_model(w, F)
    render_call_costs(w, F)
    render_sweep(w, F)
    render_exact(w, F)
    render_machine(w, F)
    return "\n".join(out)


def render_wall(w, F):
    w("## Each program against its dd peer, output to /dev/null\n")
    w(para("The dd peer makes the same reads and writes: " + ", ".join(f"`{p.peer}` for {p.name}" for p in F.programs)
           + f". The ratio is the median of the per-round ratios; a size holds when its whole interval is at or "
           f"below 1 + {F.plan.margin:.0%}; every size holds when each does, and fails when one does."))
    verdict = {(t.program, t.size): t.verdict for t in F.targets if t.kind == "wall time"}
    rows = []
    for p in F.programs:
        for n in sorted(F.times):
            t, peer, r = F.times[n][p.name], F.times[n][p.peer], F.ratios[n][p.name]
            v = verdict.get((p.name, n))
            rows.append([p.name, label_size(n), ms(t.est), ms(peer.est), est(r.est), verdict_cell(v) if v else ""])
        if (p.name, 0) in verdict:  # the target of every size, counted among the verdicts
            rows.append([p.name, "every size", "", "", "", verdict_cell(verdict[p.name, 0])])
    w("\n".join(table(["program", "size>", "ms>", "dd peer ms>", "ratio to dd>", "verdict"], rows, True)) + "\n")
    if F.lesson.work:
        w(para(work_text(F.lesson.work)))


def render_model(w, F):
    w("## The calls as a cost model\n")
    w(para(f"Each program's reads and writes beyond the start-up's, at the costs measured for their sizes, over "
           f"the bytes, against its own ns per byte (its time less its start-up; into the pipe, less cat's too). "
           f"The model holds where it misses by at most {derive.MODEL_WITHIN:.0%} at both ends of the measured "
           "interval, fails where it misses by more at both, and is undecided between."))
    rows = [[r.program, SINK[r.sink].noun + (f", CPUs {r.state}" if r.state else ""), label_size(r.size),
             num(r.predicted), est(r.measured),
             f"{r.miss:+.1%} ({r.miss_low:+.1%} to {r.miss_high:+.1%})", verdict_cell(r.verdict)] for r in F.model]
    header = ["program", "output", "size>", "predicted ns/byte>", "measured ns/byte>", "miss>", "model"]
    w("\n".join(table(header, rows, True)) + "\n")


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
           f"sizes whose medians lie within {FIT_WITHIN:.0%} of the line; every cost at every "
           "size, with its multiple of the empty call, is in figures.json."))
    w("| call | fixed ns | per byte ns | fitted over | worst miss inside | break-even |")
    w("|---|---:|---:|---|---:|---|")
    for c in F.calls:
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
    held = sum(p.holds is True for p in F.sweep)
    judged = sum(p.predicted is not None and p.net is not None for p in F.sweep)
    # Where a copy costs least and rises again, and the caches.
    best = []
    for sink, least in F.sweep_best.items():
        p = least.best
        rise = (f", and a copy is clearly dearer again from K = {label_size(least.rise)} on" if least.rise else
                ", and no larger K is clearly dearer")
        # Where the probe parts the tries, each state's figure: a pooled one is no cost.
        cost = ", ".join(f"CPUs {st.name} {est(st.value)}" for st in p.net.states) if p.net.states else est(p.net.est)
        best.append(f"To {SINK[sink].noun}, the least median is at K = {label_size(p.block_size)} "
                    f"({cost} ns per byte){rise}.")
    caches = ", ".join(f"{k} {label_size(v)}" for k, v in F.machine.caches.items())
    if caches:
        best.append(f"The caches of CPU {F.machine.cpus_used[0]}: {caches}.")
    w(para(f"`dd bs=K` for K from {label_size(min(F.plan.sweep_sizes))} to {label_size(max(F.plan.sweep_sizes))}, "
           f"into each sink: {F.sweep_measured} of {len(F.sweep)} points clearly above 0; "
           f"the model (a read and a write of K at their measured costs) holds at {held} of the {judged} it "
           "predicts. " + " ".join(best) + " Each point's figure, interval and batches are in figures.json."))


def render_exact(w, F):
    w("## Exact-count verdicts\n")
    w(para(f"Exact-count limits: {reason(F.limits_basis)}."))
    rows = []
    for t in F.targets:
        if t.kind == "wall time":
            continue
        fig, interval = target_figure(t)
        shown = fig if t.exact else f"{fig} ({interval})"
        rows.append([t.name, shown, f"{t.limit:,.6g}", verdict_cell(t.verdict), reason(t.why)])
    w("\n".join(table(["target", "figure>", "limit>", "verdict", "reason"], rows, True)) + "\n")


def render_machine(w, F):
    w("## The machine\n")
    # The rows of the machine record that place the run.
    m = F.machine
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
